#pragma once
// Two loaded tables into the aligned result: columns by header name or position, rows by key columns, by a
// sequence alignment of whole rows, or by position for large tables; cells compared under the options.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "paravonix/core/error.hpp"
#include "paravonix/table/table_model.hpp"

namespace paravonix::table {

inline constexpr std::size_t kMaxSequenceRows = 20'000;

struct AlignedColumn {
  std::optional<std::uint64_t> leftIndex;
  std::optional<std::uint64_t> rightIndex;
  std::string name;
};

enum class TableSide { left, right };

// The answer pads every row to the aligned columns; it may hold at most table_answer_cell_limit cells
// (TooLarge otherwise), so a small ragged table cannot ask for millions of padded cells.
core::CoreResult<TableCompareResult> compare_tables(const LoadedTable& left, const LoadedTable& right,
                                                    const TableCompareOptions& options);

inline constexpr std::uint64_t kMinAnswerCellLimit = 1'000'000;
inline constexpr std::uint64_t kAnswerCellsPerStoredCell = 4;
// The larger of kMinAnswerCellLimit and kAnswerCellsPerStoredCell times the cells both tables hold.
std::uint64_t table_answer_cell_limit(const LoadedTable& left, const LoadedTable& right);

// Normalised key cells joined by U+001F.
std::string build_row_key(const TableRow& row, const std::vector<std::optional<std::uint64_t>>& positions,
                          bool ignore_case, bool ignore_whitespace);
// Each non-ignored column's normalised cell followed by U+001F.
std::string build_row_signature(const TableRow& row, const std::vector<TableColumnInfo>& columns, TableSide side,
                                bool ignore_case, bool ignore_whitespace);

// A side's number of columns: the larger of its header count and its longest row.
std::size_t table_width(const LoadedTable& table);

// Whether two cell texts count as equal under the options (the column not ignored).
bool table_cells_equal(std::string_view left, std::string_view right, const TableCompareOptions& options);

}  // namespace paravonix::table
