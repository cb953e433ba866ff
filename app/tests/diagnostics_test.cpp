/*
 * Checks the text of the local diagnostics report, and its export through a save dialog, against a
 * temporary workspace and log folder. The fixture points the application's log location into that
 * workspace; the tests then place log and crash files there and look for their contents in the
 * report. Export is driven first through a fake dialog that returns a prepared answer, and at the
 * end through the paravonix-invoke program in a process of its own.
 */
#include <chrono>
#include <cstdlib>

#include <gtest/gtest.h>

#include "commands/registry.hpp"
#include "diagnostics/diagnostics_report.hpp"
#include "paravonix/app/diagnostics.hpp"
#include "state_test_util.hpp"

namespace pa = paravonix::app;
namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

// sys_days counts in UTC, so the report's timestamp is the same in whatever time zone the test
// runs.
const system_clock::time_point kNow = sys_days{2025y / 3 / 1} + 8h + 5min + 9s;

std::string rule(char c) { return std::string(70, c); }

// Returns whatever answer holds: an error for a dialog that broke, an empty optional for a cancel,
// a path for a choice. The last request is copied into seen, so its title and filters can be
// checked after the call.
struct FakeDialog : pa::SaveDialogProvider {
  std::expected<std::optional<fs::path>, std::string> answer;
  pa::SaveDialogRequest seen;
  std::expected<std::optional<fs::path>, std::string> ask_save_path(const pa::SaveDialogRequest& r) override {
    seen = r;
    return answer;
  }
};

// The log location is set outside the fixture object, so TearDown has to reset it; a later test
// would otherwise still log into this test's directory. TearDown runs before the members are
// destroyed, while dir still exists.
struct Diagnostics : ::testing::Test {
  pvtest::TempDir dir;
  fs::path ws, logs;
  void SetUp() override {
    ws = dir.path() / "ws";
    logs = ws / "logs";
    pa::detail::set_log_location_for_tests(logs);
  }
  void TearDown() override { pa::detail::set_log_location_for_tests({}); }
};

}  // namespace

TEST_F(Diagnostics, EmptyWorkspaceReportByteForByte) {
  // The whole text is compared, so the version and the platform line are fixed here as well: a new
  // version number needs an edit of this string.
  const std::string want =
      rule('=') + "\n霁岚比对 Paravonix 本地诊断报告 / Paravonix Local Diagnostics Report\n" + rule('=') +
      "\n隐私提示 / Privacy Notice:\n本报告仅在您主动点击「导出诊断信息」时于本地生成，绝不会自动上传。\n"
      "报告不含您的对比文件内容；发送给技术支持 (support@paravonix.example) 前请自行核查。\n\n"
      "Generated (UTC): 2025-03-01T08:05:09+00:00\n"
      "App Version:     1.5.0\n"
      "OS / Arch:       linux / x86_64\n"
      "Portable Mode:   true\n"
      "Workspace Dir:   " + ws.string() + "\n\n" + rule('-') + "\nRecent Application Log (paravonix.log)\n" +
      rule('-') + "\n(no log entries recorded yet)\n\n" + rule('-') + "\nRecent Crash Reports (found: 0)\n" + rule('-') +
      "\n(none — no crashes recorded)\n";
  EXPECT_EQ(pa::build_diagnostics_report(ws, true, kNow), want);
}

TEST_F(Diagnostics, LogTailAndNewestCrashReports) {
  std::string log;
  for (int i = 1; i <= 250; ++i) log += "line " + std::to_string(i) + (i % 2 ? "\r\n" : "\n");
  pvtest::spit(logs / "paravonix.log", log);
  pvtest::spit(logs / "paravonix.log.1", "older generation\n");
  for (int d = 1; d <= 5; ++d) pvtest::spit(logs / ("crash-2025010" + std::to_string(d) + "-000000.log"), "day " + std::to_string(d));
  // The name starts like a crash report but ends in .txt, so the count below must stay at 5.
  pvtest::spit(logs / "crash-x.txt", "no");
  const std::string r = pa::build_diagnostics_report(ws, false, kNow);
  EXPECT_NE(r.find(rule('-') + "\nline 51\nline 52\n"), std::string::npos);
  EXPECT_EQ(r.find("line 50\n"), std::string::npos);
  EXPECT_NE(r.find("line 250\n\n" + rule('-') + "\nRecent Crash Reports (found: 5)\n"), std::string::npos);
  EXPECT_EQ(r.find("older generation"), std::string::npos);
  const std::string crashes = r.substr(r.find("(found: 5)"));
  // All five reports are counted, but only the newest three are printed, newest first.
  EXPECT_NE(crashes.find("\n--- crash-20250105-000000.log ---\nday 5\n\n--- crash-20250104-000000.log ---\nday 4\n\n"
                         "--- crash-20250103-000000.log ---\nday 3\n"),
            std::string::npos)
      << crashes;
  EXPECT_EQ(crashes.find("day 2"), std::string::npos);

  // A log shorter than the limit appears whole.
  pvtest::spit(logs / "paravonix.log", "a\nb\nc\n");
  EXPECT_NE(pa::build_diagnostics_report(ws, false, kNow).find("\na\nb\nc\n\n"), std::string::npos);
}

