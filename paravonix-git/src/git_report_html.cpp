// The HTML page of a compare: its files with their line counts, and its commits.
#include <ctime>
#include <string>

#include <fmt/format.h>

#include "paravonix/core/html_escape.hpp"
#include "paravonix/core/paths.hpp"
#include "paravonix/core/report_strings.hpp"
#include "paravonix/git/git_ops.hpp"

namespace paravonix::git {

std::string escape_html_text(std::string_view text) { return core::escape_html(text); }

namespace {

// The row classes here must match those chosen in render_git_diff_html. This text is passed to fmt
// as an argument, not as the format, so its braces need no doubling.
constexpr std::string_view kGitReportCss =
    "body{margin: 0; font-family: -apple-system, \"Segoe UI\", \"PingFang SC\", sans-serif; background: #1e1f22; color: #dfe1e5}\n"
    "header{padding: 14px 20px; background: #2b2d30; border-bottom: 1px solid #393b40}\n"
    "h1{margin: 0 0 8px; font-size: 16px}\n"
    "h2{margin: 18px 20px 8px; font-size: 14px; color: #cfd3da}\n"
    ".meta{font-size: 12px; color: #9da1a8; display: flex; gap: 16px; flex-wrap: wrap}\n"
    ".meta strong{color: #dfe1e5}\n"
    "table{width: 100%; border-collapse: collapse; font-size: 13px}\n"
    "th{background: #25272b; text-align: left; padding: 8px 12px; border-bottom: 1px solid #393b40; color: #b5bac2}\n"
    "td{padding: 6px 12px; border-bottom: 1px solid #2b2d32}\n"
    ".mono{font-family: \"JetBrains Mono\", Consolas, monospace; font-size: 12.2px}\n"
    ".muted{color: #868a91}\n"
    ".sha{color: #60a5fa; font-weight: 600}\n"
    ".badge{display: inline-block; padding: 2px 7px; border-radius: 4px; font-size: 11px; font-weight: 600}\n"
    "tr.st-added .badge{color: #34d399; background: rgba(16, 185, 129, 0.16)}\n"
    "tr.st-modified .badge{color: #fbbf24; background: rgba(245, 158, 11, 0.16)}\n"
    "tr.st-deleted .badge{color: #f87171; background: rgba(239, 68, 68, 0.16)}\n"
    "tr.st-renamed .badge{color: #60a5fa; background: rgba(59, 130, 246, 0.16)}\n"
    "tr.st-type .badge{color: #c084fc; background: rgba(168, 85, 247, 0.16)}\n"
    ".stat-col{white-space: nowrap; font-family: \"JetBrains Mono\", Consolas, monospace; font-size: 12px}\n"
    ".add{color: #34d399; font-weight: 600}\n"
    ".del{color: #f87171; font-weight: 600; margin-left: 6px}\n"
    ".bar{display: inline-flex; width: 72px; height: 7px; border-radius: 4px; overflow: hidden; background: #2e3036; margin-left: 10px; vertical-align: middle}\n"
    ".bar-add{background: #34d399; height: 100%}\n"
    ".bar-del{background: #f87171; height: 100%}\n"
    ".bin-tag{font-size: 11px; color: #c084fc; background: rgba(168, 85, 247, 0.15); padding: 1px 6px; border-radius: 4px}\n";

}  // namespace

// Builds the page from the inside out: table rows, then the optional commit section, then the
// frame around them. Paths, refs and commit texts go through the escaper as they are inserted, and
// any new field that carries repository text must do the same. Labels from the locale table and
// numbers are inserted as they are.
std::string render_git_diff_html(const std::string& repo_path, const GitCompareResult& r, std::string_view locale) {
  const core::ReportStrings& L = core::report_strings_for_locale(locale);
  char when[32] = {};
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  // Local time of the machine that makes the report. The text takes 19 characters and a NUL, well
  // within the buffer.
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tm);
  const std::string repo = core::display_path(repo_path);
  // Prefers the ref the user asked for, because a compare with a merge base may have another value
  // on its left side. The reference points into r, so nothing is copied.
  const std::string& shown_left = r.requestedLeftRef ? *r.requestedLeftRef : r.leftRef;
  // With a merge base the range reads `main...dev`, the notation git uses for such a compare;
  // without one it reads `main ⇄ dev`.
  const std::string range = r.mergeBase ? fmt::format("{}...{}", shown_left, r.rightRef)
                                        : fmt::format("{} ⇄ {}", r.leftRef, r.rightRef);
  const auto e = escape_html_text;
  std::string rows;
  for (const auto& f : r.files) {
    std::string_view cls, label, letter;
    // Each class picks the badge colour in the style sheet, so a new status needs a case here and
    // a rule there. Without a case the three views stay empty and the row has no label.
    switch (f.status) {
      case GitChangeStatus::added: cls = "st-added", label = L.added, letter = "A"; break;
      case GitChangeStatus::modified: cls = "st-modified", label = L.modified, letter = "M"; break;
      case GitChangeStatus::deleted: cls = "st-deleted", label = L.deleted, letter = "D"; break;
      case GitChangeStatus::renamed: cls = "st-renamed", label = L.renamed, letter = "R"; break;
      case GitChangeStatus::typeChanged: cls = "st-type", label = L.type_changed, letter = "T"; break;
    }
    // The arrow is markup and stays outside the escaper; each path is escaped on its own.
    std::string path = f.oldPath ? fmt::format("<span class=\"muted\">{}</span> &rarr; {}", e(*f.oldPath), e(f.path))
                                 : e(f.path);
    std::string stat;
    // Line counts mean nothing for a binary file, so it gets a tag in place of the numbers and the
    // bar.
    if (f.isBinary) {
      stat = "<span class=\"bin-tag\">BINARY</span>";
    } else {
      std::uint64_t sum = f.additions + f.deletions;
      // Whole-number division rounds down, and the second share is the remainder, so the two fill
      // the bar exactly: 1 added and 2 deleted lines give 33 and 67. With no changed lines both
      // are 0, which also avoids a division by zero.
      std::uint64_t p = sum == 0 ? 0 : f.additions * 100 / sum;
      std::uint64_t q = sum == 0 ? 0 : 100 - p;
      stat = fmt::format(
          "<span class=\"add\">+{}</span> <span class=\"del\">-{}</span><span class=\"bar\"><span class=\"bar-add\" "
          "style=\"width:{}%\"></span><span class=\"bar-del\" style=\"width:{}%\"></span></span>",
          f.additions, f.deletions, p, q);
    }
    // The finished row is only ever an argument to later formatting, so braces in a file name are
    // not read as placeholders.
    rows += fmt::format("<tr class=\"{}\"><td class=\"st\"><span class=\"badge\">{} ({})</span></td><td class=\"mono\">{}</td>"
                        "<td class=\"stat-col\">{}</td></tr>\n",
                        cls, label, letter, path, stat);
  }
  std::string commits;
  // With no commits the string stays empty and the page has no commit section, not even a heading.
  if (!r.commits.empty()) {
    std::string crow;
    for (const auto& c : r.commits)
      crow += fmt::format("<tr><td class=\"mono sha\">{}</td><td>{}</td><td class=\"muted\">{}</td><td class=\"mono muted\">{}</td></tr>\n",
                          e(c.shortHash), e(c.subject), e(c.author), e(c.date));
    commits = fmt::format(
        "<section class=\"commits\"><h2>{} ({})</h2><table><thead><tr><th style=\"width:95px\">SHA</th><th>{}</th>"
        "<th style=\"width:150px\">{}</th><th style=\"width:150px\">{}</th></tr></thead><tbody>\n{}</tbody></table></section>\n",
        L.commits, r.commits.size(), L.commit_message, L.author, L.date, crow);
  }
  const auto& s = r.stats;
  // Shortens the hash to 8 characters for display; a shorter value is shown whole.
  std::string merge = r.mergeBase ? fmt::format("<br>    <span>Merge-Base: <strong class=\"mono\">{}</strong></span>",
                                                e(r.mergeBase->substr(0, 8)))
                                  : "";
  // Placeholders are filled strictly in order, so a new field needs its argument at the same
  // position in the list below; two swapped texts would still compile. merge, rows and commits are
  // finished HTML and must not be escaped again.
  return fmt::format(
      "<!DOCTYPE html>\n<html lang=\"{}\" dir=\"{}\">\n<head>\n<meta charset=\"UTF-8\">\n<title>{} — {}</title>\n<style>\n{}</style>\n</head>\n"
      "<body>\n<header>\n<h1>{} — {}</h1>\n<div class=\"meta\">"
      "<span>{}: <strong>{}</strong></span><span>{}: <strong>{}</strong></span><span>{}: <strong>{}</strong></span>{}"
      "<span>{}: <strong>{}</strong></span>"
      "<span>{}: <strong style=\"color:#34d399\">{}</strong></span>"
      "<span>{}: <strong style=\"color:#fbbf24\">{}</strong></span>"
      "<span>{}: <strong style=\"color:#f87171\">{}</strong></span>"
      "<span>{}: <strong style=\"color:#60a5fa\">{}</strong></span>"
      "<span>{}: <strong style=\"color:#34d399\">+{}</strong> / <strong style=\"color:#f87171\">-{}</strong></span>"
      "<span>{}: {}</span></div>\n</header>\n"
      "<table><thead><tr><th style=\"width:110px\">{}</th><th>{}</th><th style=\"width:210px\">{}</th></tr></thead><tbody>\n{}"
      "</tbody></table>\n{}</body>\n</html>\n",
      L.html_lang, L.dir, L.git_diff_title, e(range), kGitReportCss, L.git_compare_title, e(range), L.repository, e(repo),
      L.left_ref, e(shown_left), L.right_ref, e(r.rightRef), merge, L.changed_files, s.totalFiles, L.added, s.added,
      L.modified, s.modified, L.deleted, s.deleted, L.renamed, s.renamed, L.line_changes, s.totalAdditions,
      s.totalDeletions, L.generated, e(when), L.status, L.path, L.line_changes, rows, commits);
}

}  // namespace paravonix::git
