// Merge mode: three texts, or three folders into an output folder.
#include "cli/cli_runner.hpp"
#include "cli/cli_modes.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <tbb/parallel_invoke.h>

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "cli/cli_kind_reports.hpp"
#include "cli/cli_locale.hpp"
#include "cli/cli_report.hpp"
#include "paravonix/core/encoding.hpp"
#include "paravonix/core/file_kind.hpp"
#include "paravonix/core/paths.hpp"
#include "paravonix/core/policy.hpp"
#include "paravonix/diff/merge.hpp"
#include "paravonix/fs/folder_compare.hpp"
#include "paravonix/fs/folder_merge.hpp"
#include "paravonix/platform/memory.hpp"

namespace paravonix::app {

namespace fs = std::filesystem;
namespace pfs = ::paravonix::fs;
using namespace cli_detail;

namespace {

// The output after the arrow: its display text, or its own bytes where those are no UTF-8 (printed escaped).
std::string shown_path(const fs::path& p) { return core::is_valid_utf8(p.native()) ? core::display_path(p) : p.native(); }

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

// What the folder merge's executor would count, from the plan alone: a text merge is planned only where it merges
// without conflict, and a deletion counts only where the output holds the item.
struct DryFolderMerge {
  std::uint64_t written = 0, autoMerged = 0, deleted = 0;
};

// Whether each line of a file's bytes ends in CR LF, as git's merge reads them (LF, CR LF and CR end a line).
struct LineEnds {
  std::vector<char> crlf_at;  // 1 CR LF, 0 another end, -1 none (the last line)
  // git's answer for line i: 1 CR LF, 0 not, -1 unknown; a last line without an end answers for the one before.
  int crlf(std::uint64_t i) const {
    if (i >= crlf_at.size()) return -1;
    if (crlf_at[i] < 0) return i > 0 ? crlf_at[i - 1] : -1;
    return crlf_at[i];
  }
};

LineEnds line_ends(std::string_view b) {
  LineEnds e;
  std::size_t start = 0;
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (b[i] != '\n' && b[i] != '\r') continue;
    const bool pair = b[i] == '\r' && i + 1 < b.size() && b[i + 1] == '\n';
    e.crlf_at.push_back(pair ? 1 : 0);
    i += pair;
    start = i + 1;
  }
  if (start < b.size()) e.crlf_at.push_back(-1);
  return e;
}

DryFolderMerge dry_folder_merge(const pfs::FolderMergePlan& plan, const fs::path& output) {
  DryFolderMerge d;
  for (const auto& e : plan.entries) {
    switch (e.action) {
      case pfs::FolderMergeAction::takeLeft:
      case pfs::FolderMergeAction::takeRight:
      case pfs::FolderMergeAction::takeBase: {
        const auto& side = e.action == pfs::FolderMergeAction::takeLeft    ? e.left
                           : e.action == pfs::FolderMergeAction::takeRight ? e.right
                                                                           : e.base;
        if (!e.isDir && side) ++d.written;
        break;
      }
      case pfs::FolderMergeAction::mergeText:
        if (!e.isDir) ++d.written, ++d.autoMerged;
        break;
      case pfs::FolderMergeAction::delete_: {
        std::error_code ec;
        const std::string& rel = e.relBytes.empty() ? e.relPath : e.relBytes;
        if (fs::symlink_status(output / rel, ec).type() != fs::file_type::not_found && !ec) ++d.deleted;
        break;
      }
      default: break;
    }
  }
  return d;
}

Result run_folder_merge(const CliOptions& o, const fs::path& left, const fs::path& base, const fs::path& right,
                        const fs::path& output, const std::string& policy) {
  auto rules = parse_cli_rules(o.rules);
  if (!rules) return std::unexpected(std::move(rules.error()));
  pfs::FolderCompareOptions options = cli_folder_options(o, *rules);
  // A merge that writes rolls interrupted byte patches back before it takes the files.
  options.settleJournals = !o.dryRun;
  auto plan = pfs::compare_folders_three_way(left, base, right, options);
  if (!plan) return std::unexpected(core::display_core_error(plan.error()));
  std::uint64_t unresolved = 0;
  for (auto& e : plan->entries) {
    if (e.action != pfs::FolderMergeAction::unresolved) continue;
    // A side that could not be read is no choice to make: "ours" would take or delete what nobody has seen.
    if ((policy == "ours" || policy == "theirs") && !e.unreadable.value_or(false)) resolve_merge_entry(e, policy == "ours");
    else ++unresolved;
  }
  if (policy == "fail" && unresolved > 0)
    return std::unexpected(fmt::format("folder merge aborted: {} unresolved conflict(s)", unresolved));
  const CliLanguage language = cli_language_from_env();
  // An unresolved line says why where the reason is a read failure: the output lacks what could not be read.
  // Names are printed, and matched, by their own bytes: two that are no UTF-8 may show alike.
  const auto bytes_of = [](const auto& e) -> const std::string& { return e.relBytes.empty() ? e.relPath : e.relBytes; };
  std::unordered_map<std::string_view, const pfs::FolderMergeEntry*> unread;
  for (const auto& e : plan->entries)
    if (e.unreadable.value_or(false) && e.action == pfs::FolderMergeAction::unresolved) unread.emplace(bytes_of(e), &e);
  const auto unresolved_line = [&](const std::string& rel) {
    const auto it = unread.find(rel);
    if (it == unread.end()) return "unresolved " + cli_name(rel);
    return fmt::format("unresolved {} ({})", cli_name(it->second->isDir ? rel + "/" : rel),
                       display_error_text(it->second->detail.value_or(""), language));
  };
  CliRunOutcome outcome;
  // Entries the plan itself leaves out (what could not be read) keep the run from being clean.
  std::vector<std::string> refused;
  for (const auto& e : plan->entries)
    if (e.action == pfs::FolderMergeAction::skip)
      refused.push_back(fmt::format("skip {} ({})", cli_name(e.isDir ? bytes_of(e) + "/" : bytes_of(e)),
                                    display_error_text(e.detail.value_or(""), language)));
  if (o.dryRun) {
    const DryFolderMerge would = dry_folder_merge(*plan, output);
    outcome.summary = fmt::format("[merge-folder dry-run] written {}, auto-merged {}, deleted {}, conflicts {}; would write",
                                  would.written, would.autoMerged, would.deleted, unresolved);
    outcome.output = shown_path(output);
    outcome.identical = unresolved == 0 && refused.empty();
    for (const auto& e : plan->entries)
      if (e.action == pfs::FolderMergeAction::unresolved) outcome.details.push_back(unresolved_line(bytes_of(e)));
    outcome.details.insert(outcome.details.end(), refused.begin(), refused.end());
    return outcome;
  }
  const bool permanent = cli_permanent_delete(o, core::load_enterprise_policy());
  plan->permanentDelete = permanent;
  auto report = pfs::execute_folder_merge(*plan, output, permanent);
  if (!report) return std::unexpected(core::display_core_error(report.error()));
  if (!report->errors.empty()) return std::unexpected(cli_item_errors("folder merge errors", report->errors));
  // The output folder is named once, after the arrow.
  outcome.summary = fmt::format("[merge-folder] written {}, auto-merged {}, deleted {}, conflicts {}", report->writtenFiles,
                                report->autoMergedFiles, report->deletedItems, report->conflicts.size());
  outcome.output = shown_path(output);
  outcome.identical = report->conflicts.empty() && refused.empty();
  for (const auto& c : report->conflicts)
    outcome.details.push_back(unresolved_line(bytes_of(c)));
  outcome.details.insert(outcome.details.end(), refused.begin(), refused.end());
  return outcome;
}

}  // namespace

