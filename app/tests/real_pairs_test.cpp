// The text diff on pairs of real release sources (paravonix-diff/tests/data/real_pairs), run as users run it
// while the machine is busy, and checked against GNU diff and GNU patch.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <regex>

#include "paravonix/core/json.hpp"
#include "paravonix/core/process.hpp"
#include "state_test_util.hpp"

extern char** environ;

namespace core = paravonix::core;
namespace fs = std::filesystem;

namespace {

// Eight busy loops beside the test, each ending by itself after a while even if the test dies.
class BusyMachine {
 public:
  BusyMachine() {
    for (int i = 0; i < 8; ++i) {
      const char* argv[] = {"timeout", "600", "sh", "-c", "while :; do :; done", nullptr};
      pid_t pid = 0;
      if (posix_spawnp(&pid, "timeout", nullptr, nullptr, const_cast<char* const*>(argv), environ) == 0)
        pids_.push_back(pid);
    }
  }
  ~BusyMachine() {
    for (pid_t pid : pids_) ::kill(pid, SIGTERM);
    for (pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
  }
  std::size_t count() const { return pids_.size(); }

 private:
  std::vector<pid_t> pids_;
};

core::ProcessOutput run(const fs::path& cwd, std::string program, std::vector<std::string> args,
                        std::optional<std::string> input = std::nullopt) {
  core::ProcessSpec s;
  s.program = std::move(program);
  s.args = std::move(args);
  s.cwd = cwd;
  s.env_set = {{"XDG_DATA_HOME", (cwd / "xdg").string()}, {"LC_ALL", "C"}};
  s.stdin_data = std::move(input);
  s.time_limit = std::chrono::minutes(5);
  auto r = core::run_process(s);
  EXPECT_TRUE(r.has_value()) << s.program;
  return r ? *r : core::ProcessOutput{};
}

std::size_t count_lines_starting(std::string_view text, std::string_view firsts) {
  std::size_t n = 0;
  bool start = true;
  for (char c : text) {
    if (start && firsts.find(c) != std::string_view::npos) ++n;
    start = c == '\n';
  }
  return n;
}

}  // namespace

TEST(RealPairs, SameNearMinimalPatchOnEveryRunOfABusyMachine) {
  pvtest::TempDir tmp;
  const fs::path d = fs::canonical(tmp.path());
  const fs::path archive = fs::path(PARAVONIX_SOURCE_ROOT) / "paravonix-diff/tests/data/real_pairs/real_pairs.tar.xz";
  ASSERT_EQ(run(d, "tar", {"xJf", archive.string()}).exit_code, 0);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(d))
    if (e.path().extension() == ".left") names.push_back(e.path().stem().string());
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 4u);

  BusyMachine busy;
  ASSERT_EQ(busy.count(), 8u);
  const std::string bin = std::string(PARAVONIX_BIN_DIR) + "/paravonix";
  const std::regex summary_re(
      R"(\[text\] (\d+) hunk\(s\): (\d+) changed, (\d+) left-only, (\d+) right-only, (\d+) same line\(s\))");
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::string left = name + ".left", right = name + ".right";
    std::string first_summary, first_patch;
    for (int runIndex = 0; runIndex < 5; ++runIndex) {
      auto r = run(d, bin, {"--exit-code", "--report", "out.patch", left, right});
      EXPECT_EQ(r.exit_code, 1) << r.err;
      const std::string patch = pvtest::slurp(d / "out.patch");
      if (runIndex == 0) {
        first_summary = r.out;
        first_patch = patch;
      } else {
        EXPECT_EQ(r.out, first_summary) << "run " << runIndex;
        EXPECT_TRUE(patch == first_patch) << "run " << runIndex << " wrote another patch";
      }
    }
    // The summary counts the patch's own lines: each changed row is one removed and one added line.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(first_summary, m, summary_re)) << first_summary;
    const std::size_t changed = std::stoull(m[2]), left_only = std::stoull(m[3]), right_only = std::stoull(m[4]);
    const std::size_t ours = count_lines_starting(first_patch, "-+") - 2;  // less the two file header lines
    EXPECT_EQ(ours, 2 * changed + left_only + right_only);

    auto gnu = run(d, "diff", {left, right});
    ASSERT_EQ(gnu.exit_code, 1);
    const std::size_t theirs = count_lines_starting(gnu.out, "<>");
    EXPECT_GT(theirs, 5000u);
    EXPECT_LE(static_cast<double>(ours), 1.10 * static_cast<double>(theirs)) << ours << " vs GNU " << theirs;

    auto applied = run(d, "patch", {"-s", "-o", "rebuilt", left, "out.patch"});
    EXPECT_EQ(applied.exit_code, 0) << applied.out << applied.err;
    EXPECT_TRUE(pvtest::slurp(d / "rebuilt") == pvtest::slurp(d / right)) << "the patch does not rebuild " << right;
    fs::remove(d / "rebuilt");

    // The interface's command: exact enough that nothing is marked approximate (inline spans left out: their
    // own budgets are not this check's subject).
    const std::string args = "{\"left\":" + core::json::to_json(pvtest::slurp(d / left)) +
                             ",\"right\":" + core::json::to_json(pvtest::slurp(d / right)) +
                             ",\"options\":{\"computeInline\":false}}";
    auto cmd = run(d, std::string(PARAVONIX_BIN_DIR) + "/paravonix-invoke", {"diff_texts_cmd"}, args);
    EXPECT_EQ(cmd.exit_code, 0) << cmd.err;
    EXPECT_TRUE(cmd.out.find("\"approximate\":false}") != std::string::npos &&
                cmd.out.find("\"approximate\":true") == std::string::npos);
    EXPECT_NE(cmd.out.find("\"totalHunks\":" + std::string(m[1])), std::string::npos);
  }
}
