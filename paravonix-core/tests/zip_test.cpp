/*
 * Builds small archives in memory, or with Python in one test, and checks two layers that read
 * them. The zip reader lists entries when an archive is opened and reports an encrypted entry, a
 * bad checksum or a wrong size only once that entry is opened or read. The document package
 * functions look parts up by name, enforce count and size limits, and turn reader failures into
 * typed errors. Callers carry a running byte total from one part read to the next.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "document_test_util.hpp"
#include "paravonix/core/document_package.hpp"
#include "paravonix/core/zip.hpp"

using namespace paravonix::core;
using namespace doctest_util;

namespace {

Bytes filler(std::size_t n, std::uint8_t v = 'x') { return Bytes(n, v); }

}  // namespace

TEST(ZipReader, ReadsEntriesInCentralDirectoryOrderStoredAndDeflated) {
  // Both archive forms must give the same entries and data, so one set of expectations serves for
  // the two passes.
  for (bool zip64 : {false, true}) {
    const Bytes z = make_zip({{"b.txt", to_bytes("second"), true}, {"a.txt", to_bytes("first"), false},
                              {"empty", {}, true}},
                             zip64);
    auto a = zip::ZipArchive::open(z);
    ASSERT_TRUE(a) << a.error();
    ASSERT_EQ(a->entries().size(), 3u);
    // Entries keep their stored order: b.txt stays ahead of a.txt, unsorted.
    EXPECT_EQ(a->entries()[0].name, "b.txt");
    EXPECT_EQ(a->entries()[1].name, "a.txt");
    for (std::size_t i = 0; i < 3; ++i) {
      auto r = a->open_entry(i);
      ASSERT_TRUE(r) << r.error();
      auto data = r->read_up_to(1 << 20);
      ASSERT_TRUE(data) << data.error();
      EXPECT_EQ(to_string(*data), i == 0 ? "second" : i == 1 ? "first" : "");
    }
  }
}

TEST(ZipReader, ReadsArchivesMadeByPython) {
  const auto dir = std::filesystem::temp_directory_path() / ("pv-zip-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto path = dir / "py.zip";
  const std::string cmd = "python3 -c \"import zipfile; z=zipfile.ZipFile('" + path.string() +
                          "','w',zipfile.ZIP_DEFLATED); z.writestr('dir/x.xml','<a>'*5000); "
                          "z.writestr(zipfile.ZipInfo('s.bin'),b'stored'); z.close()\"";
  if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "python3 not available";
  std::ifstream f(path, std::ios::binary);
  const Bytes z((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // The whole archive is in memory by now, so the folder can go before parsing.
  std::filesystem::remove_all(dir);
  auto a = zip::ZipArchive::open(z);
  ASSERT_TRUE(a) << a.error();
  ASSERT_EQ(a->entries().size(), 2u);
  auto r = a->open_entry(0);
  ASSERT_TRUE(r);
  auto data = r->read_up_to(1 << 20);
  ASSERT_TRUE(data) << data.error();
  // Three characters written 5000 times.
  EXPECT_EQ(data->size(), 15000u);
  // An entry written through a bare ZipInfo is stored even though the archive asks for deflate, so
  // this covers the other method.
  auto s = a->open_entry(1);
  ASSERT_TRUE(s);
  EXPECT_EQ(to_string(*s->read_up_to(100)), "stored");
}

TEST(ZipReader, RefusesDamagedEncryptedAndUnsupportedInput) {
  EXPECT_FALSE(zip::ZipArchive::open(to_bytes("not a zip at all, just some text")));
  Bytes z = make_zip({{"a", to_bytes("data"), false}});
  Bytes multi = z;
  // The end record is 22 bytes when it has no comment, and its disk number follows the 4-byte
  // signature.
  set16(multi, multi.size() - 22 + 4, 1);  // this disk number
  EXPECT_EQ(error_of(zip::ZipArchive::open(multi)), "multi-disk archives are not supported");

  const Bytes encBytes = make_zip({{"secret.xml", to_bytes("x"), false, 0x0001}});
  auto enc = zip::ZipArchive::open(encBytes);
  ASSERT_TRUE(enc);
  EXPECT_EQ(error_of(enc->open_entry(0)), "entry is encrypted: secret.xml");

  const Bytes crcBytes = make_zip({{"a", to_bytes("payload"), true, 0, -1, true}});
  auto badCrc = zip::ZipArchive::open(crcBytes);
  ASSERT_TRUE(badCrc);
  // The limit of 100 is above the 7 payload bytes, so the read reaches the end of the data, where
  // the checksum can be judged.
  EXPECT_EQ(error_of(badCrc->open_entry(0)->read_up_to(100)), "CRC-32 mismatch");
}

TEST(ZipReader, InflationIsBoundedByBytesProducedNotDeclaredSize) {
  // Declares 10 bytes but inflates to 4 MiB: the reader stops where the caller asks.
  const Bytes bomb = make_zip({{"bomb", filler(4 << 20, 0), true, 0, 10}});
  auto a = zip::ZipArchive::open(bomb);
  ASSERT_TRUE(a);
  auto r = a->open_entry(0);
  ASSERT_TRUE(r);
  auto part = r->read_up_to(1000);
  ASSERT_TRUE(part);
  // 1000 bytes is already past the declared 10, yet the read succeeds: the sizes are compared only
  // when the data ends.
  EXPECT_EQ(part->size(), 1000u);
  // A fresh reader with a limit above 4 MiB runs to the end and finds 4 << 20 = 4194304 bytes.
  auto all = a->open_entry(0)->read_up_to(8 << 20);
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error(), "size mismatch (declared 10, found 4194304)");
}

TEST(DocumentPackage, FindsPartsByNameWithSlashAndCaseFolding) {
  const Bytes z = make_zip({{"Word\\Document.XML", to_bytes("first")}, {"word/document.xml", to_bytes("second")}});
  auto pkg = open_document_package(z);
  ASSERT_TRUE(pkg);
  std::uint64_t total = 0;
  auto part = read_package_part(*pkg, "word/document.xml", total);
  ASSERT_TRUE(part);
  ASSERT_TRUE(part->has_value());
  // Both names fold to the same one; the earlier entry wins, even over a later exact match.
  EXPECT_EQ(to_string(**part), "first");
  EXPECT_EQ(total, 5u);
  auto absent = read_package_part(*pkg, "word/comments.xml", total);
  ASSERT_TRUE(absent);
  // A missing part is a success holding no value, so callers can tell it from a failed read.
  EXPECT_FALSE(absent->has_value());
}

TEST(DocumentPackage, EntryCountLimit) {
  std::vector<ZipItem> items(20000);
  for (std::size_t i = 0; i < items.size(); ++i) items[i] = {"f" + std::to_string(i), {}, false};
  EXPECT_TRUE(open_document_package(make_zip(items)));
  items.push_back({"one-more", {}, false});
  auto r = open_document_package(make_zip(items));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, CoreErrorKind::InvalidInput);
  EXPECT_EQ(r.error().message, "文档压缩包条目数超过安全上限 20000 / Document package has too many entries");
}

TEST(DocumentPackage, SizeLimitsPerEntryAndPerPackage) {
  const Bytes z = make_zip({{"exact.xml", filler(32u << 20)}, {"over.xml", filler((32u << 20) + 1)},
                            {"eleven.xml", filler(11u << 20)}, {"empty.xml", {}}});
  auto pkg = open_document_package(z);
  ASSERT_TRUE(pkg);
  std::uint64_t total = 0;
  auto exact = read_package_part(*pkg, "exact.xml", total);
  ASSERT_TRUE(exact);
  EXPECT_EQ((*exact)->size(), 32u << 20);

  // Starting from the 32 MiB just read, this entry would pass the 64 MiB total by one byte as
  // well; the reset leaves only the per-entry limit to fail.
  total = 0;
  auto over = read_package_part(*pkg, "over.xml", total);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), CoreError::too_large("文档内部文件超过 32MB: over.xml / Document entry exceeds 32MB: over.xml"));

  // 54 MiB already used leaves room for 10, so an 11 MiB entry, well under its own limit, fails on
  // the total.
  total = (64u << 20) - (10u << 20);
  auto eleven = read_package_part(*pkg, "eleven.xml", total);
  ASSERT_FALSE(eleven);
  EXPECT_EQ(eleven.error(), CoreError::too_large("文档解压后 XML 总大小超过 64MB 安全上限 (eleven.xml) / "
                                                 "Total decompressed XML exceeds 64MB limit (eleven.xml)"));
  // A refused part adds nothing to the running total.
  EXPECT_EQ(total, (64u << 20) - (10u << 20));

  // A total exactly at the limit is still allowed, so a part of no bytes passes.
  total = 64u << 20;
  EXPECT_TRUE(read_package_part(*pkg, "empty.xml", total));
}

TEST(DocumentPackage, ReaderFailuresBecomeParseAndIoErrors) {
  auto notZip = open_document_package(to_bytes("plain text"));
  ASSERT_FALSE(notZip);
  EXPECT_EQ(notZip.error(), CoreError::parse("无法读取文档压缩包 / Cannot read document package: "
                                             "end of central directory record not found"));
  const Bytes z = make_zip({{"a.xml", to_bytes("abc"), true, 0, -1, true}, {"e.xml", to_bytes("x"), false, 1}});
  auto pkg = open_document_package(z);
  ASSERT_TRUE(pkg);
  std::uint64_t total = 0;
  // A failure while reading data becomes an I/O error with the bare message; one on opening the
  // entry becomes a parse error with a prefix.
  EXPECT_EQ(error_of(read_package_part(*pkg, "a.xml", total)), CoreError::io("CRC-32 mismatch"));
  EXPECT_EQ(error_of(read_package_part(*pkg, "e.xml", total)),
            CoreError::parse("无法读取文档压缩包 / Cannot read document package: entry is encrypted: e.xml"));
}
