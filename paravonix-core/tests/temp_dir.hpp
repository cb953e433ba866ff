/*
 * Gives a test a folder of its own, with helpers that fill it with files, subfolders or command
 * output and return the resulting path, and free functions that read contents and names back. The
 * folder lives as long as the object, so returned paths must not outlast it.
 */
#pragma once
// A private scratch folder for one test, removed with it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

struct TempDir {
  std::filesystem::path dir;
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "pv-test-XXXXXX").string();
    // Stops the test here; without a folder the later helpers would work on an empty path.
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    dir = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  // Copying is barred because the first copy destroyed would delete the folder under the other.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::filesystem::path write(const std::string& name, const std::string& bytes = "text") const {
    // The stream is a temporary, so the file is flushed and closed before the path is returned. A
    // subfolder in the name must already exist.
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return dir / name;
  }
  std::filesystem::path folder(const std::string& name) const {
    std::filesystem::create_directories(dir / name);
    return dir / name;
  }
  // Runs `cmd` in the folder with its standard output going to `name`.
  std::filesystem::path sh(const std::string& name, const std::string& cmd) const {
    // The redirection binds to the last command in cmd only. Neither the folder nor the name may
    // contain a single quote.
    std::string full = "cd '" + dir.string() + "' && " + cmd + " > '" + name + "'";
    // A failing command marks the test as failed but does not stop it; the path is returned
    // regardless.
    EXPECT_EQ(std::system(full.c_str()), 0) << full;
    return dir / name;
  }
};

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The names a folder holds, sorted.
inline std::set<std::string> names_in(const std::filesystem::path& dir) {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}
