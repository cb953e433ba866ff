/*
 * Renders comparison results as one self-contained HTML page, and prepares single values for CSV
 * output. Both render functions build a string in the same order: write_head opens the page,
 * write_body adds the statistics and table of a result, and kClose ends it. The order matters
 * because the head leaves its body element open. Labels, headers and cell texts go through esc
 * before they reach the page. escape_csv_field stands apart and shares nothing with the HTML path.
 */
#include "paravonix/table/table_report.hpp"

#include <algorithm>

#include "lib/text_util.hpp"
#include "paravonix/core/html_escape.hpp"
#include "paravonix/core/report_strings.hpp"

namespace paravonix::table {
namespace {

// The class names here must match those that open_stat's callers and write_body emit; a renamed
// one loses its styling without any error.
constexpr std::string_view kStyle =
    "body{font-family:-apple-system,'Segoe UI','Microsoft YaHei',sans-serif;margin:24px;color:#1f2328;background:#fff}"
    "h1{font-size:18px;margin:0 0 6px}"
    ".paths{font-family:Consolas,monospace;font-size:12px;color:#57606a;margin-bottom:12px}"
    ".stats span{display:inline-block;margin:0 8px 8px 0;padding:3px 10px;border-radius:12px;background:#f6f8fa;"
    "font-size:12px}"
    ".stats .d{background:#ffebe9;color:#cf222e}"
    ".stats .l{background:#fbefff;color:#8250df}"
    ".stats .r{background:#ddf4ff;color:#0969da}"
    ".stats .s{background:#dafbe1;color:#1a7f37}"
    "table{border-collapse:collapse;font-size:12px;width:100%}"
    "th,td{border:1px solid #d0d7de;padding:4px 8px;text-align:left;vertical-align:top}"
    "th{background:#f6f8fa;position:sticky;top:0}"
    "th.ign{color:#8c959f;text-decoration:line-through}"
    "th.key{color:#0969da}"
    "tr.leftOnly{background:#fbefff}"
    "tr.rightOnly{background:#ddf4ff}"
    "td.c,th.c{background:#ffebe9}"
    "td.n{font-family:Consolas,monospace;color:#57606a;text-align:right}"
    "del{color:#cf222e;text-decoration:line-through;display:block}"
    "ins{color:#1a7f37;text-decoration:none;font-weight:600;display:block}"
    "footer{margin-top:16px;font-size:11px;color:#8c959f}";

void esc(std::string& out, std::string_view s) { core::append_escaped_html(out, s); }

void num(std::string& out, std::uint64_t v) { out += std::to_string(v); }

// A count of the stats line, left open so that the caller may add to it before closing the span.
void open_stat(std::string& out, std::string_view cls, std::string_view label, std::uint64_t n) {
  out += "<span";
  if (!cls.empty()) {
    out += " class=\"";
    out += cls;
    out += "\"";
  }
  out += ">";
  esc(out, label);
  out += ": ";
  num(out, n);
}

// The labels and titles are escaped, while html_lang and dir go out as the report strings hold
// them and so must be valid attribute text.
void write_head(std::string& out, const core::ReportStrings& s, std::string_view left_label,
                std::string_view right_label) {
  out += "<!DOCTYPE html><html lang=\"";
  out += s.html_lang;
  out += "\" dir=\"";
  out += s.dir;
  out += "\"><head><meta charset=\"utf-8\"><title>";
  esc(out, s.table_title);
  out += "</title><style>";
  out += kStyle;
  out += "</style></head><body><h1>";
  esc(out, s.table_heading);
  out += "</h1><div class=\"paths\">";
  esc(out, s.left);
  out += ": ";
  esc(out, left_label);
  out += "<br>";
  esc(out, s.right);
  out += ": ";
  esc(out, right_label);
  out += "</div>";
}

// The statistics and the table of one compared pair.
void write_body(std::string& out, const core::ReportStrings& s, const TableCompareResult& r, bool only_diffs) {
  out += "<div class=\"stats\">";
  open_stat(out, "", s.total_rows, r.stats.totalRows);
  out += "</span>";
  open_stat(out, "s", s.same, r.stats.sameRows);
  out += "</span>";
  // This span stays open for the cell count, giving for example 3 (7 cells), where 3 counts rows.
  open_stat(out, "d", s.diff, r.stats.diffRows);
  out += " (";
  num(out, r.stats.diffCells);
  out += " ";
  esc(out, s.cells);
  out += ")</span>";
  open_stat(out, "l", s.left_only, r.stats.leftOnlyRows);
  out += "</span>";
  open_stat(out, "r", s.right_only, r.stats.rightOnlyRows);
  out += "</span></div><table><thead><tr><th>";
  esc(out, s.status);
  out += "</th><th>L#</th><th>R#</th>";
  for (std::size_t i = 0; i < r.headers.size(); ++i) {
    // columns may be shorter than headers; a header without column info is written plain, with no
    // class.
    const TableColumnInfo* c = i < r.columns.size() ? &r.columns[i] : nullptr;
    const bool changed = c && !c->headerEqual;
    out += "<th";
    if (c) {
      // Ignored wins over key when a column is both. A header that differs between the sides adds
      // c, so a changed key column gets the classes key and c.
      std::string cls = c->ignored ? "ign" : c->isKey ? "key" : "";
      if (changed) cls += cls.empty() ? "c" : " c";
      if (!cls.empty()) out += " class=\"" + cls + "\"";
    }
    out += ">";
    if (changed) {
      // Both names, as a changed cell shows both texts.
      out += "<del>";
      esc(out, c->leftHeader.value_or(""));
      out += "</del><ins>";
      esc(out, c->rightHeader.value_or(""));
      out += "</ins>";
    } else {
      esc(out, r.headers[i]);
    }
    out += "</th>";
  }
  out += "</tr></thead><tbody>";
  for (const auto& row : r.rows) {
    // The statistics above still count the rows hidden here, since they come from the result and
    // not from this loop.
    if (only_diffs && row.status == TableRowStatus::same) continue;
    std::string_view cls, mark;
    switch (row.status) {
      case TableRowStatus::same: cls = "same", mark = "="; break;
      case TableRowStatus::diff: cls = "diff", mark = "\u2260"; break;
      case TableRowStatus::leftOnly: cls = "leftOnly", mark = "L"; break;
      case TableRowStatus::rightOnly: cls = "rightOnly", mark = "R"; break;
    }
    out += "<tr class=\"";
    out += cls;
    out += "\"><td>";
    out += mark;
    out += "</td><td class=\"n\">";
    if (row.leftRowNo) num(out, *row.leftRowNo);
    out += "</td><td class=\"n\">";
    if (row.rightRowNo) num(out, *row.rightRowNo);
    out += "</td>";
    for (const auto& c : row.cells) {
      // Both texts appear just for an unequal cell of a diff row. Other cells show one side: the
      // right for rightOnly rows, the left for the rest, so an equal cell shows its left text.
      if (row.status == TableRowStatus::diff && !c.equal) {
        out += "<td class=\"c\"><del>";
        esc(out, c.left.value_or(""));
        out += "</del><ins>";
        esc(out, c.right.value_or(""));
        out += "</ins></td>";
      } else {
        out += "<td>";
        esc(out, row.status == TableRowStatus::rightOnly ? c.right.value_or("") : c.left.value_or(""));
        out += "</td>";
      }
    }
    out += "</tr>";
  }
  out += "</tbody></table>";
}

constexpr std::string_view kClose = "<footer>Generated by Paravonix</footer></body></html>";

// Counts all rows, even those only_diffs will skip, and takes a table without headers as one
// column wide so that its rows still add to the estimate.
std::size_t reserve_for(const TableCompareResult& r) {
  return static_cast<std::size_t>(r.rows.size()) * std::max<std::size_t>(r.headers.size(), 1);
}

}  // namespace

std::string render_table_diff_html(const TableCompareResult& r, std::string_view left_label,
                                   std::string_view right_label, bool only_diffs, std::string_view locale) {
  std::string out;
  const std::uint64_t cells = reserve_for(r);
  // Allows 24 bytes a cell plus a fixed part: 1,000 rows of 10 columns reserve 244,096 bytes. The
  // cap of 32 MiB limits what is claimed up front; a longer report still grows past it.
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(cells * 24 + 4096, 33'554'432)));
  const auto& s = core::report_strings_for_locale(locale);
  write_head(out, s, left_label, right_label);
  write_body(out, s, r, only_diffs);
  out += kClose;
  return out;
}

