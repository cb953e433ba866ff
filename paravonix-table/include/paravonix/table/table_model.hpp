#pragma once
// The records that cross the border of a table comparison: the options the interface sends, the result the
// compare returns, and one side's table after loading.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "paravonix/core/json.hpp"

namespace paravonix::table {

namespace pj = core::json;

struct TableCompareOptions {
  std::optional<std::string> delimiter;
  bool hasHeader = true;
  std::vector<std::uint64_t> keyColumns;
  bool ignoreCase = false;
  bool ignoreWhitespace = false;
  std::optional<double> numericTolerance;
  std::optional<std::string> leftSheet;
  std::optional<std::string> rightSheet;
  bool alignByHeader = false;
  std::vector<std::uint64_t> ignoredColumns;
};
PARAVONIX_RECORD(TableCompareOptions, PV_FIELD(delimiter, pj::def), PV_FIELD(hasHeader, pj::def),
                 PV_FIELD(keyColumns, pj::def), PV_FIELD(ignoreCase, pj::def), PV_FIELD(ignoreWhitespace, pj::def),
                 PV_FIELD(numericTolerance, pj::def), PV_FIELD(leftSheet, pj::def), PV_FIELD(rightSheet, pj::def),
                 PV_FIELD(alignByHeader, pj::def), PV_FIELD(ignoredColumns, pj::def));

struct TableColumnInfo {
  std::string name;
  std::optional<std::uint64_t> leftIndex;
  std::optional<std::uint64_t> rightIndex;
  bool ignored = false;
  bool isKey = false;
  // The column's header text on each side as loaded; none without a header row or where that side's header
  // row has no cell for the column. `name` alone would hide a right header that says something else.
  std::optional<std::string> leftHeader;
  std::optional<std::string> rightHeader;
  // The two header texts agree under the cell options (a missing one reads as empty); always true for an
  // ignored column and for tables read without a header row.
  bool headerEqual = true;
};
PARAVONIX_RECORD(TableColumnInfo, PV_FIELD(name, pj::req), PV_FIELD(leftIndex, pj::opt | pj::def),
                 PV_FIELD(rightIndex, pj::opt | pj::def), PV_FIELD(ignored, pj::req), PV_FIELD(isKey, pj::req),
                 PV_FIELD(leftHeader, pj::opt | pj::def), PV_FIELD(rightHeader, pj::opt | pj::def),
                 PV_FIELD(headerEqual, pj::def));

PARAVONIX_ENUM(TableRowStatus, same, diff, leftOnly, rightOnly);

struct TableCellDiff {
  std::optional<std::string> left;
  std::optional<std::string> right;
  bool equal = false;
};
PARAVONIX_RECORD(TableCellDiff, PV_FIELD(left, pj::opt | pj::def), PV_FIELD(right, pj::opt | pj::def),
                 PV_FIELD(equal, pj::req));

struct TableAlignedRow {
  std::uint64_t rowIndex = 0;
  std::optional<std::uint64_t> leftRowNo;
  std::optional<std::uint64_t> rightRowNo;
  TableRowStatus status = TableRowStatus::same;
  std::optional<std::string> keyLabel;
  std::vector<TableCellDiff> cells;
};
PARAVONIX_RECORD(TableAlignedRow, PV_FIELD(rowIndex, pj::req), PV_FIELD(leftRowNo, pj::opt | pj::def),
                 PV_FIELD(rightRowNo, pj::opt | pj::def), PV_FIELD(status, pj::req),
                 PV_FIELD(keyLabel, pj::opt | pj::def), PV_FIELD(cells, pj::req));

struct TableCompareStats {
  std::uint64_t totalRows = 0;
  std::uint64_t sameRows = 0;
  std::uint64_t diffRows = 0;
  std::uint64_t leftOnlyRows = 0;
  std::uint64_t rightOnlyRows = 0;
  std::uint64_t diffCells = 0;
  // Columns whose header texts differ (headerEqual false): the header row is compared like a row of its own.
  std::uint64_t diffHeaders = 0;
};
PARAVONIX_RECORD(TableCompareStats, PV_FIELD(totalRows, pj::req), PV_FIELD(sameRows, pj::req),
                 PV_FIELD(diffRows, pj::req), PV_FIELD(leftOnlyRows, pj::req), PV_FIELD(rightOnlyRows, pj::req),
                 PV_FIELD(diffCells, pj::req), PV_FIELD(diffHeaders, pj::def));

// No row, cell or header differs.
inline bool table_result_identical(const TableCompareStats& s) {
  return s.diffRows == 0 && s.leftOnlyRows == 0 && s.rightOnlyRows == 0 && s.diffHeaders == 0;
}

struct TableCompareResult {
  std::vector<std::string> headers;
  std::vector<TableColumnInfo> columns;
  bool alignedByHeader = false;
  std::vector<std::string> leftSheets;
  std::vector<std::string> rightSheets;
  std::optional<std::string> activeLeftSheet;
  std::optional<std::string> activeRightSheet;
  std::vector<TableAlignedRow> rows;
  TableCompareStats stats;
};
PARAVONIX_RECORD(TableCompareResult, PV_FIELD(headers, pj::req), PV_FIELD(columns, pj::def),
                 PV_FIELD(alignedByHeader, pj::def), PV_FIELD(leftSheets, pj::req), PV_FIELD(rightSheets, pj::req),
                 PV_FIELD(activeLeftSheet, pj::opt | pj::def), PV_FIELD(activeRightSheet, pj::opt | pj::def),
                 PV_FIELD(rows, pj::req), PV_FIELD(stats, pj::req));

using TableRow = std::vector<std::string>;

// One side's table after loading; owns every text.
struct LoadedTable {
  std::vector<std::string> headers;
  std::vector<TableRow> rows;
  std::vector<std::string> sheets;
  std::optional<std::string> activeSheet;
  // The cells the source gave, where the rows hold more (JSON objects lacking keys, filled with empty cells up
  // to their last key); none when every stored cell was given.
  std::optional<std::uint64_t> given_cells;
};

// "Col 1" .. "Col n".
std::vector<std::string> default_column_names(std::size_t n);

}  // namespace paravonix::table
