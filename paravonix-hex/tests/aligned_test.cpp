/*
 * Writes pairs of byte buffers to two files and checks the segment list scan_aligned makes of
 * them: exact lists for small edits, tiling and size limits for large inputs. The fixture's scan
 * does the writing and the call; one test skips the files and feeds fold_align_segments and
 * push_align_segment directly. Expected segments read kind, left offset, left length, right
 * offset, right length. Random inputs have fixed seeds, so a failure repeats.
 */
#include <gtest/gtest.h>

#include "hex_test_util.hpp"

namespace hx = paravonix::hex;
using namespace hextest;
using Seg = hx::HexAlignSegment;
using Segs = std::vector<Seg>;

namespace {
struct Aligned : ::testing::Test {
  pvtest::TempDir dir;
  fs::path a = dir.path() / "a.bin", b = dir.path() / "b.bin";
  // Both files are rewritten on each call, so one test can scan many pairs. A failed scan is
  // recorded as a test failure and yields an empty result instead of dereferencing an error.
  hx::HexAlignedScan scan(const Bytes& l, const Bytes& r, std::optional<hx::HexResyncOptions> o = std::nullopt) {
    write_bytes(a, l);
    write_bytes(b, r);
    auto s = hx::scan_aligned(a, b, o);
    EXPECT_TRUE(s);
    return s ? *s : hx::HexAlignedScan{};
  }
};

// The segments tile both files.
void expect_tiles(const hx::HexAlignedScan& s) {
  // l and r hold where the next segment must begin on each side, so a gap or an overlap fails at
  // the segment that causes it, and the final sums catch a missing tail.
  std::uint64_t l = 0, r = 0;
  for (const auto& g : s.segments) {
    EXPECT_EQ(g.leftOffset, l);
    EXPECT_EQ(g.rightOffset, r);
    if (g.kind == "equal") {
      EXPECT_EQ(g.leftLen, g.rightLen);
    }
    l += g.leftLen;
    r += g.rightLen;
  }
  EXPECT_EQ(l, s.leftSize);
  EXPECT_EQ(r, s.rightSize);
}
}  // namespace

TEST_F(Aligned, EdgeCases) {
  Bytes base = random_bytes(1000, 11);
  // With 0xAA gone from the base, the bytes inserted below match nothing around them. Were
  // base[100] also 0xAA, the first equal segment would run past 100.
  for (auto& x : base)
    if (x == 0xAA) x = 0x55;
  {
    auto s = scan(base, base);
    EXPECT_EQ(s.segments, (Segs{{"equal", 0, 1000, 0, 1000}}));
    EXPECT_EQ(s.diffSegments, 0u);
    EXPECT_EQ(s.resyncPoints, 0u);
  }
  {
    Bytes r = base;
    r.insert(r.begin() + 100, {0xAA, 0xAA, 0xAA});
    auto s = scan(base, r);
    EXPECT_EQ(s.segments, (Segs{{"equal", 0, 100, 0, 100}, {"insert", 100, 0, 100, 3}, {"equal", 100, 900, 103, 900}}));
    EXPECT_EQ(s.resyncPoints, 1u);
    EXPECT_EQ(s.diffSegments, 1u);
    EXPECT_EQ(s.rightDiffBytes, 3u);
  }
  {
    Bytes r = base;
    r.erase(r.begin() + 50, r.begin() + 54);
    auto s = scan(base, r);
    EXPECT_EQ(s.segments[1], (Seg{"delete", 50, 4, 50, 0}));
  }
  {
    Bytes r = base;
    r[500] ^= 0xFF;
    auto s = scan(base, r);
    EXPECT_EQ(s.segments, (Segs{{"equal", 0, 500, 0, 500}, {"replace", 500, 1, 500, 1}, {"equal", 501, 499, 501, 499}}));
  }
  {
    // No byte agrees and the window is only 1024, yet one segment of 5000 is expected:
    // neighbouring replacements must be joined.
    auto s = scan(Bytes(5000, 0), Bytes(5000, 0xFF), hx::HexResyncOptions{1024, std::nullopt});
    EXPECT_EQ(s.segments, (Segs{{"replace", 0, 5000, 0, 5000}}));
    EXPECT_EQ(s.resyncPoints, 0u);
  }
  {
    auto s = scan({}, Bytes(10, 1));
    EXPECT_EQ(s.segments, (Segs{{"insert", 0, 0, 0, 10}}));
    // Two empty files give no segment at all, not an equal one of length zero.
    auto e = scan({}, {});
    EXPECT_TRUE(e.segments.empty());
  }
}

