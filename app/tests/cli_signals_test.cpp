// A headless run ended by a signal in the middle of a write leaves the target as it was and no temporary.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/cli_signals.hpp"
#include "paravonix/core/paths.hpp"
#include "paravonix/core/process.hpp"
#include "paravonix/core/temp_file.hpp"
#include "state_test_util.hpp"

namespace fs = std::filesystem;
namespace core = paravonix::core;

namespace {
int g_ready = -1;
// Holds the write with its temporary synced and not yet moved.
std::error_code hold_write(const fs::path&) {
  (void)!::write(g_ready, "x", 1);
  for (;;) ::pause();
}
std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}
}  // namespace

TEST(CliSignals, AnEndingSignalTakesTheTemporariesOfWritesUnderWay) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sig);
    pvtest::TempDir dir;
    const fs::path target = dir.path() / "out.txt";
    pvtest::spit(target, "old");
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(p[0]);
      g_ready = p[1];
      paravonix::app::end_headless_runs_cleanly_on_signals();
      // A child started now must not inherit the blocked signals.
      core::ProcessSpec spec;
      spec.program = "/bin/sh";
      spec.args = {"-c", "kill -TERM $$; sleep 5"};
      auto child = core::run_process(spec);
      if (!child || child->term_signal != SIGTERM) ::_exit(3);
      // Named, as on a file system that makes no unnamed files: an unnamed one leaves nothing to take.
      core::detail::set_unnamed_temps_allowed(false);
      core::detail::set_temp_file_hook(&hold_write);
      (void)core::atomic_write_file(target, std::string(1 << 20, 'n'));
      ::_exit(2);
    }
    ::close(p[1]);
    char c = 0;
    ASSERT_EQ(::read(p[0], &c, 1), 1) << "the child never reached its write";
    ::close(p[0]);
    bool temp_seen = false;
    for (const auto& e : fs::directory_iterator(dir.path()))
      temp_seen = temp_seen || e.path().filename().string().starts_with(".paravonix-tmp-");
    EXPECT_TRUE(temp_seen);
    ASSERT_EQ(::kill(pid, sig), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    EXPECT_EQ(slurp(target), "old");
    for (const auto& e : fs::directory_iterator(dir.path())) EXPECT_EQ(e.path().filename(), "out.txt");
  }
}
