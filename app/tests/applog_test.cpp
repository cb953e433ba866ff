/*
 * Checks the application log and the crash reports by pointing the log location at a temporary
 * folder and reading the files back. The location outlives a single call, so the fixture sets it
 * before each test and clears it afterwards. Real crashes happen in forked children, which inherit
 * the location and leave their files where the parent then looks for them.
 */
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "paravonix/app/command_table.hpp"
#include "paravonix/app/diagnostics.hpp"
#include "state_test_util.hpp"

namespace pa = paravonix::app;
namespace fs = std::filesystem;

namespace {

struct AppLog : ::testing::Test {
  pvtest::TempDir dir;
  fs::path logs;
  void SetUp() override {
    logs = dir.path() / "ws" / "logs";
    pa::detail::set_log_location_for_tests(logs);
  }
  void TearDown() override { pa::detail::set_log_location_for_tests({}); }
  std::string log() { return pvtest::slurp(logs / "paravonix.log"); }
  std::vector<fs::path> crashes() { return pa::list_crash_logs(logs); }
};

// Group 2 is the level and group 3 the message. The dot does not match a line break, so a full
// match proves that the text is exactly one line.
const std::regex kLine(R"(\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00\] \[([A-Z]+)\] (.*)\n)");

}  // namespace

TEST_F(AppLog, OneLinePerEventWithBreaksFlattened) {
  pa::append_app_log("INFO", "a\nb\r\nc");
  std::smatch m;
  const std::string text = log();
  ASSERT_TRUE(std::regex_match(text, m, kLine)) << text;
  EXPECT_EQ(m[2], "INFO");
  // Each break character becomes one blank, so "\r\n" leaves two.
  EXPECT_EQ(m[3], "a b  c");
  // Without a location the event is dropped, not kept for later: the log is unchanged once the
  // location is back.
  pa::detail::set_log_location_for_tests({});
  pa::append_app_log("INFO", "lost");
  pa::detail::set_log_location_for_tests(logs);
  EXPECT_EQ(log(), text);
}

TEST_F(AppLog, RotatesAtTwoMebibytes) {
  fs::create_directories(logs);
  // The size is checked before writing. One byte below the threshold the line is still appended,
  // which takes the file past it without a rotation.
  pvtest::spit(logs / "paravonix.log", std::string(pa::kAppLogRotateBytes - 1, 'x'));
  pa::append_app_log("INFO", "appended");
  EXPECT_GT(fs::file_size(logs / "paravonix.log"), pa::kAppLogRotateBytes);
  EXPECT_FALSE(fs::exists(logs / "paravonix.log.1"));
  pvtest::spit(logs / "paravonix.log.1", "older");
  pvtest::spit(logs / "paravonix.log", std::string(pa::kAppLogRotateBytes, 'y'));
  pa::append_app_log("INFO", "fresh");
  // The rotated file has the full size of the old log, so it replaced the "older" one.
  EXPECT_EQ(fs::file_size(logs / "paravonix.log.1"), pa::kAppLogRotateBytes);
  EXPECT_TRUE(std::regex_match(log(), kLine));
}

TEST_F(AppLog, PanicReportsAndTheQuietFlag) {
  {
    pa::QuietPanicScope quiet;
    pa::record_panic_report("expected inside a parser", "x.cpp:1:1");
  }
  EXPECT_TRUE(crashes().empty());
  EXPECT_FALSE(fs::exists(logs / "paravonix.log"));

  // Runs on a thread that is never given a name, which the report must show as "unnamed".
  std::thread([] {
    ::testing::internal::CaptureStderr();
    pa::record_panic_report("bad\nthing", "unknown");
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("thread 'unnamed' panicked at unknown:"), std::string::npos) << err;
  }).join();
  auto c = crashes();
  ASSERT_EQ(c.size(), 1u);
  EXPECT_TRUE(std::regex_match(c[0].filename().string(), std::regex(R"(crash-\d{8}-\d{6}\.log)")));
  // The report keeps the line break of the message, while the log line further down has it
  // flattened to "bad thing".
  const std::string report = pvtest::slurp(c[0]);
  EXPECT_TRUE(std::regex_search(
      report, std::regex("^Paravonix Crash Report\nTimestamp \\(UTC\\): \\S+\\+00:00\nVersion: 1\\.5\\.0\n"
                         "Platform: linux / x86_64\nThread: unnamed\nLocation: unknown\nMessage: bad\nthing\n\n"
                         "Backtrace:\n")))
      << report;
  EXPECT_EQ(report.back(), '\n');
  EXPECT_NE(log().find("[PANIC] thread=unnamed location=unknown msg=bad thing\n"), std::string::npos);

  std::thread([] {
    ::pthread_setname_np(::pthread_self(), "pv-worker");
    EXPECT_EQ(pa::current_thread_display_name(), "pv-worker");
  }).join();
  EXPECT_EQ(pa::current_thread_display_name(), "main");
}

