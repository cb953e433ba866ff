/*
 * Checks the two-sided comparison commands: the full difference scan, paged and sliced reads, and
 * their path refusals. Tests write two files through the fixture, scan them and compare sizes,
 * byte counts and runs of differing bytes with hand-written values or with runs rebuilt from the
 * system's cmp. Large inputs use fixed random seeds, so a failure can be repeated. Runs are given
 * as a start offset and a length, and bytes that only the longer file has count as different.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <sstream>

#include "hex_test_util.hpp"

namespace hx = paravonix::hex;
using namespace hextest;

namespace {

struct Scan : ::testing::Test {
  pvtest::TempDir dir;
  fs::path a = dir.path() / "a.bin", b = dir.path() / "b.bin";
};

// The runs `cmp -l` reports, plus the tail that only the longer file has.
struct CmpRuns {
  std::uint64_t diffBytes = 0;
  std::vector<hx::HexDiffRange> runs;
};
// Serves as the independent answer for the large tests. cmp lists differing bytes only up to the
// end of the shorter file and reports the early end on stderr, which is dropped, so the tail is
// added here from the two lengths. The lengths must be those of the files on disk.
CmpRuns cmp_runs(const fs::path& a, const fs::path& b, std::uint64_t la, std::uint64_t lb) {
  std::string out = pvtest::run_capture("cmp -l " + q(a) + " " + q(b) + " 2>/dev/null");
  CmpRuns r;
  auto add = [&](std::uint64_t p) {
    ++r.diffBytes;
    // A byte right after the last run extends it, otherwise a new run starts: after {5,1},
    // position 6 gives {5,2}, while position 8 opens {8,1}. This relies on positions arriving in
    // ascending order.
    if (!r.runs.empty() && r.runs.back().startOffset + r.runs.back().length == p) ++r.runs.back().length;
    else r.runs.push_back({p, 1});
  };
  std::istringstream in(out);
  std::uint64_t pos;
  // The two byte values cmp prints are octal and not needed; they are read only to reach the next
  // line. Its positions count from 1, hence the pos - 1 below.
  std::string x, y;
  while (in >> pos >> x >> y) add(pos - 1);
  // With lengths 10 and 15 this adds 10 to 14; with equal lengths it adds nothing. If the last
  // common byte differs too, the tail joins its run.
  for (std::uint64_t p = std::min(la, lb); p < std::max(la, lb); ++p) add(p);
  return r;
}

}  // namespace

TEST_F(Scan, EdgeCases) {
  struct Case {
    const char* name;
    Bytes left, right;
    std::uint64_t diffBytes;
    std::vector<hx::HexDiffRange> ranges;
  };
  Bytes big = random_bytes(600'000, 1);
  Bytes border = big;
  // These are the last byte of the first 262,144-byte chunk and the first of the second. They must
  // come back as one run of 2, not two runs of 1.
  border[262'143] ^= 0xFF;
  border[262'144] ^= 0xFF;
  Bytes longer = big;
  longer.insert(longer.end(), {1, 2, 3, 4, 5});
  const Case cases[] = {
      {"identical", big, big, 0, {}},
      {"left 10, right empty", Bytes(10, 7), {}, 10, {{0, 10}}},
      {"both empty", {}, {}, 0, {}},
      {"run across the chunk border", big, border, 2, {{262'143, 2}}},
      {"right longer by 5", big, longer, 5, {{600'000, 5}}},
      {"alternating", Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9}, Bytes{1, 0, 3, 0, 5, 0, 7, 0, 9}, 4,
       {{1, 1}, {3, 1}, {5, 1}, {7, 1}}},
  };
  for (const auto& c : cases) {
    write_bytes(a, c.left);
    write_bytes(b, c.right);
    auto r = hx::scan_byte_differences(a, b);
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->leftSize, c.left.size()) << c.name;
    EXPECT_EQ(r->rightSize, c.right.size()) << c.name;
    EXPECT_EQ(r->maxSize, std::max(c.left.size(), c.right.size())) << c.name;
    EXPECT_EQ(r->diffBytes, c.diffBytes) << c.name;
    EXPECT_EQ(r->diffRanges, c.ranges) << c.name;
    EXPECT_FALSE(r->truncatedRanges) << c.name;
  }
}

// A folder, a link and a missing path read as empty sides; a FIFO or device has no bytes to compare and is refused
// without being opened (two /dev/zero are not "empty and equal"), by every command that reads two sides.
TEST_F(Scan, FolderMissingAndLinkSidesAreEmptyNodesAreRefused) {
  write_bytes(a, Bytes(33, 1));
  fs::create_directory(dir.path() / "folder");
  fs::create_symlink(a, dir.path() / "link");
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  // The link points at a itself: if it were followed, the right side would have 33 bytes and no
  // differences, so the expected size 0 proves that it is not.
  for (const char* other : {"folder", "link", "missing"}) {
    auto r = hx::scan_byte_differences(a, dir.path() / other);
    ASSERT_TRUE(r) << other;
    EXPECT_EQ(r->rightSize, 0u) << other;
    EXPECT_EQ(r->diffBytes, 33u) << other;
    EXPECT_EQ(r->diffRanges, (std::vector<hx::HexDiffRange>{{0, 33}})) << other;
  }
  const std::string fifo = (dir.path() / "fifo").string();
  const auto refused = [](const std::string& node) {
    return "输入参数无效: 不是普通文件 / Not a regular file: " + node;
  };
  // Generic because the commands below return different result types; only success and error() are
  // needed from each.
  const auto text = [](const auto& r) { return r ? std::string("no error") : paravonix::core::display_core_error(r.error()); };
  for (const std::string& node : {fifo, std::string("/dev/zero")}) {
    SCOPED_TRACE(node);
    EXPECT_EQ(text(hx::scan_byte_differences(node, node)), refused(node));
    EXPECT_EQ(text(hx::scan_byte_differences(a, node)), refused(node));
    EXPECT_EQ(text(hx::scan_hex_diff(node, a.string())), refused(node));
    EXPECT_EQ(text(hx::read_file_range(node, 0, 100)), refused(node));
    EXPECT_EQ(text(hx::read_hex_page(a.string(), node, 0, 16)), refused(node));
    // The node is refused even though zero bytes are asked of it, so the check does not depend on
    // the length.
    EXPECT_EQ(text(hx::read_hex_dual_slice(node, 0, 0, a.string(), 0, 16)), refused(node));
    EXPECT_EQ(text(hx::scan_hex_aligned(a.string(), node, std::nullopt)), refused(node));
    EXPECT_EQ(text(hx::find_next_hex_diff(node, a.string(), std::nullopt, false)), refused(node));
  }
}

TEST_F(Scan, AgreesWithCmpOnScatteredChanges) {
  // Runs of 1..40 bytes scattered over 9 MiB (several stripes), one across each chunk and stripe border,
  // and a right file longer by 1000 bytes.
  Bytes left = random_bytes(9 * 1024 * 1024 + 77, 2);
  Bytes right = left;
  std::mt19937 g(3);
  for (int i = 0; i < 3000; ++i) {
    // Keeping the start at least 50 bytes before the end leaves room for the longest run of 40, so
    // at + k stays in range.
    std::size_t at = g() % (left.size() - 50), len = 1 + g() % 40;
    // The XOR value is never 0, so one pass always changes the byte. Runs may overlap, though, and
    // a second XOR can restore the old value, which is why the expected runs come from cmp and not
    // from this loop.
    for (std::size_t k = 0; k < len; ++k) right[at + k] ^= static_cast<std::uint8_t>(1 + g() % 255);
  }
  // Done after the random changes so that these six bytes, from border - 3 to border + 2, surely
  // differ: a complement never equals its source.
  for (std::size_t border : {262'144u, 4u * 1024 * 1024, 8u * 1024 * 1024})
    for (std::size_t k = border - 3; k < border + 3; ++k) right[k] = static_cast<std::uint8_t>(~left[k]);
  Bytes tail = random_bytes(1000, 4);
  right.insert(right.end(), tail.begin(), tail.end());
  write_bytes(a, left);
  write_bytes(b, right);
  auto r = hx::scan_byte_differences(a, b);
  ASSERT_TRUE(r);
  CmpRuns want = cmp_runs(a, b, left.size(), right.size());
  EXPECT_EQ(r->diffBytes, want.diffBytes);
  EXPECT_EQ(r->diffRanges, want.runs);
  EXPECT_FALSE(r->truncatedRanges);
}

TEST_F(Scan, PastTwentyThousandRunsTheListIsCutAndFindNextGoesOn) {
  // 25,000 single-byte runs every 400 bytes: 10 MB, over several stripes.
  Bytes left = random_bytes(10'000'000, 5);
  Bytes right = left;
  // The last change is at 24,999 * 400 + 17 = 9,999,617, still inside the file.
  for (std::size_t i = 0; i < 25'000; ++i) right[i * 400 + 17] ^= 0x5A;
  write_bytes(a, left);
  write_bytes(b, right);
  auto r = hx::scan_byte_differences(a, b);
  ASSERT_TRUE(r);
  CmpRuns want = cmp_runs(a, b, left.size(), right.size());
  ASSERT_EQ(want.runs.size(), 25'000u);
  // The byte count stays complete at 25,000 although the list of runs stops at 20,000.
  EXPECT_EQ(r->diffBytes, 25'000u);
  EXPECT_TRUE(r->truncatedRanges);
  ASSERT_EQ(r->diffRanges.size(), 20'000u);
  // Walks the 20,000 returned runs against the start of the 25,000 expected ones, so the cut must
  // keep the first runs in order.
  EXPECT_TRUE(std::equal(r->diffRanges.begin(), r->diffRanges.end(), want.runs.begin()));

  // Beyond the 20,000th run, both ways, and off the ends.
  auto next = hx::find_next_diff(a, b, r->diffRanges.back().startOffset, false);
  ASSERT_TRUE(next && *next);
  // Index 20,000 is the first run the cut list lacks, so the search cannot be answering from that
  // list.
  EXPECT_EQ(**next, want.runs[20'000]);
  auto prev = hx::find_next_diff(a, b, want.runs[24'000].startOffset, true);
  ASSERT_TRUE(prev && *prev);
  EXPECT_EQ(**prev, want.runs[23'999]);
  auto last = hx::find_next_diff(a, b, want.runs.back().startOffset, false);
  ASSERT_TRUE(last);
  // Running out of differences is a successful result that holds no run: the search neither fails
  // nor wraps round to the first one.
  EXPECT_FALSE(*last);
  auto wrap = hx::find_next_diff(a, b, std::nullopt, true);
  ASSERT_TRUE(wrap && *wrap);
  EXPECT_EQ(**wrap, want.runs.back());
}

TEST_F(Scan, PagesAndSlicesClampTheirLengths) {
  Bytes left = random_bytes(100'000, 6);
  write_bytes(a, left);
  write_bytes(b, Bytes(10, 9));
  auto ps = a.string(), qs = b.string();
  struct Case {
    std::uint64_t offset, pageSize, usedSize, leftLen, rightLen;
  };
  // A page size of 0 is served as 16 and 100,000 as 65,536. At offset 99,990 only 10 bytes are
  // left. An offset at or past the end gives empty sides, and the largest 64-bit offset must not
  // wrap round to the start when the page size is added.
  for (auto c : {Case{0, 0, 16, 16, 10}, Case{0, 100'000, 65'536, 65'536, 10}, Case{99'990, 64, 64, 10, 0},
                 Case{100'000, 64, 64, 0, 0}, Case{~0ULL, 64, 64, 0, 0}}) {
    auto p = hx::read_hex_page(ps, qs, c.offset, c.pageSize);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->offset, c.offset);
    EXPECT_EQ(p->pageSize, c.usedSize);
    EXPECT_EQ(p->leftSize, 100'000u);
    EXPECT_EQ(p->rightSize, 10u);
    EXPECT_EQ(p->leftBytes.size(), c.leftLen);
    EXPECT_EQ(p->rightBytes.size(), c.rightLen);
    // An empty side is skipped because left.begin() plus an offset such as ~0ULL would be an
    // invalid iterator.
    if (c.leftLen) {
      EXPECT_TRUE(std::equal(p->leftBytes.begin(), p->leftBytes.end(), left.begin() + c.offset));
    }
  }
  auto s = hx::read_hex_dual_slice(ps, 5, 0, qs, 2, 100'000);
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->leftBytes.empty());
  EXPECT_EQ(s->leftSize, 100'000u);
  // From offset 2 of a 10-byte file 8 bytes remain, whatever larger length is asked.
  EXPECT_EQ(s->rightBytes, Bytes(8, 9));
  auto big = hx::read_hex_dual_slice(ps, 1, 1'000'000, qs, 0, 3);
  ASSERT_TRUE(big);
  EXPECT_EQ(big->leftBytes.size(), 65'536u);
}

TEST_F(Scan, PathRefusals) {
  struct Case {
    std::string left, right, error;
  };
  write_bytes(a, Bytes(4, 1));
  const Case cases[] = {
      {"  ", a.string(), "输入参数无效: 路径不能为空 / Path cannot be empty"},
      {a.string(), "/tmp/../etc/passwd", "权限受限: 拒绝包含 '..' 的路径 / Traversal path rejected: /tmp/../etc/passwd"},
      {"remote://p1/x.bin", a.string(),
       "输入参数无效: 十六进制对比不支持远程路径 / Remote paths are not supported in hex compare: remote://p1/x.bin"},
      {a.string(), " remote://p1/y", "输入参数无效: 十六进制对比不支持远程路径 / Remote paths are not supported in hex compare:  remote://p1/y"},
  };
  for (const auto& c : cases) {
    auto r = hx::scan_hex_diff(c.left, c.right);
    ASSERT_FALSE(r) << c.left << " " << c.right;
    EXPECT_EQ(paravonix::core::display_core_error(r.error()), c.error);
    auto p = hx::read_hex_page(c.left, c.right, 0, 16);
    ASSERT_FALSE(p);
    EXPECT_EQ(paravonix::core::display_core_error(p.error()), c.error);
  }
}
