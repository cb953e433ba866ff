/*
 * Builds small OLE2 compound files in memory, damages chosen bytes and checks what the reader
 * makes of them. `open_compound_file` validates the header and the sector tables, and
 * `read_compound_stream` then follows one stream's chain, so each broken file shows at which of
 * the two steps its fault is noticed. Errors are compared whole, kind and message together. Two
 * real documents from the fixtures close the set.
 */
#include <gtest/gtest.h>

#include "document_test_util.hpp"
#include "paravonix/core/ole2.hpp"

using namespace paravonix::core;
using namespace doctest_util;

namespace {

// Gives 3, 10, 17 and so on, cut to one byte: index 37 yields 262, stored as 6. The same length
// gives the same bytes, so expected content can be built again instead of kept.
Bytes pattern(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return b;
}

// Byte offset of directory entry `i` (0 = root) in a file built by make_cfb with 512-byte sectors.
std::size_t dir_entry_offset(const CompoundFile& f, const Bytes& file, std::size_t i) {
  // The header fills the first 512 bytes, so sector n starts at (n + 1) * 512, and directory
  // entries are 128 bytes each. With the directory at sector 5, entry 1 is at 6 * 512 + 128 =
  // 3200. This holds for 512-byte sectors and for entries in the first directory sector.
  const std::uint32_t dirStart = read_le_u32(file, 48);
  (void)f;
  return (dirStart + 1) * 512 + i * 128;
}

}  // namespace

TEST(CompoundFile, ReadsStreamsThroughFatAndMiniStream) {
  const Bytes big = pattern(10000), small = pattern(100);
  const Bytes file = make_cfb({{"Big", big}, {"Small", small}, {"Empty", {}}});
  auto f = open_compound_file(file);
  ASSERT_TRUE(f) << f.error().message;
  // The root entry counts too, so three streams make four entries.
  EXPECT_EQ(f->entries.size(), 4u);
  EXPECT_EQ(f->entries[0].name, "Root Entry");
  EXPECT_EQ(*read_compound_stream(*f, "big"), big);  // ASCII case ignored
  EXPECT_EQ(*read_compound_stream(*f, "SMALL"), small);
  EXPECT_TRUE(read_compound_stream(*f, "Empty")->empty());
  EXPECT_EQ(error_of(read_compound_stream(*f, "WordDocument")),
            CoreError::parse("OLE2 容器中缺少 WordDocument 流 / OLE2 container is missing the WordDocument stream"));

  // With a cutoff of 0 even a 100-byte stream is read through the FAT.
  const Bytes viaFat = make_cfb({{"Small", small}}, 0);
  auto g = open_compound_file(viaFat);
  ASSERT_TRUE(g);
  EXPECT_EQ(*read_compound_stream(*g, "Small"), small);

  // 4096-byte sectors read all eight bytes of the size field.
  const Bytes v4 = make_cfb({{"Big", big}}, 4096, 12);
  // The shift of 12 means sectors of 1 << 12 = 4096 bytes, where the header also takes up a whole
  // sector.
  auto h = open_compound_file(v4);
  ASSERT_TRUE(h) << h.error().message;
  EXPECT_EQ(*read_compound_stream(*h, "Big"), big);
}

