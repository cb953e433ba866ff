#pragma once
// The report commands' shared pieces: the language of a page and the check of a report's target file.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "paravonix/app/app_state.hpp"
#include "paravonix/core/error.hpp"

namespace paravonix::app {

// The argument when it is not blank, else the saved interface language ("auto" when the store is poisoned).
std::string choose_report_locale(AppState& state, const std::optional<std::string>& locale);

// Refuses Git and archive virtual paths and documents; otherwise the resolved target.
core::CoreResult<std::filesystem::path> check_report_target_path(std::string_view path);

// Writes a report's bytes to the file the user chose, after that check; the display path of the file written.
std::expected<std::string, std::string> write_report_file(AppState& state, std::string_view path,
                                                          std::string_view bytes);

}  // namespace paravonix::app
