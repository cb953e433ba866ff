/*
 * Checks how large text files are cut into windows, indexed, decoded and compared window by
 * window. Fixtures are made in a temporary directory, mostly by shell commands, so line counts and
 * byte offsets can be worked out by hand. The tests open an index with `open_large_text_file`,
 * then read either raw window bytes through it or decoded text for a pair of files. Raw windows
 * joined together must give back the file, while decoded ones lose the byte order mark, carriage
 * returns and the line feed before the next window.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "paravonix/core/large_text.hpp"
#include "temp_dir.hpp"

using namespace paravonix::core;
namespace fs = std::filesystem;

namespace {

// Collects the standard output of a shell command up to its end. The search test uses it to get
// its expected window numbers from tools independent of the code under test.
std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

}  // namespace

// A requested window size is held between 200 and 10000 lines, with 2000 when none is given: 50
// becomes 200 and 20000 becomes 10000.
TEST(LargeTextIndex, WindowsAndLineCounts) {
  EXPECT_EQ(large_window_lines(std::nullopt), 2000u);
  EXPECT_EQ(large_window_lines(50), 200u);
  EXPECT_EQ(large_window_lines(20000), 10000u);
  TempDir t;
  // An empty file still has one window, starting at offset 0, so window 0 can be asked for in any
  // file.
  auto empty = open_large_text_file(t.write("empty.txt", ""), 200, std::nullopt);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->meta.totalLines, 0u);
  EXPECT_EQ(empty->meta.totalWindows, 1u);
  EXPECT_EQ(empty->windowOffsets, std::vector<std::uint64_t>{0});
  EXPECT_EQ(empty->meta.lineEnding, "LF");

  // The text after the last line feed counts as a line, even when empty, hence 201 for 200
  // numbers. It does not open a window of its own: a second one appears only with the 201st
  // number.
  auto exact = open_large_text_file(t.sh("200.txt", "seq 1 200"), 200, std::nullopt);
  EXPECT_EQ(exact->meta.totalWindows, 1u);
  EXPECT_EQ(exact->meta.totalLines, 201u);
  auto more = open_large_text_file(t.sh("201.txt", "seq 1 201"), 200, std::nullopt);
  EXPECT_EQ(more->meta.totalWindows, 2u);
  EXPECT_EQ(*read_large_text_window_bytes(t.dir / "201.txt", *more, 1), "201\n");

  // Window 99 is clamped to 1, the last window of the longer left file. The right file has just
  // window 0, so its side comes back empty instead of failing.
  auto w = read_large_text_window((t.dir / "201.txt").string(), (t.dir / "200.txt").string(), 99, 200, std::nullopt,
                                  std::nullopt);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->windowIndex, 1u);  // clamped to the larger file's last window
  EXPECT_EQ(w->leftContent, "201\n");
  EXPECT_EQ(w->rightContent, "");
  EXPECT_FALSE(w->hasMoreRight);
  EXPECT_EQ(w->leftStartLine, 201u);

  t.sh("30k.txt", "seq 1 30000");
  auto w1 = read_large_text_window((t.dir / "30k.txt").string(), (t.dir / "30k.txt").string(), 1, 10000,
                                   std::nullopt, std::nullopt);
  ASSERT_TRUE(w1);
  EXPECT_EQ(w1->totalWindows, 3u);
  EXPECT_EQ(w1->leftStartLine, 10001u);
  EXPECT_TRUE(w1->leftContent.starts_with("10001\n"));
  EXPECT_TRUE(w1->leftContent.ends_with("\n20000"));  // the LF before the next window is dropped
}

TEST(LargeTextIndex, CrLfUtf16AndBom) {
  TempDir t;
  t.sh("crlf.txt", "seq 1 300 | sed 's/$/\\r/'");
  // The content is expected with plain line feeds although the file has CRLF; the original ending
  // survives in `lineEnding`.
  auto w = read_large_text_window((t.dir / "crlf.txt").string(), (t.dir / "crlf.txt").string(), 1, 200, std::nullopt,
                                  std::nullopt);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->leftMeta.lineEnding, "CRLF");
  EXPECT_TRUE(w->leftContent.starts_with("201\n"));
  EXPECT_TRUE(w->leftContent.ends_with("300\n"));  // the file's last LF stays

  // UTF-16: lines end at the unit 0x000A, never at a stray 0x0A byte (U+010A is 0A 01).
  t.sh("u16.txt", "(printf '\\377\\376'; (seq 1 199; printf '\\304\\212\\n'; seq 201 500) | iconv -f UTF-8 -t UTF-16LE)");
  auto u = read_large_text_window((t.dir / "u16.txt").string(), (t.dir / "u16.txt").string(), 1, 200, std::nullopt,
                                  std::nullopt);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->leftMeta.encoding, "UTF-16 LE");
  EXPECT_TRUE(u->leftMeta.hasBom);
  EXPECT_EQ(u->totalWindows, 3u);
  EXPECT_EQ(u->leftMeta.totalLines, 501u);
  EXPECT_TRUE(u->leftContent.starts_with("201\n")) << u->leftContent.substr(0, 20);
  auto w0 = read_large_text_window((t.dir / "u16.txt").string(), (t.dir / "u16.txt").string(), 0, 200, std::nullopt,
                                   std::nullopt);
  EXPECT_TRUE(w0->leftContent.starts_with("1\n2\n"));
  // The decoded text ends in the UTF-8 form of U+010A, again without the line feed that separates
  // it from window 1.
  EXPECT_TRUE(w0->leftContent.ends_with("199\n\xC4\x8A"));

  t.write("bom.txt", "\xEF\xBB\xBFhello\n");
  auto b = read_large_text_window((t.dir / "bom.txt").string(), (t.dir / "bom.txt").string(), 0, 200, std::nullopt,
                                  std::nullopt);
  EXPECT_TRUE(b->leftMeta.hasBom);
  EXPECT_EQ(b->leftContent, "hello\n");
  // A named encoding wins over the byte order mark on the left, while a name made of blanks on the
  // right counts as none given.
  auto gb = read_large_text_window((t.dir / "bom.txt").string(), (t.dir / "bom.txt").string(), 0, 200,
                                   std::string("GB18030"), std::string("  "));
  EXPECT_EQ(gb->leftMeta.encoding, "GB18030");
  EXPECT_EQ(gb->rightMeta.encoding, "UTF-8");
}

// Windows close before a line that would pass 8 MiB; one line over 8 MiB is cut at character boundaries.
TEST(LargeTextIndex, LongLinesLoseNothing) {
  TempDir t;
  fs::path p = t.sh("long.txt", "for i in 1 2 3 4; do head -c 3145728 /dev/zero | tr '\\0' a; echo; done");
  auto idx = open_large_text_file(p, 200, std::nullopt);
  ASSERT_TRUE(idx);
  // Each line is 3145729 bytes with its line feed. Two make 6291458, under the limit of 8388608; a
  // third would pass it, so the cut falls after two lines although 200 were allowed.
  ASSERT_EQ(idx->meta.totalWindows, 2u);
  EXPECT_EQ(idx->windowOffsets[1], 2u * 3145729u);
  EXPECT_EQ(idx->windowStartLines[1], 3u);
  std::string all;
  // Raw bytes are joined here because the decoded windows drop a line feed at each join.
  for (std::uint64_t i = 0; i < idx->meta.totalWindows; ++i) all += *read_large_text_window_bytes(p, *idx, i);
  EXPECT_EQ(all, slurp(p));
  auto w = read_large_text_window(p.string(), p.string(), 1, 200, std::nullopt, std::nullopt);
  EXPECT_EQ(w->leftStartLine, 3u);

  // "x" and 20 MB of "é" on one line (the 8 MiB marks fall inside characters): every window decodes
  // without U+FFFD.
  fs::path e = t.sh("e.txt", "(printf x; head -c 10000000 /dev/zero | tr '\\0' a | sed 's/a/\\xc3\\xa9/g')");
  // The leading x puts each é at an odd offset, so the mark at 8388608 lands on the second byte of
  // one. The file has 20000001 bytes, more than two full windows, hence three.
  auto ei = open_large_text_file(e, 200, std::nullopt);
  ASSERT_TRUE(ei);
  EXPECT_EQ(ei->meta.totalLines, 1u);
  ASSERT_EQ(ei->meta.totalWindows, 3u);
  std::string joined;
  for (std::uint64_t i = 0; i < 3; ++i) {
    auto bytes = *read_large_text_window_bytes(e, *ei, i);
    // A cut inside a character has to move back, since moving forward would exceed the limit.
    EXPECT_LE(bytes.size(), kLargeWindowBytes);
    auto win = read_large_text_window(e.string(), e.string(), i, 200, std::nullopt, std::nullopt);
    EXPECT_EQ(win->leftContent.find("\xEF\xBF\xBD"), std::string::npos) << i;
    // All three windows are pieces of the same line, so the start line does not advance.
    EXPECT_EQ(win->leftStartLine, 1u);
    joined += bytes;
  }
  EXPECT_EQ(joined, slurp(e));
}

TEST(LargeTextFindNext, AgreesWithSplitAndSha256) {
  TempDir t;
  t.sh("a.txt", "seq 1 100000");
  t.sh("b.txt", "seq 1 100000 | sed '55555s/.*/changed/;99999s/.*/x/'");
  t.sh("c.txt", "seq 1 50000");
  // The first differing 2000-line chunk after each start, by split + sha256sum.
  std::string peer = run("cd '" + t.dir.string() +
                         "' && mkdir -p sa sb && split -d -a 4 -l 2000 a.txt sa/ && split -d -a 4 -l 2000 b.txt sb/ && "
                         "(cd sa && sha256sum *) > ha && (cd sb && sha256sum *) > hb && "
                         "diff ha hb | sed -n 's/^< [0-9a-f]*  0*\\([0-9][0-9]*\\)$/\\1/p' | head -n 5");
  std::vector<std::uint64_t> expected;
  // One window number per line; `stoull` gets the text up to the line feed.
  for (std::size_t pos = 0; pos < peer.size();) {
    auto nl = peer.find('\n', pos);
    expected.push_back(std::stoull(peer.substr(pos, nl - pos)));
    pos = nl + 1;
  }
  ASSERT_EQ(expected, (std::vector<std::uint64_t>{27, 49}));
  auto a = (t.dir / "a.txt").string(), b = (t.dir / "b.txt").string(), c = (t.dir / "c.txt").string();
  EXPECT_EQ(*find_next_large_text_diff_window(a, b, 0, std::nullopt), std::optional<std::uint64_t>(27));
  // The search begins after the given window, so passing the last hit moves on to the next one.
  EXPECT_EQ(*find_next_large_text_diff_window(a, b, 27, std::nullopt), std::optional<std::uint64_t>(49));
  EXPECT_EQ(*find_next_large_text_diff_window(a, b, 49, std::nullopt), std::nullopt);
  // The largest index has no successor; wrapping round to 0 would find window 27 again.
  EXPECT_EQ(*find_next_large_text_diff_window(a, b, UINT64_MAX, std::nullopt), std::nullopt);
  // The shorter file has 25 windows, 0 to 24, all equal to those of the longer one. Window 25
  // exists on one side only and counts as a difference.
  EXPECT_EQ(*find_next_large_text_diff_window(a, c, 0, std::nullopt), std::optional<std::uint64_t>(25));

  EXPECT_EQ(display_core_error(find_next_large_text_diff_window(a, (t.dir / "none").string(), 0, std::nullopt).error()),
            "文件或目录不存在: " + (t.dir / "none").string());
  EXPECT_EQ(display_core_error(find_next_large_text_diff_window(a, t.dir.string(), 0, std::nullopt).error()),
            "输入参数无效: 是文件夹，不是文件: " + t.dir.string() + " / is a folder, not a file: " + t.dir.string());
}

TEST(LargeTextCache, ChangedFilesAreIndexedAgain) {
  TempDir t;
  fs::path p = t.sh("x.txt", "seq 1 300");
  EXPECT_EQ(open_large_text_file(p, 200, std::nullopt)->meta.totalWindows, 2u);
  t.sh("x.txt", "seq 1 500");
  // Same path and window size as before, so an index kept from the first call would still answer
  // 2.
  EXPECT_EQ(open_large_text_file(p, 200, std::nullopt)->meta.totalWindows, 3u);
  // The file is unchanged but the window size is not: 500 lines at 250 each give 2, so an index
  // for 200 must not be reused.
  EXPECT_EQ(open_large_text_file(p, 250, std::nullopt)->meta.totalWindows, 2u);
}
