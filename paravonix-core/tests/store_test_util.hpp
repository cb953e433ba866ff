/*
 * Backs tests with real files and processes. TempDir owns a folder for the length of a scope, spit
 * and slurp move raw bytes in and out, and python_pretty quotes a path and runs python3 on it
 * through run_capture.
 */
#pragma once
// Temporary folders, files and child processes for the workspace-state tests (core and app).
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace pvtest {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "pv-state-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs a writable buffer and not a constant string.
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Creates missing parent folders and replaces old content; binary mode keeps line endings as
// given.
inline void spit(const std::filesystem::path& p, std::string_view bytes) {
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Runs a shell command; its standard output, and its exit status in `status`.
inline std::string run_capture(const std::string& cmd, int* status = nullptr) {
  std::string out;
  FILE* f = ::popen(cmd.c_str(), "r");
  // If the shell cannot be started, the result is empty and status keeps the caller's value.
  if (!f) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  // This is a wait status, not a bare exit code: zero means success, but an exit code of 1 arrives
  // as 256.
  int st = ::pclose(f);
  if (status) *status = st;
  return out;
}

// Whether `tool` is on PATH.
inline bool have_program(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Inside single quotes only the quote itself is special. It is written by closing, adding an
// escaped quote and reopening: a'b becomes 'a'\''b'.
inline std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

// json.dumps(json.load(file), indent=2, ensure_ascii=False)
inline std::string python_pretty(const std::filesystem::path& file, int* status = nullptr) {
  return run_capture(
      "python3 -c 'import json,sys; sys.stdout.write(json.dumps(json.load(open(sys.argv[1], encoding=\"utf-8\")), "
      "indent=2, ensure_ascii=False))' " + shell_quote(file.string()),
      status);
}

}  // namespace pvtest
