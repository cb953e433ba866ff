// Policy, audit log, diagnostics export, import of other tools' settings and the demo workspace.
#include <fmt/format.h>

#include "commands/registry.hpp"
#include "commands/store_update.hpp"
#include "demo/demo_workspace.hpp"
#include "diagnostics/diagnostics_report.hpp"
#include "paravonix/app/diagnostics.hpp"
#include "paravonix/app/save_dialog_provider.hpp"
#include "paravonix/core/audit_log.hpp"
#include "paravonix/core/encoding.hpp"
#include "paravonix/core/file_io.hpp"
#include "paravonix/core/import_compat.hpp"
#include "paravonix/core/paths.hpp"
#include "paravonix/core/policy.hpp"

namespace paravonix::app {

namespace fs = std::filesystem;

namespace {

// The code is an errno value such as read_regular_file hands back, so system_category is the
// category that gives it the right message.
std::string os_error_text(int err) { return core::CoreError::io_message(std::error_code(err, std::system_category())); }

// Settings files of the other tools are a few kilobytes; anything this large is not one.
constexpr std::uint64_t kMaxImportBytes = 16ull << 20;

// The whole file as UTF-8 text; a FIFO or folder is refused rather than read.
std::expected<std::string, std::string> read_config_text(const fs::path& p) {
  // The cap works out to 16 × 1,048,576 = 16,777,216 bytes. A failure comes back as an errno
  // value, not as text.
  auto out = core::read_regular_file(p, kMaxImportBytes);
  // Size is told apart first because its message names the limit and the file; other failures get
  // the system's own wording. The 16 MB in the text is typed by hand, so it has to change together
  // with kMaxImportBytes.
  if (!out && out.error() == EFBIG)
    return std::unexpected(fmt::format("配置文件超过 16 MB 上限，未导入 / Settings file exceeds the 16 MB limit; nothing "
                                       "was imported: {}",
                                       core::display_path(p)));
  if (!out) return std::unexpected(os_error_text(out.error()));
  return std::move(*out);
}

// Path, size, encoding and parsing are all dealt with before update_store is called, so a file
// refused for its path, size or encoding leaves the saved sessions and presets as they were.
std::expected<core::ExternalImportSummaryDto, std::string> import_external_config(AppState& state,
                                                                                  const std::string& filePath) {
  auto path = core::resolve_user_path(filePath);
  if (!path) return std::unexpected(core::display_core_error(path.error()));
  auto text = read_config_text(*path);
  if (!text) return std::unexpected(std::move(text.error()));
  // The whole text is tested before the importer sees it. A UTF-16 file that starts with the bytes
  // FF FE stops here, since FF cannot occur in UTF-8.
  if (!core::is_valid_utf8(*text)) return std::unexpected(std::string(core::import_messages::kNotUtf8));
  std::string name = path->filename().string();
  if (name.empty() || !core::is_valid_utf8(name)) name = "config.xml";
  core::ExternalImportResult result = core::import_external_text(name, *text);

  core::ExternalImportSummaryDto summary;
  summary.sourceFormat = result.sourceFormat;
  summary.warnings = result.warnings;
  // The callback moves sessions and presets out of `result`, so it gives a true outcome for one
  // run only. It also fills in the counts of `summary`, which are read after the update.
  auto stored = update_store(state, [&](core::SessionStoreData& s) -> std::expected<core::SessionStoreData, std::string> {
    // Counted before the move on the next line, after which the vector's size can no longer be
    // relied on.
    summary.importedSessions = result.sessions.size();
    core::upsert_saved_sessions(s, std::move(result.sessions));
    // Only presets for which the upsert returns true are counted, so importedPresets may be lower
    // than the number found in the file, while importedSessions counts each session parsed.
    for (auto& preset : result.presets)
      if (core::upsert_filter_preset(s, std::move(preset))) ++summary.importedPresets;
    return s;
  });
  // Leaving here on a failed update keeps the "ok" audit entry below for imports that were stored.
  if (!stored) return std::unexpected(std::move(stored.error()));
  summary.store = std::move(*stored);
  // The write lock is released by now; the append takes the read lock itself.
  append_audit_entry(state, "import_external_config", "ok", {core::display_path(*path)},
                     fmt::format("format={}, sessions={}, presets={}", summary.sourceFormat, summary.importedSessions,
                                 summary.importedPresets));
  return summary;
}

}  // namespace

// Keys in braces name the JSON arguments in the order of the handler's parameters after the state.
// Inline commands run on the dispatching thread, tasks on a pool worker. Those marked as writing
// files are counted while they run and refused once shutdown has begun.
void register_admin_commands(CommandTable& table) {
  table.add("get_enterprise_policy_cmd", CommandMode::inline_mode, {},
            [](AppState& state) -> std::expected<core::EffectivePolicyDto, std::string> { return state.policy; });

  table.add("get_audit_log_cmd", CommandMode::inline_mode, {"limit"},
            [](AppState& state,
               std::optional<std::uint64_t> limit) -> std::expected<std::vector<core::AuditLogEntry>, std::string> {
              return core::list_audit_entries(core::audit_log_path(state.workspace_dir, state.policy.auditLogPath),
                                              limit);
            });

  // Uses the same log path as the listing command, policy override included, so both look at one
  // file; the head path comes from the workspace alone.
  table.add("verify_audit_log_cmd", CommandMode::inline_mode, {},
            [](AppState& state) -> std::expected<core::AuditVerifyReport, std::string> {
              return core::verify_audit_log(core::audit_log_path(state.workspace_dir, state.policy.auditLogPath),
                                            core::audit_head_path(state.workspace_dir));
            });

  // Run as a task, so the thread that dispatched the command is not held while the save dialog and
  // the export are at work.
  table.add("export_diagnostics_cmd", CommandMode::task, CommandWrites::files, {},
            [](AppState& state) -> std::expected<std::optional<std::string>, std::string> {
              return export_diagnostics(state.workspace_dir, state.portable, *save_dialog_provider());
            });

  table.add("import_external_config_cmd", CommandMode::task, CommandWrites::files, {"filePath"},
            [](AppState& state, std::string filePath) { return import_external_config(state, filePath); });

  table.add("ensure_demo_workspace_cmd", CommandMode::task, CommandWrites::files, {},
            [](AppState& state) -> std::expected<DemoPathsDto, std::string> {
              return ensure_demo_workspace(state.workspace_dir);
            });
}

}  // namespace paravonix::app
