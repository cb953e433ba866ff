// Table compare of the command line: the key columns checked against both tables, every sheet of a workbook
// compared with its namesake, and the summary, HTML page and CSV table of the compared pairs.
#include <fmt/format.h>

#include <tuple>

#include "cli/cli_runner.hpp"
#include "paravonix/core/paths.hpp"
#include "paravonix/table/table_compare.hpp"
#include "paravonix/table/table_io.hpp"
#include "paravonix/table/table_load.hpp"
#include "paravonix/table/table_report.hpp"

namespace paravonix::app {

namespace fs = std::filesystem;

namespace {

enum class SheetSide { both, leftOnly, rightOnly };

struct ComparedSheet {
  std::string name;
  SheetSide side = SheetSide::both;
  table::TableCompareResult result;
};

// A key column must exist in the table it reads from: the compare would drop it and pair rows as if no key
// were given.
std::expected<void, std::string> check_key_columns(const std::vector<std::uint64_t>& keys, const table::LoadedTable& t,
                                                   const fs::path& path, const std::optional<std::string>& sheet) {
  const std::uint64_t width = table::table_width(t);
  for (auto k : keys) {
    if (k < width) continue;
    const std::string where = sheet ? fmt::format("{}, sheet {},", cli_path(path), cli_name(*sheet)) : cli_path(path);
    if (width == 0) return std::unexpected(fmt::format("key column {} does not exist: {} has no columns", k, where));
    return std::unexpected(fmt::format("key column {} does not exist: {} has {} column(s), counted from 0 (0 to {})",
                                       k, where, width, width - 1));
  }
  return {};
}

std::string rows_summary(const table::TableCompareStats& st) {
  std::string s = fmt::format("{} row(s): {} same, {} different ({} cell(s)), {} left-only, {} right-only",
                              st.totalRows, st.sameRows, st.diffRows, st.diffCells, st.leftOnlyRows, st.rightOnlyRows);
  if (st.diffHeaders) s += fmt::format(", {} header name(s) different", st.diffHeaders);
  return s;
}

void add_stats(table::TableCompareStats& sum, const table::TableCompareStats& s) {
  sum.totalRows += s.totalRows;
  sum.sameRows += s.sameRows;
  sum.diffRows += s.diffRows;
  sum.leftOnlyRows += s.leftOnlyRows;
  sum.rightOnlyRows += s.rightOnlyRows;
  sum.diffCells += s.diffCells;
  sum.diffHeaders += s.diffHeaders;
}

// The sheet's name (as `shown` gives it) and whether only one side has it.
std::string sheet_label(const ComparedSheet& s, std::string shown) {
  switch (s.side) {
    case SheetSide::both: return shown;
    case SheetSide::leftOnly: return shown + " (left only)";
    case SheetSide::rightOnly: return shown + " (right only)";
  }
  return shown;
}

bool sheet_identical(const ComparedSheet& s) {
  return s.side == SheetSide::both && table::table_result_identical(s.result.stats);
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

// When the workbooks have several sheets, each pair has a header line of its own and `sheet` leads every line
// of the pair, the header line's too.
std::string table_csv(const table::TableCompareResult& r, const std::optional<std::string>& sheet) {
  const std::string lead = sheet ? table::escape_csv_field(*sheet) + "," : std::string();
  std::string out = lead + "Status,LeftRow,RightRow,Key";
  out += csv_header_fields(r);
  out += '\n';
  auto num = [](const std::optional<std::uint64_t>& n) { return n ? std::to_string(*n) : std::string(); };
  for (const auto& row : r.rows) {
    if (row.status == table::TableRowStatus::same) continue;
    out += lead;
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

// The pairs of sheets, by name in the left workbook's order, then the sheets only the right one has. A text
// table is one unnamed sheet and pairs with the other side's first sheet.
struct SheetPlan {
  std::string name;
  std::optional<std::string> left, right;
};

std::vector<SheetPlan> plan_sheets(const std::vector<std::string>& ls, const std::vector<std::string>& rs) {
  std::vector<SheetPlan> plan;
  if (ls.empty() || rs.empty()) {
    const auto& names = ls.empty() ? rs : ls;
    for (std::size_t i = 0; i < names.size(); ++i) {
      SheetPlan p{names[i], std::nullopt, std::nullopt};
      (ls.empty() ? p.right : p.left) = names[i];
      // The text side stands beside the first sheet only (its sheet name is not asked for).
      if (i == 0) (ls.empty() ? p.left : p.right) = std::string();
      plan.push_back(std::move(p));
    }
    return plan;
  }
  std::vector<bool> taken(rs.size(), false);
  for (const auto& n : ls) {
    SheetPlan p{n, n, std::nullopt};
    for (std::size_t j = 0; j < rs.size(); ++j)
      if (!taken[j] && rs[j] == n) {
        taken[j] = true;
        p.right = n;
        break;
      }
    plan.push_back(std::move(p));
  }
  for (std::size_t j = 0; j < rs.size(); ++j)
    if (!taken[j]) plan.push_back({rs[j], std::nullopt, rs[j]});
  return plan;
}

std::optional<std::string> sheet_option(const std::optional<std::string>& s) {
  if (!s || s->empty()) return std::nullopt;
  return s;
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
  auto first = table::load_table_pair(left, right, options);
  if (!first) return std::unexpected(core::display_core_error(first.error()));
  const std::string ls = core::display_path(left), rs = core::display_path(right);
  CliKindOutcome out;

  if (first->first.sheets.size() <= 1 && first->second.sheets.size() <= 1) {
    if (auto k = check_key_columns(options.keyColumns, first->first, left, std::nullopt); !k)
      return std::unexpected(std::move(k.error()));
    if (auto k = check_key_columns(options.keyColumns, first->second, right, std::nullopt); !k)
      return std::unexpected(std::move(k.error()));
    auto r = table::compare_tables(first->first, first->second, options);
    if (!r) return std::unexpected(core::display_core_error(r.error()));
    out.summary = rows_summary(r->stats);
    out.identical = table::table_result_identical(r->stats);
    if (format == ReportFormat::html) out.content = table::render_table_diff_html(*r, ls, rs, true, "auto");
    else if (format == ReportFormat::csv) out.content = table_csv(*r, std::nullopt);
    return out;
  }

  // Several sheets: each pair is loaded and compared in turn, so that a verdict covers the whole workbook.
  std::vector<ComparedSheet> sheets;
  const table::LoadedTable none;
  bool first_taken = false;
  for (const auto& p : plan_sheets(first->first.sheets, first->second.sheets)) {
    ComparedSheet cs;
    cs.name = p.name;
    cs.side = p.left && p.right ? SheetSide::both : p.left ? SheetSide::leftOnly : SheetSide::rightOnly;
    table::TableCompareOptions o = options;
    o.leftSheet = sheet_option(p.left);
    o.rightSheet = sheet_option(p.right);
    std::optional<table::LoadedTable> lt, rt;
    if (cs.side == SheetSide::both && !first_taken && o.leftSheet == first->first.activeSheet &&
        o.rightSheet == first->second.activeSheet) {
      // The pair of first sheets is the one already loaded.
      first_taken = true;
      lt = std::move(first->first);
      rt = std::move(first->second);
    } else if (cs.side == SheetSide::both) {
      auto pair = table::load_table_pair(left, right, o);
      if (!pair) return std::unexpected(core::display_core_error(pair.error()));
      lt = std::move(pair->first);
      rt = std::move(pair->second);
    } else {
      const fs::path& path = cs.side == SheetSide::leftOnly ? left : right;
      auto t = table::load_table_file(path, cs.side == SheetSide::leftOnly ? o.leftSheet : o.rightSheet, o.delimiter,
                                      o.hasHeader);
      if (!t) return std::unexpected(core::display_core_error(t.error()));
      (cs.side == SheetSide::leftOnly ? lt : rt) = std::move(*t);
    }
    // A sheet only one side has is checked against that side alone.
    for (const auto& [t, path, sheet] : {std::tuple{&lt, &left, &p.left}, std::tuple{&rt, &right, &p.right}}) {
      if (!*t) continue;
      if (auto k = check_key_columns(o.keyColumns, **t, *path, sheet_option(*sheet)); !k)
        return std::unexpected(std::move(k.error()));
    }
    auto r = table::compare_tables(lt ? *lt : none, rt ? *rt : none, o);
    if (!r) return std::unexpected(core::display_core_error(r.error()));
    cs.result = std::move(*r);
    // Only the counts are needed when no report is made.
    if (!format) cs.result.rows = {};
    sheets.push_back(std::move(cs));
  }

  table::TableCompareStats sum;
  std::vector<std::string> differing;
  for (const auto& s : sheets) {
    add_stats(sum, s.result.stats);
    if (!sheet_identical(s)) differing.push_back(sheet_label(s, cli_name(s.name)));
  }
  std::string list;
  for (const auto& d : differing) list += (list.empty() ? "" : ", ") + d;
  out.summary = fmt::format("{} sheet(s): {} same, {} different{}; {}", sheets.size(),
                            sheets.size() - differing.size(), differing.size(),
                            differing.empty() ? std::string() : " (" + list + ")", rows_summary(sum));
  out.identical = differing.empty();
  if (format == ReportFormat::html) {
    std::vector<table::TableSheetReport> parts;
    for (const auto& s : sheets) parts.push_back({sheet_label(s, s.name), &s.result});
    out.content = table::render_table_sheets_diff_html(parts, ls, rs, true, "auto");
  } else if (format == ReportFormat::csv) {
    std::string csv;
    for (const auto& s : sheets) csv += table_csv(s.result, s.name);
    out.content = std::move(csv);
  }
  return out;
}

}  // namespace paravonix::app
