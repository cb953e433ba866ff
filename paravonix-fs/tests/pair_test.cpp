/*
 * Checks how two files are judged to be the same, different or newer on one side, and the helpers
 * that judgement rests on. Small builders make side entries, either from real files in a temporary
 * tree or from bare metadata under a path meant not to exist, so a test controls whether a read
 * can succeed. The pair tests pass two entries and a criterion to the compare and check both the
 * status and the exact detail text. The remaining tests cover binary sniffing, text candidates,
 * equality and the read limit.
 */
#include <gtest/gtest.h>

#include "fs_test_util.hpp"
#include "paravonix/fs/folder_compare.hpp"

using namespace paravonix::fs;

namespace {

// The modified time comes from the argument, not from disk, so two files written moments apart
// still compare as equally old unless a test says otherwise.
SideEntry entry(const fst::stdfs::path& p, std::int64_t mtime_ms = 0) {
  SideEntry e;
  e.relPath = p.filename().string();
  e.fullPath = p.string();
  e.readPath = p.string();
  std::error_code ec;
  // Asking for the file type with an error code lets a folder or a missing path end up with size 0
  // instead of throwing.
  e.size = fst::stdfs::is_regular_file(p, ec) ? fst::stdfs::file_size(p) : 0;
  e.modifiedMs = mtime_ms;
  return e;
}

// Only size and time are meaningful here. A verdict reached with such an entry shows that no file
// content was needed.
SideEntry meta(std::uint64_t size, std::int64_t ms) {
  SideEntry e;
  e.relPath = "m";
  e.fullPath = "/nonexistent/m";
  e.size = size;
  e.modifiedMs = ms;
  return e;
}

// The tolerance is in seconds while entry times are in milliseconds, so the default of 2 allows a
// gap of 2,000.
FolderCompareOptions with(CompareCriteria c, std::int64_t tol = 2) {
  FolderCompareOptions o;
  o.criteria = c;
  o.timestampToleranceSecs = tol;
  return o;
}

// The tolerance is inclusive: 10,000 against 12,000 is exactly 2 s and still the same, while
// 12,001 against 10,000 is newer. With unequal sizes, a 500 ms gap gives a plain difference, but a
// gap of 3,600,000 ms names the newer side. The INT64 rows would overflow a plain subtraction, and
// the last one a plain conversion of seconds to milliseconds too.
TEST(CompareFilePair, TimestampSize) {
  struct Case {
    std::uint64_t ls, rs;
    std::int64_t lm, rm, tol;
    FolderEntryStatus status;
    const char* detail;
  } cases[] = {
      {5, 5, 10'000, 12'000, 2, FolderEntryStatus::same, nullptr},
      {5, 5, 12'001, 10'000, 2, FolderEntryStatus::leftNewer, "左侧较新 / Left newer"},
      {5, 5, 10'000, 12'001, 2, FolderEntryStatus::rightNewer, "右侧较新 / Right newer"},
      {5, 6, 10'000, 10'500, 2, FolderEntryStatus::diff, "文件大小不同 / File size differs"},
      {5, 6, 3'610'000, 10'000, 2, FolderEntryStatus::leftNewer, "大小不同 · 左侧较新 / Size differs · left newer"},
      {5, 5, 7, 7, 0, FolderEntryStatus::same, nullptr},
      {5, 5, 8, 7, 0, FolderEntryStatus::leftNewer, "左侧较新 / Left newer"},
      {5, 5, 8, 7, -5, FolderEntryStatus::leftNewer, "左侧较新 / Left newer"},  // negative tolerance is 0
      {5, 5, INT64_MAX, INT64_MIN, 2, FolderEntryStatus::leftNewer, "左侧较新 / Left newer"},  // saturating
      {5, 5, INT64_MAX, INT64_MIN, INT64_MAX, FolderEntryStatus::same, nullptr},
  };
  for (const auto& c : cases) {
    auto v = compare_file_pair(meta(c.ls, c.lm), meta(c.rs, c.rm), with(CompareCriteria::timestampSize, c.tol));
    EXPECT_EQ(v.status, c.status) << c.lm << " " << c.rm;
    // A null detail in the table demands an empty optional; an empty string would not pass.
    EXPECT_EQ(v.detail, c.detail ? std::optional<std::string>(c.detail) : std::nullopt);
  }
}

TEST(CompareFilePair, ContentCriteria) {
  fst::Tree t;
  // 200,000 bytes span four 64 KiB chunks, and the byte changed at 150,000 lies in the third, so a
  // reader that stopped early would call the files equal.
  std::string big(200'000, 'q');
  const auto a = t.file("a", big);
  big[150'000] = 'r';  // past the first 64 KiB chunk
  const auto b = t.file("b", big);
  const auto c = t.file("c", std::string(200'000, 'q'));
  const auto e1 = t.file("e1", "");
  const auto e2 = t.file("e2", "");
  const auto small = t.file("s", "x");

  EXPECT_EQ(compare_file_pair(entry(e1), entry(e2), with(CompareCriteria::binary)).status, FolderEntryStatus::same);
  EXPECT_EQ(compare_file_pair(entry(a), entry(c), with(CompareCriteria::binary)).status, FolderEntryStatus::same);
  auto v = compare_file_pair(entry(a), entry(b), with(CompareCriteria::binary));
  EXPECT_EQ(v.status, FolderEntryStatus::diff);
  EXPECT_EQ(v.detail, "二进制内容不同 / Binary content differs");
  // The content differs as above, but the left side is now 10 s later than the right, beyond the 2
  // s tolerance, so the status names the newer side instead of a plain difference.
  EXPECT_EQ(compare_file_pair(entry(a, 10'000), entry(b), with(CompareCriteria::binary)).status,
            FolderEntryStatus::leftNewer);

  v = compare_file_pair(entry(e1), entry(e2), with(CompareCriteria::crc32));
  EXPECT_EQ(v.detail, "CRC:00000000");
  v = compare_file_pair(entry(a), entry(b), with(CompareCriteria::crc32));
  EXPECT_EQ(v.status, FolderEntryStatus::diff);
  // "CRC " takes 4 characters and the first checksum 8 hex digits, which puts the not-equal sign
  // with its blanks at index 12.
  EXPECT_TRUE(v.detail->starts_with("CRC ") && v.detail->find(" \xE2\x89\xA0 ") == 12) << *v.detail;
  v = compare_file_pair(entry(a), entry(small), with(CompareCriteria::crc32));
  EXPECT_EQ(v.detail, "大小/CRC 不同 / Size or CRC differs");
  v = compare_file_pair(entry(a), entry(small), with(CompareCriteria::sha256));
  EXPECT_EQ(v.detail, "大小/SHA-256 不同 / Size or SHA-256 differs");
  EXPECT_EQ(compare_file_pair(entry(a), entry(c), with(CompareCriteria::sha256)).status, FolderEntryStatus::same);
  EXPECT_EQ(compare_file_pair(entry(a), entry(b), with(CompareCriteria::sha256)).detail, "SHA-256 不同 / SHA-256 differs");

  // Stored checksums are used before any read: these paths do not exist.
  SideEntry x = meta(3, 0), y = meta(3, 0);
  x.crc32 = 0xABCD;
  y.crc32 = 0xABCD;
  EXPECT_EQ(compare_file_pair(x, y, with(CompareCriteria::crc32)).detail, "CRC:0000ABCD");
  x.sha256 = Sha256Digest{};
  y.sha256 = Sha256Digest{};
  EXPECT_EQ(compare_file_pair(x, y, with(CompareCriteria::sha256)).status, FolderEntryStatus::same);
  // Unequal stored CRCs are enough to prove a difference, so this gives a real false, not a read
  // error, though neither path can be read.
  y.crc32 = 1;
  EXPECT_FALSE(*files_equal_binary(x, y));
  SideEntry z = meta(3, 0), w = meta(3, 0);
  z.crc32 = w.crc32 = 5;  // equal stored CRCs prove nothing: the read fails
  // This tests the expected itself, not the bool inside it: there must be an error here, unlike
  // the successful false above.
  EXPECT_FALSE(files_equal_binary(z, w));
}

TEST(CompareFilePair, ReadFailuresBecomeErrors) {
  fst::Tree t;
  const auto a = t.file("a", "abc");
  const auto b = t.file("b", "abc");
  // Both entries are built while the files exist, so each carries size 3. Built after the removal,
  // the second would have size 0 and no longer match the first.
  SideEntry ea = entry(a), eb = entry(b);
  fst::stdfs::remove(b);
  for (auto c : {CompareCriteria::binary, CompareCriteria::crc32, CompareCriteria::sha256, CompareCriteria::rulesBased}) {
    auto v = compare_file_pair(ea, eb, with(c));
    EXPECT_EQ(v.status, FolderEntryStatus::error);
    EXPECT_TRUE(v.detail->starts_with("IO 错误: No such file or directory")) << *v.detail;
  }
  // This criterion looks at metadata alone: sizes 3 and 3 and times 0 and 0 agree, so the missing
  // file goes unnoticed.
  EXPECT_EQ(compare_file_pair(ea, eb, with(CompareCriteria::timestampSize)).status, FolderEntryStatus::same);
  ::mkfifo((t / "b").c_str(), 0600);  // a FIFO in its place must not hang the reader
  EXPECT_EQ(compare_file_pair(ea, eb, with(CompareCriteria::binary)).detail, "IO 错误: Invalid argument (os error 22)");
}

TEST(CompareFilePair, RulesBased) {
  fst::Tree t;
  auto o = with(CompareCriteria::rulesBased);
  const auto crlf = t.file("crlf.txt", "one\r\ntwo\r\n");
  const auto lf = t.file("lf.txt", "one\ntwo\n");
  const auto other = t.file("other.txt", "one\nthree\nfour\n");
  // The files are 10 and 8 bytes long, so under this criterion unequal sizes must not settle the
  // verdict before the rules are applied.
  auto v = compare_file_pair(entry(crlf), entry(lf), o);
  EXPECT_EQ(v.status, FolderEntryStatus::same);
  EXPECT_EQ(v.detail, "按规则一致 / Matches by rules");
  // Identical bytes carry no detail, which keeps the "matches by rules" text for pairs that differ
  // in bytes.
  EXPECT_EQ(compare_file_pair(entry(lf), entry(lf), o).detail, std::nullopt);
  v = compare_file_pair(entry(lf), entry(other), o);
  EXPECT_EQ(v.status, FolderEntryStatus::diff);
  // One line replaced by two counts as a single difference: the number is of changed regions, not
  // lines.
  EXPECT_EQ(v.detail, "1 处文本差异 / 1 text diff(s)");
  o.textRules.ignoreLineEndings = false;
  EXPECT_EQ(compare_file_pair(entry(crlf), entry(lf), o).status, FolderEntryStatus::diff);

  // The explicit length is needed because a string built from a bare literal would end at the NUL.
  const auto nul1 = t.file("n1.txt", std::string("a\0b", 3));
  const auto nul2 = t.file("n2.txt", std::string("a\0c", 3));
  EXPECT_EQ(compare_file_pair(entry(nul1), entry(nul2), o).detail, "二进制不同 / Binary content differs");

  // Over 16 MiB the rules are not applied: binary equality decides.
  const auto big1 = t.file("big1.txt", std::string(RULES_MAX_FILE_BYTES + 1, 'a'));
  std::string s(RULES_MAX_FILE_BYTES + 1, 'a');
  // Equal sizes and a change in the very last byte force the comparison to read to the end.
  s.back() = 'b';
  const auto big2 = t.file("big2.txt", s);
  EXPECT_EQ(compare_file_pair(entry(big1), entry(big2), o).detail, "二进制不同 / Binary content differs");
}

TEST(BinarySniff, Rule) {
  auto ctrl = [](std::size_t n) {
    std::string s(8192, 'a');
    for (std::size_t i = 0; i < n; ++i) s[i] = '\x01';
    return s;
  };
  // The limit for control bytes in 8,192 falls between these two: 1,310 is still text and 1,311 is
  // binary.
  EXPECT_TRUE(sniff_binary(ctrl(1311)));
  EXPECT_FALSE(sniff_binary(ctrl(1310)));
  EXPECT_FALSE(sniff_binary(""));
  // The leading UTF-16 byte order mark makes the NULs acceptable. The literal is split because the
  // hex escape would otherwise swallow the following "a" as another digit.
  EXPECT_FALSE(sniff_binary(std::string("\xFF\xFE" "a\0b\0", 6)));
  EXPECT_TRUE(sniff_binary(std::string("a\0", 2)));
  EXPECT_FALSE(sniff_binary("\t\n\r\x1b\x7f\x80"));
  std::string late(9000, 'a');
  late[8500] = '\0';  // past the window
  EXPECT_FALSE(sniff_binary(late));
}

TEST(SideHelpers, TextCandidateAndEquality) {
  fst::Tree t;
  // Both files are empty, so the extension alone separates this one from the next.
  EXPECT_FALSE(is_text_candidate(entry(t.file("e.pdf", ""))));
  EXPECT_TRUE(is_text_candidate(entry(t.file("e.txt", ""))));
  EXPECT_FALSE(is_text_candidate(entry(t.file("b.bin", std::string("\0\0", 2)))));
  SideEntry d = entry(t.folder("d"));
  d.isDir = true;
  EXPECT_FALSE(is_text_candidate(d));
  auto a = entry(t.file("a", "same"), 0);
  auto b = entry(t.file("b", "same"), 999'999);
  // The times are almost 1,000 s apart, which the pair compare would report as newer. This helper
  // still answers true because the contents match.
  EXPECT_TRUE(side_files_equal(a, b, with(CompareCriteria::timestampSize)));
  EXPECT_FALSE(side_files_equal(a, entry(t.file("c", "diff")), with(CompareCriteria::binary)));
}

TEST(ReadSideBytes, Limit) {
  fst::Tree t;
  const auto p = t.file("x", "");
  fst::stdfs::resize_file(p, SIDE_READ_MAX_BYTES + 1);
  auto r = read_side_bytes(entry(p));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, paravonix::core::CoreErrorKind::TooLarge);
  EXPECT_EQ(r.error().message, p.string() + " 超过单文件读取上限 (128 MB) / " + p.string() + " exceeds the 128 MB single-file read limit");
  // Shrunk by one byte to exactly the limit, the same file is read whole, so the limit is
  // inclusive.
  fst::stdfs::resize_file(p, SIDE_READ_MAX_BYTES);
  EXPECT_EQ(read_side_bytes(entry(p))->size(), SIDE_READ_MAX_BYTES);
}

}  // namespace
