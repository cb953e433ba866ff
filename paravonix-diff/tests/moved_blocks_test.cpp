#include <gtest/gtest.h>

#include "paravonix/diff/text_diff.hpp"

using namespace paravonix::diff;

namespace {

TextDiffOptions moved(std::uint64_t min = 3) {
  TextDiffOptions o;
  o.detectMoved = true;
  o.movedMinLines = min;
  return o;
}

std::string lines(std::initializer_list<std::string_view> l) {
  std::string s;
  for (auto x : l) (s += x) += '\n';
  return s;
}

}  // namespace

TEST(MovedBlocks, BlockMovedDownIsTaggedOnBothHunks) {
  auto r = diff_texts(lines({"m1", "m2", "m3", "m4", "m5", "a", "b", "c", "d", "e", "f"}),
                      lines({"a", "b", "c", "d", "e", "f", "m1", "m2", "m3", "m4", "m5"}), moved());
  ASSERT_EQ(r.movedBlocks.size(), 1u);
  const MovedBlock& b = r.movedBlocks[0];
  EXPECT_EQ(b, (MovedBlock{0, 1, 7, 5, 0, 4, 11, 15}));
  EXPECT_EQ(r.stats.movedLines, 5u);
  ASSERT_EQ(r.hunks.size(), 2u);
  EXPECT_EQ(r.hunks[0].movedId, 0u);
  EXPECT_EQ(r.hunks[1].movedId, 0u);
  for (std::uint64_t row = 0; row <= 4; ++row) {
    EXPECT_EQ(r.rows[row].leftMovedId, 0u);
    EXPECT_FALSE(r.rows[row].rightMovedId);
  }
  EXPECT_EQ(r.rows[11].rightMovedId, 0u);
  EXPECT_EQ(paravonix::core::json::to_json(r.rows[0]).find("rightMovedId"), std::string::npos);
}

TEST(MovedBlocks, MinimumLengthBlankKeysAndDuplicates) {
  const std::string l = lines({"x1", "x2", "a", "b", "c", "d"}), r = lines({"a", "b", "c", "d", "x1", "x2"});
  EXPECT_TRUE(diff_texts(l, r, moved(3)).movedBlocks.empty());
  EXPECT_EQ(diff_texts(l, r, moved(2)).movedBlocks.size(), 1u);
  EXPECT_EQ(diff_texts(l, r, moved(1)).movedBlocks.size(), 1u);
  EXPECT_EQ(diff_texts(l, r, moved(0)).movedBlocks.size(), 1u);

  // Blank keys, and comment lines whose keys are empty under ignoreComments, never form a block.
  EXPECT_TRUE(diff_texts(lines({" ", "", "\t", "a", "b", "c", "d"}), lines({"a", "b", "c", "d", " ", "", "\t"}),
                         moved())
                  .movedBlocks.empty());
  auto comments = moved();
  comments.ignoreComments = true;
  EXPECT_TRUE(diff_texts(lines({"// x", "# y", "-- z", "a", "b", "c", "d"}),
                         lines({"a", "b", "c", "d", "// p", "# q", "-- r"}), comments)
                  .movedBlocks.empty());

  // A deleted stretch found twice on the right: the first copy wins, the second stays untagged.
  auto d = diff_texts(lines({"p", "q", "r", "a", "b", "c", "d", "e"}),
                      lines({"a", "b", "c", "d", "e", "p", "q", "r", "z", "p", "q", "r"}), moved());
  ASSERT_EQ(d.movedBlocks.size(), 1u);
  EXPECT_EQ(d.movedBlocks[0].rightStartLine, 6u);
  EXPECT_FALSE(d.rows.back().rightMovedId);

  // Nothing one-sided on the right: no blocks.
  EXPECT_TRUE(diff_texts(lines({"a", "b", "c", "d"}), lines({"a", "d"}), moved(1)).movedBlocks.empty());
}

TEST(MovedBlocks, OverlappingMatchesKeepOnlyFreeSegments) {
  // Left run p q r s t; right has p q r s t (accepted first) and later q r: the shorter match finds its lines
  // taken on the left and is dropped.
  auto r = diff_texts(lines({"p", "q", "r", "s", "t", "a", "b", "c", "d", "e", "f", "g"}),
                      lines({"a", "b", "c", "d", "e", "f", "g", "p", "q", "r", "s", "t", "x", "q", "r", "s"}),
                      moved(2));
  ASSERT_EQ(r.movedBlocks.size(), 1u);
  EXPECT_EQ(r.movedBlocks[0].lineCount, 5u);
}

// Many identical windows in one bucket: the clock is read inside the bucket and extension loops, so the search
// ends at its budget instead of running quadratically; the first, longest match is still found.
TEST(MovedBlocks, IdenticalLinesStayWithinTheBudget) {
  const std::size_t n = 20000;
  std::vector<AlignedDiffRow> rows;
  std::vector<std::string_view> lk(n, "same"), rk(n, "same");
  for (std::size_t i = 0; i < 2 * n; ++i) {
    AlignedDiffRow row;
    row.rowIndex = i;
    row.hunkId = i < n ? 0 : 1;
    row.kind = i < n ? DiffRowKind::leftOnly : DiffRowKind::rightOnly;
    (i < n ? row.leftLineNo : row.rightLineNo) = (i % n) + 1;
    rows.push_back(row);
  }
  std::vector<DiffHunkSummary> hunks{{0, 0, n - 1, 1, n, 1, 0, DiffRowKind::leftOnly, {}},
                                     {1, n, 2 * n - 1, 1, 0, 1, n, DiffRowKind::rightOnly, {}}};
  auto t = std::make_shared<Deadline::TimePoint>();
  auto reads = std::make_shared<std::size_t>(0);
  Deadline::ClockFn clock = [t, reads] {
    ++*reads;
    return *t += std::chrono::milliseconds(1);
  };
  auto blocks = detect_moved_blocks(rows, hunks, lk, rk, 3, clock);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].lineCount, n);
  EXPECT_EQ(hunks[0].movedId, 0u);
  EXPECT_EQ(hunks[1].movedId, 0u);
  EXPECT_LE(*reads, 700u);
}