TEST(CompoundFile, HeaderChecksInOrder) {
  const Bytes good = make_cfb({{"S", pattern(600)}});
  struct Case {
    const char* what;
    std::function<void(Bytes&)> damage;
    std::string message;
  };
  // Each case changes just the bytes its check looks at. The 3000-byte case is long enough for a
  // 512-byte header but not for the 4096 bytes that a shift of 12 calls for. To leave no FAT
  // sectors, all 109 slots in the header have to be blanked.
  const Case cases[] = {
      {"511 bytes", [](Bytes& b) { b.resize(511); }, "不是有效的 OLE2/CFBF 复合文档 / Not a valid OLE2/CFBF compound file"},
      {"signature", [](Bytes& b) { b[0] = 0; }, "不是有效的 OLE2/CFBF 复合文档 / Not a valid OLE2/CFBF compound file"},
      {"byte order", [](Bytes& b) { set16(b, 28, 0xFEFF); }, "不支持的 OLE2 字节序 / Unsupported OLE2 byte order"},
      {"sector shift", [](Bytes& b) { set16(b, 30, 10); }, "无效的 OLE2 扇区大小位移: 10 / Invalid OLE2 sector shift: 10"},
      {"4096 sectors, 3000 bytes", [](Bytes& b) { set16(b, 30, 12); b.resize(3000); }, "OLE2 文件头不完整 / Incomplete OLE2 header"},
      {"mini shift", [](Bytes& b) { set16(b, 32, 9); }, "无效的 OLE2 Mini 扇区位移: 9 / Invalid OLE2 mini-sector shift: 9"},
      {"no FAT sectors", [](Bytes& b) { for (int i = 0; i < 109; ++i) set32(b, 76 + 4 * i, 0xFFFFFFFF); }, "OLE2 FAT 扇区表无效 / Invalid OLE2 FAT sector table"},
      {"FAT sector outside", [](Bytes& b) { set32(b, 76, 5000); }, "OLE2 文件被截断或扇区越界 / Truncated OLE2 compound file"},
      {"DIFAT out of range", [](Bytes& b) { set32(b, 68, 900); set32(b, 72, 1); }, "OLE2 DIFAT 扇区越界 / OLE2 DIFAT sector out of bounds"},
  };
  for (const auto& c : cases) {
    // Damage goes into a fresh copy, so the cases do not add up.
    Bytes b = good;
    c.damage(b);
    auto r = open_compound_file(b);
    EXPECT_EQ(error_of(r), CoreError::parse(c.message)) << c.what;
  }
}

TEST(CompoundFile, DifatChainAddsFatSectorsAndLoopsAreCaught) {
  // Move the only FAT sector number from the header into a DIFAT sector appended at the end.
  Bytes b = make_cfb({{"S", pattern(2000)}});
  const std::uint32_t fatSector = read_le_u32(b, 76);
  // The division counts the header as well, so subtracting one gives the number the appended
  // sector will have: 4096 bytes are the header and sectors 0 to 6, and the new one is 7. It must
  // be computed before the insert.
  const std::uint32_t difatSector = static_cast<std::uint32_t>(b.size() / 512 - 1);
  // Filling with 0xFF marks each slot as unused. The first slot then gets the FAT sector, and the
  // last four bytes, the link to the next DIFAT sector, get the end mark.
  Bytes difat(512, 0xFF);
  set32(difat, 0, fatSector);
  set32(difat, 508, 0xFFFFFFFE);
  b.insert(b.end(), difat.begin(), difat.end());
  // With the header slot blanked, the FAT can be reached through the DIFAT sector alone, so a
  // successful read proves that the chain was followed.
  set32(b, 76, 0xFFFFFFFF);
  set32(b, 68, difatSector);
  set32(b, 72, 1);
  auto f = open_compound_file(b);
  ASSERT_TRUE(f) << f.error().message;
  EXPECT_EQ(*read_compound_stream(*f, "S"), pattern(2000));

  Bytes loop = b;
  // The appended sector is the last in the file, so its link is the last four bytes; now it points
  // to itself. The count goes up to 3 so that the walk continues past the first visit.
  set32(loop, loop.size() - 4, difatSector);
  set32(loop, 72, 3);
  EXPECT_EQ(error_of(open_compound_file(loop)),
            CoreError::parse("OLE2 DIFAT 链存在循环 / Cycle detected in OLE2 DIFAT chain"));
}

