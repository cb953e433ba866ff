#pragma once
// Child processes: argv only (no shell), standard input /dev/null unless given, standard output capped
// while standard error drains, killed when over the cap or past the time limit, always reaped.
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "paravonix/core/error.hpp"

namespace paravonix::core {

struct ProcessSpec {
  std::string program;  // looked up on PATH when it has no "/"
  std::vector<std::string> args;
  std::optional<std::filesystem::path> cwd;
  std::vector<std::pair<std::string, std::string>> env_set;  // added after the inherited environment
  std::vector<std::string> env_unset;                        // inherited names left out
  std::optional<std::string> stdin_data;                     // none: /dev/null
  bool discard_stderr = false;                               // standard error to /dev/null
  std::optional<std::chrono::milliseconds> time_limit;       // for the whole run, the wait included
};

struct ProcessOutput {
  std::string out;
  std::string err;
  int exit_code = -1;  // the exit status, or 128 + signal number
  int term_signal = 0;  // the signal that ended the child, or 0
  bool over_cap = false;
  bool timed_out = false;  // killed at the time limit
};

// The spawn error (ENOENT for a missing program) or a pipe error. With a cap, reading stops at cap + 1
// bytes of standard output, the child is killed and over_cap is set. A child still running at the
// time limit (its output read or not) is killed and timed_out is set.
std::expected<ProcessOutput, std::error_code> run_process(const ProcessSpec& spec,
                                                          std::optional<std::size_t> stdout_cap = std::nullopt);

// ---- the fixed form of every git run (shared by the virtual-path reader and the Git module)

struct GitRunOutput {
  std::string stdout_bytes;
  std::string stderr_bytes;
  std::uint32_t exitCode = 0;
};

// "git" on PATH, the working folder, GIT_TERMINAL_PROMPT=0 and LC_MESSAGES=C, the inherited GIT_DIR,
// GIT_WORK_TREE, GIT_INDEX_FILE and LC_ALL removed, and the fixed "-c" settings before the caller's arguments.
// No program the repository names runs: no hook, fsmonitor, external diff, pager or signature check, and the
// filter drivers its own configuration sets are emptied (the user's and the system's are kept). This asks git
// for those drivers first, with one run of its own.
ProcessSpec build_git_command(const std::optional<std::filesystem::path>& work_dir);
// The filter driver names in the output of "git config -z --show-scope --get-regexp ^filter\." whose settings come
// from the repository's own configuration (any scope but the system's, the user's and the command line's).
std::vector<std::string> parse_repository_filter_names(std::string_view config_output);
CoreError map_git_spawn_error(const std::error_code& ec);
CoreResult<GitRunOutput> run_git_with_env(const std::optional<std::filesystem::path>& work_dir,
                                          const std::vector<std::pair<std::string, std::string>>& env,
                                          const std::vector<std::string>& args);
// As run_git_with_env, for what the user asks git to write (stage, checkout): the repository's filter drivers
// run there as they do under git itself.
CoreResult<GitRunOutput> run_git_writing(const std::optional<std::filesystem::path>& work_dir,
                                         const std::vector<std::pair<std::string, std::string>>& env,
                                         const std::vector<std::string>& args);
CoreResult<GitRunOutput> run_git_capped(const std::optional<std::filesystem::path>& work_dir,
                                        const std::vector<std::pair<std::string, std::string>>& env,
                                        const std::vector<std::string>& args, std::size_t cap, std::string_view label);
// UTF-8 with U+FFFD for bad sequences, white space trimmed.
std::string git_stderr_text(std::string_view bytes);

}  // namespace paravonix::core