// One head and one footer enclose a heading and a body per sheet, in the given order. Each sheet's
// result is dereferenced without a test, so it must not be null.
std::string render_table_sheets_diff_html(const std::vector<TableSheetReport>& sheets, std::string_view left_label,
                                          std::string_view right_label, bool only_diffs, std::string_view locale) {
  std::string out;
  std::uint64_t cells = 0;
  for (const auto& sh : sheets) cells += reserve_for(*sh.result);
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(cells * 24 + 4096, 33'554'432)));
  const auto& s = core::report_strings_for_locale(locale);
  write_head(out, s, left_label, right_label);
  for (const auto& sh : sheets) {
    out += "<h2>";
    esc(out, sh.name);
    out += "</h2>";
    write_body(out, s, *sh.result, only_diffs);
  }
  out += kClose;
  return out;
}

// Spreadsheet programs may run a field that starts with =, +, - or @ as a formula, so such text
// gets a leading apostrophe unless it reads as a number. The field =a,b becomes '=a,b and is then
// quoted for its comma.
std::string escape_csv_field(std::string_view value) {
  if (value.empty()) return {};
  std::string text(value);
  std::string_view trimmed = detail::trim_ws(value);
  // Tab and carriage return are looked for in the raw value, because trimming would already have
  // removed them.
  const bool candidate = value[0] == '\t' || value[0] == '\r' ||
                         (!trimmed.empty() && (trimmed[0] == '=' || trimmed[0] == '+' || trimmed[0] == '-' ||
                                               trimmed[0] == '@'));
  if (candidate && !detail::read_number(trimmed)) text = "'" + text;
  // Tab, comma and semicolon all force quotes, so the result does not depend on which of them
  // separates the fields.
  if (text.find_first_of("\t\n\r\",;") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

}  // namespace paravonix::table