TEST(CompoundFile, BrokenChainsFailOrEndEarly) {
  const Bytes base = make_cfb({{"S", pattern(2048)}}, 1024);  // four FAT sectors 0..3
  auto f0 = open_compound_file(base);
  ASSERT_TRUE(f0);
  const std::uint32_t fatSector = read_le_u32(base, 76);
  // Entry n of the FAT is four bytes at `fatAt + 4 * n` and names the sector that follows n.
  const std::size_t fatAt = (fatSector + 1) * 512;

  Bytes cycle = base;
  set32(cycle, fatAt + 4 * 2, 0);  // sector 2 points back to sector 0
  auto f = open_compound_file(cycle);
  // Opening succeeds, because a stream's chain is not followed until the stream is read.
  ASSERT_TRUE(f);
  EXPECT_EQ(error_of(read_compound_stream(*f, "S")),
            CoreError::parse("OLE2 FAT 扇区链存在循环 / Cycle detected in OLE2 FAT chain"));

  Bytes shortChain = base;
  // Ends the chain after sectors 0 and 1. The read succeeds with the 1024 bytes found instead of
  // failing for the 2048 that the directory promises.
  set32(shortChain, fatAt + 4 * 1, 0xFFFFFFFE);
  auto g = open_compound_file(shortChain);
  ASSERT_TRUE(g);
  auto s = read_compound_stream(*g, "S");
  ASSERT_TRUE(s);
  const Bytes full = pattern(2048);
  EXPECT_EQ(*s, Bytes(full.begin(), full.begin() + 1024));

  Bytes oob = base;
  set32(oob, fatAt + 4 * 1, 70000);
  auto h = open_compound_file(oob);
  ASSERT_TRUE(h);
  EXPECT_EQ(error_of(read_compound_stream(*h, "S")),
            CoreError::parse("OLE2 扇区索引越界 / OLE2 sector index out of bounds"));

  Bytes huge = base;
  // One byte over the limit of 32 MiB. The file itself is tiny, so the refusal rests on the size
  // in the directory entry, not on the data present.
  set32(huge, dir_entry_offset(*f0, huge, 1) + 120, (32u << 20) + 1);
  auto k = open_compound_file(huge);
  ASSERT_TRUE(k);
  EXPECT_EQ(error_of(read_compound_stream(*k, "S")),
            CoreError::too_large("OLE2 内部流超过 32MB: S / OLE2 stream exceeds 32MB: S"));

  // With 512-byte sectors the upper half of the size field is ignored.
  Bytes upper = base;
  // If these four bytes counted, the size would exceed 28 GiB and the stream would be refused as
  // too large.
  set32(upper, dir_entry_offset(*f0, upper, 1) + 124, 7);
  auto u = open_compound_file(upper);
  ASSERT_TRUE(u);
  EXPECT_EQ(read_compound_stream(*u, "S")->size(), 2048u);
}

TEST(CompoundFile, MiniChainErrorsAndNameDecoding) {
  const Bytes base = make_cfb({{"Small", pattern(200)}});
  auto f0 = open_compound_file(base);
  ASSERT_TRUE(f0);
  Bytes oob = base;
  // Replaces the stream's first sector with 500. At 200 bytes the stream lives in the mini stream,
  // so the bounds message is the MiniFAT one.
  set32(oob, dir_entry_offset(*f0, oob, 1) + 116, 500);
  auto f = open_compound_file(oob);
  ASSERT_TRUE(f);
  EXPECT_EQ(error_of(read_compound_stream(*f, "Small")),
            CoreError::parse("OLE2 MiniFAT 扇区越界 / OLE2 MiniFAT sector out of bounds"));

  Bytes noRoot = base;
  // Changes the type byte of entry 0 so that it no longer counts as the root. The file still
  // opens, but a small stream cannot be read, as its data lies inside the root's own stream.
  noRoot[dir_entry_offset(*f0, noRoot, 0) + 66] = 1;
  auto g = open_compound_file(noRoot);
  ASSERT_TRUE(g);
  EXPECT_EQ(error_of(read_compound_stream(*g, "Small")), CoreError::parse("OLE2 缺少 Root Entry / Missing OLE2 Root Entry"));

  // A name length of 200 decodes only the 64 bytes the field can hold.
  Bytes longName = base;
  const std::size_t e = dir_entry_offset(*f0, longName, 1);
  // Fills all 32 two-byte units, leaving no terminator: A to Z, then A to F. The claimed length of
  // 200 bytes would run on into the entry's other fields if it were believed.
  for (std::size_t i = 0; i < 32; ++i) set16(longName, e + 2 * i, 'A' + static_cast<int>(i % 26));
  set16(longName, e + 64, 200);
  auto h = open_compound_file(longName);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->entries[1].name, "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEF");
}

TEST(CompoundFile, ReadsTheStreamsOfRealDocuments) {
  const Bytes doc = read_fixture("word.doc");
  auto f = open_compound_file(doc);
  ASSERT_TRUE(f) << f.error().message;
  // The upper-case name also shows on a real file that case is ignored in the lookup.
  auto wd = read_compound_stream(*f, "WORDDOCUMENT");
  ASSERT_TRUE(wd);
  EXPECT_EQ(read_le_u16(*wd, 0), 0xA5EC);
  const Bytes ppt = read_fixture("slides.ppt");
  auto p = open_compound_file(ppt);
  ASSERT_TRUE(p);
  EXPECT_TRUE(read_compound_stream(*p, "PowerPoint Document"));
}
