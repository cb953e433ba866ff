#pragma once
// The table HTML report page and the CSV field form of the table export.
#include <string>
#include <string_view>
#include <vector>

#include "paravonix/table/table_model.hpp"

namespace paravonix::table {

std::string render_table_diff_html(const TableCompareResult& result, std::string_view left_label,
                                   std::string_view right_label, bool only_diffs, std::string_view locale);

// One compared pair of worksheets of two workbooks, under its sheet name.
struct TableSheetReport {
  std::string name;
  const TableCompareResult* result = nullptr;
};

// One page for several compared sheets: the heading and sources once, then each sheet's name, statistics and
// table.
std::string render_table_sheets_diff_html(const std::vector<TableSheetReport>& sheets, std::string_view left_label,
                                          std::string_view right_label, bool only_diffs, std::string_view locale);

// Formula guard (a leading = + - @, or a tab / CR, gets an apostrophe unless the text is a number), then
// quoting when the text holds a tab, LF, CR, '"', ',' or ';'.
std::string escape_csv_field(std::string_view value);

}  // namespace paravonix::table
