/*
 * Checks folder snapshots from the JSON text up to a full folder comparison. The first tests
 * serialize and parse in memory, the middle one scans hand-written snapshot files as one side of a
 * comparison, and the last ones save real folders or archives and read the result back. Programs
 * outside the library serve as references: python3 for the layout, sha256sum for digests, zip and
 * tar for archive roots. Tests that need a disk build their own Tree, so they share only the
 * archive reader installed at start-up and can run in any order.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "fs_test_util.hpp"
#include "paravonix/core/error.hpp"
#include "paravonix/fs/archive.hpp"
#include "paravonix/fs/snapshot.hpp"

using namespace paravonix;
using fst::Tree;

namespace {

// The comma expression makes the call run while the file's globals are initialised, so the reader
// is in place before a test body starts; the stored true carries no information.
const bool kReaderInstalled = (fs::install_archive_entry_reader(), true);

// Failures are recorded with ADD_FAILURE, which does not stop the caller: a program that ran but
// exited non-zero still yields its output, and one that could not be run yields an empty string.
// The caller's own comparisons then fail as well.
std::string run_ok(const std::filesystem::path& dir, const std::string& program, std::vector<std::string> args,
                   std::optional<std::string> input = std::nullopt) {
  core::ProcessSpec spec;
  spec.program = program;
  spec.args = std::move(args);
  spec.cwd = dir;
  spec.stdin_data = std::move(input);
  auto r = core::run_process(spec);
  if (!r || r->exit_code != 0) ADD_FAILURE() << program << ": " << (r ? r->err : r.error().message());
  return r ? r->out : std::string();
}

// A file that cannot be opened reads as an empty string, with no failure raised here. Binary mode
// keeps the bytes exact for the comparisons with Python's output.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// For calls whose error is a core error. parse_folder_snapshot gives its error as plain text, so
// its tests read r.error() directly instead.
template <typename T>
std::string error_of(const core::CoreResult<T>& r) {
  return r ? std::string("(no error)") : core::display_core_error(r.error());
}

// Python's own pretty form of the same bytes, the writer's oracle.
std::string python_pretty(const std::string& bytes) {
  return run_ok(".", "/usr/bin/python3",
                {"-c", "import json,sys; sys.stdout.buffer.write(json.dumps(json.loads(sys.stdin.buffer.read()), "
                       "indent=2, ensure_ascii=False).encode())"},
                bytes);
}

}  // namespace

TEST(SnapshotFile, WriterMatchesPythonAndReadsBack) {
  fs::FolderSnapshot s;
  s.format = fs::kSnapshotFormat;
  s.rootLabel = "C:\\data\\\"q\"";
  s.createdAt = "2026-03-01T09:30:12.345678900+00:00";
  s.includeHashes = true;
  // The values sit at the edges of their types: size 2^64-1, time 2^63-1 and a negative time, CRC
  // 2^32-1. A CRC of 0 is a present digest and must not be confused with an absent one. The last
  // name mixes quotes, a backslash, control bytes and non-ASCII text to exercise the escaping.
  s.entries = {
      {"B.txt", false, 1, -5, 0u, std::nullopt},
      {"a", true, 0, 0, std::nullopt, std::nullopt},
      {"a/\"q\"\\b\t\x01\x7f/中文.txt", false, 18446744073709551615ull, 9223372036854775807ll, 4294967295u,
       std::string(64, 'a')},
  };
  for (bool empty : {false, true}) {
    // Works on a copy, because the check after the loop needs s with its entries.
    fs::FolderSnapshot v = s;
    if (empty) v.entries.clear();
    auto bytes = fs::serialize_folder_snapshot(v);
    ASSERT_TRUE(bytes);
    // Python reformats the writer's own bytes, so this proves the layout and escaping but not that
    // the right values were written; the parse and comparison below prove that.
    EXPECT_EQ(*bytes, python_pretty(*bytes));
    if (empty) {
      EXPECT_NE(bytes->find("\"entries\": []\n}"), std::string::npos);
    }
    // The text ends at the closing brace with no line feed, as json.dumps does.
    EXPECT_EQ(bytes->back(), '}');
    auto back = fs::parse_folder_snapshot(*bytes);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, v);
  }
  // An absent digest is left out as a member, not written as null, although the reader accepts
  // null too.
  EXPECT_EQ(fs::serialize_folder_snapshot(s)->find("null"), std::string::npos);
}

TEST(SnapshotFile, ReaderRefusals) {
  // Left open after createdAt, so a case can supply its own includeHashes and entries, or put a
  // line feed first to test line counting.
  const std::string head = R"({"format":"paravonix-folder-snapshot","version":1,"rootLabel":"r","createdAt":"c",)";
  // The texts with the place of the fault: the last byte of the faulty value, of the record that lacks a
  // member or has too few, or of the key given twice.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {head + R"("includeHashes":false,"entries":[{"relPath":"a","isDir":false,"modifiedMs":0}]})",
       "missing field `size` at line 1 column 159"},
      {R"({"format":"a","format":"b"})", "duplicate field `format` at line 1 column 22"},
      {R"({"format":"paravonix-folder-snapshot","version":1.0})",
       "invalid type: floating point `1.0`, expected u32 at line 1 column 51"},
      {head + "\n" + R"("includeHashes":false,"entries":[{"relPath":"a","isDir":false,"size":1,"modifiedMs":0,"crc32":"0000ABCD"}]})",
       "invalid type: string \"0000ABCD\", expected u32 at line 2 column 104"},
      {R"({"format":"x","version":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 26"},
      {R"({"format":"x","version":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 34"},
      {R"(["paravonix-folder-snapshot",1,"r","c",false])",
       "invalid length 5, expected struct FolderSnapshot with 6 elements at line 1 column 45"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"{} x", "trailing characters at line 1 column 4"},
  };
  // Columns count from 1 in bytes and restart after a line feed. In {"format":"a","format":"b"}
  // the second key fills columns 15 to 22, hence 22. 4294967296 is 2^32, one above the largest
  // u32. For "{} x" the trailing text is reported rather than the members that {} lacks.
  for (const auto& [text, want] : cases) {
    auto r = fs::parse_folder_snapshot(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), want) << text;
  }
  // Accepted: unknown members, null digests, the array form, another version, a line feed after the value.
  auto ok = fs::parse_folder_snapshot(
      R"({"comment":1,"format":"f","version":2,"rootLabel":"r","createdAt":"c","includeHashes":false,)"
      R"("entries":[{"relPath":"a","isDir":false,"size":1,"modifiedMs":0,"crc32":null},["b",true,0,0,null,null]]})"
      "\n");
  ASSERT_TRUE(ok) << ok.error();
  // Two entries show that the array form, whose values follow the field order, can stand beside
  // the object form in one list.
  EXPECT_EQ(ok->entries.size(), 2u);
  EXPECT_FALSE(ok->entries[0].crc32);
}

// Five entries go in and only the keys x/y and d come out, so neither a//b nor a/../b yields a
// key. Version 7 is no obstacle.
TEST(SnapshotSide, ScanNormalisesPathsAndDigests) {
  Tree t;
  const std::string digest(64, 'A');
  t.file("s.pvsnap", R"({"format":"paravonix-folder-snapshot","version":7,"rootLabel":"r","createdAt":"c",)"
                     R"("includeHashes":true,"entries":[)"
                     R"({"relPath":"a//b","isDir":false,"size":1,"modifiedMs":1},)"
                     R"({"relPath":"a/../b","isDir":false,"size":1,"modifiedMs":1},)"
                     R"({"relPath":"./x\\y\\ ","isDir":false,"size":2,"modifiedMs":3,"sha256":")" + digest + R"("},)"
                     R"({"relPath":"x/y","isDir":false,"size":4,"modifiedMs":5,"sha256":")" + digest.substr(1) + R"("},)"
                     R"({"relPath":"d","isDir":true,"size":99,"modifiedMs":6,"crc32":7}]})");
  fs::FolderCompareOptions o;
  auto m = fs::scan_compare_side(t / "s.pvsnap", o, nullptr, nullptr);
  ASSERT_TRUE(m) << error_of(m);
  ASSERT_EQ(m->size(), 2u);
  const fs::SideEntry& xy = m->at("x/y");
  EXPECT_EQ(xy.size, 4u);  // the later entry replaced the earlier
  // The entry of size 4 carries a digest of 63 characters, one short of a SHA-256 in hex: the
  // digest is dropped while the entry stays.
  EXPECT_FALSE(xy.sha256);
  EXPECT_TRUE(xy.isArchiveEntry);
  EXPECT_EQ(xy.fullPath, (t / "s.pvsnap").string() + "!/x/y");
  // A folder's listed size of 99 is replaced by 0, but its CRC is kept.
  EXPECT_EQ(m->at("d").size, 0u);
  EXPECT_EQ(m->at("d").crc32, 7u);
  // Depth 0 leaves out even the top-level d, and gives an empty map, not an error.
  o.maxDepth = 0;
  EXPECT_TRUE(fs::scan_compare_side(t / "s.pvsnap", o, nullptr, nullptr)->empty());

  // The format name is enforced in the scan, not in the parser, which accepted "f" in the test
  // above.
  t.file("other.pvsnap", R"({"format":"other","version":1,"rootLabel":"r","createdAt":"c","includeHashes":true,"entries":[]})");
  EXPECT_EQ(error_of(fs::scan_compare_side(t / "other.pvsnap", {}, nullptr, nullptr)),
            "格式解析失败: 无效的 Paravonix 目录快照格式 / Unrecognized Paravonix snapshot format");
  t.folder("dir.pvsnap");
  EXPECT_TRUE(error_of(fs::scan_compare_side(t / "dir.pvsnap", {}, nullptr, nullptr)).starts_with("IO 错误: "));
  // 64 MiB exactly is read (white space after the value), one byte more is refused.
  const std::string body = R"({"format":"paravonix-folder-snapshot","version":1,"rootLabel":"r","createdAt":"c","includeHashes":true,"entries":[]})";
  // Padding by the limit minus the body's length makes the file exactly as long as the limit, and
  // trailing spaces leave the JSON valid, so size alone decides the outcome.
  std::string big = body + std::string(fs::kSnapshotMaxBytes - body.size(), ' ');
  t.file("big.pvsnap", big);
  EXPECT_TRUE(fs::scan_compare_side(t / "big.pvsnap", {}, nullptr, nullptr));
  t.file("big.pvsnap", big + " ");
  EXPECT_EQ(error_of(fs::scan_compare_side(t / "big.pvsnap", {}, nullptr, nullptr)),
            "文件过大: 快照文件超过 64 MB 上限 / Snapshot file exceeds 64 MB safety limit");
}

TEST(SnapshotSave, DigestsEqualSha256sumAndTheSnapshotComparesBack) {
  Tree t;
  t.file("root/a.txt", "alpha\n", 1'700'000'000);
  // The explicit length of 3 is needed because the first byte is zero, which would otherwise end
  // the string at once.
  t.file("root/sub/b.bin", std::string("\x00\x01\x02", 3), 1'700'000'000);
  t.file("root/.git/config", "x");
  t.folder("root/empty");
  const auto snap = t / "out" / "new" / "root.pvsnap";  // the folders are made
  auto n = fs::save_folder_snapshot(t / "root", snap, true, fs::default_folder_compare_options());
  ASSERT_TRUE(n) << error_of(n);
  EXPECT_EQ(*n, 4u);  // a.txt, empty, sub, sub/b.bin: ".git" is left out by the default masks
  const std::string bytes = slurp(snap);
  EXPECT_EQ(bytes, python_pretty(bytes));
  auto parsed = fs::parse_folder_snapshot(bytes);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->rootLabel, (t / "root").string());
  // Run inside the root so that the printed names equal relPath; each line is the hex digest, two
  // blanks and the name, which is the text searched for below.
  const std::string sums = run_ok(t / "root", "sha256sum", {"a.txt", "sub/b.bin"});
  for (const auto& e : parsed->entries) {
    if (e.isDir) {
      EXPECT_FALSE(e.sha256);
      continue;
    }
    ASSERT_TRUE(e.sha256 && e.crc32) << e.relPath;
    EXPECT_NE(sums.find(*e.sha256 + "  " + e.relPath), std::string::npos) << e.relPath;
  }
  fs::FolderCompareOptions o = fs::default_folder_compare_options();
  o.criteria = fs::CompareCriteria::sha256;
  auto same = fs::compare_folders(t / "root", snap, o);
  ASSERT_TRUE(same) << error_of(same);
  for (const auto& e : same->entries) EXPECT_EQ(e.status, fs::FolderEntryStatus::same) << e.relPath;
  // Same length (6 bytes) and same time as before, so only the digest can show the change.
  t.file("root/a.txt", "ALPHA\n", 1'700'000'000);
  auto changed = fs::compare_folders(t / "root", snap, o);
  ASSERT_TRUE(changed);
  for (const auto& e : changed->entries)
    if (e.relPath == "a.txt") {
      EXPECT_EQ(e.status, fs::FolderEntryStatus::diff);
    }

  // Without digests no entry has one; a name taken by a folder fails with an I/O error.
  ASSERT_TRUE(fs::save_folder_snapshot(t / "root", t / "plain.pvsnap", false, fs::default_folder_compare_options()));
  const std::string plain = slurp(t / "plain.pvsnap");
  EXPECT_EQ(plain.find("crc32"), std::string::npos);
  EXPECT_EQ(plain.find("sha256"), std::string::npos);
  t.folder("taken");
  EXPECT_TRUE(error_of(fs::save_folder_snapshot(t / "root", t / "taken", false, {})).starts_with("IO 错误: "));
  // The failed save must leave the folder that holds the name in place.
  EXPECT_TRUE(std::filesystem::is_directory(t / "taken"));
}

// Names with blanks at their ends or with "\\" come back byte for byte, so the snapshot compares back as the same.
TEST(SnapshotSave, NamesRoundTripByteForByte) {
  Tree t;
  for (const char* name : {" lead", "trail ", "  both  ", "back\\slash", "\\", "dir /in\\ner \t", "\\dir\\/x"})
    t.file(std::string("root/") + name, name);
  const auto snap = t / "root.pvsnap";
  ASSERT_TRUE(fs::save_folder_snapshot(t / "root", snap, true, fs::default_folder_compare_options()));
  auto disk = fs::scan_compare_side(t / "root", fs::default_folder_compare_options(), nullptr, nullptr);
  auto back = fs::scan_compare_side(snap, fs::default_folder_compare_options(), nullptr, nullptr);
  ASSERT_TRUE(disk && back);
  std::vector<std::string> a, b;
  for (const auto& [k, v] : *disk) a.push_back(k);
  for (const auto& [k, v] : *back) b.push_back(k);
  EXPECT_EQ(a, b);
  // Seven files plus the two folders made on the way, "dir " and "\dir\". On this side a backslash
  // is an ordinary character of a name, so only "/" separates.
  EXPECT_EQ(a.size(), 9u);
  fs::FolderCompareOptions o = fs::default_folder_compare_options();
  o.criteria = fs::CompareCriteria::sha256;
  auto same = fs::compare_folders(t / "root", snap, o);
  ASSERT_TRUE(same) << error_of(same);
  for (const auto& e : same->entries) EXPECT_EQ(e.status, fs::FolderEntryStatus::same) << e.relPath;
}

// A name that is not UTF-8 has no place in the file's text: the folder is refused, as an unreadable one is,
// and no file is written; the same folder without it compares back as the same.
TEST(SnapshotSave, NamesThatAreNotUtf8AreRefused) {
  Tree t;
  t.file("root/plain.txt", "p");
  t.file("root/sub/bad\xff\xfe.bin", "b");
  const auto snap = t / "root.pvsnap";
  auto r = fs::save_folder_snapshot(t / "root", snap, true, fs::default_folder_compare_options());
  ASSERT_FALSE(r);
  EXPECT_EQ(error_of(r), "输入参数无效: 快照只能记录 UTF-8 名称 / A snapshot can only record names in UTF-8: " +
                             (t / "root").string() + "/sub/bad\uFFFD\uFFFD.bin");
  // The bad name lies below a valid file and folder, yet no partial snapshot may remain.
  EXPECT_FALSE(std::filesystem::exists(snap));
  std::filesystem::remove(t / "root/sub/bad\xff\xfe.bin");
  ASSERT_TRUE(fs::save_folder_snapshot(t / "root", snap, true, fs::default_folder_compare_options()));
  fs::FolderCompareOptions o = fs::default_folder_compare_options();
  o.criteria = fs::CompareCriteria::sha256;
  auto same = fs::compare_folders(t / "root", snap, o);
  ASSERT_TRUE(same) << error_of(same);
  // plain.txt and sub, which stays as an empty folder once its only file is removed.
  EXPECT_EQ(same->entries.size(), 2u);
  for (const auto& e : same->entries) EXPECT_EQ(e.status, fs::FolderEntryStatus::same) << e.relPath;
}

TEST(SnapshotSave, ArchiveRootsCarryTheirListingsDigests) {
  Tree t;
  t.file("src/a.txt", "alpha\n");
  run_ok(t / "src", "zip", {"-q", "../a.zip", "a.txt"});
  run_ok(t / "src", "tar", {"cf", "../a.tar", "a.txt"});
  for (const char* name : {"a.zip", "a.tar"}) {
    for (bool hashes : {false, true}) {
      // The four rounds save to the same path, so each save must also replace the file left by the
      // one before.
      ASSERT_TRUE(fs::save_folder_snapshot(t / name, t / "s.pvsnap", hashes, {}));
      auto p = fs::parse_folder_snapshot(slurp(t / "s.pvsnap"));
      ASSERT_TRUE(p && p->entries.size() == 1);
      EXPECT_TRUE(p->entries[0].crc32);
      // A zip directory stores a CRC-32 for each entry but no SHA-256, so without hashes only the
      // CRC is expected. The tar snapshot carries both digests whether or not hashes were asked
      // for, which leaves zip without hashes as the one round of four lacking a SHA-256.
      const bool zipWithout = std::string(name) == "a.zip" && !hashes;
      EXPECT_EQ(p->entries[0].sha256.has_value(), !zipWithout) << name << hashes;
    }
  }
}
