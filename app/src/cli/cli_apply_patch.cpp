// Patch mode: one unified patch applied to its target.
#include "cli/cli_runner.hpp"
#include "cli/cli_modes.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <tbb/parallel_invoke.h>

#include <algorithm>
#include <cstdio>

#include "cli/cli_kind_reports.hpp"
#include "cli/cli_report.hpp"
#include "paravonix/core/encoding.hpp"
#include "paravonix/core/file_io.hpp"
#include "paravonix/core/file_kind.hpp"
#include "paravonix/core/paths.hpp"
#include "paravonix/diff/patch.hpp"

namespace paravonix::app {

namespace fs = std::filesystem;
namespace pfs = ::paravonix::fs;
using namespace cli_detail;

namespace {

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
  for (const auto& f : patch.files) names.push_back(cli_name(section_name(f)));
  if (best_len == 0)
    return std::unexpected(fmt::format("no file section of the patch names {} (sections: {})", cli_path(target),
                                       fmt::join(names, ", ")));
  if (ties > 1)
    return std::unexpected(fmt::format("several file sections of the patch name {} (sections: {})",
                                       cli_path(target), fmt::join(names, ", ")));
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

// Whether every hunk that was rejected would apply the other way round: the target already holds the patch's
// result (or, under --reverse, never had it). The target is read again: the forward run consumed its text.
bool rejected_hunks_apply_reversed(const diff::PatchApplyResult& forward, const fs::path& target,
                                   const diff::FilePatch& file, diff::PatchApplyOptions opts) {
  if (forward.rejectedHunks.empty()) return false;
  auto text = read_text_and_form(target);
  if (!text) return false;
  // A hunk that leaves no line (a deletion without context) applies in reverse anywhere: that proves nothing,
  // unless there is nothing left in the target either.
  const diff::PatchLineKind gone = opts.reverse ? diff::PatchLineKind::add : diff::PatchLineKind::remove;
  for (const auto& h : forward.rejectedHunks) {
    const auto& lines = file.hunks[h.index].lines;
    if (!text->text.empty() && std::ranges::all_of(lines, [&](const diff::PatchLine& l) { return l.kind == gone; }))
      return false;
  }
  opts.reverse = !opts.reverse;
  const auto back = diff::apply_file_patch(std::move(text->text), file, opts);
  std::vector<std::uint64_t> applied;
  for (const auto& h : back.appliedHunks) applied.push_back(h.index);
  std::ranges::sort(applied);
  return std::ranges::all_of(forward.rejectedHunks,
                             [&](const diff::RejectedHunk& h) { return std::ranges::binary_search(applied, h.index); });
}

}  // namespace

Result cli_detail::run_apply_patch(const CliOptions& o, const CliStdout& out) {
  const auto& paths = o.positional;
  if (paths.size() < 2) return std::unexpected(std::string("--apply-patch expects <patchFile> <targetFile>"));
  auto patch_path = resolve_cli_path(paths[0]);
  if (!patch_path) return std::unexpected(std::move(patch_path.error()));
  auto target = resolve_cli_path(paths[1]);
  if (!target) return std::unexpected(std::move(target.error()));

  // A folder is no file to patch (also under --output, where no write check would say so).
  if (is_dir(*target)) return std::unexpected(core::display_core_error(core::folder_not_file_error(*target)));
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
  // The patch is an input too: an output onto it (or a target that is the patch) would replace it.
  if (dest) {
    if (auto c = check_output_not_input(*dest, *o.output, {{&*patch_path, paths[0]}}); !c)
      return std::unexpected(std::move(c.error()));
  } else if (!o.output) {
    if (auto c = check_output_not_input(*target, paths[1], {{&*patch_path, paths[0]}}); !c)
      return std::unexpected(std::move(c.error()));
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
  const diff::FilePatch& chosen = parsed->files[*section];
  if (diff::is_binary_file_patch(chosen))
    return std::unexpected(fmt::format("failed to parse/apply unified patch: the section for {} is a binary patch, "
                                       "which cannot be applied", cli_name(section_name(chosen))));
  if (chosen.hunks.empty())
    return std::unexpected(fmt::format("failed to parse/apply unified patch: the section for {} has no hunks to apply",
                                       cli_name(section_name(chosen))));
  std::vector<std::string> skipped;
  for (std::size_t i = 0; i < parsed->files.size(); ++i)
    if (i != *section) skipped.push_back(cli_name(section_name(parsed->files[i])));

  diff::PatchApplyOptions opts;
  opts.fuzz = o.fuzz.value_or(2);
  opts.ignoreWhitespace = false;
  for (const auto& r : o.rules)
    if (lower_trim(r) == "ignore-ws") opts.ignoreWhitespace = true;
  opts.reverse = o.reverse;
  // A patch that creates its file does not go into a file that already holds text (an empty one it fills, as
  // GNU patch does); one that deletes its file takes only a file that holds exactly what it removes.
  const bool creates = o.reverse ? chosen.isDeletedFile : chosen.isNewFile;
  const bool deletes = o.reverse ? chosen.isNewFile : chosen.isDeletedFile;
  if (creates && !target_read->text.empty()) {
    std::uint64_t hunks = chosen.hunks.size();
    CliRunOutcome refused;
    refused.summary = fmt::format("[apply-patch{}] 0/{} hunk(s) applied, 0 rejected (max offset=0, max fuzz=0); the "
                                  "patch would create {}, which already exists; nothing {}",
                                  o.dryRun ? " dry-run" : "", hunks, cli_path(*target),
                                  o.dryRun ? "would be written" : "written");
    refused.failed = true;
    return refused;
  }
  const bool to_file = !o.dryRun && !(o.output && *o.output == "-");
  const fs::path& where = dest ? *dest : *target;
  // A target kept as it is written (UTF-8, LF, no mark) goes to its temporary while the hunks are placed, so the
  // device writes as the output grows; anything else is encoded and written once the output is whole.
  std::optional<core::CheckedFileWriter> stream;
  // A folder the write would make is made only for an output that is written: such a target is not streamed.
  std::error_code no_dir;
  const bool has_dir = where.parent_path().empty() || fs::is_directory(where.parent_path(), no_dir);
  if (to_file && has_dir && lower_trim(form->encoding) == "utf-8" && form->lineEnding == "LF" && !form->bom &&
      !form->mixedLineEnds && !form->invalidBytes)
    if (auto w = core::CheckedFileWriter::open(where, kWriteRules)) stream.emplace(std::move(*w));
  std::uint64_t sent = 0;
  bool streamed = stream.has_value();
  const diff::PatchOutputSink sink = [&](std::uint64_t at, std::string_view bytes) {
    if (!streamed || at != sent || !stream->append(bytes)) return streamed = false;
    sent += bytes.size();
    return true;
  };
  auto applied = stream ? diff::apply_file_patch(std::move(target_read->text), chosen, opts, sink)
                        : diff::apply_file_patch(std::move(target_read->text), chosen, opts);
  // What is left of a deleted file is not written as an empty-looking success.
  const bool content_differs = deletes && applied.clean && !applied.output.empty();
  if (content_differs) applied.clean = false;
  bool looks_applied = false;
  if (!applied.clean) {
    stream.reset();  // its temporary goes; the target stays as it was
    looks_applied = rejected_hunks_apply_reversed(applied, *target, chosen, opts);
  }
  // The patch is done with: its memory goes before the output is written.
  *parsed = diff::UnifiedPatch{};

  // The streamed bytes are the output as it is written only when encoding it would change nothing.
  if (stream && streamed && sent <= applied.output.size() && applied.output.find('\r') == std::string::npos) {
    auto w = stream->append(std::string_view(applied.output).substr(sent));
    auto c = w ? stream->commit() : std::unexpected(std::move(w.error()));
    if (!c) return std::unexpected(write_failure_text(c.error(), core::display_path(where)));
  } else if (applied.clean) {
    stream.reset();
    // Unchanged lines keep the target's own bytes: invalid ones and mixed line ends survive the patch. Valid UTF-8
    // with one line-end style is what the plain encoder writes anyway, so such a target is not read again.
    const bool plain = !core::is_document_path(*target) && lower_trim(form->encoding) == "utf-8" &&
                       !form->mixedLineEnds && !form->invalidBytes;
    std::expected<std::string, std::string> raw = std::unexpected(std::string());
    if (!plain) raw = read_cli_file_bytes(*target);
    std::vector<std::string_view> originals;
    if (raw) originals.emplace_back(*raw);
    const auto bytes = encode_keeping_originals(std::move(applied.output), *form, originals);
    // A dry run meets the same refusal as the real run, and writes nothing either way.
    if (!bytes) return std::unexpected(bytes.error());
    if (o.dryRun) {
    } else if (o.output && *o.output == "-") {
      write_stdout(out, *bytes);
    } else {
      if (auto w = core::write_file_checked(where, *bytes, kWriteRules); !w)
        return std::unexpected(write_failure_text(w.error(), core::display_path(where)));
    }
  }
  CliRunOutcome outcome;
  outcome.summary = fmt::format("[apply-patch{}] {}/{} hunk(s) applied, {} rejected (max offset={}, max fuzz={})",
                                o.dryRun ? " dry-run" : "", applied.appliedHunks.size(), applied.totalHunks,
                                applied.rejectedHunks.size(), applied.maxOffset, applied.maxFuzz);
  if (!skipped.empty()) outcome.summary += fmt::format("; not applied: {}", fmt::join(skipped, ", "));
  // Sections for other files are left undone: the target's own is written, but the run is no full success.
  outcome.incomplete = applied.clean && !skipped.empty();
  outcome.identical = applied.clean && skipped.empty();
  // A patch that does not apply cleanly leaves the target as it was, and the run says so: it is no success.
  outcome.failed = !applied.clean || outcome.incomplete;
  if (!applied.clean) {
    if (content_differs)
      outcome.summary += fmt::format("; not deleting {}: its content differs from the patch", cli_path(*target));
    outcome.summary += o.dryRun ? "; nothing would be written" : "; nothing written";
    if (looks_applied) outcome.summary += " (the patch looks already applied)";
  } else if (o.dryRun) {
    // The file the real run writes: the output, or the target patched in place.
    outcome.summary += o.output && *o.output == "-" ? "; would write to standard output" : "; would write";
    if (!o.output || *o.output != "-") outcome.output = o.output ? *o.output : paths[1];
  } else {
    outcome.output = o.output;
  }
  return outcome;
}

}  // namespace paravonix::app
