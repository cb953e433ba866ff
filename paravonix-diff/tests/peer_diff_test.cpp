// The minimal edit distance is unique, so our Myers must count as many removed plus added lines as GNU diff's
// --minimal on the same inputs.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include "paravonix/diff/sequence.hpp"
#include "paravonix/diff/text_diff.hpp"

using namespace paravonix::diff;

namespace {

// Checks the library's line diff against GNU diff by edit count alone, because equally short edit
// scripts may choose different lines. One helper counts the marked lines GNU diff prints and the
// other adds up the lengths of the library's non-equal ops, so both yield removed plus added
// lines. The tests feed them licence texts, short random texts full of repeats, and long texts
// with moved blocks. GNU diff reads files while the library takes strings, so each generated text
// is written out before the comparison.
std::string read_file(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::size_t gnu_minimal_edits(const std::string& a, const std::string& b) {
  std::string cmd = "diff --minimal '" + a + "' '" + b + "'";
  FILE* p = popen(cmd.c_str(), "r");
  // No real count reaches this value, so a failed start cannot pass for "no differences".
  if (!p) return SIZE_MAX;
  std::size_t n = 0;
  char buf[65536];
  bool line_start = true;
  while (fgets(buf, sizeof buf, p)) {
    // Replacing one line prints "1c1", "< a", "---" and "> b", which counts as 2. A line longer
    // than the buffer arrives in several reads, and line_start keeps a later piece that happens to
    // begin with "<" or ">" from being counted.
    if (line_start && (buf[0] == '<' || buf[0] == '>')) ++n;
    line_start = std::string_view(buf).ends_with('\n');
  }
  pclose(p);
  return n;
}

std::size_t our_edits(const std::string& a, const std::string& b, DiffAlgorithm alg = DiffAlgorithm::myers) {
  auto l = split_diff_lines(a), r = split_diff_lines(b);
  auto d = diff_sequences(std::span<const std::string_view>(l), std::span<const std::string_view>(r), alg, Deadline());
  // An approximate result may be longer than the minimum, and the comparison would then mean
  // nothing.
  EXPECT_FALSE(d.approximate);
  std::size_t n = 0;
  // An op that replaces two lines with three adds 5, just as GNU diff prints two "<" and three ">"
  // lines.
  for (const auto& op : d.ops)
    if (op.kind != OpKind::equal) n += op.leftLen + op.rightLen;
  return n;
}

}  // namespace

TEST(PeerGnuDiff, LicenceTextsMatchMinimalEditCount) {
  const std::string dir = "/usr/share/common-licenses/";
  for (auto [a, b] : {std::pair{"GPL-2", "GPL-3"}, std::pair{"LGPL-2.1", "LGPL-3"}}) {
    const std::string pa = dir + a, pb = dir + b;
    const std::string ta = read_file(pa), tb = read_file(pb);
    // read_file gives an empty string for a file it cannot open, so a missing licence text stops
    // the test here.
    ASSERT_FALSE(ta.empty());
    const std::size_t gnu = gnu_minimal_edits(pa, pb);
    EXPECT_GT(gnu, 100u);
    EXPECT_EQ(our_edits(ta, tb), gnu) << a << " " << b;
    // The other algorithm is not minimal, but never better than minimal.
    EXPECT_GE(our_edits(ta, tb, DiffAlgorithm::patience), gnu);
  }
}

TEST(PeerGnuDiff, RandomInputsMatchMinimalEditCount) {
  std::mt19937 rng(42);
  const std::string dir = testing::TempDir();
  const std::string pa = dir + "/pv_diff_a.txt", pb = dir + "/pv_diff_b.txt";
  for (int round = 0; round < 40; ++round) {
    std::string a, b;
    const int n = 50 + static_cast<int>(rng() % 400);
    // Between 2 and 41 distinct lines spread over 50 to 449 positions repeat heavily, so many
    // alignments compete.
    const unsigned alphabet = 2 + rng() % 40;
    for (int i = 0; i < n; ++i) {
      const std::string line = "line " + std::to_string(rng() % alphabet);
      // Each side drops about a quarter of the lines independently, and the right side also
      // rewrites about one in six of those it keeps.
      if (rng() % 4) a += line + "\n";
      if (rng() % 4) b += (rng() % 6 ? line : "new " + std::to_string(rng() % alphabet)) + "\n";
    }
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before diff opens it.
    std::ofstream(pa, std::ios::binary) << a;
    std::ofstream(pb, std::ios::binary) << b;
    EXPECT_EQ(our_edits(a, b), gnu_minimal_edits(pa, pb)) << "round " << round;
  }
  std::remove(pa.c_str());
  std::remove(pb.c_str());
}

// Large inputs of mostly distinct lines, with duplicates mixed in, stay minimal.
TEST(PeerGnuDiff, LargeSparseInputsMatchMinimalEditCount) {
  std::mt19937 rng(9);
  const std::string dir = testing::TempDir();
  const std::string pa = dir + "/pv_diff_big_a.txt", pb = dir + "/pv_diff_big_b.txt";
  for (int round = 0; round < 6; ++round) {
    std::vector<std::string> lines;
    for (int i = 0; i < 6000; ++i) lines.push_back(rng() % 100 ? "row " + std::to_string(i) : "}");
    std::string a, b;
    // The left text is joined before the moves and edits below, so they affect the right text
    // only.
    for (const auto& l : lines) a += l + "\n";
    // Move a few blocks, drop and add some lines.
    for (int k = 0; k < 5; ++k) {
      std::size_t from = rng() % 5000, len = 1 + rng() % 400, to = rng() % 5000;
      // The block is copied out first because the erase destroys the originals. It goes back in
      // afterwards, so the list has 6000 lines again before each move.
      std::vector<std::string> block(lines.begin() + from, lines.begin() + std::min(from + len, lines.size()));
      lines.erase(lines.begin() + from, lines.begin() + std::min(from + len, lines.size()));
      lines.insert(lines.begin() + std::min(to, lines.size()), block.begin(), block.end());
    }
    for (auto& l : lines) {
      if (rng() % 50 == 0) l = "changed " + std::to_string(rng());
      b += l + "\n";
    }
    std::ofstream(pa, std::ios::binary) << a;
    std::ofstream(pb, std::ios::binary) << b;
    EXPECT_EQ(our_edits(a, b), gnu_minimal_edits(pa, pb)) << "round " << round;
  }
  std::remove(pa.c_str());
  std::remove(pb.c_str());
}
