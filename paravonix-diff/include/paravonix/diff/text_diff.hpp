#pragma once
// Line diff of two texts under the user's options: rows, hunks, counts, inline spans and moved blocks.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "paravonix/core/json.hpp"
#include "paravonix/diff/sequence.hpp"

namespace re2 {
class RE2;
}

namespace paravonix::diff {

namespace pj = core::json;

PARAVONIX_ENUM(WhitespaceMode, exact, ignoreLeading, ignoreTrailing, ignoreChanges, ignoreAll);
PARAVONIX_ENUM(DiffRowKind, equal, unimportant, changed, leftOnly, rightOnly);

struct TextDiffOptions {
  bool ignoreCase = false;
  WhitespaceMode whitespace = WhitespaceMode::exact;
  bool ignoreBlankLines = false;
  bool ignoreLineEndings = true;
  bool ignoreComments = false;
  std::vector<std::string> unimportantRegexes;
  DiffAlgorithm algorithm = DiffAlgorithm::myers;
  bool computeInline = true;
  bool wordLevelInline = false;
  bool ignoreNumbers = false;
  bool detectMoved = false;
  std::uint64_t movedMinLines = 3;
};
PARAVONIX_RECORD(TextDiffOptions, PV_FIELD(ignoreCase, pj::def), PV_FIELD(whitespace, pj::def),
                 PV_FIELD(ignoreBlankLines, pj::def), PV_FIELD(ignoreLineEndings, pj::def),
                 PV_FIELD(ignoreComments, pj::def), PV_FIELD(unimportantRegexes, pj::def),
                 PV_FIELD(algorithm, pj::def), PV_FIELD(computeInline, pj::def), PV_FIELD(wordLevelInline, pj::def),
                 PV_FIELD(ignoreNumbers, pj::def), PV_FIELD(detectMoved, pj::def),
                 PV_FIELD(movedMinLines, pj::def | pj::usize));

struct InlineSpan {
  std::string text;
  bool changed = false;
  friend bool operator==(const InlineSpan&, const InlineSpan&) = default;
};
PARAVONIX_RECORD(InlineSpan, PV_FIELD(text, pj::req), PV_FIELD(changed, pj::req));

struct AlignedDiffRow {
  std::uint64_t rowIndex = 0;
  DiffRowKind kind = DiffRowKind::equal;
  std::optional<std::uint64_t> hunkId;
  std::optional<std::uint64_t> leftLineNo;
  std::optional<std::uint64_t> rightLineNo;
  std::optional<std::string> leftText;
  std::optional<std::string> rightText;
  std::optional<std::vector<InlineSpan>> leftSpans;
  std::optional<std::vector<InlineSpan>> rightSpans;
  std::optional<std::uint64_t> leftMovedId;
  std::optional<std::uint64_t> rightMovedId;
};
PARAVONIX_RECORD(AlignedDiffRow, PV_FIELD(rowIndex, pj::req | pj::usize), PV_FIELD(kind, pj::req),
                 PV_FIELD(hunkId, pj::opt | pj::usize), PV_FIELD(leftLineNo, pj::opt | pj::usize),
                 PV_FIELD(rightLineNo, pj::opt | pj::usize), PV_FIELD(leftText, pj::opt),
                 PV_FIELD(rightText, pj::opt), PV_FIELD(leftSpans, pj::opt), PV_FIELD(rightSpans, pj::opt),
                 PV_FIELD(leftMovedId, pj::skip | pj::usize), PV_FIELD(rightMovedId, pj::skip | pj::usize));

struct DiffHunkSummary {
  std::uint64_t id = 0;
  std::uint64_t startRow = 0;
  std::uint64_t endRow = 0;
  std::uint64_t leftStartLine = 0;
  std::uint64_t leftLineCount = 0;
  std::uint64_t rightStartLine = 0;
  std::uint64_t rightLineCount = 0;
  DiffRowKind kind = DiffRowKind::changed;
  std::optional<std::uint64_t> movedId;
};
PARAVONIX_RECORD(DiffHunkSummary, PV_FIELD(id, pj::req | pj::usize), PV_FIELD(startRow, pj::req | pj::usize),
                 PV_FIELD(endRow, pj::req | pj::usize), PV_FIELD(leftStartLine, pj::req | pj::usize),
                 PV_FIELD(leftLineCount, pj::req | pj::usize), PV_FIELD(rightStartLine, pj::req | pj::usize),
                 PV_FIELD(rightLineCount, pj::req | pj::usize), PV_FIELD(kind, pj::req),
                 PV_FIELD(movedId, pj::skip | pj::usize));

struct TextDiffStats {
  std::uint64_t totalRows = 0;
  std::uint64_t sameLines = 0;
  std::uint64_t unimportantLines = 0;
  std::uint64_t changedLines = 0;
  std::uint64_t leftOnlyLines = 0;
  std::uint64_t rightOnlyLines = 0;
  std::uint64_t totalHunks = 0;
  std::uint64_t movedLines = 0;
};
PARAVONIX_RECORD(TextDiffStats, PV_FIELD(totalRows, pj::req | pj::usize), PV_FIELD(sameLines, pj::req | pj::usize),
                 PV_FIELD(unimportantLines, pj::req | pj::usize), PV_FIELD(changedLines, pj::req | pj::usize),
                 PV_FIELD(leftOnlyLines, pj::req | pj::usize), PV_FIELD(rightOnlyLines, pj::req | pj::usize),
                 PV_FIELD(totalHunks, pj::req | pj::usize), PV_FIELD(movedLines, pj::req | pj::usize));

struct MovedBlock {
  std::uint64_t id = 0;
  std::uint64_t leftStartLine = 0;
  std::uint64_t rightStartLine = 0;
  std::uint64_t lineCount = 0;
  std::uint64_t leftStartRow = 0;
  std::uint64_t leftEndRow = 0;
  std::uint64_t rightStartRow = 0;
  std::uint64_t rightEndRow = 0;
  friend bool operator==(const MovedBlock&, const MovedBlock&) = default;
};
PARAVONIX_RECORD(MovedBlock, PV_FIELD(id, pj::req | pj::usize), PV_FIELD(leftStartLine, pj::req | pj::usize),
                 PV_FIELD(rightStartLine, pj::req | pj::usize), PV_FIELD(lineCount, pj::req | pj::usize),
                 PV_FIELD(leftStartRow, pj::req | pj::usize), PV_FIELD(leftEndRow, pj::req | pj::usize),
                 PV_FIELD(rightStartRow, pj::req | pj::usize), PV_FIELD(rightEndRow, pj::req | pj::usize));

struct TextDiffResult {
  std::vector<AlignedDiffRow> rows;
  std::vector<DiffHunkSummary> hunks;
  TextDiffStats stats;
  std::vector<MovedBlock> movedBlocks;
  bool approximate = false;
};
PARAVONIX_RECORD(TextDiffResult, PV_FIELD(rows, pj::req), PV_FIELD(hunks, pj::req), PV_FIELD(stats, pj::req),
                 PV_FIELD(movedBlocks, pj::req), PV_FIELD(approximate, pj::req));

// ---------------------------------------------------------------------------------------------------------
// Comparison keys

// The user's unimportant patterns, compiled once per diff and shared by both sides.
class UnimportantRules {
 public:
  UnimportantRules();
  ~UnimportantRules();
  UnimportantRules(UnimportantRules&&) noexcept;
  UnimportantRules& operator=(UnimportantRules&&) noexcept;
  std::size_t size() const { return patterns_.size(); }
  bool empty() const { return patterns_.empty(); }
  const std::vector<std::unique_ptr<re2::RE2>>& patterns() const { return patterns_; }
  std::vector<std::unique_ptr<re2::RE2>>& patterns() { return patterns_; }

