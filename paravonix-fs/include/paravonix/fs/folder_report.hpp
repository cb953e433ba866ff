#pragma once
// The folder compare report: a dark self-contained HTML page of the compared tree and a CSV table of its entries.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "paravonix/fs/compare_records.hpp"

namespace paravonix::fs {

std::string render_folder_diff_html(std::string_view title, const FolderCompareResult& result, std::string_view locale);
std::string write_folder_diff_csv(const std::vector<FolderEntryNode>& entries);

// The text report's five replacements.
std::string escape_folder_report_html(std::string_view text);
// Formula guard (negative numbers too, unlike the command line's rows), then quote_csv_field.
std::string escape_folder_csv_field(std::string_view text);
std::string quote_csv_field(std::string_view text);
// "%Y-%m-%d %H:%M:%S UTC"; empty for 0, negative or unrepresentable instants.
std::string folder_csv_time(std::int64_t ms);

}  // namespace paravonix::fs
