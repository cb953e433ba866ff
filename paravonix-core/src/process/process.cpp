// posix_spawnp + poll: argv only, pipes drained together so neither can stall the child.
#include "paravonix/core/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "paravonix/core/encoding.hpp"

extern char** environ;

namespace paravonix::core {
namespace {

std::error_code last_error() { return std::error_code(errno, std::system_category()); }

struct Fd {
  int fd = -1;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

bool make_pipe(Fd& r, Fd& w) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return false;
  r.fd = p[0];
  w.fd = p[1];
  return true;
}

// The program's own secrets: a child (git, and any program a repository names to it) never inherits them. A
// spec may still hand one on deliberately through env_set.
constexpr std::string_view kOwnSecretNames[] = {"PARAVONIX_PDF_PASSWORD"};

std::vector<std::string> child_environment(const ProcessSpec& spec) {
  std::vector<std::string> env;
  auto name_of = [](std::string_view kv) { return kv.substr(0, kv.find('=')); };
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv(*e);
    std::string_view name = name_of(kv);
    if (std::find(std::begin(kOwnSecretNames), std::end(kOwnSecretNames), name) != std::end(kOwnSecretNames)) continue;
    if (std::find(spec.env_unset.begin(), spec.env_unset.end(), name) != spec.env_unset.end()) continue;
    bool replaced = std::any_of(spec.env_set.begin(), spec.env_set.end(), [&](const auto& p) { return p.first == name; });
    if (replaced) continue;
    env.emplace_back(kv);
  }
  for (const auto& [k, v] : spec.env_set) {
    // a later pair of the same name wins
    std::erase_if(env, [&](const std::string& s) { return name_of(s) == k; });
    env.push_back(k + "=" + v);
  }
  return env;
}

}  // namespace

