// Policy, audit log, diagnostics export, import of other tools' settings and the demo workspace.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fmt/format.h>

#include "commands/registry.hpp"
#include "commands/store_update.hpp"
#include "demo/demo_workspace.hpp"
#include "diagnostics/diagnostics_report.hpp"
#include "paravonix/app/diagnostics.hpp"
#include "paravonix/app/save_dialog_provider.hpp"
#include "paravonix/core/audit_log.hpp"
#include "paravonix/core/import_compat.hpp"
#include "paravonix/core/paths.hpp"
#include "paravonix/core/policy.hpp"

namespace paravonix::app {

namespace fs = std::filesystem;

namespace {

std::string os_error_text(int err) { return core::CoreError::io_message(std::error_code(err, std::system_category())); }

// The whole file as UTF-8 text; a FIFO or folder is refused rather than read.
std::expected<std::string, std::string> read_config_text(const fs::path& p) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return std::unexpected(os_error_text(e));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(os_error_text(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
  }
  std::string out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return std::unexpected(os_error_text(e));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    char32_t cp = n == 1 ? c : c & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n;
  }
  return true;
}

std::expected<core::ExternalImportSummaryDto, std::string> import_external_config(AppState& state,
                                                                                  const std::string& filePath) {
  auto path = core::resolve_user_path(filePath);
  if (!path) return std::unexpected(core::display_core_error(path.error()));
  auto text = read_config_text(*path);
  if (!text) return std::unexpected(std::move(text.error()));
  if (!valid_utf8(*text)) return std::unexpected(std::string(core::import_messages::kNotUtf8));
  std::string name = path->filename().string();
  if (name.empty() || !valid_utf8(name)) name = "config.xml";
  core::ExternalImportResult result = core::import_external_text(name, *text);

  core::ExternalImportSummaryDto summary;
  summary.sourceFormat = result.sourceFormat;
  summary.warnings = result.warnings;
  auto stored = update_store(state, [&](core::SessionStoreData& s) -> std::expected<core::SessionStoreData, std::string> {
    for (auto& session : result.sessions) {
      core::upsert_saved_session(s, std::move(session));
      ++summary.importedSessions;
    }
    for (auto& preset : result.presets)
      if (core::upsert_filter_preset(s, std::move(preset))) ++summary.importedPresets;
    return s;
  });
  if (!stored) return std::unexpected(std::move(stored.error()));
  summary.store = std::move(*stored);
  // The write lock is released by now; the append takes the read lock itself.
  append_audit_entry(state, "import_external_config", "ok", {core::display_path(*path)},
                     fmt::format("format={}, sessions={}, presets={}", summary.sourceFormat, summary.importedSessions,
                                 summary.importedPresets));
  return summary;
}

}  // namespace

void register_admin_commands(CommandTable& table) {
  table.add("get_enterprise_policy_cmd", CommandMode::inline_mode, {},
            [](AppState& state) -> std::expected<core::EffectivePolicyDto, std::string> { return state.policy; });

  table.add("get_audit_log_cmd", CommandMode::inline_mode, {"limit"},
            [](AppState& state,
               std::optional<std::uint64_t> limit) -> std::expected<std::vector<core::AuditLogEntry>, std::string> {
              return core::list_audit_entries(core::audit_log_path(state.workspace_dir, state.policy.auditLogPath),
                                              limit);
            });

  table.add("verify_audit_log_cmd", CommandMode::inline_mode, {},
            [](AppState& state) -> std::expected<core::AuditVerifyReport, std::string> {
              return core::verify_audit_log(core::audit_log_path(state.workspace_dir, state.policy.auditLogPath));
            });

  table.add("export_diagnostics_cmd", CommandMode::task, {},
            [](AppState& state) -> std::expected<std::optional<std::string>, std::string> {
              return export_diagnostics(state.workspace_dir, state.portable, *save_dialog_provider());
            });

  table.add("import_external_config_cmd", CommandMode::task, {"filePath"},
            [](AppState& state, std::string filePath) { return import_external_config(state, filePath); });

  table.add("ensure_demo_workspace_cmd", CommandMode::task, {},
            [](AppState& state) -> std::expected<DemoPathsDto, std::string> {
              return ensure_demo_workspace(state.workspace_dir);
            });
}

}  // namespace paravonix::app
