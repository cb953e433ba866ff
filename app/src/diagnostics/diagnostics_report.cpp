/*
 * Builds a plain-text report from the workspace's log tail and newest-named crash files, and saves
 * it where the dialog says. The export asks for the path first and reads the logs after that, so a
 * cancelled dialog costs no file access. Log content gets into the report only when it is valid
 * UTF-8, and both the number of lines and the size of each crash excerpt are capped. Missing or
 * unreadable logs leave a placeholder or an empty section instead of failing the export.
 */
#include "diagnostics/diagnostics_report.hpp"

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "paravonix/app/diagnostics.hpp"
#include "paravonix/core/encoding.hpp"
#include "paravonix/core/write_target.hpp"
#include "paravonix/core/error.hpp"
#include "paravonix/core/file_io.hpp"
#include "paravonix/core/paths.hpp"
#include "paravonix/core/time_text.hpp"

namespace paravonix::app {

namespace fs = std::filesystem;

namespace {

const std::string kRuleEq(70, '=');
const std::string kRuleDash(70, '-');

// A regular file's whole content as UTF-8 text; none when unreadable or not UTF-8.
std::optional<std::string> read_utf8_file(const fs::path& p) {
  auto out = core::read_regular_file(p);
  if (!out || !core::is_valid_utf8(*out)) return std::nullopt;
  return std::move(*out);
}

// Returns the last lines joined by '\n' without a final one, or an empty string when the file
// cannot be used. The collected lines are views into `text`, which therefore has to stay alive and
// unchanged until the result is built.
std::string log_tail(const fs::path& file) {
  auto text = read_utf8_file(file);
  if (!text) return {};
  std::vector<std::string_view> lines;
  std::string_view rest = *text;
  // The loop ends once nothing is left, so a closing newline adds no empty last line: "a\nb\n"
  // gives two lines, a and b. Empty lines in the middle are kept and count towards the limit.
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  // With 250 lines and a limit of 200, output starts at index 50; with 200 or fewer it starts at
  // 0.
  const std::size_t from = lines.size() > kDiagnosticsLogTailLines ? lines.size() - kDiagnosticsLogTailLines : 0;
  std::string out;
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (i > from) out += '\n';
    out += lines[i];
  }
  return out;
}

void append_crash_report(std::string& out, const fs::path& file) {
  std::string name = file.filename().string();
  // The heading is written before the file is read, so an unreadable crash file still shows up by
  // name. A name that is not UTF-8 is replaced to keep the report itself valid.
  out += fmt::format("\n--- {} ---\n", core::is_valid_utf8(name) ? name : std::string("crash.log"));
  auto text = read_utf8_file(file);
  if (!text) return;
  if (text->size() <= kDiagnosticsCrashBytes) {
    out += *text;
    if (text->empty() || text->back() != '\n') out += '\n';
    return;
  }
  // The cut moves back while it points at a UTF-8 continuation byte, so no character is split. If
  // a three-byte character starts at 16383, byte 16384 is a continuation byte, the cut becomes
  // 16383 and the whole character is left out. The index is in range because the text is longer
  // than the limit here.
  std::size_t cut = kDiagnosticsCrashBytes;
  while (cut > 0 && (static_cast<unsigned char>((*text)[cut]) & 0xC0) == 0x80) --cut;
  out.append(*text, 0, cut);
  out += "\n...(truncated)...\n";
}

}  // namespace

std::string build_diagnostics_report(const fs::path& workspace, bool portable, std::chrono::system_clock::time_point now) {
  std::string out;
  out.reserve(64 * 1024);
  out += kRuleEq + "\n";
  out += "霁岚比对 Paravonix 本地诊断报告 / Paravonix Local Diagnostics Report\n";
  out += kRuleEq + "\n";
  out += "隐私提示 / Privacy Notice:\n";
  out += "本报告仅在您主动点击「导出诊断信息」时于本地生成，绝不会自动上传。\n";
  out += fmt::format("报告不含您的对比文件内容；发送给技术支持 ({}) 前请自行核查。\n\n", kSupportEmail);
  out += fmt::format("Generated (UTC): {}\n", core::rfc3339_utc(now));
  out += "App Version:     1.5.0\n";
  out += fmt::format("OS / Arch:       {} / {}\n", "linux", "x86_64");
  out += fmt::format("Portable Mode:   {}\n", portable ? "true" : "false");
  out += fmt::format("Workspace Dir:   {}\n", core::display_path(workspace));
  out += "\n" + kRuleDash + "\n";
  out += "Recent Application Log (paravonix.log)\n";
  out += kRuleDash + "\n";
  const fs::path logs = app_logs_dir(workspace);
  std::string tail = log_tail(logs / "paravonix.log");
  out += tail.empty() ? std::string("(no log entries recorded yet)") : tail;
  out += "\n";
  out += "\n" + kRuleDash + "\n";
  auto crashes = list_crash_logs(logs);
  // The directory listing comes in no particular order. Sorting the paths downwards lets the time
  // stamp in the file name decide which reports come first.
  std::sort(crashes.begin(), crashes.end());
  std::reverse(crashes.begin(), crashes.end());
  out += fmt::format("Recent Crash Reports (found: {})\n", crashes.size());
  out += kRuleDash + "\n";
  // The heading above counts every crash file found, while the excerpts stop at
  // kDiagnosticsCrashReports.
  for (std::size_t i = 0; i < crashes.size() && i < kDiagnosticsCrashReports; ++i) append_crash_report(out, crashes[i]);
  if (crashes.empty()) out += "(none — no crashes recorded)\n";
  return out;
}

SaveDialogRequest diagnostics_dialog_request(std::chrono::system_clock::time_point now) {
  SaveDialogRequest r;
  r.title = "Paravonix — 导出本地诊断信息 / Export Diagnostics";
  r.suggestedName = fmt::format("paravonix-diagnostics-{}.txt", core::file_stamp_utc(now));
  r.filterName = "Diagnostics Report";
  r.extensions = {"txt", "log"};
  return r;
}

std::expected<std::optional<std::string>, std::string> export_diagnostics(const fs::path& workspace, bool portable,
                                                                          SaveDialogProvider& dialog) {
  // Two layers come back: the outer error means the dialog failed, and an empty inner value means
  // the user cancelled, which is passed on as success without a path.
  auto choice = dialog.ask_save_path(diagnostics_dialog_request(std::chrono::system_clock::now()));
  if (!choice) return std::unexpected(std::move(choice.error()));
  if (!*choice) return std::optional<std::string>{};
  const fs::path target = **choice;
  // The time is taken again after the dialog closes, so the time in the report can be later than
  // the stamp in the suggested file name.
  const std::string report = build_diagnostics_report(workspace, portable, std::chrono::system_clock::now());
  auto w = core::write_file_checked(target, report, {core::kReportDocumentTargetRefused});
  if (!w) return std::unexpected(w.error().kind == core::CoreErrorKind::Io ? w.error().message
                                                                           : core::display_core_error(w.error()));
  append_app_log("INFO", "User exported local diagnostics report");
  return std::optional<std::string>{core::display_path(target)};
}

}  // namespace paravonix::app
