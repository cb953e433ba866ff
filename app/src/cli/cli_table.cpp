// Table compare of the command line: the summary, HTML page and CSV table of a compared pair.
#include <fmt/format.h>

#include "cli/cli_runner.hpp"
#include "paravonix/core/paths.hpp"
#include "paravonix/table/table_io.hpp"
#include "paravonix/table/table_report.hpp"

namespace paravonix::app {

namespace fs = std::filesystem;

namespace {

std::string rows_summary(const table::TableCompareStats& st) {
  std::string s = fmt::format("{} row(s): {} same, {} different ({} cell(s)), {} left-only, {} right-only",
                              st.totalRows, st.sameRows, st.diffRows, st.diffCells, st.leftOnlyRows, st.rightOnlyRows);
  if (st.diffHeaders) s += fmt::format(", {} header name(s) different", st.diffHeaders);
  return s;
}

// The column's names: each side's own header where the two differ, so that neither is hidden.
std::string csv_header_fields(const table::TableCompareResult& r) {
  std::string out;
  for (std::size_t i = 0; i < r.headers.size(); ++i) {
    const table::TableColumnInfo* c = i < r.columns.size() ? &r.columns[i] : nullptr;
    const bool apart = c && !c->headerEqual;
    out += ',';
    out += table::escape_csv_field((apart ? c->leftHeader.value_or("") : r.headers[i]) + " (L)");
    out += ',';
    out += table::escape_csv_field((apart ? c->rightHeader.value_or("") : r.headers[i]) + " (R)");
  }
  return out;
}

std::string table_csv(const table::TableCompareResult& r) {
  std::string out = "Status,LeftRow,RightRow,Key";
  out += csv_header_fields(r);
  out += '\n';
  auto num = [](const std::optional<std::uint64_t>& n) { return n ? std::to_string(*n) : std::string(); };
  for (const auto& row : r.rows) {
    if (row.status == table::TableRowStatus::same) continue;
    out += core::json::enum_name(row.status);
    out += ',' + num(row.leftRowNo) + ',' + num(row.rightRowNo) + ',';
    out += table::escape_csv_field(row.keyLabel.value_or(std::string()));
    for (const auto& c : row.cells) {
      out += ',';
      out += table::escape_csv_field(c.left.value_or(std::string()));
      out += ',';
      out += table::escape_csv_field(c.right.value_or(std::string()));
    }
    out += '\n';
  }
  return out;
}

}  // namespace

std::expected<CliKindOutcome, std::string> run_cli_table_compare(const fs::path& left, const fs::path& right,
                                                                 const CliCompareRules& rules,
                                                                 std::optional<ReportFormat> format) {
  table::TableCompareOptions options;
  options.keyColumns = rules.keyColumns;
  options.hasHeader = true;
  options.alignByHeader = false;
  options.ignoreCase = rules.textOptions.ignoreCase;
  options.ignoreWhitespace = rules.textOptions.whitespace != diff::WhitespaceMode::exact;
  options.numericTolerance = rules.tolerance;
  auto r = table::load_and_compare_tables(left, right, options);
  if (!r) return std::unexpected(core::display_core_error(r.error()));
  const std::string ls = core::display_path(left), rs = core::display_path(right);
  CliKindOutcome out;
  out.summary = rows_summary(r->stats);
  out.identical = table::table_result_identical(r->stats);
  if (format == ReportFormat::html) out.content = table::render_table_diff_html(*r, ls, rs, true, "auto");
  else if (format == ReportFormat::csv) out.content = table_csv(*r);
  return out;
}

}  // namespace paravonix::app
