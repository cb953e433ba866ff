// Commands that turn compare results into report pages and write reports to the file the user chose.
#include <filesystem>
#include <optional>
#include <string>

#include "commands/registry.hpp"
#include "commands/report_commands.hpp"
#include "lib/text_util.hpp"
#include "paravonix/app/own_writes.hpp"
#include "paravonix/core/file_kind.hpp"
#include "paravonix/core/write_target.hpp"
#include "paravonix/core/paths.hpp"
#include "paravonix/core/virtual_path.hpp"
#include "paravonix/diff/text_diff.hpp"
#include "paravonix/diff/text_report.hpp"
#include "paravonix/fs/folder_report.hpp"

namespace paravonix::app {

namespace {
constexpr std::string_view kVirtualTargetRefused =
    "无法直接将报告写入只读虚拟路径（Git 历史版本或压缩包条目） / Cannot write report to read-only virtual path";
constexpr std::string_view kDocumentTargetRefused = core::kReportDocumentTargetRefused;
}  // namespace

// Blankness is judged on trimmed text, but a locale that passes is returned exactly as given.
std::string choose_report_locale(AppState& state, const std::optional<std::string>& locale) {
  if (locale && !trim_unicode_ws(*locale).empty()) return *locale;
  auto guard = state.store.read();
  if (!guard) return "auto";
  return (**guard).preferences.locale;
}

// Checks run from the typed text to the real file: virtual paths first, then the resolved path,
// then what the write would reach. write_report_file depends on this before it touches the target.
core::CoreResult<std::filesystem::path> check_report_target_path(std::string_view path) {
  // Trimming and unquoting serve the virtual path test alone, so a quoted virtual path is still
  // recognised. resolve_user_path below gets the path as it came.
  std::string_view t = trim_unicode_ws(path);
  while (!t.empty() && t.front() == '"') t.remove_prefix(1);
  while (!t.empty() && t.back() == '"') t.remove_suffix(1);
  if (core::parse_git_virtual_path(t) || core::parse_archive_virtual_path(t))
    return std::unexpected(core::CoreError::permission_denied(std::string(kVirtualTargetRefused)));
  auto resolved = core::resolve_user_path(path);
  if (!resolved) return std::unexpected(resolved.error());
  // Either spelling is enough to refuse: the resolved path or the name as typed.
  if (core::is_document_path(*resolved) || core::is_document_name(path))
    return std::unexpected(core::CoreError::permission_denied(std::string(kDocumentTargetRefused)));
  // The file the write will really replace: where links lead, by its name and its content.
  if (auto judged = core::check_write_target(*resolved, {kDocumentTargetRefused}); !judged)
    return std::unexpected(judged.error());
  return resolved;
}

// Runs the target check, writes, and answers with the display path. Every failure comes back as
// display text, and a refused target is neither recorded nor written.
std::expected<std::string, std::string> write_report_file(AppState& state, std::string_view path,
                                                          std::string_view bytes) {
  // Recorded before the write as well, so the watcher's echo is covered whichever comes first.
  if (auto early = check_report_target_path(path)) record_own_write(state.file_watch->ownWrites, *early);
  // Checked again after the early record; this second result is the one written to, and its error
  // is the one returned.
  auto target = check_report_target_path(path);
  if (!target) return std::unexpected(core::display_core_error(target.error()));
  // The write gets the same refusal text as the check, so a document target is turned down with
  // the same message at either stage.
  if (auto w = core::write_file_checked(*target, bytes, {kDocumentTargetRefused}); !w)
    return std::unexpected(core::display_core_error(w.error()));
  std::string shown = core::display_path(*target);
  // Reached only after a successful write; this time the display path is recorded, where the early
  // record used the resolved one.
  record_own_write(state.file_watch->ownWrites, shown);
  return shown;
}

// The three export commands only build text and return it; saving is a separate call to
// write_report_file_cmd, the one command here marked as writing files.
void register_report_commands(CommandTable& table) {
  table.add("export_text_diff_html_cmd", CommandMode::task,
            {"title", "leftLabel", "rightLabel", "left", "right", "options", "locale"},
            [](AppState& state, std::string title, std::string leftLabel, std::string rightLabel, std::string left,
               std::string right, std::optional<diff::TextDiffOptions> options,
               std::optional<std::string> locale) -> std::expected<std::string, std::string> {
              const std::string chosen = choose_report_locale(state, locale);
              // The diff is computed afresh from the two texts, with default options when none are
              // sent.
              const auto result = diff::diff_texts(left, right, options.value_or(diff::TextDiffOptions{}));
              return diff::render_text_diff_html(title, leftLabel, rightLabel, result, chosen);
            });

  // Renders the compare result the caller passes in, without comparing the folders again.
  table.add("export_folder_diff_html_cmd", CommandMode::task, {"title", "result", "locale"},
            [](AppState& state, std::string title, fs::FolderCompareResult result,
               std::optional<std::string> locale) -> std::expected<std::string, std::string> {
              const std::string chosen = choose_report_locale(state, locale);
              return fs::render_folder_diff_html(title, result, chosen);
            });

  // Takes no locale and no AppState: the CSV is built from the entries alone.
  table.add("export_folder_diff_csv_cmd", CommandMode::task, {"result"},
            [](fs::FolderCompareResult result) -> std::expected<std::string, std::string> {
              return fs::write_folder_diff_csv(result.entries);
            });

  table.add("write_report_file_cmd", CommandMode::task, CommandWrites::files, {"path", "content"},
            [](AppState& state, std::string path, std::string content) -> std::expected<std::string, std::string> {
              return write_report_file(state, path, content);
            });
}

}  // namespace paravonix::app
