// Compare mode: text, document, folder, table, hex, picture and Git pairs, with their reports.
#include "cli/cli_runner.hpp"
#include "cli/cli_modes.hpp"

#include <fmt/format.h>
#include <tbb/parallel_for.h>

#include <sys/stat.h>

#include <cstdio>

#include "cli/cli_kind_reports.hpp"
#include "cli/cli_report.hpp"
#include "paravonix/core/encoding.hpp"
#include "paravonix/core/file_kind.hpp"
#include "paravonix/core/paths.hpp"
#include "paravonix/core/text_file.hpp"
#include "paravonix/diff/patch.hpp"
#include "paravonix/diff/text_diff.hpp"
#include "paravonix/diff/text_report.hpp"
#include "paravonix/fs/folder_compare.hpp"
#include "paravonix/fs/folder_report.hpp"
#include "paravonix/git/git_ops.hpp"
#include "paravonix/hex/hex.hpp"
#include "paravonix/media/image_diff.hpp"
#include "paravonix/platform/memory.hpp"
#include "paravonix/table/table_io.hpp"
#include "paravonix/table/table_report.hpp"

namespace paravonix::app {

namespace fs = std::filesystem;
namespace pfs = ::paravonix::fs;
using namespace cli_detail;

namespace {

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

// A file's name in a patch header: its display text, or its own bytes where those are no UTF-8 (the writer
// quotes them; the display text would name another file).
std::string patch_label(const fs::path& p) {
  return core::is_valid_utf8(p.native()) ? core::display_path(p) : p.native();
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
  auto doc = core::read_text_file(pfs::side_read_path(*side), core::ReadTextOptions{});
  if (!doc || doc->isBinary || !doc->sourceFormat.empty()) return std::nullopt;
  return std::move(doc->content);
}

// A side's relative name in its own bytes: the entry's name is its display form, which a name that is no UTF-8
// does not keep. The last components of the path that is read are those bytes.
std::string side_rel_bytes(const std::optional<pfs::SideFileMeta>& side, const std::string& relPath) {
  if (!side || side->readPath.empty()) return relPath;
  const std::size_t parts = static_cast<std::size_t>(std::count(relPath.begin(), relPath.end(), '/')) + 1;
  const std::string& full = side->readPath;
  std::size_t at = full.size(), seen = 0;
  while (at > 0) {
    const std::size_t slash = full.rfind('/', at - 1);
    if (slash == std::string::npos) return relPath;
    if (++seen == parts) return full.substr(slash + 1);
    at = slash;
  }
  return relPath;
}

std::string folder_patch(const pfs::FolderCompareResult& result) {
  const auto& entries = result.entries;
  std::vector<std::string> parts(entries.size());
  // Each entry's piece is made on its own; the pieces are joined in tree order.
  tbb::parallel_for(std::size_t{0}, entries.size(), [&](std::size_t i) {
    const auto& e = entries[i];
    if (e.isDir || e.status == pfs::FolderEntryStatus::same || e.status == pfs::FolderEntryStatus::error) return;
    const bool llink = e.left && e.left->linkTarget, rlink = e.right && e.right->linkTarget;
    // The names as header lines carry them, in each side's own bytes (quoted where they are no UTF-8).
    const std::string a = diff::patch_header_name("a/" + side_rel_bytes(e.left ? e.left : e.right, e.relPath));
    const std::string b = diff::patch_header_name("b/" + side_rel_bytes(e.right ? e.right : e.left, e.relPath));
    if (llink || rlink) {
      // A link has no text to show; the line says what differs, as diff -ruN does.
      const auto kind = [](const std::optional<pfs::SideFileMeta>& m) {
        return !m ? "absent" : m->linkTarget ? "a symbolic link" : "a regular file";
      };
      parts[i] = llink && rlink ? fmt::format("Symbolic links {} and {} differ\n", a, b)
                                : fmt::format("File {} is {} while file {} is {}\n", a, kind(e.left), b,
                                              kind(e.right));
      return;
    }
    const auto lt = read_folder_side_text(e.left);
    const auto rt = lt ? read_folder_side_text(e.right) : std::nullopt;
    if (!lt || !rt) {
      parts[i] = fmt::format("Binary files {} and {} differ\n", a, b);
      return;
    }
    const std::string ll = e.left ? "a/" + side_rel_bytes(e.left, e.relPath) : std::string("/dev/null");
    const std::string rl = e.right ? "b/" + side_rel_bytes(e.right, e.relPath) : std::string("/dev/null");
    // The patch holds the files' own bytes where both have them (see unified_patch_of_bytes).
    auto side_bytes = [](const std::optional<pfs::SideFileMeta>& side) -> std::optional<std::string> {
      if (!side) return std::string();
      return read_cli_patch_bytes(pfs::side_read_path(*side));
    };
    auto lb = side_bytes(e.left);
    auto rb = lb ? side_bytes(e.right) : std::nullopt;
    std::string d = lb && rb ? diff::make_unified_diff(ll, rl, *lb, *rb, 3) : diff::make_unified_diff(ll, rl, *lt, *rt, 3);
    if (d.find_first_not_of(" \t\r\n") == std::string::npos) return;
    std::string piece = fmt::format("diff --paravonix {} {}\n", a, b);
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

std::expected<CliKindOutcome, std::string> run_folder(const CliOptions& o, const fs::path& left,
                                                            const fs::path& right, const CliCompareRules& rules,
                                                            std::optional<ReportFormat> format) {
  auto r = pfs::compare_folders(left, right, cli_folder_options(o, rules));
  if (!r) return std::unexpected(core::display_core_error(r.error()));
  const auto& st = r->stats;
  std::uint64_t errors = 0;
  // Each item that could not be read or compared counts once; a folder whose status only rolls its contents up
  // (it carries no detail of its own) is not counted again.
  for (const auto& e : r->entries)
    if (e.status == pfs::FolderEntryStatus::error && e.detail) ++errors;
  // The stats count those errors among the differences too; the line names each of them once, as an error.
  const std::uint64_t different = st.diffFiles > errors ? st.diffFiles - errors : 0;
  CliKindOutcome out;
  out.summary = fmt::format(
      "{} item(s): {} same, {} different, {} left-newer, {} right-newer, {} left-only, {} right-only, {} error(s)",
      st.totalItems, st.sameFiles, different, st.leftNewerFiles, st.rightNewerFiles, st.leftOrphanFiles,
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

std::expected<CliKindOutcome, std::string> run_table(const fs::path& left, const fs::path& right,
                                                           const CliCompareRules& rules,
                                                           std::optional<ReportFormat> format) {
  auto compared = run_cli_table_compare(left, right, rules, format);
  if (!compared) return std::unexpected(std::move(compared.error()));
  CliKindOutcome out = std::move(*compared);
  if (format == ReportFormat::patch) {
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
    const std::string pl = patch_label(left), pr = patch_label(right);
    out.content = lb && rb ? diff::make_unified_diff(pl, pr, *lb, *rb, 3) : diff::make_unified_diff(pl, pr, *lt, *rt, 3);
  }
  return out;
}

}  // namespace

Result cli_detail::run_compare(const CliOptions& o, const CliStdout& out) {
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
  // A Git compare may name its two refs apart; any other compare takes two paths.
  if (auto c = kind == CompareKind::git ? check_path_count(paths, 3, "expected <repo> [<leftRef> <rightRef>]")
                                        : check_path_count(paths, 2, "expected <left> <right> paths");
      !c)
    return std::unexpected(std::move(c.error()));
  if (!path_exists(*left)) return std::unexpected("left path not found: " + cli_name(paths[0]));
  fs::path right_path;
  if (kind != CompareKind::git) {
    auto right = resolve_cli_path(paths[1]);
    if (!right) return std::unexpected(std::move(right.error()));
    if (!path_exists(*right)) return std::unexpected("right path not found: " + cli_name(paths[1]));
    right_path = std::move(*right);
  }
  if (kind == CompareKind::hex || kind == CompareKind::picture)
    if (auto f = check_cli_input_files(*left, right_path); !f) return std::unexpected(std::move(f.error()));
  // Checked before the compare: the report is written only after it.
  if (o.report && *format && *o.report != "-") {
    auto report = resolve_cli_path(*o.report);
    if (!report) return std::unexpected(std::move(report.error()));
    auto c = kind == CompareKind::git
                 ? check_output_not_input(*report, *o.report, {{&*left, paths[0]}})
                 : check_output_not_input(*report, *o.report, {{&*left, paths[0]}, {&right_path, paths[1]}});
    if (!c) return std::unexpected(std::move(c.error()));
  }

  CliKindOutcome k;
  switch (kind) {
    case CompareKind::text:
    case CompareKind::document: {
      auto r = run_cli_text_compare(*left, right_path, *rules, *format, cli_pdf_password(o),
                                    kind == CompareKind::document);
      if (!r) return std::unexpected(std::move(r.error()));
      k = std::move(*r);
      break;
    }
    case CompareKind::table: {
      auto r = run_table(*left, right_path, *rules, *format);
      if (!r) return std::unexpected(std::move(r.error()));
      k = std::move(*r);
      break;
    }
    case CompareKind::folder: {
      auto r = run_folder(o, *left, right_path, *rules, *format);
      if (!r) return std::unexpected(std::move(r.error()));
      k = std::move(*r);
      break;
    }
    case CompareKind::hex: {
      auto r = hex::scan_byte_differences(*left, right_path);
      if (!r) return std::unexpected(core::display_core_error(r.error()));
      k = cli_hex_outcome(*r, core::display_path(*left), core::display_path(right_path), *format);
      break;
    }
    case CompareKind::picture: {
      auto r = media::diff_images(*left, right_path, cli_picture_tolerance(rules->tolerance), rules->ignoreAlpha);
      if (!r) return std::unexpected(core::display_core_error(r.error()));
      auto p = cli_picture_outcome(*r, core::display_path(*left), core::display_path(right_path), *format);
      if (!p) return std::unexpected(std::move(p.error()));
      k = std::move(*p);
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
      auto g = cli_git_outcome(
          *r, range, *format,
          [&](const git::GitCompareResult& res) { return git::render_git_diff_html(core::display_path(repo), res, "auto"); },
          [&](const git::GitCompareResult& res) -> std::expected<std::string, std::string> {
            if (patch) return std::move(*patch);
            auto p = git::export_git_diff_patch_bytes(repo, res.leftRef, res.rightRef);
            if (!p) return std::unexpected(core::display_core_error(p.error()));
            return std::move(*p);
          });
      if (!g) return std::unexpected(std::move(g.error()));
      k = std::move(*g);
      break;
    }
  }

  CliRunOutcome outcome;
  outcome.summary = fmt::format("[{}] {}", kind_name(kind), k.summary);
  outcome.identical = k.identical;
  if (o.report && *format && (k.content || k.stream)) {
    fs::path target;
    if (*o.report != "-") {
      auto resolved = resolve_cli_path(*o.report);
      if (!resolved) return std::unexpected(std::move(resolved.error()));
      target = std::move(*resolved);
    }
    auto w = k.stream ? write_result_pieces(out, *o.report, target, k.stream, *o.report)
                      : write_result(out, *o.report, target, *k.content, *o.report);
    if (!w) return std::unexpected(w.error());
    outcome.output = *o.report == "-" ? std::string("-") : patch_label(target);
  }
  return outcome;
}

std::expected<CliKindOutcome, std::string> run_cli_text_compare(const fs::path& left, const fs::path& right,
                                                                      const CliCompareRules& rules,
                                                                      std::optional<ReportFormat> format,
                                                                      const std::optional<std::string>& pdfPassword,
                                                                      bool document) {
  if (document && !core::is_document_path(left) && !core::is_document_path(right))
    return std::unexpected(std::string(
        "--kind document requires at least one office/PDF document (.docx/.doc/.odt/.rtf/.pptx/.ppt/.odp/.pdf)"));
  // Documents and the default rules read through the core reader (line ends made LF); strict-eol keeps them.
  const bool keep_eol = !document && !rules.textOptions.ignoreLineEndings;
  const bool patch = format == ReportFormat::patch;
  // Large texts fill large buffers: worth huge pages for the rest of the run; a small pair is not.
  {
    struct stat a {}, b {};
    constexpr off_t kLarge = off_t{1} << 20;
    if ((::stat(left.c_str(), &a) == 0 && a.st_size >= kLarge) || (::stat(right.c_str(), &b) == 0 && b.st_size >= kLarge))
      platform::prefer_large_pages_for_one_run();
  }
  // One after the other: a thread pool started for two reads costs more than it saves, most of all on a busy
  // machine, where its idle workers spin beside the diff.
  auto l = read_cli_text_side(left, keep_eol, pdfPassword, patch && !document);
  if (!l) return std::unexpected(std::move(l.error()));
  auto r = read_cli_text_side(right, keep_eol, pdfPassword, patch && !document);
  if (!r) return std::unexpected(std::move(r.error()));

  // What the patch is written from, kept until the report goes out: the texts, their lines and the line diff.
  struct PatchSource {
    CliTextSide l, r;
    diff::LineDiff lines;
    std::string ls, rs;
    std::string pl, pr;  // the names the patch's header lines carry
  };
  auto src = std::make_shared<PatchSource>(PatchSource{std::move(*l), std::move(*r), {}, core::display_path(left),
                                                       core::display_path(right), patch_label(left),
                                                       patch_label(right)});
  const std::string& ls = src->ls;
  const std::string& rs = src->rs;
  CliKindOutcome out;
  // Only the page shows the changed characters.
  diff::TextDiffOptions options = rules.textOptions;
  if (format != ReportFormat::html) options.computeInline = false;
  // One line diff answers both the counts and the patch.
  const bool rows_needed = format == ReportFormat::html || format == ReportFormat::csv;
  diff::TextDiffResult d = diff::diff_texts_with_lines(src->l.text, src->r.text, options, rows_needed, src->lines);
  const auto& st = d.stats;
  out.summary = fmt::format("{} hunk(s): {} changed, {} left-only, {} right-only, {} same line(s)", st.totalHunks,
                            st.changedLines, st.leftOnlyLines, st.rightOnlyLines, st.sameLines);
  out.identical = st.changedLines == 0 && st.leftOnlyLines == 0 && st.rightOnlyLines == 0;
  if (format == ReportFormat::html) {
    const std::string title =
        fmt::format("Paravonix {} Report: {} \u21c4 {}", document ? "Document" : "Text", ls, rs);
    out.content = diff::render_text_diff_html(title, ls, rs, d, "auto");
  } else if (patch) {
    // The files' own bytes where both have them (see unified_patch_of_bytes): straight from the line diff when
    // they are the texts.
    out.stream = [src](const std::function<void(std::string_view)>& sink) {
      const CliTextSide& a = src->l;
      const CliTextSide& b = src->r;
      if ((a.bytes || a.textIsBytes) && (b.bytes || b.textIsBytes) && !(a.textIsBytes && b.textIsBytes)) {
        sink(unified_patch_of_bytes(src->pl, src->pr, a.text, b.text, a.textIsBytes ? a.text : *a.bytes,
                                    b.textIsBytes ? b.text : *b.bytes, src->lines.ops, 3));
        return;
      }
      diff::write_unified_diff(sink, src->pl, src->pr, src->lines, 3);
    };
  } else if (format == ReportFormat::csv) {
    out.content = text_csv(d);
  }
  return out;
}

}  // namespace paravonix::app