Result cli_detail::run_merge(const CliOptions& o, const CliStdout& out) {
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
  // The output may replace the left side (merging into one's own copy), never the base or the right side.
  if (*output_text != "-")
    if (auto c = check_output_not_input(output_path, *output_text, {{&*base, paths[1]}, {&*right, paths[2]}}); !c)
      return std::unexpected(std::move(c.error()));
  auto policy = conflict_policy(o);
  if (!policy) return std::unexpected(std::move(policy.error()));
  if (is_dir(*left) && is_dir(*base) && is_dir(*right)) {
    if (*output_text == "-") return std::unexpected(std::string("--merge of three folders needs an output folder, not '-'"));
    // Into the left folder itself is a merge in place; anywhere below any input, each run would nest one level more.
    if (auto c = check_output_outside_inputs(output_path, *output_text,
                                             {{&*left, paths[0]}, {&*base, paths[1]}, {&*right, paths[2]}});
        !c)
      return std::unexpected(std::move(c.error()));
    // An output that holds an input would overwrite that input's files, or move the whole input to the Trash.
    const fs::path inputs[] = {*left, *base, *right};
    if (auto k = pfs::merge_output_holding_input(output_path, inputs))
      return std::unexpected(
          fmt::format("the output {} contains the input {}: the merge would overwrite or delete what it reads",
                      cli_name(*output_text), cli_name(paths[*k])));
    return run_folder_merge(o, *left, *base, *right, output_path, *policy);
  }

  // The merged text goes out as a text file: writing it over a document would destroy the document.
  if (*output_text != "-" && (core::is_document_path(output_path) || core::is_document_name(*output_text)))
    return std::unexpected(std::string(kDocumentTargetRefused));
  if (*output_text != "-")
    if (auto c = check_cli_target(output_path); !c) return std::unexpected(std::move(c.error()));

  // The three reads are independent; their errors are still reported in argument order.
  std::expected<FormedText, std::string> left_read = std::unexpected(std::string()),
                                         base_read = std::unexpected(std::string()),
                                         right_read = std::unexpected(std::string());
  tbb::parallel_invoke([&] { left_read = read_text_and_form(*left); }, [&] { base_read = read_text_and_form(*base); },
                       [&] { right_read = read_text_and_form(*right); });
  if (!left_read) return std::unexpected(std::move(left_read.error()));
  if (!base_read) return std::unexpected(std::move(base_read.error()));
  if (!right_read) return std::unexpected(std::move(right_read.error()));
  const TextForm& form = left_read->form;
  // Inputs that are all valid UTF-8 with one line-end style are written by the plain encoder; otherwise every line
  // says which input it comes from (ours, theirs, base), and keeps that input's bytes.
  const bool plain = form_is_plain(form) && form_is_plain(base_read->form) && form_is_plain(right_read->form);
  std::vector<core::LineOrigin> origins;
  constexpr std::uint32_t kLeft = 0, kRight = 1, kBase = 2;
  // Inputs that are read again and encoded line by line fill large buffers: worth huge pages for the rest of the run.
  if (!plain && !o.dryRun && left_read->text.size() + right_read->text.size() >= (std::size_t{1} << 20))
    platform::prefer_large_pages_for_one_run();

  // Lines are views into the three texts; the merged text is written from them with no copy per line.
  auto ll = diff::split_merge_lines(left_read->text), bl = diff::split_merge_lines(base_read->text),
       rl = diff::split_merge_lines(right_read->text);
  const std::vector<diff::MergeRegion> regions = diff::merge_regions(ll, bl, rl);
  const auto conflicts = static_cast<std::uint64_t>(std::ranges::count_if(
      regions, [](const diff::MergeRegion& g) { return g.kind == diff::MergeHunkKind::conflict; }));
  if (conflicts > 0 && *policy == "fail")
    return std::unexpected(fmt::format("text merge aborted: {} conflict hunk(s) found", conflicts));
  // Lines taken unchanged keep the bytes of the input they came from; a document lends none (its place stays empty,
  // so the sources keep their numbers).
  std::string raws[3];
  bool raws_read = false;
  auto read_raws = [&] {
    if (raws_read || plain || o.dryRun) return;
    raws_read = true;
    const fs::path* inputs[3] = {&*left, &*right, &*base};
    for (int k = 0; k < 3; ++k)
      if (!core::is_document_path(*inputs[k]))
        if (auto raw = read_cli_file_bytes(*inputs[k])) raws[k] = std::move(*raw);
  };
  // Conflict markers in a file of mixed ends end as git merge-file ends them: CR LF when the lines before the
  // conflict in ours and in theirs, and the base's first line, all end so.
  std::vector<LineEnds> ends(3);
  if (!plain && !o.dryRun && conflicts > 0 && *policy == "markers" && form.mixedLineEnds) {
    read_raws();
    for (int k = 0; k < 3; ++k) ends[static_cast<std::size_t>(k)] = line_ends(raws[k]);
  }
  auto marker_end = [&](const diff::MergeRegion& g) {
    int cr = ends[kLeft].crlf(g.leftFrom ? g.leftFrom - 1 : 0);
    if (cr) cr = ends[kRight].crlf(g.rightFrom ? g.rightFrom - 1 : 0);
    if (cr) cr = ends[kBase].crlf(0);
    return core::LineOrigin::fresh(cr > 0 ? core::LineEnd::crlf : core::LineEnd::lf);
  };

  std::string text;
  text.reserve(std::max(left_read->text.size(), right_read->text.size()) + 64);
  if (!plain) origins.reserve(std::max(ll.size(), rl.size()) + 8);
  bool first = true;
  auto put = [&](std::string_view line, core::LineOrigin origin) {
    if (!first) text.push_back('\n');
    first = false;
    text.append(line);
    if (!plain) origins.push_back(origin);
  };
  auto put_range = [&](const std::vector<std::string_view>& v, std::uint32_t source, std::uint64_t from,
                       std::uint64_t to) {
    from = std::min<std::uint64_t>(from, v.size());
    to = std::clamp<std::uint64_t>(to, from, v.size());
    for (std::uint64_t i = from; i < to; ++i) put(v[i], core::LineOrigin::kept(source, i));
  };
  for (const auto& g : regions) {
    switch (g.kind) {
      case diff::MergeHunkKind::equal:
        // Ours first, as the left side's bytes go out wherever the three agree.
        if (g.leftTo - g.leftFrom == g.baseTo - g.baseFrom) put_range(ll, kLeft, g.leftFrom, g.leftTo);
        else put_range(bl, kBase, g.baseFrom, g.baseTo);
        continue;
      case diff::MergeHunkKind::leftChanged:
      case diff::MergeHunkKind::bothSame: put_range(ll, kLeft, g.leftFrom, g.leftTo); continue;
      case diff::MergeHunkKind::rightChanged: put_range(rl, kRight, g.rightFrom, g.rightTo); continue;
      case diff::MergeHunkKind::conflict: break;
    }
    if (*policy == "ours") {
      put_range(ll, kLeft, g.leftFrom, g.leftTo);
    } else if (*policy == "theirs") {
      put_range(rl, kRight, g.rightFrom, g.rightTo);
    } else {
      const core::LineOrigin marker = marker_end(g);
      put("<<<<<<< OURS", marker);
      put_range(ll, kLeft, g.leftFrom, g.leftTo);
      put("=======", marker);
      put_range(rl, kRight, g.rightFrom, g.rightTo);
      put(">>>>>>> THEIRS", marker);
    }
  }
  // The left file's last line end stays: a merged text should not lose it.
  if (form.endsWithLineEnd && !text.empty() && text.back() != '\n') text.push_back('\n');

  const std::size_t hunks = regions.size();
  // The inputs as read are done with: their memory goes before their bytes are read again.
  for (auto* v : {&ll, &bl, &rl}) std::vector<std::string_view>().swap(*v);
  for (auto* r : {&left_read, &base_read, &right_read}) std::string().swap((*r)->text);
  read_raws();
  if (o.dryRun) {
  } else if (plain) {
    const std::string bytes = encode_in_form(std::move(text), form);
    if (auto w = write_result(out, *output_text, output_path, bytes, *output_text); !w) return std::unexpected(w.error());
  } else {
    const std::string_view originals[3] = {raws[0], raws[1], raws[2]};
    const auto bytes = encode_keeping_originals(std::move(text), form, originals, origins);
    if (!bytes) return std::unexpected(bytes.error());
    if (auto w = write_result(out, *output_text, output_path, *bytes, *output_text); !w) return std::unexpected(w.error());
  }
  CliRunOutcome outcome;
  outcome.summary = fmt::format("[merge-text{}] {} hunk(s), {} conflict(s) (policy={})", o.dryRun ? " dry-run" : "",
                                hunks, conflicts, *policy);
  if (o.dryRun) outcome.summary += *output_text == "-" ? "; would write to standard output" : "; would write";
  outcome.output = *output_text == "-" ? std::string("-") : shown_path(output_path);
  outcome.identical = conflicts == 0 || *policy == "ours" || *policy == "theirs";
  return outcome;
}

}  // namespace paravonix::app
