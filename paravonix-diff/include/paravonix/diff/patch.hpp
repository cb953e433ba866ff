#pragma once
// Unified patches: the model, the parser, the writer and in-memory application.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "paravonix/core/json.hpp"
#include "paravonix/diff/sequence.hpp"

namespace paravonix::diff {

namespace pj = ::paravonix::core::json;

PARAVONIX_ENUM(PatchLineKind, context, add, remove);

struct PatchLine {
  PatchLineKind kind = PatchLineKind::context;
  std::string text;
  bool noNewline = false;
  bool operator==(const PatchLine&) const = default;
};
PARAVONIX_RECORD(PatchLine, PV_FIELD(kind, pj::req), PV_FIELD(text, pj::req), PV_FIELD(noNewline, pj::req));

struct PatchHunk {
  std::uint64_t oldStart = 0;
  std::uint64_t oldCount = 0;
  std::uint64_t newStart = 0;
  std::uint64_t newCount = 0;
  std::string section;
  std::vector<PatchLine> lines;
  bool operator==(const PatchHunk&) const = default;
};
PARAVONIX_RECORD(PatchHunk, PV_FIELD(oldStart, pj::req), PV_FIELD(oldCount, pj::req), PV_FIELD(newStart, pj::req),
                 PV_FIELD(newCount, pj::req), PV_FIELD(section, pj::req), PV_FIELD(lines, pj::req));

struct FilePatch {
  std::string oldPath;
  std::string newPath;
  bool isNewFile = false;
  bool isDeletedFile = false;
  std::vector<std::string> header;
  std::vector<PatchHunk> hunks;
  bool operator==(const FilePatch&) const = default;
};
PARAVONIX_RECORD(FilePatch, PV_FIELD(oldPath, pj::req), PV_FIELD(newPath, pj::req), PV_FIELD(isNewFile, pj::req),
                 PV_FIELD(isDeletedFile, pj::req), PV_FIELD(header, pj::req), PV_FIELD(hunks, pj::req));

struct UnifiedPatch {
  std::vector<FilePatch> files;
  bool operator==(const UnifiedPatch&) const = default;
};
PARAVONIX_RECORD(UnifiedPatch, PV_FIELD(files, pj::req));

struct PatchError {
  std::string message;
  std::uint64_t line = 0;  // 1-based patch line at fault; 0 = none
  bool operator==(const PatchError&) const = default;
};

// "Patch parse error at line {line}: {message}" or "Patch parse error: {message}".
std::string display_patch_error(const PatchError& e);

struct HeaderPath {
  std::string path;
  bool isDevNull = false;
};

HeaderPath parse_patch_header_path(std::string_view raw, std::string_view prefix);

// Whether a name goes into a header line quoted: it holds a control byte, a double quote or a backslash, or its
// bytes are no UTF-8.
bool patch_name_needs_quotes(std::string_view name);
// A name as header lines carry it: as it is, or quoted as GNU diff quotes it ("a/bad\377.txt").
std::string patch_header_name(std::string_view name);
// A name as a line printed to a terminal shows it: quoted as patch_header_name quotes it, where it holds a DEL or a
// C1 control too, so that no byte of it moves the cursor, rewrites the line or reaches the clipboard.
std::string terminal_name(std::string_view name);
// A text made elsewhere that may quote names: each control byte (C0, DEL, C1) and each byte that starts no UTF-8
// character is escaped in place, in the quoted names' spelling; line feeds too.
std::string terminal_text(std::string_view text);

// (start, count) of one range word such as "-12,7".
std::expected<std::pair<std::uint64_t, std::uint64_t>, PatchError> parse_hunk_range(std::string_view token,
                                                                                   char sign,
                                                                                   std::uint64_t lineNumber);

std::expected<UnifiedPatch, PatchError> parse_unified_patch(std::string_view text);

// ---- writing ----

// Unified diff of two texts; empty when they do not differ.
std::string make_unified_diff(std::string_view leftLabel, std::string_view rightLabel, std::string_view left,
                              std::string_view right, std::uint64_t contextRadius);
// The same from a line diff already made over the texts' split lines (diff_texts_with_ops), so the patch and the
// counts beside it tell the same diff. Matched lines whose bytes differ (the options ignored the difference, or
// one of them lacks the final line feed) are written as changes, so the patch always rebuilds `right`.
std::string make_unified_diff_from_ops(std::string_view leftLabel, std::string_view rightLabel,
                                       std::string_view left, std::string_view right,
                                       std::span<const DiffOp> lineOps, std::uint64_t contextRadius);

struct LineDiff;
// Where a patch goes as it is written: its bytes in order, in pieces.
using PatchSink = std::function<void(std::string_view)>;
// make_unified_diff_from_ops's bytes over lines already split (split_diff_lines) and their line diff, handed to
// `sink` in pieces as they are made; nothing when the texts do not differ. `exact`: the ops compared the lines'
// own bytes, so the lines an equal op pairs need no second look (but for a final line feed). Returns whether
// anything was written.
bool write_unified_diff(const PatchSink& sink, std::string_view leftLabel, std::string_view rightLabel,
                        std::span<const std::string_view> leftLines, std::span<const std::string_view> rightLines,
                        std::span<const DiffOp> lineOps, bool exact, std::uint64_t contextRadius);
bool write_unified_diff(const PatchSink& sink, std::string_view leftLabel, std::string_view rightLabel,
                        const LineDiff& diff, std::uint64_t contextRadius);

// ---- application ----

// A Git binary patch, or diff's line naming binary files: a section with data but no lines to place. Applying it
// would answer a clean run that changed nothing.
bool is_binary_file_patch(const FilePatch& file);

PARAVONIX_ENUM(HunkRejectReason, contextMismatch, alreadyApplied, outOfRange);

struct PatchApplyOptions {
  std::uint64_t fuzz = 2;
  std::optional<std::uint64_t> maxOffset;
  bool ignoreWhitespace = false;
  bool reverse = false;
};
PARAVONIX_RECORD(PatchApplyOptions, PV_FIELD(fuzz, pj::def), PV_FIELD(maxOffset, pj::def),
                 PV_FIELD(ignoreWhitespace, pj::def), PV_FIELD(reverse, pj::def));

struct AppliedHunk {
  std::uint64_t index = 0;
  std::uint64_t oldStart = 0;
  std::uint64_t appliedAt = 0;
  std::int64_t offset = 0;
  std::uint64_t fuzz = 0;
  std::uint64_t outputStart = 0;
  std::uint64_t outputCount = 0;
  bool operator==(const AppliedHunk&) const = default;
};
PARAVONIX_RECORD(AppliedHunk, PV_FIELD(index, pj::req), PV_FIELD(oldStart, pj::req), PV_FIELD(appliedAt, pj::req),
                 PV_FIELD(offset, pj::req), PV_FIELD(fuzz, pj::req), PV_FIELD(outputStart, pj::req),
                 PV_FIELD(outputCount, pj::req));

struct RejectedHunk {
  std::uint64_t index = 0;
  std::uint64_t oldStart = 0;
  HunkRejectReason reason = HunkRejectReason::contextMismatch;
  std::string message;
  std::string hunkText;
};
PARAVONIX_RECORD(RejectedHunk, PV_FIELD(index, pj::req), PV_FIELD(oldStart, pj::req), PV_FIELD(reason, pj::req),
                 PV_FIELD(message, pj::req), PV_FIELD(hunkText, pj::req));

struct PatchApplyResult {
  std::string output;
  std::vector<AppliedHunk> appliedHunks;
  std::vector<RejectedHunk> rejectedHunks;
  std::uint64_t totalHunks = 0;
  std::int64_t maxOffset = 0;
  std::uint64_t maxFuzz = 0;
  bool clean = true;
  bool endsWithNewline = false;
};
PARAVONIX_RECORD(PatchApplyResult, PV_FIELD(output, pj::req), PV_FIELD(appliedHunks, pj::req),
                 PV_FIELD(rejectedHunks, pj::req), PV_FIELD(totalHunks, pj::req), PV_FIELD(maxOffset, pj::req),
                 PV_FIELD(maxFuzz, pj::req), PV_FIELD(clean, pj::req), PV_FIELD(endsWithNewline, pj::req));

std::expected<PatchApplyResult, PatchError> apply_unified_patch(std::string_view original,
                                                                std::string_view patchText,
                                                                std::uint64_t fileIndex,
                                                                const PatchApplyOptions& options);
// The same for one file section of a patch already parsed.
PatchApplyResult apply_file_patch(std::string_view original, const FilePatch& file, const PatchApplyOptions& options);
// The same, consuming the original: its memory is given back as its lines are copied.
PatchApplyResult apply_file_patch(std::string&& original, const FilePatch& file, const PatchApplyOptions& options);
// Finished stretches of the output as they are made, in order: (where the stretch starts in the output, its bytes).
// The output then starts with every stretch sent, unless a stretch comes that starts before the end of those sent
// (it may be empty): what was sent is void from there. Returning false stops the stream.
using PatchOutputSink = std::function<bool(std::uint64_t, std::string_view)>;
// The consuming form, sending the output to `sink` as it grows; the result still holds the whole output.
PatchApplyResult apply_file_patch(std::string&& original, const FilePatch& file, const PatchApplyOptions& options,
                                  const PatchOutputSink& sink);

// 0-based index at which the whole pattern matches, searching outward from `expected`.
std::optional<std::uint64_t> find_hunk_position(std::span<const std::string> lines,
                                                std::span<const std::string> pattern, std::int64_t expected,
                                                std::uint64_t lowerBound, std::optional<std::uint64_t> maxOffset,
                                                bool ignoreWhitespace);

}  // namespace paravonix::diff
