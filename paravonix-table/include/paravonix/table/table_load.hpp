#pragma once
// One table file into a LoadedTable: path and size checks, the reader chosen by extension, the bomb guard
// for zip-based workbooks, the worksheet choice, the range limits and the cells' texts.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "paravonix/core/error.hpp"
#include "paravonix/table/table_model.hpp"
#include "paravonix/table/workbook.hpp"

namespace paravonix::table {

inline constexpr std::uint64_t kMaxWorkbookEntries = 50'000;
inline constexpr std::uint64_t kMaxWorkbookDeclaredBytes = 536'870'912;

core::CoreResult<LoadedTable> load_table_file(const std::filesystem::path& path, const std::optional<std::string>& sheet,
                                              const std::optional<std::string>& delimiter, bool has_header);

core::CoreResult<void> check_spreadsheet_zip_budget(const std::filesystem::path& path);

std::optional<std::string> select_sheet_name(const std::optional<std::string>& requested,
                                             const std::vector<std::string>& names);

std::vector<std::string> cells_to_text(const std::vector<SheetCell>& row);
std::string cell_to_text(const SheetCell& cell);

// The extension as the loader sees it: after the last '.', none for ".x" or "..", ASCII lower-cased.
std::optional<std::string> table_file_extension(const std::filesystem::path& path);

}  // namespace paravonix::table
