/*
 * Tests the three-way merge first on small hand-written cases, then on random input. One random
 * test makes well-separated edits and compares the result with git merge-file and, if installed,
 * diff3; the other makes dense edits and checks only that the hunks cover the three texts without
 * gap or overlap. Both use fixed seeds, so a failing round can be repeated. check_invariants holds
 * the rules that any fresh merge result must meet.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "paravonix/diff/merge.hpp"

namespace pd = paravonix::diff;
namespace fs = std::filesystem;
using K = pd::MergeHunkKind;
using Lines = std::vector<std::string>;

namespace {

// Joins without a final line feed; a last element of "" produces one.
std::string lf(const Lines& ls) {
  std::string s;
  for (std::size_t i = 0; i < ls.size(); ++i) s += (i ? "\n" : "") + ls[i];
  return s;
}

std::vector<K> kinds(const pd::ThreeWayMergeResult& r) {
  std::vector<K> k;
  for (const auto& h : r.hunks) k.push_back(h.kind);
  return k;
}

// Ids equal positions, only conflicts start out unresolved, and each hunk that is not equal is
// counted exactly once, as a conflict or as auto-merged.
void check_invariants(const pd::ThreeWayMergeResult& r) {
  std::uint64_t changed = 0;
  for (std::size_t i = 0; i < r.hunks.size(); ++i) {
    EXPECT_EQ(r.hunks[i].id, i);
    changed += r.hunks[i].kind != K::equal;
    EXPECT_EQ(r.hunks[i].resolution,
              r.hunks[i].kind == K::conflict ? pd::MergeResolution::unresolved : pd::MergeResolution::autoMerged);
  }
  EXPECT_EQ(r.conflictCount + r.autoMergedCount, changed);
}

}  // namespace

TEST(MergeThreeWay, SplitLines) {
  // An empty text has no lines, yet a single line break makes two empty ones. CR, LF and CRLF each
  // end a line, so "a\r\r\n" holds a lone CR followed by a CRLF.
  EXPECT_TRUE(pd::split_merge_lines("").empty());
  EXPECT_EQ(pd::split_merge_lines("\n"), (std::vector<std::string_view>{"", ""}));
  EXPECT_EQ(pd::split_merge_lines("a\r\nb\rc\n"), (std::vector<std::string_view>{"a", "b", "c", ""}));
  EXPECT_EQ(pd::split_merge_lines("a\r\r\n"), (std::vector<std::string_view>{"a", "", ""}));
}

TEST(MergeThreeWay, Regions) {
  struct Case {
    std::string name, left, base, right;
    std::vector<K> kinds;
    std::string merged;
  };
  const std::string conflictAB = "<<<<<<< LEFT\na\n=======\nb\n>>>>>>> RIGHT";
  // Two neighbouring cases mark the border of a conflict. Replacing B on the left while the right
  // inserts Y just after B is a conflict, but replacing B on one side and the following C on the
  // other gives two separate automatic hunks. Merged text uses LF whatever breaks the inputs had.
  const std::vector<Case> cases = {
      {"all empty", "", "", "", {}, ""},
      {"identical", "x\r\ny\r\n", "x\r\ny\r\n", "x\r\ny\r\n", {K::equal}, "x\ny\n"},
      {"both insert differently", "a", "", "b", {K::conflict}, conflictAB},
      {"left only", "x", "", "", {K::leftChanged}, "x"},
      {"final line break added", "a\n", "a", "a", {K::equal, K::leftChanged}, "a\n"},
      {"left deletes all", "", "a\nb", "a\nb", {K::leftChanged}, ""},
      {"insertion joins replacement", lf({"A", "X", "C"}), lf({"A", "B", "C"}), lf({"A", "B", "Y", "C"}),
       {K::equal, K::conflict, K::equal}, lf({"A", "<<<<<<< LEFT", "X", "=======", "B", "Y", ">>>>>>> RIGHT", "C"})},
      {"adjacent replacements", lf({"A", "X", "C", "D"}), lf({"A", "B", "C", "D"}), lf({"A", "B", "Y", "D"}),
       {K::equal, K::leftChanged, K::rightChanged, K::equal}, lf({"A", "X", "Y", "D"})},
      {"same insertion", lf({"A", "N", "B"}), lf({"A", "B"}), lf({"A", "N", "B"}), {K::equal, K::bothSame, K::equal},
       lf({"A", "N", "B"})},
      {"same deletion", lf({"A", "C"}), lf({"A", "B", "C"}), lf({"A", "C"}), {K::equal, K::bothSame, K::equal},
       lf({"A", "C"})},
      {"separate changes", lf({"1", "X", "3", "4", "5"}), lf({"1", "2", "3", "4", "5"}), lf({"1", "2", "3", "Y", "5"}),
       {K::equal, K::leftChanged, K::equal, K::rightChanged, K::equal}, lf({"1", "X", "3", "Y", "5"})},
      {"mixed line breaks", "a\rX\r\nc", "a\nb\nc", "a\r\nb\rc", {K::equal, K::leftChanged, K::equal}, "a\nX\nc"},
  };
  for (const auto& c : cases) {
    const auto r = pd::merge_three_way(c.left, c.base, c.right);
    EXPECT_EQ(kinds(r), c.kinds) << c.name;
    EXPECT_EQ(r.mergedText, c.merged) << c.name;
    check_invariants(r);
  }
}

TEST(MergeThreeWay, HunkContents) {
  auto r = pd::merge_three_way("a", "", "b");
  ASSERT_EQ(r.hunks.size(), 1u);
  const auto& c = r.hunks[0];
  // Starts are 1-based, also for a side that has no lines in the hunk.
  EXPECT_EQ(std::tie(c.baseStart, c.leftStart, c.rightStart), std::make_tuple(1u, 1u, 1u));
  EXPECT_EQ(c.leftLines, Lines{"a"});
  EXPECT_EQ(c.rightLines, Lines{"b"});
  EXPECT_TRUE(c.baseLines.empty());
  EXPECT_EQ(r.conflictCount, 1u);

  // "a\n" splits into "a" and "", so the added line break shows up as one inserted empty line.
  r = pd::merge_three_way("a\n", "a", "a");
  ASSERT_EQ(r.hunks.size(), 2u);
  const auto& h = r.hunks[1];
  EXPECT_EQ(std::tie(h.baseStart, h.leftStart, h.rightStart), std::make_tuple(2u, 2u, 2u));
  EXPECT_EQ(h.leftLines, Lines{""});
  EXPECT_EQ(h.mergedLines, Lines{""});

  r = pd::merge_three_way(lf({"A", "X", "C"}), lf({"A", "B", "C"}), lf({"A", "B", "Y", "C"}));
  EXPECT_EQ(r.hunks[1].baseLines, Lines{"B"});
  EXPECT_EQ(r.hunks[1].rightLines, (Lines{"B", "Y"}));
  // C is the third line of the base but the fourth on the right, because Y was inserted before it.
  EXPECT_EQ(r.hunks[2].baseStart, 3u);
  EXPECT_EQ(r.hunks[2].rightStart, 4u);

  // Indexes here are 0-based with an exclusive end: b at base 1 to 2 is replaced, and d is
  // inserted at base 3, where the base range is empty.
  EXPECT_EQ(pd::diff_base_to_side({"a", "b", "c"}, {"a", "x", "c", "d"}),
            (std::vector<pd::SideChange>{{1, 2, 2}, {3, 3, 4}}));
}

// On changes that are never adjacent, git merge-file (and diff3) agree on the merged text and the conflicts.
TEST(MergeThreeWay, AgreesWithGitMergeFile) {
  if (std::system("command -v git >/dev/null 2>&1") != 0) GTEST_SKIP() << "git not found";
  // The process id keeps parallel runs out of each other's files.
  const fs::path dir = fs::temp_directory_path() / ("pvx-merge-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const bool withDiff3 = std::system("command -v diff3 >/dev/null 2>&1") == 0;
  std::mt19937 rng(77);
  int fresh = 0;
  // Each new line is unique, so an edit can't match a base line or another edit by chance.
  auto newLine = [&] { return "n" + std::to_string(fresh++); };
  for (int round = 0; round < 60; ++round) {
    Lines base;
    const int n = 20 + static_cast<int>(rng() % 40);
    for (int i = 0; i < n; ++i) base.push_back("b" + std::to_string(i));
    Lines left, right;
    std::uint64_t conflicts = 0;
    int i = 0;
    while (i < n) {
      // Keep four or more untouched lines between regions: git joins conflicts that lie closer.
      const int keep = 4 + static_cast<int>(rng() % 4);
      for (int k = 0; k < keep && i < n; ++k, ++i) left.push_back(base[i]), right.push_back(base[i]);
      if (i >= n) break;
      const int span = 1 + static_cast<int>(rng() % 3);
      const int what = static_cast<int>(rng() % 6);
      // Both sides start as the same slice of one to three base lines, cut off at the end of the
      // base; the switch then changes one or both.
      Lines l(base.begin() + i, base.begin() + std::min(n, i + span)), r = l;
      switch (what) {
        case 0: l = {newLine()}; break;               // left replaces
        case 1: r = {newLine(), newLine()}; break;    // right replaces
        case 2: l.clear(); break;                     // left deletes
        case 3: l = r = {newLine()}; break;           // both alike
        // The only case in which the sides differ from the base and from each other, so conflicts
        // holds the expected count.
        case 4: l = {newLine()}; r = {newLine(), newLine()}; ++conflicts; break;
        case 5: l.insert(l.begin(), newLine()); break;  // left inserts before
      }
      left.insert(left.end(), l.begin(), l.end());
      right.insert(right.end(), r.begin(), r.end());
      i = std::min(n, i + span);
    }
    // All three files end in a line feed, which avoids cases about a missing final break.
    const std::string L = lf(left) + "\n", B = lf(base) + "\n", R = lf(right) + "\n";
    const auto ours = pd::merge_three_way(L, B, R);
    // Each temporary stream closes at the end of its statement, so the files are complete before
    // git reads them.
    std::ofstream(dir / "l", std::ios::binary) << L;
    std::ofstream(dir / "b", std::ios::binary) << B;
    std::ofstream(dir / "r", std::ios::binary) << R;
    const std::string cmd = "cd " + dir.string() + " && git merge-file -p -L LEFT -L BASE -L RIGHT l b r > out";
    const int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    std::ifstream in(dir / "out", std::ios::binary);
    std::ostringstream got;
    got << in.rdbuf();
    EXPECT_EQ(ours.mergedText, got.str()) << "round " << round;
    // git merge-file exits with the number of conflicts, so its status can be compared directly
    // with the count.
    EXPECT_EQ(ours.conflictCount, static_cast<std::uint64_t>(WEXITSTATUS(status))) << "round " << round;
    EXPECT_EQ(ours.conflictCount, conflicts) << "round " << round;
    check_invariants(ours);
    if (withDiff3) {
      const std::string d3 = "cd " + dir.string() + " && diff3 -m -E -L LEFT -L BASE -L RIGHT l b r > out3";
      const int st = std::system(d3.c_str());
      // diff3 exits with 1 when there are conflicts, so only a normal exit is required here and
      // the text comparison decides.
      ASSERT_TRUE(WIFEXITED(st));
      std::ifstream in3(dir / "out3", std::ios::binary);
      std::ostringstream got3;
      got3 << in3.rdbuf();
      EXPECT_EQ(ours.mergedText, got3.str()) << "diff3, round " << round;
    }
  }
  fs::remove_all(dir);
}

// On dense random edits (overlapping, adjacent and nested changes) the hunks still tile all three texts
// in order, and each start is the running line count of its side.
TEST(MergeThreeWay, HunksTileAllThreeTexts) {
  std::mt19937 rng(4242);
  // Up to eight lines from just three letters, so many lines repeat and matches are ambiguous.
  // About one break in five is CRLF. Dropping the last character now and then removes the final
  // break or, after a CRLF, leaves a lone CR.
  auto text = [&] {
    std::string s;
    const int n = static_cast<int>(rng() % 9);
    for (int i = 0; i < n; ++i) s += std::string(1, static_cast<char>('a' + rng() % 3)) + (rng() % 5 ? "\n" : "\r\n");
    if (rng() % 3 == 0 && !s.empty()) s.pop_back();
    return s;
  };
  for (int round = 0; round < 3000; ++round) {
    const std::string l = text(), b = text(), r = text();
    const auto m = pd::merge_three_way(l, b, r);
    // These views point into the hunks of m, which lives until the end of the round.
    std::vector<std::string_view> bl, ll, rl;
    std::uint64_t conflicts = 0;
    for (const auto& h : m.hunks) {
      // The starts are checked before this hunk's lines are added, so each must be one more than
      // the lines gathered so far.
      EXPECT_EQ(h.baseStart, bl.size() + 1);
      EXPECT_EQ(h.leftStart, ll.size() + 1);
      EXPECT_EQ(h.rightStart, rl.size() + 1);
      bl.insert(bl.end(), h.baseLines.begin(), h.baseLines.end());
      ll.insert(ll.end(), h.leftLines.begin(), h.leftLines.end());
      rl.insert(rl.end(), h.rightLines.begin(), h.rightLines.end());
      if (h.kind == K::equal) {
        EXPECT_TRUE(h.baseLines == h.leftLines && h.baseLines == h.rightLines);
      }
      conflicts += h.kind == K::conflict;
    }
    // The gathered lines must equal the split input, which proves that no hunk loses, repeats or
    // reorders a line.
    EXPECT_EQ(bl, pd::split_merge_lines(b)) << round;
    EXPECT_EQ(ll, pd::split_merge_lines(l)) << round;
    EXPECT_EQ(rl, pd::split_merge_lines(r)) << round;
    EXPECT_EQ(m.conflictCount, conflicts);
    check_invariants(m);
    // Stops at the first failing round instead of repeating similar failures thousands of times.
    if (::testing::Test::HasFailure()) break;
  }
}
