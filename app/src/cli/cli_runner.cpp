#include "cli/cli_runner.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/cli_kind_reports.hpp"
#include "cli/cli_report.hpp"
#include "paravonix/core/text_file.hpp"
#include "paravonix/core/encoding.hpp"
#include "paravonix/core/file_kind.hpp"
#include "paravonix/core/paths.hpp"
#include "paravonix/core/policy.hpp"
#include "paravonix/core/write_target.hpp"
#include "paravonix/diff/merge.hpp"
#include "paravonix/diff/patch.hpp"
#include "paravonix/diff/text_diff.hpp"
#include "paravonix/diff/text_report.hpp"
#include "paravonix/fs/folder_compare.hpp"
#include "paravonix/fs/folder_merge.hpp"
#include "paravonix/fs/folder_report.hpp"
#include "paravonix/fs/folder_sync.hpp"
#include "paravonix/git/git_ops.hpp"
#include "paravonix/hex/hex.hpp"
#include "paravonix/media/image_diff.hpp"
#include "paravonix/table/table_io.hpp"
#include "paravonix/table/table_report.hpp"

namespace paravonix::app {
namespace {

namespace fs = std::filesystem;
namespace pfs = ::paravonix::fs;
using Result = std::expected<CliRunOutcome, std::string>;

constexpr std::string_view kDocumentTargetRefused =
    "权限受限: 不能将报告覆盖写入 Word / PDF / 演示文稿 / RTF 文档原文件，请使用 .html / .csv / .patch / .txt / .md / "
    "Cannot overwrite an Office, PDF, or RTF document with a report";
// Every file the command line writes is judged by the one shared target check.
const core::WriteTargetRules kWriteRules{core::kReportDocumentTargetRefused};

// A refusal reads as the core error's display; an input/output failure as "{shown}: {text}".
std::string write_failure_text(const core::CoreError& e, std::string_view shown) {
  if (e.kind == core::CoreErrorKind::Io) return fmt::format("{}: {}", shown, e.message);
  return core::display_core_error(e);
}

// The target check alone, before any work: the file that would be replaced, judged where links lead.
std::expected<void, std::string> check_cli_target(const fs::path& target) {
  if (auto c = core::check_write_target(target, kWriteRules); !c)
    return std::unexpected(core::display_core_error(c.error()));
  return {};
}

std::string lower_trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || (s.front() >= '\t' && s.front() <= '\r'))) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || (s.back() >= '\t' && s.back() <= '\r'))) s.remove_suffix(1);
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