TEST_F(Diagnostics, CrashReportsAreCutAtSixteenKibibytesOnACharacterBoundary) {
  fs::remove_all(logs);
  // Exactly as long as the limit, so it must come through whole and without the truncation mark.
  const std::string whole(pa::kDiagnosticsCrashBytes, 'w');
  // Byte 16384 falls inside the three-byte character that starts at 16383.
  const std::string cut = std::string(pa::kDiagnosticsCrashBytes - 1, 'c') + "中tail";
  pvtest::spit(logs / "crash-20250102-000000.log", whole);
  pvtest::spit(logs / "crash-20250101-000000.log", cut);
  // A report that is not valid UTF-8 keeps its heading but gets no body. Its name carries the
  // earliest date, so it comes last and the report ends with that heading.
  pvtest::spit(logs / "crash-20250100-000000.log", "\xFF\xFE not utf-8");
  const std::string r = pa::build_diagnostics_report(ws, false, kNow);
  EXPECT_NE(r.find("--- crash-20250102-000000.log ---\n" + whole + "\n\n--- crash-20250101-000000.log ---\n" +
                   std::string(pa::kDiagnosticsCrashBytes - 1, 'c') + "\n...(truncated)...\n\n"
                   "--- crash-20250100-000000.log ---\n"),
            std::string::npos);
  EXPECT_TRUE(r.ends_with("--- crash-20250100-000000.log ---\n"));
}

TEST_F(Diagnostics, ExportWritesTheChosenFileAndLogsOnce) {
  FakeDialog dlg;
  dlg.answer = std::optional<fs::path>{};
  auto cancelled = pa::export_diagnostics(ws, false, dlg);
  ASSERT_TRUE(cancelled);
  EXPECT_FALSE(cancelled->has_value());
  // A cancelled export leaves no trace in the log.
  EXPECT_FALSE(fs::exists(logs / "paravonix.log"));
  EXPECT_EQ(dlg.seen.title, "Paravonix — 导出本地诊断信息 / Export Diagnostics");
  EXPECT_TRUE(dlg.seen.suggestedName.starts_with("paravonix-diagnostics-"));
  EXPECT_EQ(dlg.seen.filterName, "Diagnostics Report");
  EXPECT_EQ(dlg.seen.extensions, (std::vector<std::string>{"txt", "log"}));

  dlg.answer = std::unexpected(std::string("channel closed"));
  EXPECT_EQ(pa::export_diagnostics(ws, false, dlg).error(), "channel closed");

  // The test never creates the out folder, so the export has to make the missing parent itself.
  const fs::path target = dir.path() / "out" / "report.txt";
  dlg.answer = std::optional<fs::path>{target};
  auto done = pa::export_diagnostics(ws, false, dlg);
  ASSERT_TRUE(done);
  // One star opens the expected, the other the optional inside it.
  EXPECT_EQ(**done, target.string());
  EXPECT_TRUE(pvtest::slurp(target).starts_with(rule('=') + "\n霁岚比对"));
  EXPECT_NE(pvtest::slurp(logs / "paravonix.log").find("] [INFO] User exported local diagnostics report\n"),
            std::string::npos);

  const std::string log_before = pvtest::slurp(logs / "paravonix.log");
  // A directory cannot be written as a file, so the save fails after the dialog has answered. The
  // unchanged log shows that the entry is added only for an export that succeeded.
  fs::create_directories(dir.path() / "adir");
  dlg.answer = std::optional<fs::path>{dir.path() / "adir"};
  auto failed = pa::export_diagnostics(ws, false, dlg);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("(os error "), std::string::npos) << failed.error();
  EXPECT_EQ(pvtest::slurp(logs / "paravonix.log"), log_before);
}

// The command through the real paravonix-invoke, its dialog answered by the test-only environment variable.
TEST_F(Diagnostics, CommandEndToEnd) {
  const std::string invoke = std::string(PARAVONIX_BIN_DIR) + "/paravonix-invoke";
  // The program works in the paravonix folder below XDG_DATA_HOME, which the report's Workspace
  // Dir line confirms.
  const fs::path xdg = dir.path() / "xdg";
  const fs::path target = dir.path() / "diag.txt";
  int status = 0;
  auto out = pvtest::run_capture("XDG_DATA_HOME=" + pvtest::shell_quote(xdg.string()) +
                                     " PARAVONIX_TEST_SAVE_DIALOG_PATH=" + pvtest::shell_quote(target.string()) + " " +
                                     invoke + " export_diagnostics_cmd '{}'",
                                 &status);
  EXPECT_EQ(status, 0);
  // The reply is JSON, so the path arrives in quotes and is followed by a line feed.
  EXPECT_EQ(out, "\"" + target.string() + "\"\n");
  EXPECT_NE(pvtest::slurp(target).find("Workspace Dir:   " + (xdg / "paravonix").string() + "\n"), std::string::npos);
  // The variable is now set without a path, which counts as a cancelled dialog and prints null.
  out = pvtest::run_capture("XDG_DATA_HOME=" + pvtest::shell_quote(xdg.string()) +
                                " PARAVONIX_TEST_SAVE_DIALOG_PATH= " + invoke + " export_diagnostics_cmd '{}'",
                            &status);
  EXPECT_EQ(out, "null\n");
}
