/*
 * Checks the searches for the next or previous differing run in two files and for a byte pattern
 * in one file. Expected runs are written by hand, while pattern positions in random data come from
 * Python's bytes.find on the same files. Most inputs are placed around multiples of 262,144, where
 * a match or a run is spread over two chunks and could be split or missed. The fixture supplies
 * the two paths; each test writes the contents it needs and may overwrite them midway.
 */
#include <gtest/gtest.h>

#include "hex_test_util.hpp"

namespace hx = paravonix::hex;
using namespace hextest;

namespace {
struct Search : ::testing::Test {
  pvtest::TempDir dir;
  fs::path a = dir.path() / "a.bin", b = dir.path() / "b.bin";
  // A failed search is recorded as a test failure here and then returned as no run, so callers
  // compare only the found run.
  std::optional<hx::HexDiffRange> next(std::optional<std::uint64_t> from, bool back) {
    auto r = hx::find_next_diff(a, b, from, back);
    EXPECT_TRUE(r);
    return r ? *r : std::nullopt;
  }
};
using R = std::optional<hx::HexDiffRange>;
const R none = std::nullopt;
}  // namespace

TEST_F(Search, NextAndPreviousRun) {
  Bytes left(1000, 0), right(1000, 0);
  for (int i = 100; i < 104; ++i) right[i] = 1;
  right[200] = 1;
  write_bytes(a, left);
  write_bytes(b, right);
  struct Case {
    std::optional<std::uint64_t> from;
    bool back;
    R want;
  };
  const hx::HexDiffRange r1{100, 4}, r2{200, 1};
  // Forward finds the first run that starts after the given offset, backward the last one that
  // starts before it. So 102, inside the run at 100, gives the run at 200 going forward and the
  // run at 100 going back, while 100 itself going back gives none. Without an offset the search
  // begins at the file's start or end.
  const Case cases[] = {
      {std::nullopt, false, r1}, {100, false, r2}, {102, false, r2}, {99, false, r1}, {200, false, none},
      {200, true, r1},           {202, true, r2},  {102, true, r1},  {100, true, none}, {std::nullopt, true, r2},
      {~0ULL, false, none},      {~0ULL, true, r2},
  };
  for (const auto& c : cases)
    EXPECT_EQ(next(c.from, c.back), c.want) << (c.from ? std::to_string(*c.from) : "null") << " back=" << c.back;

  write_bytes(b, left);
  EXPECT_EQ(next(std::nullopt, false), none);
  EXPECT_EQ(next(std::nullopt, true), none);
}