void write_stdout(const CliStdout& out, std::string_view text) {
  if (out) {
    out(text);
    return;
  }
  // Errors on a closed pipe are of no concern to the run.
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

enum class CompareKind { text, document, folder, table, hex, picture, git };

std::string_view kind_name(CompareKind k) {
  switch (k) {
    case CompareKind::text: return "text";
    case CompareKind::document: return "document";
    case CompareKind::folder: return "folder";
    case CompareKind::table: return "table";
    case CompareKind::hex: return "hex";
    case CompareKind::picture: return "picture";
    case CompareKind::git: return "git";
  }
  return "text";
}

std::optional<CompareKind> kind_for_word(std::string_view w) {
  if (w == "text" || w == "txt") return CompareKind::text;
  if (w == "document" || w == "doc" || w == "office" || w == "pdf") return CompareKind::document;
  if (w == "folder" || w == "dir" || w == "directory") return CompareKind::folder;
  if (w == "table" || w == "csv" || w == "excel") return CompareKind::table;
  if (w == "hex" || w == "binary" || w == "bin") return CompareKind::hex;
  if (w == "picture" || w == "image" || w == "img") return CompareKind::picture;
  if (w == "git") return CompareKind::git;
  return std::nullopt;
}

CompareKind kind_for_session(core::SessionKind k) {
  using SK = core::SessionKind;
  switch (k) {
    case SK::folderCompare:
    case SK::folderSync:
    case SK::folderMerge: return CompareKind::folder;
    case SK::tableCompare: return CompareKind::table;
    case SK::hexCompare: return CompareKind::hex;
    case SK::pictureCompare: return CompareKind::picture;
    case SK::gitCompare: return CompareKind::git;
    default: return CompareKind::text;
  }
}

// Writes one result: "-" to standard output, anything else atomically. `shown` names it in an error.
std::expected<void, std::string> write_result(const CliStdout& out, std::string_view dest_text, const fs::path& dest,
                                              std::string_view bytes, std::string_view shown) {
  if (dest_text == "-") {
    write_stdout(out, bytes);
    return {};
  }
  if (auto w = core::write_file_checked(dest, bytes, kWriteRules); !w)
    return std::unexpected(write_failure_text(w.error(), shown));
  return {};
}

// Encoding, mark and line ending of a text file, so that a rewritten file keeps its form.
struct TextForm {
  std::string encoding = "UTF-8";
  bool bom = false;
  std::string lineEnding = "LF";
  bool endsWithLineEnd = false;
};

// A file's text as the core reader gives it (line ends made LF) and, for a file that is no document, its form:
// one read and one decoding serve both.
struct FormedText {
  std::string text;
  TextForm form;
};

std::expected<FormedText, std::string> read_text_and_form(const fs::path& p) {
  auto doc = core::read_text_file(p, core::ReadTextOptions{});
  if (!doc) return std::unexpected(core::display_path(p) + ": " + core::display_core_error(doc.error()));
  FormedText r;
  if (!core::is_document_path(p)) {
    r.form.encoding = std::move(doc->encoding);
    r.form.bom = doc->hasBom;
    r.form.lineEnding = doc->lineEnding == "MIXED" ? std::string("LF") : std::move(doc->lineEnding);
    r.form.endsWithLineEnd = doc->content.ends_with('\n');
  }
  r.text = std::move(doc->content);
  return r;
}

std::string lf_only(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out.push_back('\n');
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

bool is_unicode_encoding(std::string_view encoding) {
  const std::string e = lower_trim(encoding);
  return e == "utf-8" || e.starts_with("utf-16") || e.starts_with("utf-32");
}

std::string encode_in_form(std::string&& text, const TextForm& f) {
  // The usual UTF-8 file with LF ends is the text itself: no copy.
  if (lower_trim(f.encoding) == "utf-8" && f.lineEnding == "LF" && !f.bom &&
      text.find('\r') == std::string::npos)
    return std::move(text);
  std::string bytes = core::encode_text_for_save(text, f.encoding, f.lineEnding, f.bom);
  // Unicode encodings hold every character. In a legacy one a character it cannot hold would be written as
  // "&#N;": such a text stays UTF-8.
  if (!is_unicode_encoding(f.encoding) && lf_only(core::decode_text(bytes, f.encoding).content) != lf_only(text))
    bytes = core::encode_text_for_save(text, "UTF-8", f.lineEnding, false);
  return bytes;
}

// ---- compare ----

std::string text_csv(const diff::TextDiffResult& r) {
  std::string out = write_csv_row({"kind", "left_line", "right_line", "left_text", "right_text"});
  auto num = [](const std::optional<std::uint64_t>& n) { return n ? std::to_string(*n) : std::string(); };
  for (const auto& row : r.rows) {
    if (row.kind == diff::DiffRowKind::equal) continue;
    out += write_csv_row({std::string(core::json::enum_name(row.kind)), num(row.leftLineNo), num(row.rightLineNo),
                          cli_opt(row.leftText), cli_opt(row.rightText)});
  }
  return out;
}

// ---- folder ----

pfs::CompareCriteria folder_criteria(CliCriterion c) {
  switch (c) {
    case CliCriterion::timestampSize: return pfs::CompareCriteria::timestampSize;
    case CliCriterion::binary: return pfs::CompareCriteria::binary;
    case CliCriterion::crc32: return pfs::CompareCriteria::crc32;
    case CliCriterion::sha256: return pfs::CompareCriteria::sha256;
    case CliCriterion::rulesBased: return pfs::CompareCriteria::rulesBased;
  }
  return pfs::CompareCriteria::binary;
}

// The rule word that selects a criterion.
std::string_view criterion_word(pfs::CompareCriteria c) {
  switch (c) {
    case pfs::CompareCriteria::timestampSize: return "timestamp-size";
    case pfs::CompareCriteria::binary: return "binary";
    case pfs::CompareCriteria::crc32: return "crc32";
    case pfs::CompareCriteria::sha256: return "sha256";
    case pfs::CompareCriteria::rulesBased: return "rules-based";
  }
  return "binary";
}

}  // namespace

pfs::FolderCompareOptions cli_folder_options(const CliOptions& o, const CliCompareRules& rules) {
  pfs::FolderCompareOptions options = pfs::default_folder_compare_options();
  options.textRules = rules.textOptions;
  if (rules.criterion) options.criteria = folder_criteria(*rules.criterion);
  if (!o.include.empty()) options.includeMasks = o.include;
  options.excludeMasks.insert(options.excludeMasks.end(), o.exclude.begin(), o.exclude.end());
  return options;
}

std::optional<std::string> read_folder_side_text(const std::optional<pfs::SideFileMeta>& side) {
  if (!side) return std::string();
  if (side->isArchiveEntry || core::is_document_path(side->fullPath)) return std::nullopt;
  auto doc = core::read_text_file(side->fullPath, core::ReadTextOptions{});
  if (!doc || doc->isBinary || !doc->sourceFormat.empty()) return std::nullopt;
  return std::move(doc->content);
}

std::string folder_patch(const pfs::FolderCompareResult& result) {
  const auto& entries = result.entries;
  std::vector<std::string> parts(entries.size());
  // Each entry's piece is made on its own; the pieces are joined in tree order.
  tbb::parallel_for(std::size_t{0}, entries.size(), [&](std::size_t i) {
    const auto& e = entries[i];
    if (e.isDir || e.status == pfs::FolderEntryStatus::same || e.status == pfs::FolderEntryStatus::error) return;
    const auto lt = read_folder_side_text(e.left);
    const auto rt = lt ? read_folder_side_text(e.right) : std::nullopt;
    if (!lt || !rt) {
      parts[i] = fmt::format("Binary files a/{} and b/{} differ\n", e.relPath, e.relPath);
      return;
    }
    const std::string ll = e.left ? "a/" + e.relPath : std::string("/dev/null");
    const std::string rl = e.right ? "b/" + e.relPath : std::string("/dev/null");
    // The patch holds the files' own bytes where both have them (see unified_patch_of_bytes).
    auto side_bytes = [](const std::optional<pfs::SideFileMeta>& side) -> std::optional<std::string> {
      if (!side) return std::string();
      return read_cli_patch_bytes(side->fullPath);
    };
    auto lb = side_bytes(e.left);
    auto rb = lb ? side_bytes(e.right) : std::nullopt;
    std::string d = lb && rb ? diff::make_unified_diff(ll, rl, *lb, *rb, 3) : diff::make_unified_diff(ll, rl, *lt, *rt, 3);
    if (d.find_first_not_of(" \t\r\n") == std::string::npos) return;
    std::string piece = fmt::format("diff --paravonix a/{} b/{}\n", e.relPath, e.relPath);
    piece += d;
    if (piece.back() != '\n') piece.push_back('\n');
    parts[i] = std::move(piece);
  });
  std::size_t total = 0;
  for (const auto& p : parts) total += p.size();
  std::string out;
  out.reserve(total);
  for (const auto& p : parts) out += p;
  return out;
}

namespace {

std::expected<CliTextCompareResult, std::string> run_folder(const CliOptions& o, const fs::path& left,
                                                            const fs::path& right, const CliCompareRules& rules,
                                                            std::optional<ReportFormat> format) {
  auto r = pfs::compare_folders(left, right, cli_folder_options(o, rules));
  if (!r) return std::unexpected(core::display_core_error(r.error()));
  const auto& st = r->stats;
  std::uint64_t errors = 0;
  for (const auto& e : r->entries)
    if (e.status == pfs::FolderEntryStatus::error) ++errors;
  CliTextCompareResult out;
  out.summary = fmt::format(
      "{} item(s): {} same, {} different, {} left-newer, {} right-newer, {} left-only, {} right-only, {} error(s)",
      st.totalItems, st.sameFiles, st.diffFiles, st.leftNewerFiles, st.rightNewerFiles, st.leftOrphanFiles,
      st.rightOrphanFiles, errors);
  // The window counts files by content under the criterion; "left-newer" and "right-newer" above may hold such
  // files too. The count the window shows, and the criterion it was made by, close the line.
  out.summary += fmt::format("; {} with different content (criterion {})", st.contentDiffFiles,
                             criterion_word(cli_folder_options(o, rules).criteria));
  out.identical = st.diffFiles == 0 && st.leftNewerFiles == 0 && st.rightNewerFiles == 0 && st.leftOrphanFiles == 0 &&
                  st.rightOrphanFiles == 0 && st.renamedFiles == 0 && errors == 0;
  if (format == ReportFormat::html) {
    out.content = pfs::render_folder_diff_html(
        fmt::format("Paravonix Folder Report: {} \u21c4 {}", core::display_path(left), core::display_path(right)), *r,
        "auto");
  } else if (format == ReportFormat::csv) {
    out.content = pfs::write_folder_diff_csv(r->entries);
  } else if (format == ReportFormat::patch) {
    out.content = folder_patch(*r);
  }
  return out;
}

// ---- table ----

std::string table_csv(const table::TableCompareResult& r) {
  std::string out = "Status,LeftRow,RightRow,Key";
  for (const auto& h : r.headers) {
    out += ',';
    out += table::escape_csv_field(h + " (L)");
    out += ',';
    out += table::escape_csv_field(h + " (R)");
  }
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

std::expected<CliTextCompareResult, std::string> run_table(const fs::path& left, const fs::path& right,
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
  const auto& st = r->stats;
  CliTextCompareResult out;
  out.summary = fmt::format("{} row(s): {} same, {} different ({} cell(s)), {} left-only, {} right-only", st.totalRows,
                            st.sameRows, st.diffRows, st.diffCells, st.leftOnlyRows, st.rightOnlyRows);
  out.identical = st.diffRows == 0 && st.leftOnlyRows == 0 && st.rightOnlyRows == 0;
  const std::string ls = core::display_path(left), rs = core::display_path(right);
  if (format == ReportFormat::html) {
    out.content = table::render_table_diff_html(*r, ls, rs, true, "auto");
  } else if (format == ReportFormat::patch) {
    if (is_binary_spreadsheet_path(left.string()) || is_binary_spreadsheet_path(right.string()))
      return std::unexpected(std::string("table compare cannot produce a .patch report for binary spreadsheets "
                                         "(.xlsx/.xls/.xlsb/.ods); use .html or .csv"));
    auto lt = read_document_without_password(left);
    if (!lt) return std::unexpected(std::move(lt.error()));
    auto rt = read_document_without_password(right);
    if (!rt) return std::unexpected(std::move(rt.error()));
    // As for texts: the files' own bytes where both have them.
    auto lb = read_cli_patch_bytes(left);
    auto rb = lb ? read_cli_patch_bytes(right) : std::nullopt;
    out.content = lb && rb ? diff::make_unified_diff(ls, rs, *lb, *rb, 3) : diff::make_unified_diff(ls, rs, *lt, *rt, 3);
  } else if (format == ReportFormat::csv) {
    out.content = table_csv(*r);
  }
  return out;
}

Result run_compare(const CliOptions& o, const CliStdout& out) {
  const auto& paths = o.positional;
  if (paths.size() < 2) return std::unexpected(std::string("expected <left> <right> paths"));
  auto rules = parse_cli_rules(o.rules);
  if (!rules) return std::unexpected(std::move(rules.error()));
  auto format = choose_report_format(o.format, o.report);
  if (!format) return std::unexpected(std::move(format.error()));
  auto left = resolve_cli_path(paths[0]);
  if (!left) return std::unexpected(std::move(left.error()));

  CompareKind kind;
  if (o.kind) {
    const std::string w = lower_trim(*o.kind);
    auto k = kind_for_word(w);
    if (!k) return std::unexpected("unknown --kind '" + w + "' (expected text|document|folder|table|hex|picture|git)");
    kind = *k;
  } else {
    auto right = resolve_cli_path(paths[1]);
    if (!right) return std::unexpected(std::move(right.error()));
    if (core::is_document_path(*left) || core::is_document_path(*right)) kind = CompareKind::document;
    else kind = kind_for_session(core::detect_session_kind(*left, *right, std::nullopt));
  }
  if (!path_exists(*left)) return std::unexpected("left path not found: " + paths[0]);
  fs::path right_path;
  if (kind != CompareKind::git) {
    auto right = resolve_cli_path(paths[1]);
    if (!right) return std::unexpected(std::move(right.error()));
    if (!path_exists(*right)) return std::unexpected("right path not found: " + paths[1]);
    right_path = std::move(*right);
  }

  std::string summary;
  bool identical = false;
  std::optional<std::string> content;
  switch (kind) {
    case CompareKind::text:
    case CompareKind::document: {
      auto r = run_cli_text_compare(*left, right_path, *rules, *format, cli_pdf_password(o),
                                    kind == CompareKind::document);
      if (!r) return std::unexpected(std::move(r.error()));
      summary = std::move(r->summary);
      identical = r->identical;
      content = std::move(r->content);
      break;
    }
    case CompareKind::table: {
      auto r = run_table(*left, right_path, *rules, *format);
      if (!r) return std::unexpected(std::move(r.error()));
      summary = std::move(r->summary);
      identical = r->identical;
      content = std::move(r->content);
      break;
    }
    case CompareKind::folder: {
      auto r = run_folder(o, *left, right_path, *rules, *format);
      if (!r) return std::unexpected(std::move(r.error()));
      summary = std::move(r->summary);
      identical = r->identical;
      content = std::move(r->content);
      break;
    }
    case CompareKind::hex: {
      auto r = hex::scan_byte_differences(*left, right_path);
      if (!r) return std::unexpected(core::display_core_error(r.error()));
      auto k = cli_hex_outcome(*r, core::display_path(*left), core::display_path(right_path), *format);
      summary = std::move(k.summary);
      identical = k.identical;
      content = std::move(k.content);
      break;
    }
    case CompareKind::picture: {
      auto r = media::diff_images(*left, right_path, cli_picture_tolerance(rules->tolerance), rules->ignoreAlpha);
      if (!r) return std::unexpected(core::display_core_error(r.error()));
      auto k = cli_picture_outcome(*r, core::display_path(*left), core::display_path(right_path), *format);
      if (!k) return std::unexpected(std::move(k.error()));
      summary = std::move(k->summary);
      identical = k->identical;
      content = std::move(k->content);
      break;
    }
    case CompareKind::git: {
      const CliGitRange range = cli_git_range(paths);
      // A patch report takes the list and the patch from one diff run of git.
      std::optional<std::string> patch;
      core::CoreResult<git::GitCompareResult> r = std::unexpected(core::CoreError::internal(""));
      if (format && *format == ReportFormat::patch) {
        auto both = git::compare_git_refs_with_patch(*left, range.left, range.right, range.threeDot);
        if (!both) return std::unexpected(core::display_core_error(both.error()));
        r = std::move(both->compare);
        patch = std::move(both->patch);
      } else {
        r = range.threeDot ? git::compare_git_refs_three_dot(*left, range.left, range.right)
                           : git::compare_git_refs(*left, range.left, range.right);
      }
      if (!r) return std::unexpected(core::display_core_error(r.error()));
      const fs::path repo = *left;
      auto k = cli_git_outcome(
          *r, range, *format,
          [&](const git::GitCompareResult& res) { return git::render_git_diff_html(core::display_path(repo), res, "auto"); },
          [&](const git::GitCompareResult& res) -> std::expected<std::string, std::string> {
            if (patch) return std::move(*patch);
            auto p = git::export_git_diff_patch_bytes(repo, res.leftRef, res.rightRef);
            if (!p) return std::unexpected(core::display_core_error(p.error()));
            return std::move(*p);
          });
      if (!k) return std::unexpected(std::move(k.error()));
      summary = std::move(k->summary);
      identical = k->identical;
      content = std::move(k->content);
      break;
    }
  }

  CliRunOutcome outcome;
  outcome.summary = fmt::format("[{}] {}", kind_name(kind), summary);
  outcome.identical = identical;
  if (o.report && *format && content) {
    if (*o.report == "-") {
      write_stdout(out, *content);
      outcome.output = "-";
    } else {
      auto target = resolve_cli_path(*o.report);
      if (!target) return std::unexpected(std::move(target.error()));
      if (auto w = write_result(out, *o.report, *target, *content, *o.report); !w) return std::unexpected(w.error());
      outcome.output = core::display_path(*target);
    }
  }
  return outcome;
}

// ---- text merge ----

std::expected<std::string, std::string> conflict_policy(const CliOptions& o) {
  const std::string p = o.conflictPolicy ? lower_trim(*o.conflictPolicy) : std::string("markers");
  if (p == "markers" || p == "ours" || p == "theirs" || p == "fail") return p;
  return std::unexpected("unknown --conflict-policy '" + p + "' (expected markers|ours|theirs|fail)");
}

// The side an "ours" or "theirs" choice takes; a side that is absent there was deleted, so the choice deletes.
void resolve_merge_entry(pfs::FolderMergeEntry& e, bool ours) {
  const auto& side = ours ? e.left : e.right;
  if (!side) e.action = pfs::FolderMergeAction::delete_;
  else e.action = ours ? pfs::FolderMergeAction::takeLeft : pfs::FolderMergeAction::takeRight;
}

Result run_folder_merge(const CliOptions& o, const fs::path& left, const fs::path& base, const fs::path& right,
                        const fs::path& output, const std::string& policy) {
  auto rules = parse_cli_rules(o.rules);
  if (!rules) return std::unexpected(std::move(rules.error()));
  auto plan = pfs::compare_folders_three_way(left, base, right, cli_folder_options(o, *rules));
  if (!plan) return std::unexpected(core::display_core_error(plan.error()));
  std::uint64_t unresolved = 0;
  for (auto& e : plan->entries) {
    if (e.action != pfs::FolderMergeAction::unresolved) continue;
    if (policy == "ours" || policy == "theirs") resolve_merge_entry(e, policy == "ours");
    else ++unresolved;
  }
  if (policy == "fail" && unresolved > 0)
    return std::unexpected(fmt::format("folder merge aborted: {} unresolved conflict(s)", unresolved));
  CliRunOutcome outcome;
  if (o.dryRun) {
    outcome.summary = fmt::format("[merge-folder dry-run] {} file(s), {} unresolved conflict(s)", plan->stats.totalFiles,
                                  unresolved);
    outcome.identical = unresolved == 0;
    for (const auto& e : plan->entries)
      if (e.action == pfs::FolderMergeAction::unresolved)
        outcome.details.push_back(fmt::format("unresolved {}{}", e.relPath, e.isDir ? "/" : ""));
    return outcome;
  }
  const bool permanent = cli_permanent_delete(o, core::load_enterprise_policy());
  plan->permanentDelete = permanent;
  auto report = pfs::execute_folder_merge(*plan, output, permanent);
  if (!report) return std::unexpected(core::display_core_error(report.error()));
  if (!report->errors.empty())
    return std::unexpected(fmt::format("folder merge errors: {}", fmt::join(report->errors, "; ")));
  const std::string shown = core::display_path(output);
  outcome.summary = fmt::format("[merge-folder] written {}, auto-merged {}, deleted {}, conflicts {} -> {}",
                                report->writtenFiles, report->autoMergedFiles, report->deletedItems,
                                report->conflicts.size(), shown);
  outcome.output = shown;
  outcome.identical = report->conflicts.empty();
  for (const auto& c : report->conflicts)
    outcome.details.push_back(fmt::format("unresolved {}", c.relPath));
  return outcome;
}

Result run_merge(const CliOptions& o, const CliStdout& out) {
  const auto& paths = o.positional;
  if (paths.size() < 3) return std::unexpected(std::string("--merge expects <left> <base> <right> (plus --output <path>)"));
  std::optional<std::string> output_text = o.output;
  if (!output_text && paths.size() >= 4) output_text = paths[3];
  if (!output_text) return std::unexpected(std::string("--merge requires --output <path> (or a 4th positional output path)"));
  auto left = resolve_cli_path(paths[0]);
  if (!left) return std::unexpected(std::move(left.error()));
  auto base = resolve_cli_path(paths[1]);
  if (!base) return std::unexpected(std::move(base.error()));
  auto right = resolve_cli_path(paths[2]);
  if (!right) return std::unexpected(std::move(right.error()));
  fs::path output_path;
  if (*output_text != "-") {
    auto p = resolve_cli_path(*output_text);
    if (!p) return std::unexpected(std::move(p.error()));
    output_path = std::move(*p);
  }
  auto policy = conflict_policy(o);
  if (!policy) return std::unexpected(std::move(policy.error()));
  if (is_dir(*left) && is_dir(*base) && is_dir(*right)) {
    if (*output_text == "-") return std::unexpected(std::string("--merge of three folders needs an output folder, not '-'"));
    return run_folder_merge(o, *left, *base, *right, output_path, *policy);
  }

  // The merged text goes out as a text file: writing it over a document would destroy the document.
  if (*output_text != "-" && (core::is_document_path(output_path) || core::is_document_name(*output_text)))
    return std::unexpected(std::string(kDocumentTargetRefused));
  if (*output_text != "-")
    if (auto c = check_cli_target(output_path); !c) return std::unexpected(std::move(c.error()));

  // The three reads are independent; their errors are still reported in argument order.
  std::expected<FormedText, std::string> left_read = std::unexpected(std::string());
  std::expected<std::string, std::string> b = std::unexpected(std::string()), r = std::unexpected(std::string());
  tbb::parallel_invoke([&] { left_read = read_text_and_form(*left); },
                       [&] { b = read_document_without_password(*base); },
                       [&] { r = read_document_without_password(*right); });
  if (!left_read) return std::unexpected(std::move(left_read.error()));
  if (!b) return std::unexpected(std::move(b.error()));
  if (!r) return std::unexpected(std::move(r.error()));
  const TextForm& form = left_read->form;

  // Lines are views into the three texts; the merged text is written from them with no copy per line.
  const auto ll = diff::split_merge_lines(left_read->text), bl = diff::split_merge_lines(*b),
             rl = diff::split_merge_lines(*r);
  const std::vector<diff::MergeRegion> regions = diff::merge_regions(ll, bl, rl);
  const auto conflicts = static_cast<std::uint64_t>(std::ranges::count_if(
      regions, [](const diff::MergeRegion& g) { return g.kind == diff::MergeHunkKind::conflict; }));
  if (conflicts > 0 && *policy == "fail")
    return std::unexpected(fmt::format("text merge aborted: {} conflict hunk(s) found", conflicts));
  std::string text;
  text.reserve(std::max(left_read->text.size(), r->size()) + 64);
  bool first = true;
  auto put = [&](std::string_view line) {
    if (!first) text.push_back('\n');
    first = false;
    text.append(line);
  };
  auto put_range = [&](const std::vector<std::string_view>& v, std::uint64_t from, std::uint64_t to) {
    from = std::min<std::uint64_t>(from, v.size());
    to = std::clamp<std::uint64_t>(to, from, v.size());
    for (std::uint64_t i = from; i < to; ++i) put(v[i]);
  };
  for (const auto& g : regions) {
    switch (g.kind) {
      case diff::MergeHunkKind::equal: put_range(bl, g.baseFrom, g.baseTo); continue;
      case diff::MergeHunkKind::leftChanged:
      case diff::MergeHunkKind::bothSame: put_range(ll, g.leftFrom, g.leftTo); continue;
      case diff::MergeHunkKind::rightChanged: put_range(rl, g.rightFrom, g.rightTo); continue;
      case diff::MergeHunkKind::conflict: break;
    }
    if (*policy == "ours") {
      put_range(ll, g.leftFrom, g.leftTo);
    } else if (*policy == "theirs") {
      put_range(rl, g.rightFrom, g.rightTo);
    } else {
      put("<<<<<<< OURS");
      put_range(ll, g.leftFrom, g.leftTo);
      put("=======");
      put_range(rl, g.rightFrom, g.rightTo);
      put(">>>>>>> THEIRS");
    }
  }
  // The left file's last line end stays: a merged text should not lose it.
  if (form.endsWithLineEnd && !text.empty() && text.back() != '\n') text.push_back('\n');

  if (!o.dryRun) {
    const std::string bytes = encode_in_form(std::move(text), form);
    if (auto w = write_result(out, *output_text, output_path, bytes, *output_text); !w) return std::unexpected(w.error());
  }
  CliRunOutcome outcome;
  outcome.summary = fmt::format("[merge-text] {} hunk(s), {} conflict(s) (policy={})", regions.size(), conflicts, *policy);
  outcome.output = *output_text == "-" ? std::string("-") : core::display_path(output_path);
  outcome.identical = conflicts == 0 || *policy == "ours" || *policy == "theirs";
  return outcome;
}

// ---- patch apply ----

// The name a file section stands for: its new path, or the old one for a deleted file.
std::string section_name(const diff::FilePatch& f) {
  return f.newPath.empty() || f.newPath == "/dev/null" ? f.oldPath : f.newPath;
}

// How well a section's path (relative to some root) names the file at `target`: twice the number of components
// when they all end the target's path, 1 when only the file names are the same, 0 when it names another file.
std::size_t section_match_length(const diff::FilePatch& f, const fs::path& target) {
  std::size_t best = 0;
  for (const std::string* p : {&f.oldPath, &f.newPath}) {
    if (p->empty() || *p == "/dev/null") continue;
    std::vector<std::string> want;
    for (const auto& c : fs::path(*p).lexically_normal())
      if (!c.empty() && c != "." && c != "/") want.push_back(c.string());
    std::vector<std::string> have;
    for (const auto& c : target) have.push_back(c.string());
    if (want.empty() || have.empty() || want.back() != have.back()) continue;
    if (want.size() <= have.size() && std::equal(want.rbegin(), want.rend(), have.rbegin()))
      best = std::max(best, 2 * want.size());
    else
      best = std::max<std::size_t>(best, 1);
  }
  return best;
}

// Of several file sections, the one that names the target; the others are named in the summary.
std::expected<std::size_t, std::string> choose_patch_section(const diff::UnifiedPatch& patch, const fs::path& target) {
  if (patch.files.size() <= 1) return 0;
  std::size_t best = 0, best_len = 0, ties = 0;
  for (std::size_t i = 0; i < patch.files.size(); ++i) {
    const std::size_t len = section_match_length(patch.files[i], target);
    if (len > best_len) best = i, best_len = len, ties = 1;
    else if (len == best_len && len > 0) ++ties;
  }
  std::vector<std::string> names;
  for (const auto& f : patch.files) names.push_back(section_name(f));
  if (best_len == 0)
    return std::unexpected(fmt::format("no file section of the patch names {} (sections: {})",
                                       core::display_path(target), fmt::join(names, ", ")));
  if (ties > 1)
    return std::unexpected(fmt::format("several file sections of the patch name {} (sections: {})",
                                       core::display_path(target), fmt::join(names, ", ")));
  return best;
}

// The patch as text beside the target's: a patch that holds a file's own bytes in a legacy encoding is read in
// the target's encoding, so its lines match the target's decoded lines. Line ends are made LF, as the target's.
std::expected<std::string, std::string> read_patch_for_target(const fs::path& patch, const TextForm& target_form) {
  if (core::is_document_path(patch)) return read_document_without_password(patch);
  auto bytes = read_cli_file_bytes(patch);
  if (!bytes) return read_document_without_password(patch);
  if (core::is_valid_utf8(*bytes) || target_form.encoding == "UTF-8" || !patch_keeps_bytes(target_form.encoding))
    return std::move(core::decode_text_owned(std::move(*bytes), std::nullopt).content);
  return lf_only(core::decode_text(*bytes, target_form.encoding).content);
}

Result run_apply_patch(const CliOptions& o, const CliStdout& out) {
  const auto& paths = o.positional;
  if (paths.size() < 2) return std::unexpected(std::string("--apply-patch expects <patchFile> <targetFile>"));
  auto patch_path = resolve_cli_path(paths[0]);
  if (!patch_path) return std::unexpected(std::move(patch_path.error()));
  auto target = resolve_cli_path(paths[1]);
  if (!target) return std::unexpected(std::move(target.error()));

  // The target is rewritten as a text file: a document would become its extracted text.
  if (core::is_document_path(*target)) return std::unexpected(std::string(kDocumentTargetRefused));
  std::optional<fs::path> dest;
  if (o.output && *o.output != "-") {
    auto d = resolve_cli_path(*o.output);
    if (!d) return std::unexpected(std::move(d.error()));
    if (core::is_document_path(*d) || core::is_document_name(*o.output))
      return std::unexpected(std::string(kDocumentTargetRefused));
    if (auto c = check_cli_target(*d); !c) return std::unexpected(std::move(c.error()));
    dest = std::move(*d);
  } else if (!o.output) {
    if (auto c = check_cli_target(*target); !c) return std::unexpected(std::move(c.error()));
  }

  // A UTF-8 patch reads the same whatever the target's form: it is read and parsed beside the target. Errors
  // are still reported target first.
  std::expected<FormedText, std::string> target_read = std::unexpected(std::string());
  std::optional<std::expected<diff::UnifiedPatch, diff::PatchError>> early;
  tbb::parallel_invoke([&] { target_read = read_text_and_form(*target); },
                       [&] {
                         if (core::is_document_path(*patch_path)) return;
                         auto bytes = read_cli_file_bytes(*patch_path);
                         if (!bytes || !core::is_valid_utf8(*bytes)) return;
                         const std::string text = std::move(core::decode_text_owned(std::move(*bytes), std::nullopt).content);
                         early = diff::parse_unified_patch(text);
                       });
  if (!target_read) return std::unexpected(std::move(target_read.error()));
  const TextForm* form = &target_read->form;
  if (!early) {
    auto patch_text = read_patch_for_target(*patch_path, *form);
    if (!patch_text) return std::unexpected(std::move(patch_text.error()));
    // The parsed patch holds its own lines: the text goes before the output is built.
    early = diff::parse_unified_patch(*patch_text);
  }
  auto& parsed = *early;
  if (!parsed) return std::unexpected("failed to parse/apply unified patch: " + diff::display_patch_error(parsed.error()));
  auto section = choose_patch_section(*parsed, *target);
  if (!section) return std::unexpected("failed to parse/apply unified patch: " + section.error());
  std::vector<std::string> skipped;
  for (std::size_t i = 0; i < parsed->files.size(); ++i)
    if (i != *section) skipped.push_back(section_name(parsed->files[i]));

  diff::PatchApplyOptions opts;
  opts.fuzz = o.fuzz.value_or(2);
  opts.ignoreWhitespace = false;
  for (const auto& r : o.rules)
    if (lower_trim(r) == "ignore-ws") opts.ignoreWhitespace = true;
  opts.reverse = o.reverse;
  const bool to_file = !o.dryRun && !(o.output && *o.output == "-");
  const fs::path& where = dest ? *dest : *target;
  // A target kept as it is written (UTF-8, LF, no mark) goes to its temporary while the hunks are placed, so the
  // device writes as the output grows; anything else is encoded and written once the output is whole.
  std::optional<core::CheckedFileWriter> stream;
  // A folder the write would make is made only for an output that is written: such a target is not streamed.
  std::error_code no_dir;
  const bool has_dir = where.parent_path().empty() || fs::is_directory(where.parent_path(), no_dir);
  if (to_file && has_dir && lower_trim(form->encoding) == "utf-8" && form->lineEnding == "LF" && !form->bom)
    if (auto w = core::CheckedFileWriter::open(where, kWriteRules)) stream.emplace(std::move(*w));
  std::uint64_t sent = 0;
  bool streamed = stream.has_value();
  const diff::PatchOutputSink sink = [&](std::uint64_t at, std::string_view bytes) {
    if (!streamed || at != sent || !stream->append(bytes)) return streamed = false;
    sent += bytes.size();
    return true;
  };
  auto applied = stream ? diff::apply_file_patch(std::move(target_read->text), parsed->files[*section], opts, sink)
                        : diff::apply_file_patch(std::move(target_read->text), parsed->files[*section], opts);
  // The patch is done with: its memory goes before the output is written.
  *parsed = diff::UnifiedPatch{};
  if (!applied.clean) stream.reset();  // its temporary goes; the target stays as it was

  // The streamed bytes are the output as it is written only when encoding it would change nothing.
  if (stream && streamed && sent <= applied.output.size() && applied.output.find('\r') == std::string::npos) {
    auto w = stream->append(std::string_view(applied.output).substr(sent));
    auto c = w ? stream->commit() : std::unexpected(std::move(w.error()));
    if (!c) return std::unexpected(write_failure_text(c.error(), core::display_path(where)));
  } else if (applied.clean && !o.dryRun) {
    stream.reset();
    const std::string bytes = encode_in_form(std::move(applied.output), *form);
    if (o.output && *o.output == "-") {
      write_stdout(out, bytes);
    } else {
      if (auto w = core::write_file_checked(where, bytes, kWriteRules); !w)
        return std::unexpected(write_failure_text(w.error(), core::display_path(where)));
    }
  }
  CliRunOutcome outcome;
  outcome.summary = fmt::format("[apply-patch] {}/{} hunk(s) applied, {} rejected (max offset={}, max fuzz={})",
                                applied.appliedHunks.size(), applied.totalHunks, applied.rejectedHunks.size(),
                                applied.maxOffset, applied.maxFuzz);
  if (!skipped.empty()) outcome.summary += fmt::format("; not applied: {}", fmt::join(skipped, ", "));
  outcome.output = o.output;
  outcome.identical = applied.clean;
  return outcome;
}

// ---- sync ----

// One line per planned action, as rsync -ni lists them: the action, then the relative path ("/" after a folder).
std::vector<std::string> sync_plan_lines(const pfs::SyncPlan& plan) {
  std::vector<std::string> lines;
  for (const auto& item : plan.items) {
    std::string_view what;
    switch (item.action) {
      case pfs::SyncAction::copyLeftToRight: what = "copy L->R"; break;
      case pfs::SyncAction::copyRightToLeft: what = "copy R->L"; break;
      case pfs::SyncAction::deleteLeft: what = "del L"; break;
      case pfs::SyncAction::deleteRight: what = "del R"; break;
      case pfs::SyncAction::conflict: what = "conflict"; break;
      case pfs::SyncAction::skip: continue;
    }
    if (!item.enabled && item.action != pfs::SyncAction::conflict) continue;
    lines.push_back(fmt::format("{:<10} {}{}", what, item.relPath, item.isDir ? "/" : ""));
  }
  return lines;
}

Result run_sync(const CliOptions& o) {
  const auto& paths = o.positional;
  if (paths.size() < 2) return std::unexpected(std::string("--sync expects <leftDir> <rightDir>"));
  std::string word = lower_trim(*o.sync);
  for (char& c : word)
    if (c == '_') c = '-';
  if (!cli_sync_preset(word))
    return std::unexpected("unknown --sync preset '" + word + "' (expected update-lr|update-rl|mirror-lr|mirror-rl|two-way)");
  auto rules = parse_cli_rules(o.rules);
  if (!rules) return std::unexpected(std::move(rules.error()));
  auto left = resolve_cli_path(paths[0]);
  if (!left) return std::unexpected(std::move(left.error()));
  auto right = resolve_cli_path(paths[1]);
  if (!right) return std::unexpected(std::move(right.error()));
  if (!is_dir(*left) || !is_dir(*right)) return std::unexpected(std::string("--sync requires two existing directory paths"));
  const CliSyncPreset preset = *cli_sync_preset(word);
  const pfs::SyncPreset fs_preset = [&] {
    switch (preset) {
      case CliSyncPreset::updateLeftToRight: return pfs::SyncPreset::updateLeftToRight;
      case CliSyncPreset::updateRightToLeft: return pfs::SyncPreset::updateRightToLeft;
      case CliSyncPreset::mirrorLeftToRight: return pfs::SyncPreset::mirrorLeftToRight;
      case CliSyncPreset::mirrorRightToLeft: return pfs::SyncPreset::mirrorRightToLeft;
      case CliSyncPreset::twoWayUpdate: break;
    }
    return pfs::SyncPreset::twoWayUpdate;
  }();
  auto cmp = pfs::compare_folders(*left, *right, cli_folder_options(o, *rules));
  if (!cmp) return std::unexpected(core::display_core_error(cmp.error()));
  const pfs::SyncPlan plan = pfs::plan_folder_sync(*cmp, fs_preset);
  std::uint64_t planned = 0;
  for (const auto& item : plan.items)
    if (item.enabled) ++planned;
  CliRunOutcome outcome;
  if (o.dryRun) {
    outcome.summary = fmt::format(
        "[sync dry-run] {} planned action(s): {} copy L->R, {} copy R->L, {} del L, {} del R, {} conflict(s)", planned,
        plan.copyToRightCount, plan.copyToLeftCount, plan.deleteLeftCount, plan.deleteRightCount, plan.conflictCount);
    outcome.identical = planned == 0 && plan.conflictCount == 0;
    outcome.details = sync_plan_lines(plan);
    return outcome;
  }
  const bool permanent = cli_permanent_delete(o, core::load_enterprise_policy());
  auto report = pfs::execute_folder_sync(*left, *right, plan.items, permanent);
  if (!report) return std::unexpected(core::display_core_error(report.error()));
  if (!report->errors.empty())
    return std::unexpected(fmt::format("sync completed with errors: {}", fmt::join(report->errors, "; ")));
  outcome.summary = fmt::format("[sync] copied {} file(s) ({} bytes), deleted {} item(s), skipped {}, conflicts {}",
                                report->copiedFiles, report->bytesTransferred, report->deletedItems,
                                report->skippedItems, plan.conflictCount);
  outcome.identical = plan.conflictCount == 0;
  return outcome;
}

}  // namespace

std::optional<CliSyncPreset> cli_sync_preset(std::string_view w) {
  if (w == "update-lr" || w == "update-left-to-right" || w == "lr") return CliSyncPreset::updateLeftToRight;
  if (w == "update-rl" || w == "update-right-to-left" || w == "rl") return CliSyncPreset::updateRightToLeft;
  if (w == "mirror-lr" || w == "mirror-left-to-right") return CliSyncPreset::mirrorLeftToRight;
  if (w == "mirror-rl" || w == "mirror-right-to-left") return CliSyncPreset::mirrorRightToLeft;
  if (w == "two-way" || w == "twoway" || w == "two-way-update") return CliSyncPreset::twoWayUpdate;
  return std::nullopt;
}

bool cli_permanent_delete(const CliOptions& options, const core::EffectivePolicy& policy) {
  return options.permanentDelete && !policy.disablePermanentDelete;
}

std::optional<std::string> cli_pdf_password(const CliOptions& options) {
  if (options.pdfPassword) return options.pdfPassword;
  if (const char* env = std::getenv("PARAVONIX_PDF_PASSWORD"); env && *env) return std::string(env);
  return std::nullopt;
}

void blank_pdf_password_arguments(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    char* a = argv[i];
    if (std::strcmp(a, "--") == 0) return;
    if (std::strcmp(a, "--pdf-password") == 0 && i + 1 < argc) {
      ++i;
      std::memset(argv[i], 'x', std::strlen(argv[i]));
    } else if (std::strncmp(a, "--pdf-password=", 15) == 0) {
      std::memset(a + 15, 'x', std::strlen(a + 15));
    }
  }
}

std::expected<CliTextCompareResult, std::string> run_cli_text_compare(const fs::path& left, const fs::path& right,
                                                                      const CliCompareRules& rules,
                                                                      std::optional<ReportFormat> format,
                                                                      const std::optional<std::string>& pdfPassword,
                                                                      bool document) {
  if (document && !core::is_document_path(left) && !core::is_document_path(right))
    return std::unexpected(std::string(
        "--kind document requires at least one office/PDF document (.docx/.doc/.odt/.rtf/.pptx/.ppt/.odp/.pdf)"));
  // Documents and the default rules read through the core reader (line ends made LF); strict-eol keeps them.
  const bool keep_eol = !document && !rules.textOptions.ignoreLineEndings;
  auto read = [&](const fs::path& p) {
    return keep_eol ? read_cli_text_input(p, pdfPassword) : read_cli_document_input(p, pdfPassword);
  };
  std::expected<std::string, std::string> l, r;
  // One after the other: a thread pool started for two reads costs more than it saves, most of all on a busy
  // machine, where its idle workers spin beside the diff.
  l = read(left);
  r = read(right);
  if (!l) return std::unexpected(std::move(l.error()));
  if (!r) return std::unexpected(std::move(r.error()));

  const std::string ls = core::display_path(left), rs = core::display_path(right);
  CliTextCompareResult out;
  // Only the page shows the changed characters.
  diff::TextDiffOptions options = rules.textOptions;
  if (format != ReportFormat::html) options.computeInline = false;
  // One line diff answers both the counts and the patch.
  std::vector<diff::DiffOp> ops;
  const bool rows_needed = format == ReportFormat::html || format == ReportFormat::csv;
  diff::TextDiffResult d = diff::diff_texts_with_ops(*l, *r, options, rows_needed, ops);
  std::string patch;
  if (format == ReportFormat::patch) {
    auto lb = document ? std::nullopt : read_cli_patch_bytes(left);
    auto rb = document || !lb ? std::nullopt : read_cli_patch_bytes(right);
    patch = lb && rb ? unified_patch_of_bytes(ls, rs, *l, *r, *lb, *rb, ops, 3)
                     : diff::make_unified_diff_from_ops(ls, rs, *l, *r, ops, 3);
  }
  const auto& st = d.stats;
  out.summary = fmt::format("{} hunk(s): {} changed, {} left-only, {} right-only, {} same line(s)", st.totalHunks,
                            st.changedLines, st.leftOnlyLines, st.rightOnlyLines, st.sameLines);
  out.identical = st.changedLines == 0 && st.leftOnlyLines == 0 && st.rightOnlyLines == 0;
  if (format == ReportFormat::html) {
    const std::string title =
        fmt::format("Paravonix {} Report: {} \u21c4 {}", document ? "Document" : "Text", ls, rs);
    out.content = diff::render_text_diff_html(title, ls, rs, d, "auto");
  } else if (format == ReportFormat::patch) {
    out.content = std::move(patch);
  } else if (format == ReportFormat::csv) {
    out.content = text_csv(d);
  }
  return out;
}

std::expected<CliRunOutcome, std::string> run_cli(const CliOptions& options, const CliStdout& out) {
  if (options.sync) return run_sync(options);
  if (options.merge) return run_merge(options, out);
  if (options.applyPatch) return run_apply_patch(options, out);
  return run_compare(options, out);
}

}  // namespace paravonix::app
