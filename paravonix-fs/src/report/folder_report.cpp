/*
 * Turns the result of a folder comparison into two exports, an HTML page with its own style sheet
 * and a CSV table. Both renderers walk the entries in the order they are given, add one row for
 * each and return the finished text without touching the disk. The HTML side takes its labels from
 * the locale's string table, while the CSV side keeps a fixed English header and raw status names.
 * Names, paths and details pass through the escape helper of their format on the way in.
 */
#include "paravonix/fs/folder_report.hpp"

#include <fmt/format.h>

#include <ctime>
#include <optional>

#include "paravonix/core/json.hpp"
#include "paravonix/core/report_strings.hpp"
#include "paravonix/diff/text_report.hpp"

namespace paravonix::fs {

std::string escape_folder_report_html(std::string_view text) { return diff::escape_report_html(text); }

// Quotes are added only when the text holds a comma, a quote or a line break, and inner quotes are
// doubled: a"b becomes "a""b".
std::string quote_csv_field(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// Unlike the command line's CSV rows, negative numbers get the apostrophe too.
std::string escape_folder_csv_field(std::string_view text) {
  // Spaces are skipped only to find the first character that counts. The text itself keeps them,
  // so " =1" becomes "' =1".
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  if (i < text.size() && std::string_view("=+-@\t\r\n").find(text[i]) != std::string_view::npos) {
    std::string guarded = "'";
    guarded.append(text);
    // The apostrophe goes in before the quoting so that it lands inside the quotes: =a,b becomes
    // "'=a,b".
    return quote_csv_field(guarded);
  }
  return quote_csv_field(text);
}

// "%Y-%m-%d %H:%M:%S UTC"; empty for 0, negative or unrepresentable instants.
std::string folder_csv_time(std::int64_t ms) {
  if (ms <= 0) return {};
  // Milliseconds are cut, not rounded: 1999 gives second 1.
  const std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  // tm_year counts from 1900. Years past 9999 are refused to keep the year at four digits.
  if (!::gmtime_r(&secs, &tm) || tm.tm_year + 1900 > 9999) return {};
  char buf[40];
  if (std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S UTC", &tm) == 0) return {};
  return buf;
}

namespace {

// Both members are views that own nothing: the label must not outlive the strings table it was
// taken from.
struct FolderStatusLook {
  std::string_view rowClass;
  std::string_view label;
};

// The class names returned here are the ones the tr selectors in kFolderStyle colour, so the two
// must change together. A status that matches no branch gets the error label with the look of a
// "diff" row.
FolderStatusLook folder_status_look(std::string_view status, const core::ReportStrings& s) {
  if (status == "same") return {"same", s.same};
  if (status == "diff") return {"diff", s.diff};
  if (status == "leftNewer") return {"lnew", s.left_newer};
  if (status == "rightNewer") return {"rnew", s.right_newer};
  if (status == "leftOrphan") return {"lorph", s.left_only};
  if (status == "rightOrphan") return {"rorph", s.right_only};
  if (status == "renamed") return {"ren", s.renamed_moved};
  return {"diff", s.error};
}

// A missing side gives an empty cell and a folder a dash, so the two can be told apart.
std::string html_size(const std::optional<SideFileMeta>& side) {
  if (!side) return {};
  if (side->isDir) return "-";
  return fmt::format("{} B", side->size);
}

// Folders are left blank here, unlike in the HTML, so the column holds only plain numbers.
std::string csv_size(const std::optional<SideFileMeta>& side) {
  if (!side || side->isDir) return {};
  return std::to_string(side->size);
}

std::string csv_time(const std::optional<SideFileMeta>& side) {
  if (!side || side->isDir) return {};
  return quote_csv_field(folder_csv_time(side->modifiedMs));
}

// Handed to fmt as an argument and not as part of the format string, so its braces need no
// doubling.
constexpr std::string_view kFolderStyle =
    "body{margin:0;font-family:-apple-system,\"Segoe UI\",\"PingFang SC\",sans-serif;background:#1e1f22;"
    "color:#dfe1e5}"
    "header{padding:14px 20px;background:#2b2d30;border-bottom:1px solid #393b40}"
    "h1{margin:0 0 6px;font-size:16px}"
    ".meta{font-size:12px;color:#9da1a8;display:flex;gap:16px;flex-wrap:wrap}"
    "table{width:100%;border-collapse:collapse;font-size:13px}"
    "th{background:#25272b;text-align:left;padding:8px 10px;border-bottom:1px solid #393b40}"
    "td{padding:5px 10px;border-bottom:1px solid #2b2d32}"
    "tr.diff td.st{color:#f87171;font-weight:600}"
    "tr.lnew td.st{color:#fb923c;font-weight:600}"
    "tr.rnew td.st{color:#34d399;font-weight:600}"
    "tr.lorph td.st{color:#a78bfa;font-weight:600}"
    "tr.rorph td.st{color:#60a5fa;font-weight:600}"
    "tr.ren td.st{color:#2dd4bf;font-weight:600}"
    "tr.same td.st{color:#868a91}";

}  // namespace

std::string render_folder_diff_html(std::string_view title, const FolderCompareResult& result,
                                    std::string_view locale) {
  const core::ReportStrings& s = core::report_strings_for_locale(locale);
  std::string rows;
  rows.reserve(result.entries.size() * 120);
  for (const auto& e : result.entries) {
    std::string name = e.name;
    // The arrow points right when the entry has a left side, otherwise left. The paired path joins
    // the name before escaping, so one call covers both.
    if (e.pairedRelPath) name += fmt::format(" ({} {})", e.left ? "\u2192" : "\u2190", *e.pairedRelPath);
    const auto look = folder_status_look(core::json::enum_name(e.status), s);
    // The indent grows by 18px a level from a base of 10px, so depth 2 gives 46px.
    fmt::format_to(std::back_inserter(rows),
                   "<tr class=\"{}\"><td style=\"padding-left:{}px\">{} {}</td><td>{}</td><td class=\"st\">{}</td>"
                   "<td>{}</td></tr>\n",
                   look.rowClass, e.depth * 18 + 10, e.isDir ? "\U0001F4C1" : "\U0001F4C4",
                   escape_folder_report_html(name), html_size(e.left), look.label, html_size(e.right));
  }
  const auto& st = result.stats;
  std::string page;
  page.reserve(rows.size() + 2048);
  // The arguments must follow the placeholders in order, and the title is passed twice, for the
  // tab and for the heading. The "different" figure adds three counters: 2 differing, 1 newer on
  // the left and 1 newer on the right show as 4.
  fmt::format_to(std::back_inserter(page),
                 "<!DOCTYPE html>\n<html lang=\"{}\" dir=\"{}\">\n<head>\n<meta charset=\"UTF-8\">\n<title>{}</title>\n"
                 "<style>{}</style>\n</head>\n<body>\n<header><h1>{} \u2014 {}</h1><div class=\"meta\">"
                 "<span>{}: {}</span><span>{}: {}</span><span>{}: {}</span><span>{}: {}</span><span>{}: {}</span>"
                 "<span>{}: {}</span><span>{}: {}</span></div></header>\n"
                 "<table>\n<thead><tr><th>{}</th><th>{}</th><th>{}</th><th>{}</th></tr></thead>\n<tbody>",
                 s.html_lang, s.dir, escape_folder_report_html(title), kFolderStyle, s.folder_title,
                 escape_folder_report_html(title), s.left, escape_folder_report_html(result.leftRoot), s.right,
                 escape_folder_report_html(result.rightRoot), s.same, st.sameFiles, s.diff_newer,
                 st.diffFiles + st.leftNewerFiles + st.rightNewerFiles, s.left_only, st.leftOrphanFiles, s.right_only,
                 st.rightOrphanFiles, s.renamed_moved, st.renamedFiles, s.path, s.left_size, s.status, s.right_size);
  page += rows;
  page += "</tbody>\n</table>\n</body>\n</html>\n";
  return page;
}

std::string write_folder_diff_csv(const std::vector<FolderEntryNode>& entries) {
  std::string out;
  // Only a size guess, with one extra row for the header; longer rows still fit because the string
  // grows.
  out.reserve((entries.size() + 1) * 96);
  out += "Relative Path,Type,Status,Left Size,Left Modified,Right Size,Right Modified,Detail\n";
  for (const auto& e : entries) {
    out += escape_folder_csv_field(e.relPath);
    // The folder test comes first, so an entry with both flags set is written as "dir".
    out += e.isDir ? ",dir," : e.isArchive ? ",archive," : ",file,";
    out += core::json::enum_name(e.status);
    out += ',' + csv_size(e.left) + ',' + csv_time(e.left) + ',' + csv_size(e.right) + ',' +
           csv_time(e.right) + ',';
    // An entry with no detail still gets its last, empty field, which keeps eight columns in each
    // row.
    out += escape_folder_csv_field(e.detail ? std::string_view(*e.detail) : std::string_view());
    out += '\n';
  }
  return out;
}

}  // namespace paravonix::fs