TEST_F(AppLog, CrashLogNames) {
  fs::create_directories(logs);
  // The match is case-sensitive, which leaves out "Crash-1.log", and asks for nothing between
  // prefix and suffix, which lets "crash-.log" in.
  for (const char* n : {"crash-20250101-000000.log", "crash-x.txt", "Crash-1.log", "crash-.log", "paravonix.log"})
    pvtest::spit(logs / n, "x");
  auto c = crashes();
  std::vector<std::string> names;
  for (const auto& p : c) names.push_back(p.filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"crash-.log", "crash-20250101-000000.log"}));
  EXPECT_TRUE(pa::list_crash_logs(dir.path() / "none").empty());
}

// Real crashes run in a child so the test process survives them.
TEST_F(AppLog, FatalCrashesInAChildLeaveAReport) {
  struct Case {
    const char* name;
    void (*crash)();
    int signal;
    const char* message;
  };
  const Case cases[] = {
      {"throw", [] { std::thread([] { throw std::runtime_error("uncaught in worker"); }).join(); }, SIGABRT,
       "Message: uncaught in worker\n"},
      {"segv", [] { ::raise(SIGSEGV); }, SIGSEGV, "Message: fatal signal SIGSEGV (Segmentation fault)\n"},
  };
  for (const auto& c : cases) {
    // Starts each case with no files, so the single report found below must come from this child.
    fs::remove_all(logs);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::freopen("/dev/null", "w", stderr);
      // Installed in the child alone, which leaves the crash handling of the test process as it
      // was. If the crash did not end the child, it would exit with 0 and fail the signal check.
      pa::install_panic_hook();
      c.crash();
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Writing the report must not swallow the crash: the child still has to die by the expected
    // signal.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << c.name << " " << status;
    auto found = crashes();
    ASSERT_EQ(found.size(), 1u) << c.name;
    EXPECT_NE(pvtest::slurp(found[0]).find(c.message), std::string::npos) << pvtest::slurp(found[0]);
    EXPECT_NE(log().find("[PANIC] thread="), std::string::npos) << c.name;
  }
}

TEST_F(AppLog, AThrowingCommandBodyIsRecorded) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::freopen("/dev/null", "w", stderr);
    pa::install_panic_hook();
    pa::CommandTable table;
    table.add("boom_cmd", pa::CommandMode::task, {},
              []() -> std::expected<bool, std::string> { throw std::runtime_error("body failed"); });
    auto r = table.call_json("boom_cmd", "{}");
    // An int carries no message text, so the log must show the generic "non-string panic payload".
    table.add("boom_int_cmd", pa::CommandMode::task, {}, []() -> std::expected<bool, std::string> { throw 7; });
    auto r2 = table.call_json("boom_int_cmd", "{}");
    ::_exit(!r.ok && r.text.find("panicked with message \"body failed\"") != std::string::npos && !r2.ok ? 0 : 3);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The child reports through its exit code, 0 if both replies were failures as expected and 3 if
  // not, because a failed expectation inside it would not reach the parent.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_GE(crashes().size(), 1u);  // both may fall in the same second
  EXPECT_NE(log().find("location=unknown msg=body failed\n"), std::string::npos) << log();
  EXPECT_NE(log().find("location=unknown msg=non-string panic payload\n"), std::string::npos) << log();
}
