/*
 * Renders an aligned text diff as one self-contained HTML page, with the stylesheet inlined. Each
 * aligned row becomes a table row of four cells: line number and code for the left, then the same
 * for the right. The row's kind and moved ids pick the background of each code cell, while its
 * inline spans pick the highlighted pieces within the text. Row text, title and labels pass
 * through the HTML escaper before they are placed between tags. The table rows are built first,
 * then the head with its counts, and the two are joined at the end.
 */
#include "paravonix/diff/text_report.hpp"

#include <fmt/format.h>

#include "paravonix/core/html_escape.hpp"
#include "paravonix/core/report_strings.hpp"

namespace paravonix::diff {
namespace {

// The locale may set the page's direction, so code cells force left-to-right to keep source text
// readable in a right-to-left page. Line numbers are not selectable, so copying code leaves them
// out.
constexpr std::string_view kStyle =
    "body{margin:0;font-family:-apple-system,BlinkMacSystemFont,\"Segoe UI\",\"PingFang SC\",sans-serif;"
    "background:#1e1f22;color:#dfe1e5}"
    "header{padding:14px 20px;background:#2b2d30;border-bottom:1px solid #393b40}"
    "h1{margin:0 0 6px 0;font-size:16px;font-weight:600}"
    ".meta{font-size:12px;color:#9da1a8;display:flex;gap:18px;flex-wrap:wrap}"
    "table{width:100%;border-collapse:collapse;table-layout:fixed;"
    "font-family:\"JetBrains Mono\",Consolas,monospace;font-size:12px}"
    "th{background:#25272b;color:#cfd3da;padding:6px 10px;text-align:left;border-bottom:1px solid #393b40;"
    "font-weight:600}"
    "td{vertical-align:top;border-bottom:1px solid #2a2c31;padding:0}"
    "td.ln{width:52px;text-align:right;padding:1px 8px;color:#6f737a;background:#232529;user-select:none;"
    "border-right:1px solid #323438}"
    "td.code pre{margin:0;padding:1px 8px;white-space:pre-wrap;word-break:break-all;line-height:1.5;"
    "direction:ltr;text-align:left}"
    ".chg-l,.del{background:rgba(239, 68, 68, 0.14)}"
    ".chg-r,.add{background:rgba(16, 185, 129, 0.14)}"
    ".moved{background:rgba(15, 159, 154, 0.16)}"
    ".unimp{background:rgba(148, 163, 184, 0.08);color:#9da1a8}"
    ".empty{background:repeating-linear-gradient(-45deg, #222428, #222428 6px, #1e1f22 6px, #1e1f22 12px)}"
    "mark.hl-l{background:rgba(239, 68, 68, 0.42);color:#fff;border-radius:2px}"
    "mark.hl-r{background:rgba(16, 185, 129, 0.42);color:#fff;border-radius:2px}";

// CSS classes of a row's two code cells. The views point at string literals, so they outlive the
// row they were chosen for.
struct RowClasses {
  std::string_view left, right;
};

// A moved id replaces the change colour on its own side only: a changed row with just a left id
// gives {"moved", "chg-r"}. Equal and unimportant rows ignore moved ids, and the side a one-sided
// row lacks gets "empty".
RowClasses row_classes(const AlignedDiffRow& r) {
  const bool lm = r.leftMovedId.has_value(), rm = r.rightMovedId.has_value();
  switch (r.kind) {
    case DiffRowKind::equal: return {"eq", "eq"};
    case DiffRowKind::unimportant: return {"unimp", "unimp"};
    case DiffRowKind::changed: return {lm ? "moved" : "chg-l", rm ? "moved" : "chg-r"};
    case DiffRowKind::leftOnly: return {lm ? "moved" : "del", "empty"};
    case DiffRowKind::rightOnly: return {"empty", rm ? "moved" : "add"};
  }
  // Reached only by a kind outside the cases above; "eq" has no rule in kStyle, so such a row
  // shows plain.
  return {"eq", "eq"};
}

// Spans win over text when both are set, even if the span list is empty, which then writes
// nothing. Unchanged "a" and changed "b" with class hl-l give a<mark class="hl-l">b</mark>. The
// class is written as it is, so callers must pass a plain class name.
void append_marks(std::string& out, const std::optional<std::string>& text,
                  const std::optional<std::vector<InlineSpan>>& spans, std::string_view markClass) {
  if (spans) {
    for (const auto& s : *spans) {
      if (s.changed) {
        out.append("<mark class=\"").append(markClass).append("\">");
        append_escaped_report_html(out, s.text);
        out.append("</mark>");
      } else {
        append_escaped_report_html(out, s.text);
      }
    }
  } else if (text) {
    append_escaped_report_html(out, *text);
  }
}

// An absent number leaves the cell blank; zero would be printed.
void append_line_no(std::string& out, const std::optional<std::uint64_t>& n) {
  if (n) fmt::format_to(std::back_inserter(out), "{}", *n);
}

}  // namespace

void append_escaped_report_html(std::string& out, std::string_view text) { core::append_escaped_html(out, text); }

std::string escape_report_html(std::string_view text) { return core::escape_html(text); }

// Gives the same markup as a code cell of the full report; with neither text nor spans the result
// is an empty string.
std::string render_intraline_marks(const std::optional<std::string>& text,
                                   const std::optional<std::vector<InlineSpan>>& spans, std::string_view markClass) {
  std::string out;
  append_marks(out, text, spans, markClass);
  return out;
}

std::string render_text_diff_html(std::string_view title, std::string_view leftLabel, std::string_view rightLabel,
                                  const TextDiffResult& result, std::string_view locale) {
  const core::ReportStrings& s = core::report_strings_for_locale(locale);
  const std::string etitle = escape_report_html(title);

  // Built ahead of the page so that its real size can go into the page's reserve.
  std::string rows;
  rows.reserve(result.rows.size() * 140);
  for (const auto& r : result.rows) {
    const RowClasses c = row_classes(r);
    rows.append("<tr><td class=\"ln\">");
    append_line_no(rows, r.leftLineNo);
    rows.append("</td><td class=\"code ").append(c.left).append("\"><pre>");
    append_marks(rows, r.leftText, r.leftSpans, "hl-l");
    rows.append("</pre></td><td class=\"ln\">");
    append_line_no(rows, r.rightLineNo);
    rows.append("</td><td class=\"code ").append(c.right).append("\"><pre>");
    append_marks(rows, r.rightText, r.rightSpans, "hl-r");
    rows.append("</pre></td></tr>\n");
  }

  const auto& st = result.stats;
  std::string page;
  page.reserve(rows.size() + kStyle.size() + 1024);
  // The stylesheet goes in as an argument because its braces would be read as replacement fields
  // in the format string. Arguments fill the fields by position, so a new field needs its value at
  // the same place in the list.
  fmt::format_to(std::back_inserter(page),
                 "<!DOCTYPE html>\n<html lang=\"{}\" dir=\"{}\">\n<head>\n<meta charset=\"UTF-8\">\n"
                 "<title>{}</title>\n<style>{}</style>\n</head>\n<body>\n"
                 "<header><h1>{} \u2014 {}</h1><div class=\"meta\">"
                 "<span>{}: {}</span><span>{}: {}</span><span>{}: {}</span><span>{}: {}</span><span>{}: {}</span>"
                 "</div></header>\n",
                 s.html_lang, s.dir, etitle, kStyle, s.text_title, etitle, s.same, st.sameLines, s.modified,
                 st.changedLines, s.left_only, st.leftOnlyLines, s.right_only, st.rightOnlyLines, s.hunks,
                 st.totalHunks);
  // With a fixed table layout the header row sets the column widths, so the number columns need
  // their 52px here too; the two code columns share the rest.
  page.append("<table>\n<thead><tr><th style=\"width:52px\">#</th><th>");
  append_escaped_report_html(page, leftLabel);
  page.append("</th><th style=\"width:52px\">#</th><th>");
  append_escaped_report_html(page, rightLabel);
  page.append("</th></tr></thead>\n<tbody>\n");
  page.append(rows);
  page.append("</tbody>\n</table>\n</body>\n</html>\n");
  return page;
}

}  // namespace paravonix::diff
