/*
 * Gives folder tests a disposable directory on disk and a way to run external programs and read
 * their output. A Tree creates its directory on construction and deletes it on destruction, so
 * paths it returned are dead once it leaves scope. Text from run can go through lines for
 * entry-by-entry checks.
 */
#pragma once
// Scratch trees and peer runs shared by the folder tests.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <utime.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "paravonix/core/process.hpp"

namespace fst {

namespace stdfs = std::filesystem;

struct Tree {
  stdfs::path dir;
  Tree() {
    std::string tmpl = (stdfs::temp_directory_path() / "pv-fs-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    dir = tmpl;
  }
  ~Tree() {
    // Errors land in ec, as throwing from a destructor would terminate; owner rights come back
    // first because a root without them can't be emptied.
    std::error_code ec;
    stdfs::permissions(dir, stdfs::perms::owner_all, stdfs::perm_options::add, ec);
    stdfs::remove_all(dir, ec);
  }
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  // Writes a file (parents made); `mtime_s` set when given.
  stdfs::path file(const std::string& rel, const std::string& bytes, long mtime_s = -1) const {
    const auto p = dir / rel;
    stdfs::create_directories(p.parent_path());
    // The temporary stream closes at this semicolon; flushing after the times are set would
    // overwrite them.
    std::ofstream(p, std::ios::binary) << bytes;
    if (mtime_s >= 0) {
      struct timespec ts[2] = {{mtime_s, 0}, {mtime_s, 0}};
      ::utimensat(AT_FDCWD, p.c_str(), ts, 0);
    }
    return p;
  }
  stdfs::path folder(const std::string& rel) const {
    stdfs::create_directories(dir / rel);
    return dir / rel;
  }
  stdfs::path operator/(const std::string& rel) const { return dir / rel; }
};


// Runs a peer tool (argv only); its standard output, or a test failure.
inline std::string run(const std::string& program, std::vector<std::string> args,
                       std::vector<std::pair<std::string, std::string>> env = {}) {
  paravonix::core::ProcessSpec spec;
  spec.program = program;
  spec.args = std::move(args);
  spec.env_set = std::move(env);
  auto r = paravonix::core::run_process(spec);
  if (!r) {
    // Non-fatal: the caller carries on with an empty string.
    ADD_FAILURE() << program << ": " << r.error().message();
    return {};
  }
  return r->out;
}

// Drops empty lines: "a\n\nb" yields a and b, with or without a final newline.
inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t s = 0;
  while (s < text.size()) {
    auto e = text.find('\n', s);
    if (e == std::string::npos) e = text.size();
    if (e > s) out.push_back(text.substr(s, e - s));
    s = e + 1;
  }
  return out;
}

}  // namespace fst