 private:
  std::vector<std::unique_ptr<re2::RE2>> patterns_;
};

UnimportantRules compile_unimportant_rules(const std::vector<std::string>& patterns);

// The key of one line (carriage returns included); `in_block_comment` is the side's block-comment flag.
std::string normalize_line_for_diff(std::string_view line, const TextDiffOptions& options,
                                    const UnimportantRules& rules, bool& in_block_comment);

// ---------------------------------------------------------------------------------------------------------
// Lines, rows, spans, moved blocks

std::vector<std::string_view> split_diff_lines(std::string_view text);
std::string_view trim_trailing_cr(std::string_view line);

// Left and right span lists of one changed pair.
std::pair<std::vector<InlineSpan>, std::vector<InlineSpan>> inline_diff_pair(std::string_view left,
                                                                             std::string_view right,
                                                                             bool wordLevel);

// Word-boundary pieces of a text by the default Unicode word-break rules (every piece kept).
std::vector<std::string_view> split_word_pieces(std::string_view text);

struct MoveCandidateLine {
  std::string_view key;
  std::uint64_t row = 0;
  std::uint64_t lineNo = 0;
  std::uint64_t hash = 0;
};
using MoveCandidateRun = std::vector<MoveCandidateLine>;
enum class DiffSide { left, right };

std::vector<MoveCandidateRun> collect_moved_candidates(const std::vector<AlignedDiffRow>& rows,
                                                       std::span<const std::string_view> keys, DiffSide side);

// Tags rows and hunks and returns the blocks in id order. `clock` replaces the steady clock (tests).
std::vector<MovedBlock> detect_moved_blocks(std::vector<AlignedDiffRow>& rows, std::vector<DiffHunkSummary>& hunks,
                                            std::span<const std::string_view> leftKeys,
                                            std::span<const std::string_view> rightKeys, std::uint64_t minLines,
                                            const Deadline::ClockFn& clock = {});

// Never fails; bounded by the line-diff, inline and moved-block budgets.
TextDiffResult diff_texts(std::string_view left, std::string_view right, const TextDiffOptions& options);
// The same with a replaced clock for every budget (tests).
TextDiffResult diff_texts(std::string_view left, std::string_view right, const TextDiffOptions& options,
                          const Deadline::ClockFn& clock);
// diff_texts' hunks, counts and moved blocks without the rows, which are never held (a summary of a large diff).
TextDiffResult diff_texts_without_rows(std::string_view left, std::string_view right, const TextDiffOptions& options);
// diff_texts (rows kept only with `keepRows`) that also hands back the line diff's ops over the split lines, so a
// patch of the same answer can be written from them (make_unified_diff_from_ops).
TextDiffResult diff_texts_with_ops(std::string_view left, std::string_view right, const TextDiffOptions& options,
                                   bool keepRows, std::vector<DiffOp>& ops);
// A line diff with the lines it was made over (split_diff_lines of both texts), pointing into the texts.
struct LineDiff {
  std::vector<std::string_view> left, right;
  std::vector<DiffOp> ops;
  // The ops compared the lines' own bytes (no option folded anything), so an equal op pairs equal lines.
  bool exact = false;
};
// diff_texts_with_ops, handing back the split lines too, so a patch needs no second split (write_unified_diff).
TextDiffResult diff_texts_with_lines(std::string_view left, std::string_view right, const TextDiffOptions& options,
                                     bool keepRows, LineDiff& lines);
// Writes exactly the JSON of diff_texts' result, each row as soon as it is made, so a large diff is never held
// whole (with detectMoved the rows have to be finished first, and are).
void write_diff_texts(core::json::Writer& w, std::string_view left, std::string_view right,
                      const TextDiffOptions& options);

}  // namespace paravonix::diff