TEST_F(Aligned, TiesPreferTheBalancedThenTheFirstFound) {
  const Bytes P = random_bytes(32, 12), T = random_bytes(200, 13);
  auto cat = [](std::initializer_list<Bytes> parts) {
    Bytes v;
    for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
    return v;
  };
  auto rep = [](Bytes unit, int n) {
    Bytes v;
    for (int i = 0; i < n; ++i) v.insert(v.end(), unit.begin(), unit.end());
    return v;
  };
  // (2,4) is found first, (3,3) has the same total and is balanced: it wins.
  auto s = scan(cat({P, {0x20, 0x21}, rep({0x10, 0x11}, 16), T}), cat({P, {0x30, 0x31, 0x32, 0x11}, rep({0x10, 0x11}, 16), T}));
  ASSERT_GE(s.segments.size(), 3u);
  // Skipping 3 and 3 leaves 31 pattern bytes on the left but 33 on the right, so another
  // difference follows before T. Only this segment is compared for that reason.
  EXPECT_EQ(s.segments[1], (Seg{"replace", 32, 3, 32, 3}));
  // (1,3) and (3,1): equally short and unbalanced; the first found, (1,3), stays.
  auto t = scan(cat({P, {0x20}, rep({0x10, 0x11, 0x12, 0x13}, 8), T}), cat({P, {0x30, 0x12, 0x13}, rep({0x10, 0x11, 0x12, 0x13}, 8), T}));
  // The last segment is the 32 pattern bytes plus the 200 of T.
  EXPECT_EQ(t.segments, (Segs{{"equal", 0, 32, 0, 32}, {"replace", 32, 1, 32, 3}, {"equal", 33, 232, 35, 232}}));
}

TEST_F(Aligned, ShortAgreementsAreFoldedUnlessAtTheEnds) {
  Segs raw{{"replace", 0, 4, 0, 4}, {"equal", 4, 3, 4, 3}, {"replace", 7, 2, 7, 5}, {"equal", 9, 100, 12, 100}};
  // The 3 equal bytes are below the limit of 8 and join their neighbours: 4+3+2 = 9 on the left,
  // 4+3+5 = 12 on the right.
  EXPECT_EQ(hx::fold_align_segments(raw, 8), (Segs{{"replace", 0, 9, 0, 12}, {"equal", 9, 100, 12, 100}}));
  // Equally short agreements, but at the start and the end, so they stay.
  Segs ends{{"equal", 0, 3, 0, 3}, {"insert", 3, 0, 3, 2}, {"equal", 3, 3, 5, 3}};
  EXPECT_EQ(hx::fold_align_segments(ends, 8), ends);
  // The kind follows from the lengths, not from the name passed in: an empty left side makes an
  // insert, an empty right side a delete. The two inserts merge to 5+2 = 7 bytes and the
  // zero-length equal is dropped.
  Segs merged;
  hx::push_align_segment(merged, "replace", 0, 0, 0, 5);
  hx::push_align_segment(merged, "insert", 0, 0, 5, 2);
  hx::push_align_segment(merged, "replace", 0, 3, 7, 0);
  hx::push_align_segment(merged, "equal", 3, 0, 7, 0);
  EXPECT_EQ(merged, (Segs{{"insert", 0, 0, 0, 7}, {"delete", 0, 3, 7, 0}}));
}

