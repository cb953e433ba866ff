/*
 * Patches two bytes beyond 4 GiB in one of two identical sparse files, then checks that paging,
 * the full scan, the searches in both directions and the pattern search all report that offset.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "hex_test_util.hpp"

namespace hx = paravonix::hex;
using namespace hextest;

// Sparse files of 4 GiB + 64 KiB (made by truncate, copied by cp --sparse=always): a byte patched past
// 4 GiB must be read, found and shown at its true 64-bit offset.
TEST(HexLarge, PastFourGiB) {
  pvtest::TempDir dir;
  fs::path a = dir.path() / "a.bin", b = dir.path() / "b.bin";
  const std::uint64_t size = (4ULL << 30) + 65'536;
  // Cut to 32 bits this offset would be 4097, which lies in a hole of zeros, so a truncated offset
  // shows as wrong bytes.
  const std::uint64_t at = (4ULL << 30) + 4097;
  int st = 0;
  pvtest::run_capture("truncate -s " + std::to_string(size) + " " + q(a) + " && cp --sparse=always " + q(a) + " " +
                          q(b),
                      &st);
  ASSERT_EQ(st, 0);
  auto patched = hx::patch_hex_file(b.string(), {{at, 0xAB}, {at + 1, 0xCD}});
  ASSERT_TRUE(patched);
  EXPECT_EQ(*patched, size);

  auto page = hx::read_hex_page(a.string(), b.string(), at - 1, 16);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->rightSize, size);
  std::string xxd = pvtest::run_capture("xxd -p -s " + std::to_string(at - 1) + " -l 16 " + q(b));
  std::string mine;
  for (auto x : page->rightBytes) mine += fmt::format("{:02x}", x);
  // Sixteen bytes fit on one plain xxd line, hence the single newline.
  EXPECT_EQ(mine + "\n", xxd);
  EXPECT_EQ(page->rightBytes[1], 0xAB);

  const hx::HexDiffRange run{at, 2};
  auto scan = hx::scan_byte_differences(a, b);
  ASSERT_TRUE(scan);
  EXPECT_EQ(scan->diffBytes, 2u);
  EXPECT_EQ(scan->diffRanges, std::vector<hx::HexDiffRange>{run});
  auto back = hx::find_next_diff(a, b, std::nullopt, true);
  ASSERT_TRUE(back && *back);
  EXPECT_EQ(**back, run);
  // This start lies below 4 GiB, so the search has to cross the boundary.
  auto fwd = hx::find_next_diff(a, b, at - 100'000, false);
  ASSERT_TRUE(fwd && *fwd);
  EXPECT_EQ(**fwd, run);
  // Starting on the run's first byte must not return the same run again, and there is no later
  // one.
  auto after = hx::find_next_diff(a, b, at, false);
  ASSERT_TRUE(after);
  EXPECT_FALSE(*after);
  auto found = hx::find_pattern(b, {0xAB, 0xCD}, at - 300'000);
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, std::optional<std::uint64_t>(at));
}
