// Commands of the merge, patch and formatting area.
#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_report.hpp"
#include "commands/registry.hpp"
#include "commands/report_commands.hpp"
#include "paravonix/core/paths.hpp"
#include "paravonix/core/text_file.hpp"
#include "paravonix/diff/merge.hpp"
#include "paravonix/diff/patch.hpp"
#include "paravonix/diff/text_diff.hpp"
#include "paravonix/diff/transform.hpp"

namespace paravonix::app {

namespace {
// Registers the commands that merge three texts, parse, make, save and apply unified patches, and
// format structured text. Making a patch runs the line diff to get a list of ops and builds the
// patch text from them. Saving also tries to use the files' own bytes in place of the view's text.
// Applying parses the patch first and then picks one file section by its index.
constexpr std::uint64_t kDefaultContextRadius = 3;
// {0} stands in both language halves, so a single name argument fills both.
constexpr std::string_view kBinarySectionRefused =
    "补丁中 {0} 的部分是二进制补丁，无法应用 / The section for {0} is a binary patch, which cannot be applied";

// A file's bytes when the view's text of it is what the reader gives for it now.
std::optional<std::string> unedited_file_bytes(const std::optional<std::string>& file, std::string_view text) {
  // No result means "use the view's text". Each failure in this function ends that way and never
  // as an error, so a file that has gone missing does not stop the save.
  if (!file || file->empty()) return std::nullopt;
  auto p = core::resolve_user_path(*file);
  if (!p) return std::nullopt;
  auto bytes = read_cli_patch_bytes(*p);
  if (!bytes) return std::nullopt;
  auto doc = core::read_text_file(*p, core::ReadTextOptions{});
  // The bytes may stand in only for plain text that matches the view exactly. A binary file, one
  // with a source format set, or one changed character in the view drops them; otherwise the patch
  // would describe a file other than the one shown.
  if (!doc || doc->isBinary || !doc->sourceFormat.empty() || doc->content != text) return std::nullopt;
  return bytes;
}
}  // namespace

void register_patch_commands(CommandTable& table) {
  using diff::PatchApplyOptions;

  table.add("merge_three_way_cmd", CommandMode::task, {"left", "base", "right"},
            [](std::string left, std::string base,
               std::string right) -> std::expected<diff::ThreeWayMergeResult, std::string> {
              // The base goes between the two sides in the name list, the lambda and this call.
              // All three are strings, so a swap would still compile and would merge against the
              // wrong ancestor.
              return diff::merge_three_way(left, base, right);
            });

  table.add("parse_unified_patch_cmd", CommandMode::task, {"patchText"},
            [](std::string patchText) -> std::expected<diff::UnifiedPatch, std::string> {
              auto parsed = diff::parse_unified_patch(patchText);
              if (!parsed) return std::unexpected(diff::display_patch_error(parsed.error()));
              return std::move(*parsed);
            });

  // With the view's comparison options the patch comes from the very line diff that view shows.
  table.add("export_unified_patch_cmd", CommandMode::task,
            {"leftLabel", "rightLabel", "left", "right", "contextRadius", "options"},
            [](std::string leftLabel, std::string rightLabel, std::string left, std::string right,
               std::optional<std::uint64_t> contextRadius,
               std::optional<diff::TextDiffOptions> options) -> std::expected<std::string, std::string> {
              // Only a missing radius becomes 3; a radius of 0 is kept and asks for no context
              // lines.
              const std::uint64_t radius = contextRadius.value_or(kDefaultContextRadius);
              // Without options the two texts go straight to the plain unified diff, and no ops
              // are collected here.
              if (!options) return diff::make_unified_diff(leftLabel, rightLabel, left, right, radius);
              diff::TextDiffOptions o = *options;
              // Changed on a copy. Just the ops are read after the diff, so inline marks and moved
              // blocks would be computed for nothing.
              o.computeInline = false;
              o.detectMoved = false;
              std::vector<diff::DiffOp> ops;
              // Fills ops and drops the returned view result. The ops belong to exactly this left
              // and right, so the same two texts must go to the patch maker below.
              diff::diff_texts_with_ops(left, right, o, false, ops);
              return diff::make_unified_diff_from_ops(leftLabel, rightLabel, left, right, ops, radius);
            });

  // The view's Export Patch: the native side writes the file. A side that is a file on disk, unedited (its text is
  // still what the reader gives), stands in the patch with its own bytes and line ends, so patch tools rebuild it.
  table.add("save_unified_patch_cmd", CommandMode::task, CommandWrites::files,
            {"path", "leftLabel", "rightLabel", "left", "right", "contextRadius", "options", "leftFile", "rightFile"},
            [](AppState& state, std::string path, std::string leftLabel, std::string rightLabel, std::string left,
               std::string right, std::optional<std::uint64_t> contextRadius,
               std::optional<diff::TextDiffOptions> options, std::optional<std::string> leftFile,
               std::optional<std::string> rightFile) -> std::expected<std::string, std::string> {
              const std::uint64_t radius = contextRadius.value_or(kDefaultContextRadius);
              // Missing options become default ones here, so saving goes through the ops in either
              // case, while the export above takes the plain diff then.
              diff::TextDiffOptions o = options.value_or(diff::TextDiffOptions{});
              o.computeInline = false;
              o.detectMoved = false;
              std::vector<diff::DiffOp> ops;
              diff::diff_texts_with_ops(left, right, o, false, ops);
              auto lb = unedited_file_bytes(leftFile, left);
              // The right file is read only when the left one gave its bytes, because the byte
              // form needs both.
              auto rb = lb ? unedited_file_bytes(rightFile, right) : std::nullopt;
              // It is both or neither: if the left text was edited and the right file was not,
              // both sides are taken from the view's text.
              const std::string patch =
                  lb && rb ? unified_patch_of_bytes(leftLabel, rightLabel, left, right, *lb, *rb, ops, radius)
                           : diff::make_unified_diff_from_ops(leftLabel, rightLabel, left, right, ops, radius);
              return write_report_file(state, path, patch);
            });

  table.add("apply_unified_patch_cmd", CommandMode::task, {"original", "patchText", "fileIndex", "options"},
            [](std::string original, std::string patchText, std::optional<std::uint64_t> fileIndex,
               std::optional<PatchApplyOptions> options) -> std::expected<diff::PatchApplyResult, std::string> {
              auto parsed = diff::parse_unified_patch(patchText);
              if (!parsed) return std::unexpected(diff::display_patch_error(parsed.error()));
              // The index check and its message are the engine's; a binary section is refused as the command
              // line refuses it, so the view offers nothing to save.
              const std::uint64_t index = fileIndex.value_or(0);
              // The range test comes first and guards the element access behind it. With two files
              // in the patch, an index of 2 skips this block and the next one and reaches the
              // engine's own check.
              if (index < parsed->files.size() && diff::is_binary_file_patch(parsed->files[index])) {
                const diff::FilePatch& f = parsed->files[index];
                // A deleted file has /dev/null as its new path, so the message falls back on the
                // old one: old a/x.png with new /dev/null names a/x.png. Both choices are strings
                // inside the parsed patch, so the reference stays valid.
                const std::string& name = f.newPath.empty() || f.newPath == "/dev/null" ? f.oldPath : f.newPath;
                return std::unexpected(fmt::format(kBinarySectionRefused, name));
              }
              // A section in range is applied from the patch already parsed. The original is moved
              // in this branch alone, as the call below still needs it.
              if (index < parsed->files.size())
                return diff::apply_file_patch(std::move(original), parsed->files[index],
                                              options.value_or(PatchApplyOptions{}));
              // Reached only with an index out of range, which includes index 0 of a patch without
              // files. The text is handed over whole so that the engine produces the message.
              auto r = diff::apply_unified_patch(original, patchText, index, options.value_or(PatchApplyOptions{}));
              if (!r) return std::unexpected(diff::display_patch_error(r.error()));
              return std::move(*r);
            });

  table.add("format_structured_text_cmd", CommandMode::task, {"text", "kind", "sortKeys"},
            [](std::string text, std::string kind,
               std::optional<bool> sortKeys) -> std::expected<std::string, std::string> {
              // A missing sortKeys counts as false, which keeps sorting something the caller has
              // to ask for.
              return diff::format_structured_text(text, kind, sortKeys.value_or(false));
            });
}

}  // namespace paravonix::app