std::expected<ProcessOutput, std::error_code> run_process(const ProcessSpec& spec, std::optional<std::size_t> stdout_cap) {
  static std::once_flag sigpipe_once;
  std::call_once(sigpipe_once, [] { ::signal(SIGPIPE, SIG_IGN); });

  using Clock = std::chrono::steady_clock;
  const bool limited = spec.time_limit.has_value();
  const Clock::time_point deadline = limited ? Clock::now() + *spec.time_limit : Clock::time_point::max();
  Fd out_r, out_w, err_r, err_w, in_r, in_w;
  if (!make_pipe(out_r, out_w) || (!spec.discard_stderr && !make_pipe(err_r, err_w))) return std::unexpected(last_error());
  if (spec.stdin_data && !make_pipe(in_r, in_w)) return std::unexpected(last_error());

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (spec.stdin_data) posix_spawn_file_actions_adddup2(&fa, in_r.fd, 0);
  else posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out_w.fd, 1);
  if (spec.discard_stderr) posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  else posix_spawn_file_actions_adddup2(&fa, err_w.fd, 2);
  if (spec.cwd) posix_spawn_file_actions_addchdir_np(&fa, spec.cwd->c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t def;
  sigemptyset(&def);
  sigaddset(&def, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &def);
  // A headless run blocks its ending signals for the thread that takes them; a child must not inherit that.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> args;
  args.reserve(spec.args.size() + 1);
  args.push_back(spec.program);
  args.insert(args.end(), spec.args.begin(), spec.args.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = child_environment(spec);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, spec.program.c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected(std::error_code(rc, std::system_category()));
  out_w.reset();
  err_w.reset();
  in_r.reset();

  ProcessOutput result;
  std::size_t in_off = 0;
  if (spec.stdin_data) {
    ::fcntl(in_w.fd, F_SETFL, O_NONBLOCK);
    if (spec.stdin_data->empty()) in_w.reset();
  }
  std::error_code read_error;
  char buf[65536];
  const std::size_t limit = stdout_cap ? *stdout_cap + 1 : static_cast<std::size_t>(-1);
  while (out_r.fd >= 0 || err_r.fd >= 0) {
    pollfd fds[3];
    int n = 0;
    int io = -1, ie = -1, ii = -1;
    if (out_r.fd >= 0) { io = n; fds[n++] = {out_r.fd, POLLIN, 0}; }
    if (err_r.fd >= 0) { ie = n; fds[n++] = {err_r.fd, POLLIN, 0}; }
    if (in_w.fd >= 0) { ii = n; fds[n++] = {in_w.fd, POLLOUT, 0}; }
    int wait_ms = -1;
    if (limited) {
      const auto now = Clock::now();
      if (now >= deadline) {
        result.timed_out = true;
        ::kill(pid, SIGKILL);
        break;
      }
      wait_ms = static_cast<int>(
          std::min<long long>(std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count(), 1000));
    }
    const int ready = ::poll(fds, static_cast<nfds_t>(n), wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      read_error = last_error();
      break;
    }
    if (ready == 0) continue;
    if (ii >= 0 && (fds[ii].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t w = ::write(in_w.fd, spec.stdin_data->data() + in_off, spec.stdin_data->size() - in_off);
      if (w > 0) in_off += static_cast<std::size_t>(w);
      if (w < 0 && errno != EAGAIN && errno != EINTR) in_w.reset();
      else if (in_off >= spec.stdin_data->size()) in_w.reset();
    }
    if (io >= 0 && (fds[io].revents & (POLLIN | POLLHUP | POLLERR))) {
      std::size_t want = std::min(sizeof buf, limit - result.out.size());
      ssize_t r = ::read(out_r.fd, buf, want);
      if (r > 0) {
        result.out.append(buf, static_cast<std::size_t>(r));
        if (result.out.size() >= limit) {
          result.over_cap = true;
          ::kill(pid, SIGKILL);
          break;
        }
      } else if (r == 0) {
        out_r.reset();
      } else if (errno != EINTR && errno != EAGAIN) {
        read_error = last_error();
        ::kill(pid, SIGKILL);
        break;
      }
    }
    if (ie >= 0 && (fds[ie].revents & (POLLIN | POLLHUP | POLLERR))) {
      ssize_t r = ::read(err_r.fd, buf, sizeof buf);
      if (r > 0) result.err.append(buf, static_cast<std::size_t>(r));
      else if (r == 0 || (errno != EINTR && errno != EAGAIN)) err_r.reset();
    }
  }
  out_r.reset();
  err_r.reset();
  in_w.reset();
  int status = 0;
  bool reaped = false;
  // A child that closed its output but lingers is killed at the time limit.
  if (limited && !result.timed_out && !result.over_cap && !read_error) {
    while (!reaped) {
      const pid_t w = ::waitpid(pid, &status, WNOHANG);
      if (w == pid) {
        reaped = true;
      } else if (w < 0 && errno != EINTR) {
        read_error = last_error();
        reaped = true;
      } else if (Clock::now() >= deadline) {
        result.timed_out = true;
        ::kill(pid, SIGKILL);
        break;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
  }
  while (!reaped && ::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      if (!read_error) read_error = last_error();
      break;
    }
  }
  if (read_error) return std::unexpected(read_error);
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) {
    result.term_signal = WTERMSIG(status);
    result.exit_code = 128 + result.term_signal;
  }
  return result;
}

namespace {

// Every git run, writers included: no pager, hook, fsmonitor, external diff or signature check.
ProcessSpec git_base_command(const std::optional<std::filesystem::path>& work_dir) {
  ProcessSpec s;
  s.program = "git";
  s.cwd = work_dir;
  s.env_set = {{"GIT_TERMINAL_PROMPT", "0"}, {"LC_MESSAGES", "C"}};
  // A difftool launch inherits these; they would point git at another repository or locale.
  s.env_unset = {"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "LC_ALL"};
  s.args = {"--no-pager",
            "-c", "core.quotepath=false",
            "-c", "color.ui=false",
            "-c", "core.fsmonitor=false",
            "-c", "core.fsmonitorHookVersion=0",
            "-c", "core.hooksPath=/dev/null",
            "-c", "diff.external=",
            "-c", "log.showSignature=false",
            "-c", "protocol.ext.allow=never"};
  return s;
}

// The names of the filter drivers that the repository's own configuration (not the user's or the system's)
// sets, once each; none when the listing is too long to take in. A run git cannot start, or a configuration
// git refuses, fails the git run that follows just as well.
std::optional<std::vector<std::string>> repository_filter_names(const std::optional<std::filesystem::path>& work_dir) {
  ProcessSpec s = git_base_command(work_dir);
  s.args.insert(s.args.end(), {"config", "-z", "--show-scope", "--get-regexp", "^filter\\."});
  s.discard_stderr = true;
  auto r = run_process(s, std::size_t{16} << 20);
  if (r && r->over_cap) return std::nullopt;
  if (!r || r->exit_code != 0) return std::vector<std::string>{};
  return parse_repository_filter_names(r->out);
}

}  // namespace

// "scope NUL key [LF value] NUL" records, the key "filter.<name>.<variable>". A name may hold any byte but NUL
// and LF, "=" and "." included, so it is cut at the last dot only.
std::vector<std::string> parse_repository_filter_names(std::string_view out) {
  std::vector<std::string> names;
  while (!out.empty()) {
    const auto a = out.find('\0');
    if (a == std::string_view::npos) break;
    const std::string_view scope = out.substr(0, a);
    out.remove_prefix(a + 1);
    const auto b = out.find('\0');
    std::string_view key = out.substr(0, b);
    out.remove_prefix(b == std::string_view::npos ? out.size() : b + 1);
    key = key.substr(0, key.find('\n'));
    if (scope == "system" || scope == "global" || scope == "command") continue;
    constexpr std::string_view prefix = "filter.";
    const auto dot = key.rfind('.');
    if (!key.starts_with(prefix) || dot == std::string_view::npos || dot <= prefix.size()) continue;
    std::string name(key.substr(prefix.size(), dot - prefix.size()));
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
  }
  return names;
}

ProcessSpec build_git_command(const std::optional<std::filesystem::path>& work_dir) {
  ProcessSpec s = git_base_command(work_dir);
  // A repository's filter drivers run on every working-tree file git reads; each is emptied and made optional.
  // The settings go through git's numbered environment pairs, which take a name as it stands ("-c" would cut
  // it at an "=").
  const auto names = repository_filter_names(work_dir);
  if (!names) {
    // Drivers that could not all be named are not left to run: git refuses to start with this count.
    s.env_set.emplace_back("GIT_CONFIG_COUNT", "none");
    return s;
  }
  if (names->empty()) return s;
  std::size_t n = 0;
  if (const char* c = std::getenv("GIT_CONFIG_COUNT"); c && *c) {
    // The caller's own pairs stay ahead of ours; a count that is no number is replaced.
    char* end = nullptr;
    const unsigned long v = std::strtoul(c, &end, 10);
    if (end && *end == '\0' && v < 100000) n = v;
  }
  static constexpr std::pair<std::string_view, std::string_view> kEmptied[] = {
      {"clean", ""}, {"smudge", ""}, {"process", ""}, {"required", "false"}};
  for (const std::string& name : *names) {
    for (const auto& [var, value] : kEmptied) {
      s.env_set.emplace_back(fmt::format("GIT_CONFIG_KEY_{}", n), fmt::format("filter.{}.{}", name, var));
      s.env_set.emplace_back(fmt::format("GIT_CONFIG_VALUE_{}", n), value);
      ++n;
    }
  }
  s.env_set.emplace_back("GIT_CONFIG_COUNT", std::to_string(n));
  return s;
}

CoreError map_git_spawn_error(const std::error_code& ec) {
  if (ec == std::errc::no_such_file_or_directory)
    return CoreError::not_found("未找到 git 可执行文件，请确认已安装 Git 并加入系统 PATH / git executable not found in PATH");
  return CoreError::io(ec);
}

namespace {
// Subcommands that read objects and references only, whatever their options: no working-tree file passes
// through a filter there, so the run needs no look at the filter drivers first.
bool reads_no_working_tree(const std::vector<std::string>& args) {
  std::size_t i = 0;
  while (i < args.size() && args[i].starts_with("-")) i += (args[i] == "-c" || args[i] == "-C") ? 2 : 1;
  if (i >= args.size()) return false;
  static constexpr std::string_view kObjectReaders[] = {"rev-parse", "merge-base", "for-each-ref", "symbolic-ref",
                                                        "log", "config"};
  return std::find(std::begin(kObjectReaders), std::end(kObjectReaders), args[i]) != std::end(kObjectReaders);
}

ProcessSpec git_command_for(const std::optional<std::filesystem::path>& work_dir, const std::vector<std::string>& args) {
  return reads_no_working_tree(args) ? git_base_command(work_dir) : build_git_command(work_dir);
}

CoreResult<GitRunOutput> run_git_impl(ProcessSpec s, const std::optional<std::filesystem::path>& work_dir,
                                      const std::vector<std::pair<std::string, std::string>>& env,
                                      const std::vector<std::string>& args, std::optional<std::size_t> cap,
                                      std::string_view label) {
  s.env_set.insert(s.env_set.end(), env.begin(), env.end());
  s.args.insert(s.args.end(), args.begin(), args.end());
  auto r = run_process(s, cap);
  if (!r) {
    // a failed chdir shows as ENOENT too; only a missing program is "git not found"
    if (r.error() == std::errc::no_such_file_or_directory && work_dir && !std::filesystem::is_directory(*work_dir))
      return std::unexpected(CoreError::io(r.error()));
    return std::unexpected(map_git_spawn_error(r.error()));
  }
  if (r->over_cap)
    return std::unexpected(CoreError::too_large(
        fmt::format("{} 超过大小上限 ({} MB) / Exceeds output size limit", label, *cap / 1'048'576)));
  GitRunOutput o;
  o.stdout_bytes = std::move(r->out);
  o.stderr_bytes = std::move(r->err);
  o.exitCode = static_cast<std::uint32_t>(r->exit_code);
  return o;
}
}  // namespace

CoreResult<GitRunOutput> run_git_with_env(const std::optional<std::filesystem::path>& work_dir,
                                          const std::vector<std::pair<std::string, std::string>>& env,
                                          const std::vector<std::string>& args) {
  return run_git_impl(git_command_for(work_dir, args), work_dir, env, args, std::nullopt, {});
}

CoreResult<GitRunOutput> run_git_writing(const std::optional<std::filesystem::path>& work_dir,
                                         const std::vector<std::pair<std::string, std::string>>& env,
                                         const std::vector<std::string>& args) {
  return run_git_impl(git_base_command(work_dir), work_dir, env, args, std::nullopt, {});
}

CoreResult<GitRunOutput> run_git_capped(const std::optional<std::filesystem::path>& work_dir,
                                        const std::vector<std::pair<std::string, std::string>>& env,
                                        const std::vector<std::string>& args, std::size_t cap, std::string_view label) {
  return run_git_impl(git_command_for(work_dir, args), work_dir, env, args, cap, label);
}

std::string git_stderr_text(std::string_view bytes) {
  std::string t = decode_without_bom(utf8_encoding(), bytes);
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  std::size_t b = 0, e = t.size();
  while (b < e && ws(t[b])) ++b;
  while (e > b && ws(t[e - 1])) --e;
  return t.substr(b, e - b);
}

}  // namespace paravonix::core