TEST_F(Aligned, OptionsAreClamped) {
  Bytes l = random_bytes(3000, 16), r = l;
  r[1500] ^= 1;
  auto d0 = scan(l, r);
  auto d1 = scan(l, r, hx::HexResyncOptions{});
  EXPECT_EQ(d0.segments, d1.segments);
  // window 1 -> 16, minMatch 1000 -> 256: the 1,499 bytes after the change are enough for a 256-byte key.
  auto c = scan(l, r, hx::HexResyncOptions{1, 1000});
  EXPECT_EQ(c.segments[1], (Seg{"replace", 1500, 1, 1500, 1}));
  Bytes short_tail = l;
  short_tail[2900] ^= 1;
  // Only 99 bytes follow: no 256-byte key fits, so the fallback replaces one window of 16 bytes.
  auto f = scan(l, short_tail, hx::HexResyncOptions{1, 1000});
  // Bytes 2901 to 2915 are the same in both files, so a replace segment may contain equal bytes.
  // The fallback is not counted as a resync point.
  EXPECT_EQ(f.segments, (Segs{{"equal", 0, 2900, 0, 2900}, {"replace", 2900, 16, 2900, 16}, {"equal", 2916, 84, 2916, 84}}));
  EXPECT_EQ(f.resyncPoints, 0u);
}

TEST_F(Aligned, EqualSegmentsPassCmpOnEditedBinary) {
  Bytes left = random_bytes(3 * 1024 * 1024, 17);
  Bytes right;
  std::mt19937 g(18);
  std::size_t pos = 0;
  // Insertions, deletions and replacements every 20..60 KiB.
  while (pos < left.size()) {
    // Between 20,000 and 59,999 bytes are kept, or what is left of the file.
    std::size_t keep = std::min<std::size_t>(20'000 + g() % 40'000, left.size() - pos);
    right.insert(right.end(), left.begin() + pos, left.begin() + pos + keep);
    pos += keep;
    switch (g() % 3) {
      case 0: {
        Bytes ins = random_bytes(1 + g() % 200, g());
        right.insert(right.end(), ins.begin(), ins.end());
        break;
      }
      case 1: pos += 1 + g() % 200; break;
      default: {
        std::size_t n = std::min<std::size_t>(1 + g() % 30, left.size() - std::min(pos, left.size()));
        // The complement differs from the original in every bit, so each replaced byte is a real
        // change.
        for (std::size_t k = 0; k < n; ++k) right.push_back(static_cast<std::uint8_t>(~left[pos + k]));
        pos += n;
      }
    }
  }
  auto s = scan(left, right);
  expect_tiles(s);
  EXPECT_FALSE(s.truncated);
  // Some 3.1 million bytes with an edit about every 40,000 give near 78 edits, so 50 leaves room
  // for chance.
  EXPECT_GT(s.resyncPoints, 50u);
  std::uint64_t equal_bytes = 0;
  for (const auto& seg : s.segments) {
    if (seg.kind != "equal") continue;
    equal_bytes += seg.leftLen;
    int st = 0;
    // cmp skips to each side's own offset and compares leftLen bytes, which checks the claim
    // independently of the scanner.
    pvtest::run_capture("cmp -s -i " + std::to_string(seg.leftOffset) + ":" + std::to_string(seg.rightOffset) +
                            " -n " + std::to_string(seg.leftLen) + " " + q(a) + " " + q(b),
                        &st);
    EXPECT_EQ(st, 0) << seg.leftOffset << ":" << seg.rightOffset << " " << seg.leftLen;
  }
  EXPECT_GT(equal_bytes, left.size() * 9 / 10);
}

TEST_F(Aligned, SegmentCapFoldsTheRest) {
  // A change every 16 bytes on 2 MB gives far more than 50,000 raw segments.
  Bytes l = random_bytes(2'000'000, 19), r = l;
  for (std::size_t i = 8; i < r.size(); i += 16) r[i] ^= 0xFF;
  auto s = scan(l, r, hx::HexResyncOptions{16, 2});
  EXPECT_TRUE(s.truncated);
  expect_tiles(s);
  EXPECT_LT(s.segments.size(), 50'001u);
  // The last change is at 1,999,992, so without folding seven unchanged bytes would end the list
  // as an equal segment.
  EXPECT_NE(s.segments.back().kind, "equal");
}
