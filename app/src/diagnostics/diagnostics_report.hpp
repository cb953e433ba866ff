#pragma once
// The plain-text diagnostics report the user saves for support.
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "paravonix/app/save_dialog_provider.hpp"

namespace paravonix::app {

inline constexpr const char* kSupportEmail = "support@paravonix.example";
inline constexpr std::size_t kDiagnosticsLogTailLines = 200;
inline constexpr std::size_t kDiagnosticsCrashReports = 3;
inline constexpr std::size_t kDiagnosticsCrashBytes = 16384;

std::string build_diagnostics_report(const std::filesystem::path& workspace, bool portable,
                                     std::chrono::system_clock::time_point now);

SaveDialogRequest diagnostics_dialog_request(std::chrono::system_clock::time_point now);

// The chosen path in display form, none when cancelled, or the error text.
std::expected<std::optional<std::string>, std::string> export_diagnostics(const std::filesystem::path& workspace,
                                                                          bool portable, SaveDialogProvider& dialog);

}  // namespace paravonix::app
