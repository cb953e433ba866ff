#pragma once
// The program and the shell run as a script runs them, in a folder of the test's.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "paravonix/core/process.hpp"

namespace pvtest {

using EnvPairs = std::vector<std::pair<std::string, std::string>>;

// The headless program. Error texts follow the locale: they read in English unless `env` sets LANG. With
// `as_nobody`, a test run by root runs the program as nobody (root may read and write anything).
inline paravonix::core::ProcessOutput run_paravonix(const std::filesystem::path& cwd, std::vector<std::string> args,
                                                    const EnvPairs& env = {}, bool as_nobody = false) {
  paravonix::core::ProcessSpec s;
  s.program = std::string(PARAVONIX_BIN_DIR) + "/paravonix";
  if (as_nobody && ::geteuid() == 0) {
    args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", s.program});
    s.program = "/usr/bin/setpriv";
  }
  s.args = std::move(args);
  s.cwd = cwd;
  s.env_unset = {"LC_ALL", "LC_MESSAGES"};
  s.env_set = {{"LANG", "C.UTF-8"}};
  s.env_set.insert(s.env_set.end(), env.begin(), env.end());
  s.time_limit = std::chrono::seconds(60);
  auto r = paravonix::core::run_process(s);
  EXPECT_TRUE(r.has_value());
  return r ? *r : paravonix::core::ProcessOutput{};
}

inline paravonix::core::ProcessOutput run_shell(const std::filesystem::path& cwd, const std::string& cmd,
                                                const EnvPairs& env = {}) {
  paravonix::core::ProcessSpec s;
  s.program = "/bin/sh";
  s.args = {"-c", cmd};
  s.cwd = cwd;
  s.env_set = env;
  auto r = paravonix::core::run_process(s);
  EXPECT_TRUE(r.has_value());
  return r ? *r : paravonix::core::ProcessOutput{};
}

}  // namespace pvtest