TEST_F(Search, RunsAcrossChunkBordersAndPrefixFiles) {
  Bytes left = random_bytes(700'000, 7), right = left;
  // The run covers 262,000 to 262,999 and crosses the border at 262,144. Even a backward search
  // that starts inside it, at 262,500, must report its full extent.
  for (std::size_t k = 262'000; k < 263'000; ++k) right[k] ^= 0xFF;
  write_bytes(a, left);
  write_bytes(b, right);
  const hx::HexDiffRange run{262'000, 1000};
  EXPECT_EQ(next(std::nullopt, false), run);
  EXPECT_EQ(next(std::nullopt, true), run);
  EXPECT_EQ(next(262'500, true), run);
  EXPECT_EQ(next(600'000, true), run);

  Bytes prefix(left.begin(), left.begin() + 500'000);
  write_bytes(a, prefix);
  write_bytes(b, left);
  EXPECT_EQ(next(std::nullopt, false), (hx::HexDiffRange{500'000, 200'000}));
  EXPECT_EQ(next(std::nullopt, true), (hx::HexDiffRange{500'000, 200'000}));
  write_bytes(b, Bytes{});
  EXPECT_EQ(next(std::nullopt, false), (hx::HexDiffRange{0, 500'000}));
}

TEST_F(Search, PatternsAgreeWithPythonAcrossChunkBorders) {
  Bytes data = random_bytes(3 * 1024 * 1024, 8);
  // Copies of the same needles planted across the borders of 262,144-byte chunks.
  struct Needle {
    std::size_t len, at;
  };
  // The second needle covers 524,285 to 524,291 and so crosses 524,288. The third is longer than a
  // chunk, and the last has the longest length allowed.
  const Needle needles[] = {{2, 262'143}, {7, 524'285}, {300'000, 262'144 - 150'000}, {1'048'576, 1'500'000}};
  write_bytes(a, data);
  for (const auto& n : needles) {
    Bytes pat(data.begin() + n.at, data.begin() + n.at + n.len);
    fs::path pf = dir.path() / "pattern";
    write_bytes(pf, pat);
    // Starting at the needle's own offset must still find it, and one byte later must miss that
    // copy. A two-byte needle may well occur elsewhere in 3 MiB of random data, so Python decides
    // what is expected.
    for (std::uint64_t start : {std::uint64_t{0}, std::uint64_t{n.at}, std::uint64_t{n.at + 1}}) {
      std::string py = pvtest::run_capture(
          "/usr/bin/python3 -c 'import sys; d=open(sys.argv[1],\"rb\").read(); p=open(sys.argv[2],\"rb\").read(); "
          "print(d.find(p, int(sys.argv[3])))' " + q(a) + " " + q(pf) + " " + std::to_string(start));
      long long want = std::stoll(py);
      auto got = hx::find_pattern(a, pat, start);
      ASSERT_TRUE(got);
      std::optional<std::uint64_t> expected;
      // bytes.find gives -1 for no match, which corresponds to an empty optional.
      if (want >= 0) expected = static_cast<std::uint64_t>(want);
      EXPECT_EQ(*got, expected) << n.len << "@" << start;
    }
  }
  // Two-byte pattern DE AD straddling a chunk border.
  Bytes plain(600'000, 0);
  plain[262'143] = 0xDE;
  plain[262'144] = 0xAD;
  write_bytes(a, plain);
  EXPECT_EQ(*hx::find_pattern(a, {0xDE, 0xAD}, 0), std::optional<std::uint64_t>(262'143));
  EXPECT_EQ(*hx::find_pattern(a, {0xDE, 0xAD}, 262'143), std::optional<std::uint64_t>(262'143));
  EXPECT_EQ(*hx::find_pattern(a, {0xDE, 0xAD}, 262'144), std::nullopt);
  // An empty pattern matches nowhere, unlike bytes.find, which would return the start offset.
  EXPECT_EQ(*hx::find_pattern(a, {}, 0), std::nullopt);
  // In 600,000 bytes a 10-byte pattern can start no later than 599,990; from 599,991 only 9 bytes
  // remain.
  EXPECT_EQ(*hx::find_pattern(a, Bytes(10, 0), 599'991), std::nullopt);
  EXPECT_EQ(*hx::find_pattern(a, Bytes(10, 0), 599'990), std::optional<std::uint64_t>(599'990));
}

TEST_F(Search, PatternLimitsAndSides) {
  write_bytes(a, Bytes(2'000'000, 1));
  EXPECT_EQ(*hx::find_pattern(a, Bytes(1'048'576, 1), 5), std::optional<std::uint64_t>(5));
  // The file is long enough to contain this pattern, so the refusal comes from its length, one
  // byte over the limit, and not from a failed search.
  auto over = hx::find_pattern(a, Bytes(1'048'577, 1), 0);
  ASSERT_FALSE(over);
  EXPECT_EQ(paravonix::core::display_core_error(over.error()), "输入参数无效: 搜索字节模式不能超过 1048576 字节 / The search pattern may not exceed 1048576 bytes");
  fs::create_directory(dir.path() / "d");
  fs::create_symlink(a, dir.path() / "l");
  ASSERT_EQ(::mkfifo((dir.path() / "f").c_str(), 0600), 0);
  // A search has no second side to compare with, so these paths are errors here and not empty
  // input. The link is refused although its target exists and contains the byte.
  for (const char* name : {"d", "l", "missing"}) {
    auto r = hx::find_hex_pattern((dir.path() / name).string(), {1}, 0);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(paravonix::core::display_core_error(r.error()), "文件或目录不存在: " + (dir.path() / name).string());
  }
  // A FIFO or device is refused as what it is, and never opened.
  for (const std::string& node : {(dir.path() / "f").string(), std::string("/dev/zero")}) {
    auto r = hx::find_hex_pattern(node, {1}, 0);
    ASSERT_FALSE(r) << node;
    EXPECT_EQ(paravonix::core::display_core_error(r.error()), "输入参数无效: 不是普通文件 / Not a regular file: " + node);
  }
}
