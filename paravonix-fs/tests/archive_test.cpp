/*
 * Checks that listing an archive, reading one entry and comparing an archive with a folder agree
 * with each other and with the usual command-line tools. Most tests fill a tree of their own, pack
 * it with zip, tar, 7zz, gzip or Python, and then pass the result to list_archive_entries,
 * read_archive_entry and compare_folders. Names, sizes, digests and row states are held against
 * the source files or against the output of another tool. Many error texts are compared whole, in
 * both languages, so a change of wording fails here. The entry reader is installed before the
 * first test runs.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unicode/ucal.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <thread>

#include "archive/sevenz_header.hpp"
#include "fs_test_util.hpp"
#include "paravonix/core/error.hpp"
#include "paravonix/core/paths.hpp"
#include "paravonix/fs/archive.hpp"
#include "paravonix/fs/folder_compare.hpp"

using namespace paravonix;
using fst::Tree;

namespace {

// The programs install the reader at start-up; so does this test binary.
const bool kReaderInstalled = (fs::install_archive_entry_reader(), true);

// A shell line run in `dir`; fails the test when it does not exit 0.
std::string sh(const std::filesystem::path& dir, const std::string& line) {
  // The line runs through a shell so that it can use pipes, cd and redirection; text inside it is
  // therefore unescaped by C++ first and by the shell second.
  core::ProcessSpec spec;
  spec.program = "sh";
  spec.args = {"-c", line};
  spec.cwd = dir;
  // The fixtures contain names such as 中文 名.txt. A UTF-8 locale lets the tools store and print
  // them as they are, which the comparison with their listings depends on.
  spec.env_set = {{"LC_ALL", "C.UTF-8"}};
  auto r = core::run_process(spec);
  // ADD_FAILURE is used because this function returns a value, which the ASSERT macros do not
  // allow. The test goes on after a failed command, with whatever output there was.
  if (!r || r->exit_code != 0) ADD_FAILURE() << line << ": " << (r ? r->err : r.error().message());
  return r ? r->out : std::string();
}

std::string err_text(const core::CoreError& e) { return core::display_core_error(e); }

// A success becomes "(no error)", so a missing failure is seen as a text mismatch and error() is
// never called on a good result.
template <typename T>
std::string error_of(const core::CoreResult<T>& r) {
  return r ? std::string("(no error)") : err_text(r.error());
}

// Reduces a listing to its names, so that tests can compare a whole set at once and notice extra
// entries as well as missing ones.
std::set<std::string> keys(const fs::SideMap& m, bool files_only = false) {
  std::set<std::string> out;
  for (const auto& [k, v] : m)
    if (!files_only || !v.isDir) out.insert(k);
  return out;
}

// Puts the names printed by another tool through the same rule as archive entries. "./docs/"
// becomes "docs", and the line "./" for the top folder has no valid form and drops out, as it does
// in the listing.
std::set<std::string> normalised(const std::string& listing) {
  std::set<std::string> out;
  for (const auto& l : fst::lines(listing))
    if (auto n = fs::normalize_entry_path(l)) out.insert(*n);
  return out;
}

// The same small tree in every archive kind, made by the real tools.
struct Fixture {
  // The tree is declared before src because the constructor fills it first and then takes the path
  // from it.
  Tree t;
  std::filesystem::path src;
  Fixture() {
    src = t.folder("src");
    t.file("src/docs/a.txt", "hello\n");
    t.file("src/docs/中文 名.txt", "内容\r\n");
    // The length is given because the content starts with a zero byte, which would otherwise end
    // the string at once: 3 control bytes and 7 letters make 10.
    t.file("src/bin/data.bin", std::string("\x00\x01\x02payload", 10));
    t.file("src/empty.txt", "");
    // The path has 120 + 1 + 94 = 215 bytes, more than the 100-byte name field of a tar header, so
    // the tars must store it in some longer form.
    t.file("src/" + std::string(120, 'n') + "/" + std::string(90, 'l') + ".txt", "long name\n");
    t.folder("src/empty-dir");
    // The output goes to the parent folder so that no archive packs itself. The two tars differ in
    // format, one pax and one in tar's default, so that long names are read from both.
    sh(src, "zip -qrX ../x.zip . && tar --format=pax -cf ../x.tar . && tar -czf ../x.tgz . && "
            "7zz a -bd -bso0 -mx=5 ../x.7z . && gzip -c docs/a.txt > ../a.txt.gz");
  }
};

}  // namespace

// One leading "./" is dropped, backslashes become slashes, and doubled or trailing slashes vanish.
// Then absolute paths, drive letters, dot segments, zero bytes and empty results are refused.
// ".//a" fails because "/a" is left after the "./" is gone, while "1:/a" passes because a digit is
// no drive letter.
TEST(ArchivePaths, NormalizeEntryPath) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"./docs\\a.txt", "docs/a.txt"}, {"docs/a.txt/", "docs/a.txt"}, {"a//b", "a/b"}, {"1:/a", "1:/a"},
      {"", std::nullopt},  {"/a", std::nullopt}, {"\\a", std::nullopt}, {"C:/a", std::nullopt},
      {"c:a", std::nullopt}, {"a/../b", std::nullopt}, {"a/./b", std::nullopt}, {".", std::nullopt},
      {"./", std::nullopt}, {std::string("a\0b", 3), std::nullopt}, {".//a", std::nullopt},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(fs::normalize_entry_path(in), want) << in;
  // Builds a path of 64 one-letter segments and one of 65: the first is the deepest that is
  // accepted.
  std::string p64, p65;
  for (int i = 0; i < 64; ++i) p64 += (i ? "/s" : "s");
  p65 = p64 + "/s";
  EXPECT_TRUE(fs::normalize_entry_path(p64));
  EXPECT_FALSE(fs::normalize_entry_path(p65));
}

// A name stored in the gzip header wins, cut to its last part after either kind of slash. When
// nothing is left, as with "dir/", the archive's own name without its .gz ending is used, in any
// letter case. When that is empty too, the entry is called "content".
TEST(ArchivePaths, GzEntryName) {
  EXPECT_EQ(fs::gz_entry_name("/x/notes.txt.gz", std::nullopt), "notes.txt");
  EXPECT_EQ(fs::gz_entry_name("/x/notes.txt.gz", std::string("C:\\tmp\\orig.txt")), "orig.txt");
  EXPECT_EQ(fs::gz_entry_name("/x/.gz", std::nullopt), "content");
  EXPECT_EQ(fs::gz_entry_name("/x/NOTES.GZ", std::nullopt), "NOTES");
  EXPECT_EQ(fs::gz_entry_name("/x/a.gz", std::string("dir/")), "a");
}

TEST(ArchivePaths, DosTimeIsLocalTimeWithItsRules) {
  ::setenv("TZ", "Europe/Berlin", 1);
  // ICU keeps a default time zone of its own, so it is set beside the TZ variable; otherwise the
  // two could disagree about local time.
  UErrorCode st = U_ZERO_ERROR;
  ucal_setDefaultTimeZone(u"Europe/Berlin", &st);
  ASSERT_TRUE(U_SUCCESS(st));
  // Packs a date as DOS does: years since 1980 from bit 9, the month from bit 5, the day below.
  // The time holds hours from bit 11, minutes from bit 5 and seconds in steps of two. 1 July 2021
  // at noon gives 41 * 512 + 7 * 32 + 1 = 21217 and 12 * 2048 = 24576.
  auto dos = [](int y, int mo, int d, int h, int mi, int s) {
    return std::pair<std::uint16_t, std::uint16_t>(static_cast<std::uint16_t>(((y - 1980) << 9) | (mo << 5) | d),
                                                   static_cast<std::uint16_t>((h << 11) | (mi << 5) | (s / 2)));
  };
  struct Case {
    std::pair<std::uint16_t, std::uint16_t> dt;
    std::int64_t want;
  };
  // Noon on 1 July is 10:00 UTC, hence 1625133600000. Dates that do not exist, such as 30 February
  // or month 13, give 0 and do not roll over into the next month, and so does the all-zero pair.
  // 29 February 2020 is real and must convert.
  const std::vector<Case> cases = {
      {dos(2021, 7, 1, 12, 0, 0), 1625133600000},   // summer: UTC+2
      {dos(2021, 1, 15, 12, 0, 0), 1610708400000},  // winter: UTC+1
      {dos(2021, 10, 31, 2, 30, 0), 1635640200000}, // occurs twice: the earlier instant (UTC+2)
      {dos(2021, 3, 28, 2, 30, 0), 1616898600000},  // skipped by the clock: read as UTC
      {dos(2021, 2, 30, 0, 0, 0), 0},
      {dos(2021, 13, 1, 0, 0, 0), 0},
      {dos(2020, 2, 29, 0, 0, 0), 1582930800000},
      {{0, 0}, 0},
  };
  // A fresh thread sees the zone set above.
  std::thread([&] {
    for (const auto& c : cases) EXPECT_EQ(fs::dos_time_to_ms(c.dt.first, c.dt.second), c.want);
  }).join();
}

TEST(ArchivePeers, EveryKindComparesSameWithItsFolderAndListsThePeersNames) {
  Fixture f;
  fs::FolderCompareOptions o = fs::default_folder_compare_options();
  o.criteria = fs::CompareCriteria::sha256;
  // The scan of the real folder is the yardstick: each archive has to yield the same names, with
  // the empty folder and the long path among them.
  const std::set<std::string> folder = keys(*fs::scan_compare_side(f.src, o, nullptr, nullptr));
  // Each command prints one name per line. The 7zz listing shows a block of properties per entry,
  // so sed keeps only the path lines and strips their label.
  const std::vector<std::pair<std::string, std::string>> kinds = {
      {"x.zip", "unzip -Z1 x.zip"},
      {"x.tar", "tar tf x.tar"},
      {"x.tgz", "bsdtar -tf x.tgz"},
      {"x.7z", "7zz l -slt -ba x.7z | sed -n 's/^Path = //p'"},
  };
  for (const auto& [name, peer] : kinds) {
    SCOPED_TRACE(name);
    auto listed = fs::list_archive_entries(f.t / name, nullptr, nullptr, std::nullopt);
    ASSERT_TRUE(listed) << error_of(listed);
    EXPECT_EQ(keys(*listed), folder);
    std::set<std::string> peerNames = normalised(sh(f.t.dir, peer));
    // The names are checked twice, against the folder and against another tool, so a tool that
    // packed something different is not mistaken for a fault of the listing.
    EXPECT_EQ(peerNames, keys(*listed));
    auto cmp = fs::compare_folders(f.src, f.t / name, o);
    ASSERT_TRUE(cmp) << error_of(cmp);
    // The digest criterion is set above, so "same" here rests on the content and not on size and
    // time.
    for (const auto& e : cmp->entries) EXPECT_EQ(e.status, fs::FolderEntryStatus::same) << e.relPath;
    // Entry bytes equal the file's; CRC-32s equal zlib's (the zip's stored ones included).
    for (const auto& [rel, e] : *listed) {
      if (e.isDir) continue;
      auto bytes = fs::read_archive_entry(f.t / name, rel);
      ASSERT_TRUE(bytes) << rel << ": " << error_of(bytes);
      // The file is opened in binary mode and read whole, because the fixtures hold zero bytes and
      // a CRLF line that must be compared unchanged.
      std::ifstream in(f.src / rel, std::ios::binary);
      const std::string want((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_EQ(*bytes, want) << rel;
      ASSERT_TRUE(e.crc32);
      EXPECT_EQ(*e.crc32, crc32_z(0, reinterpret_cast<const Bytef*>(want.data()), want.size())) << rel;
    }
  }
  EXPECT_EQ(*fs::read_archive_entry(f.t / "x.zip", "docs/a.txt"), sh(f.t.dir, "unzip -p x.zip docs/a.txt"));
  auto gz = fs::list_archive_entries(f.t / "a.txt.gz", nullptr, nullptr, std::nullopt);
  ASSERT_TRUE(gz) << error_of(gz);
  EXPECT_EQ(keys(*gz), std::set<std::string>{"a.txt"});
  EXPECT_EQ(*fs::read_archive_entry(f.t / "a.txt.gz", "a.txt"), "hello\n");
}

TEST(ArchivePeers, CraftedNamesAreNeverListedAndRequestsForThemFail) {
  Tree t;
  // A backslash in an entry name passes through C++, the shell and Python, and each layer halves
  // the number: eight here become four, then two, then one, so the stored name is a\b.txt.
  sh(t.dir, "/usr/bin/python3 -c \"import zipfile, tarfile, io\n"
            "z = zipfile.ZipFile('evil.zip', 'w')\n"
            "for n in ['../evil.txt', '/abs.txt', 'C:/x.txt', 'a\\\\\\\\b.txt', './c.txt', 'c.txt']: z.writestr(n, n)\n"
            "z.close()\n"
            "t = tarfile.open('evil.tar', 'w')\n"
            "for n in ['../evil.txt', '/abs.txt', 'ok/../../x.txt', 'fine.txt']:\n"
            "  i = tarfile.TarInfo(n); d = n.encode(); i.size = len(d); t.addfile(i, io.BytesIO(d))\n"
            "i = tarfile.TarInfo('link'); i.type = tarfile.SYMTYPE; i.linkname = 'fine.txt'; t.addfile(i)\n"
            "t.close()\"");
  auto z = fs::list_archive_entries(t / "evil.zip", nullptr, nullptr, std::nullopt);
  ASSERT_TRUE(z) << error_of(z);
  // The refused names are error records under names that are no path.
  EXPECT_EQ(keys(*z), (std::set<std::string>{"a", "a/b.txt", "c.txt", "..∕evil.txt", "∕abs.txt", "C:∕x.txt"}));
  for (const char* shown : {"..∕evil.txt", "∕abs.txt", "C:∕x.txt"}) EXPECT_TRUE(z->at(shown).error) << shown;
  EXPECT_EQ(*fs::read_archive_entry(t / "evil.zip", "c.txt"), "c.txt");  // the later one, as listed
  EXPECT_EQ(*fs::read_archive_entry(t / "evil.zip", "a/b.txt"), "a\\b.txt");
  auto tr = fs::list_archive_entries(t / "evil.tar", nullptr, nullptr, std::nullopt);
  ASSERT_TRUE(tr) << error_of(tr);
  EXPECT_EQ(keys(*tr), (std::set<std::string>{"fine.txt", "link", "..∕evil.txt", "∕abs.txt", "ok∕..∕..∕x.txt"}));
  EXPECT_EQ(tr->at("link").linkTarget, std::optional<std::string>("fine.txt"));
  // The request is judged by its form before the entry is looked for. That is why C:/x.txt gets
  // the same answer from the tar, which does not contain it.
  for (const char* req : {"../evil.txt", "/abs.txt", "C:/x.txt"}) {
    EXPECT_EQ(error_of(fs::read_archive_entry(t / "evil.zip", req)),
              std::string("权限受限: 非法的压缩包条目路径 / Invalid archive entry path: ") + req);
    EXPECT_EQ(error_of(fs::read_archive_entry(t / "evil.tar", req)),
              std::string("权限受限: 非法的压缩包条目路径 / Invalid archive entry path: ") + req);
  }
  // The listing shows the link with its target, but a read does not follow it to fine.txt; it is
  // answered as not found.
  EXPECT_EQ(error_of(fs::read_archive_entry(t / "evil.tar", "link")),
            "文件或目录不存在: " + (t / "evil.tar").string() + "!/link");
  EXPECT_FALSE(std::filesystem::exists(t.dir.parent_path() / "evil.txt"));
}

// Names a reader refuses are listed as error records, one each, under a shown name that is never opened: the
// compare counts them instead of calling the tree complete.
TEST(ArchiveList, RefusedNamesAreCountedErrorsAndNeverPaths) {
  Tree t;
  // This path depends on where the tree lies, so the name expected in the listing has to be worked
  // out at run time.
  const std::string abs = (t.dir / "w/sub/abs.txt").string();
  t.file("w/ok.csv", "a,b\n");
  t.file("w/sub/abs.txt", "abs\n");
  t.folder("empty");
  // With -P, bsdtar keeps leading slashes and ".." parts that it would otherwise strip, so the
  // refused names really reach the archives.
  sh(t / "w", "/usr/bin/python3 -c \"import zipfile\n"
              "z = zipfile.ZipFile('../r.zip', 'w')\n"
              "for n in ['/abs.txt', '../../x.txt', 'a/../../b.txt', 'C:\\\\\\\\win\\\\\\\\x.txt', 'ok.csv', "
              "'x' * 300 + '/../y', 'bell\\\\x07/../z']: z.writestr(n, n)\n"
              "z.close()\" && bsdtar -cf ../r.7z --format 7zip -P ok.csv " + abs + " ../w/sub/abs.txt && "
              "bsdtar -cf ../r.tar -P ok.csv " + abs + " ../w/sub/abs.txt");
  std::string abs_shown;
  // Each slash is replaced by a look-alike character, so the shown name no longer has any folder
  // structure.
  for (char c : abs) abs_shown += c == '/' ? std::string("∕") : std::string(1, c);
  struct Case {
    const char* archive;
    std::map<std::string, std::string> refused;  // shown name -> reason
  } cases[] = {
      {"r.zip",
       {{"∕abs.txt", "absolute path"},
        {"..∕..∕x.txt", "a . or .. segment"},
        {"a∕..∕..∕b.txt", "a . or .. segment"},
        {"C:⧵win⧵x.txt", "drive letter"},
        {"bell␇∕..∕z", "a . or .. segment"},
        {std::string(200, 'x') + "…", "a . or .. segment"}}},
      {"r.7z", {{abs_shown, "absolute path"}, {"..∕w∕sub∕abs.txt", "a . or .. segment"}}},
      {"r.tar", {{abs_shown, "absolute path"}, {"..∕w∕sub∕abs.txt", "a . or .. segment"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    auto l = fs::list_archive_entries(t / c.archive, nullptr, nullptr, std::nullopt);
    ASSERT_TRUE(l) << error_of(l);
    std::set<std::string> want{"ok.csv"};
    for (const auto& [shown, why] : c.refused) want.insert(shown);
    EXPECT_EQ(keys(*l), want);
    for (const auto& [shown, why] : c.refused) {
      ASSERT_TRUE(l->contains(shown)) << shown;
      const auto& e = l->at(shown);
      // The message carries the reason in both languages, so the Chinese words are picked from the
      // English reason of the case.
      EXPECT_EQ(e.error, "名称被拒绝 (" + std::string(why == "absolute path" ? "绝对路径" : why == "drive letter" ? "带盘符" : "含 . 或 .. 段") +
                             "): " + shown + " / Name refused (" + why + "): " + shown);
      // The shown name is a key of the listing but does not lead back to the entry: reading it has
      // to fail.
      EXPECT_FALSE(fs::read_archive_entry(t / c.archive, shown)) << shown;
    }
    // The other side is empty, so a valid entry can only be an orphan, and whatever else appears
    // must come from a refused name.
    auto r = fs::compare_folders(t / c.archive, t / "empty", fs::default_folder_compare_options());
    ASSERT_TRUE(r) << error_of(r);
    std::size_t errors = 0;
    for (const auto& n : r->entries) {
      if (n.relPath == "ok.csv") EXPECT_EQ(n.status, fs::FolderEntryStatus::leftOrphan);
      else EXPECT_EQ(n.status, fs::FolderEntryStatus::error) << n.relPath;
      errors += n.status == fs::FolderEntryStatus::error;
    }
    EXPECT_EQ(errors, c.refused.size());
    // One row for each refused name and one for ok.csv: nothing is dropped and nothing is reported
    // twice.
    EXPECT_EQ(r->entries.size(), c.refused.size() + 1);
  }
  // Masks see the shown name; the archive's own top folder ("./") is no refused entry.
  sh(t / "w", "tar -cf ../dot.tar . && tar -cf ../dotabs.tar -P . " + abs);
  auto dot = fs::list_archive_entries(t / "dot.tar", nullptr, nullptr, std::nullopt);
  ASSERT_TRUE(dot) << error_of(dot);
  EXPECT_EQ(keys(*dot), (std::set<std::string>{"ok.csv", "sub", "sub/abs.txt"}));
  // The mask takes out sub/abs.txt and also the refused absolute name, whose shown form ends in
  // abs.txt too. The folder sub stays, since the mask does not match it.
  auto exc = core::compile_mask_set(std::vector<std::string>{"*abs.txt"});
  ASSERT_TRUE(exc);
  auto masked = fs::list_archive_entries(t / "dotabs.tar", nullptr, &*exc, std::nullopt);
  ASSERT_TRUE(masked) << error_of(masked);
  EXPECT_EQ(keys(*masked), (std::set<std::string>{"ok.csv", "sub"}));
  EXPECT_FALSE(std::filesystem::exists(t.dir.parent_path() / "x.txt"));
  EXPECT_FALSE(std::filesystem::exists(t.dir.parent_path() / "b.txt"));
}

// A pax size of 2^64 - 1 padded to the next block wraps to 0: the entry's data would be read as the next header.
TEST(ArchiveTar, PaxSizeThatWrapsIsAParseError) {
  Tree t;
  // Rounding the size up to a 512-byte block adds 511 to 2^64 - 1, which wraps to 510 and is then
  // cut down to 0. Without a check the walk would go on as if the entry had no data, so after.txt
  // follows to give it something to find.
  sh(t.dir, "/usr/bin/python3 -c \"import tarfile, io\n"
            "t = tarfile.open('wrap.tar', 'w', format=tarfile.PAX_FORMAT)\n"
            "i = tarfile.TarInfo('link'); i.type = tarfile.SYMTYPE; i.linkname = 'after.txt'\n"
            "i.pax_headers = {'size': str(2**64 - 1)}; t.addfile(i)\n"
            "i = tarfile.TarInfo('after.txt'); i.size = 2; t.addfile(i, io.BytesIO(b'ok'))\n"
            "t.close()\"");
  auto l = fs::list_archive_entries(t / "wrap.tar", nullptr, nullptr, std::nullopt);
  ASSERT_FALSE(l);
  EXPECT_NE(error_of(l).find("invalid size in a pax header"), std::string::npos) << error_of(l);
}

// The order of the checks shows in which error wins. A missing archive is reported even when the
// entry path is invalid too, and a folder with an archive's name counts as not found, while an
// existing file of an unknown kind is called unsupported.
TEST(ArchiveRead, OrderOfChecksAndKinds) {
  Tree t;
  t.file("x.rar", "x");
  t.folder("dir.zip");
  ::mkfifo((t / "pipe.zip").c_str(), 0600);
  EXPECT_EQ(error_of(fs::read_archive_entry(t / "missing.zip", "../a")),
            "文件或目录不存在: " + (t / "missing.zip").string());
  EXPECT_EQ(error_of(fs::read_archive_entry(t / "x.rar", "a.txt")),
            "输入参数无效: 不支持的压缩包格式 / Unsupported archive format: " + (t / "x.rar").string());
  EXPECT_EQ(error_of(fs::read_archive_entry(t / "dir.zip", "a.txt")), "文件或目录不存在: " + (t / "dir.zip").string());
  // A FIFO is never opened: neither read nor scanned.
  EXPECT_EQ(error_of(fs::read_archive_entry(t / "pipe.zip", "a.txt")), "文件或目录不存在: " + (t / "pipe.zip").string());
  EXPECT_EQ(error_of(fs::list_archive_entries(t / "pipe.zip", nullptr, nullptr, std::nullopt)),
            "输入参数无效: 不支持的压缩包格式 / Unsupported archive format: " + (t / "pipe.zip").string());
  t.file("bad.gz", "not gzip at all");
  // A gzip file has one entry, whose name is settled before the content is unpacked. "other" is
  // therefore simply not found, while "bad" matches and runs into the broken data.
  EXPECT_EQ(error_of(fs::read_archive_entry(t / "bad.gz", "other")), "文件或目录不存在: " + (t / "bad.gz").string() + "!/other");
  EXPECT_TRUE(error_of(fs::read_archive_entry(t / "bad.gz", "bad")).starts_with("IO 错误: "));
  // The listing wraps the same IO error in a parse error that names the file.
  EXPECT_TRUE(error_of(fs::list_archive_entries(t / "bad.gz", nullptr, nullptr, std::nullopt))
                  .starts_with("格式解析失败: 无法读取 GZIP 文件 " + (t / "bad.gz").string() + ": IO 错误: "));
}

TEST(ArchiveList, MasksDepthAndMadeUpFolders) {
  Tree t;
  t.file("s/a.txt", "a");
  t.file("s/dir/b.txt", "b");
  t.file("s/src/build/out.o", "o");
  t.file("s/img/b.png", "p");
  // The second archive is packed with -D, which leaves out folder entries, so its folder "dir" can
  // only be derived from the path dir/b.txt.
  sh(t / "s", "zip -qr ../m.zip a.txt dir src img && zip -qr ../nodir.zip -D a.txt dir/b.txt");
  auto inc = core::compile_mask_set(std::vector<std::string>{"*.txt"});
  auto exc = core::compile_mask_set(std::vector<std::string>{"src/build"});
  auto l = fs::list_archive_entries(t / "m.zip", &*inc, &*exc, std::nullopt);
  ASSERT_TRUE(l);
  // The include mask filters files only: img stays although its one file does not match. The
  // exclude mask removes src/build with all it holds, but not its parent src.
  EXPECT_EQ(keys(*l), (std::set<std::string>{"a.txt", "dir", "dir/b.txt", "img", "src"}));
  auto d1 = fs::list_archive_entries(t / "m.zip", nullptr, nullptr, 1);
  EXPECT_EQ(keys(*d1), (std::set<std::string>{"a.txt", "dir", "img", "src"}));
  auto nd = fs::list_archive_entries(t / "nodir.zip", nullptr, nullptr, 1);
  // The folder "dir" is known only from a file at depth 2. With the depth limited to 1 that file
  // is passed over, and the folder is not made up either.
  EXPECT_EQ(keys(*nd), std::set<std::string>{"a.txt"});
  // A depth of 0 leaves no room even for top-level entries, so the result is an empty list and not
  // an error.
  EXPECT_TRUE(fs::list_archive_entries(t / "m.zip", nullptr, nullptr, 0)->empty());
  auto all = fs::list_archive_entries(t / "nodir.zip", nullptr, nullptr, std::nullopt);
  // A made-up folder has no stored time, so its time is 0.
  EXPECT_EQ(all->at("dir").modifiedMs, 0);
  EXPECT_TRUE(all->at("dir").isDir);
}

TEST(ArchiveList, GzipTakesTheFirstMemberAndTarListsLinksAsLinks) {
  Tree t;
  // Two gzip members in one file are valid, and gzip itself would unpack "onetwo". The -n option
  // keeps names out of the headers, so the entry is named after the file, "both".
  sh(t.dir, "printf one > one && printf two > two && gzip -n -c one > a.gz && gzip -n -c two > b.gz && "
            "cat a.gz b.gz > both.gz && ln -s one link && : > empty && tar cf l.tar one link empty");
  EXPECT_EQ(*fs::read_archive_entry(t / "both.gz", "both"), "one");
  auto g = fs::list_archive_entries(t / "both.gz", nullptr, nullptr, std::nullopt);
  ASSERT_TRUE(g) << error_of(g);
  // The size is that of the first member's text, "one", to match what a read returns.
  EXPECT_EQ(g->at("both").size, 3u);
  auto l = fs::list_archive_entries(t / "l.tar", nullptr, nullptr, std::nullopt);
  ASSERT_TRUE(l);
  EXPECT_EQ(keys(*l), (std::set<std::string>{"empty", "link", "one"}));
  EXPECT_EQ(l->at("link").linkTarget, std::optional<std::string>("one"));
  // An empty file counts as text, and it still gets the digest and the CRC-32 of zero bytes, so it
  // can be compared like other files.
  EXPECT_EQ(l->at("empty").binary, false);
  EXPECT_EQ(fs::hex_lower(*l->at("empty").sha256), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(l->at("empty").crc32, 0u);
}

TEST(ArchiveTar, GnuBase256TimesAndChecksums) {
  Tree t;
  // An octal field cannot hold a time before 1970, so GNU tar writes it in base 256. The byte
  // changed in broken.tar is number 10, inside the name field but after "old.txt", so the name
  // still reads the same and only the header checksum is wrong.
  sh(t.dir, "printf old > old.txt && touch -d '1960-01-01 00:00:00 UTC' old.txt && "
            "tar --format=gnu -cf old.tar old.txt && cp old.tar broken.tar && "
            "printf 'X' | dd of=broken.tar bs=1 seek=10 conv=notrunc 2>/dev/null");
  auto l = fs::list_archive_entries(t / "old.tar", nullptr, nullptr, std::nullopt);
  ASSERT_TRUE(l) << error_of(l);
  // From 1960 to 1970 there are 3653 days of 86,400 seconds, which makes -315,619,200 seconds,
  // here in milliseconds.
  EXPECT_EQ(l->at("old.txt").modifiedMs, -315619200000);
  EXPECT_EQ(error_of(fs::list_archive_entries(t / "broken.tar", nullptr, nullptr, std::nullopt)),
            "格式解析失败: 解析 TAR 条目失败 " + (t / "broken.tar").string() +
                ": archive header checksum mismatch / Could not parse a TAR entry of " + (t / "broken.tar").string() +
                ": archive header checksum mismatch");
  EXPECT_EQ(error_of(fs::read_archive_entry(t / "broken.tar", "old.txt")),
            "格式解析失败: 读取 TAR 条目失败: archive header checksum mismatch / Could not read the TAR entry: archive header "
            "checksum mismatch");
}

TEST(Archive7z, SolidSkipsEncryptionAndEmptyEntries) {
  Tree t;
  t.file("s/skip.bin", std::string(300'000, 'b'));
  t.file("s/keep.txt", "keep me\n");
  t.file("s/empty.txt", "");
  t.folder("s/hollow");
  // With -ms=on the files share one compressed stream, so data that is left out must still be
  // unpacked to reach the rest. Of the encrypted archives, enc.7z has a readable header and
  // henc.7z hides that as well.
  sh(t / "s", "7zz a -bd -bso0 -ms=on ../solid.7z skip.bin keep.txt empty.txt hollow && "
              "7zz a -bd -bso0 -pSecret ../enc.7z keep.txt && 7zz a -bd -bso0 -pSecret -mhe=on ../henc.7z keep.txt");
  auto exc = core::compile_mask_set(std::vector<std::string>{"*.bin"});
  // Excluding skip.bin must not shift the bytes taken for keep.txt; its size and CRC-32 below
  // would show it.
  auto l = fs::list_archive_entries(t / "solid.7z", nullptr, &*exc, std::nullopt);
  ASSERT_TRUE(l) << error_of(l);
  EXPECT_EQ(keys(*l), (std::set<std::string>{"empty.txt", "hollow", "keep.txt"}));
  EXPECT_EQ(l->at("keep.txt").size, 8u);
  EXPECT_EQ(l->at("keep.txt").crc32, crc32_z(0, reinterpret_cast<const Bytef*>("keep me\n"), 8));
  EXPECT_EQ(l->at("empty.txt").crc32, 0u);
  EXPECT_TRUE(l->at("hollow").isDir);
  EXPECT_EQ(*fs::read_archive_entry(t / "solid.7z", "keep.txt"), "keep me\n");
  // An empty file is a result with no bytes, not an error, while the folder hollow is answered as
  // not found.
  EXPECT_EQ(*fs::read_archive_entry(t / "solid.7z", "empty.txt"), "");
  EXPECT_EQ(error_of(fs::read_archive_entry(t / "solid.7z", "hollow")),
            "文件或目录不存在: " + (t / "solid.7z").string() + "!/hollow");
  // The two archives fail at different points. The names in enc.7z can be read and the scan fails
  // on the content; henc.7z already fails when it is opened.
  EXPECT_TRUE(error_of(fs::list_archive_entries(t / "enc.7z", nullptr, nullptr, std::nullopt))
                  .starts_with("格式解析失败: 扫描 7Z 压缩包失败 " + (t / "enc.7z").string() + ": "));
  EXPECT_TRUE(error_of(fs::list_archive_entries(t / "henc.7z", nullptr, nullptr, std::nullopt))
                  .starts_with("格式解析失败: 无法读取 7Z 压缩包 " + (t / "henc.7z").string() + ": "));
  EXPECT_TRUE(error_of(fs::read_archive_entry(t / "enc.7z", "keep.txt")).starts_with("格式解析失败: 解压 7Z 条目失败: "));
}

TEST(Archive7z, HeaderFactsLibarchiveDropsOrCannotRead) {
  // A FILETIME counts steps of 100 ns from 1601, and 10,000 of them make a millisecond. 9,000
  // steps before 1970 are -0.9 ms and give 0; a full 10,000 give -1.
  EXPECT_EQ(fs::archive::filetime_to_ms(0), -11644473600000);
  EXPECT_EQ(fs::archive::filetime_to_ms(116444736000000000ull + 9000), 0);
  EXPECT_EQ(fs::archive::filetime_to_ms(116444736000000000ull - 9000), 0);  // toward zero
  EXPECT_EQ(fs::archive::filetime_to_ms(116444736000000000ull - 10000), -1);
  Tree t;
  t.file("w/a.txt", "a");
  t.file("w/b.txt", "b");
  // The file b.txt is deleted before the update, and q3 tells 7-Zip to store an anti-item for a
  // file that is in the archive but not on disk. The switch -u- leaves base.7z as it was, so the
  // old time of a.txt can still be checked there.
  sh(t / "w", "touch -d '1960-01-01 00:00:00 UTC' a.txt && 7zz a -bd -bso0 ../base.7z a.txt b.txt && rm b.txt && "
              "printf changed > a.txt && 7zz u ../base.7z -bd -bso0 -u- '-up0q3r2x2y2z0w2!../anti.7z' '*'");
  auto base = fs::list_archive_entries(t / "base.7z", nullptr, nullptr, std::nullopt);
  ASSERT_TRUE(base) << error_of(base);
  EXPECT_EQ(base->at("a.txt").modifiedMs, -315619200000);  // libarchive alone would say 0
  // libarchive 3.6.2 cannot open an update archive that holds anti-items.
  EXPECT_TRUE(error_of(fs::list_archive_entries(t / "anti.7z", nullptr, nullptr, std::nullopt))
                  .starts_with("格式解析失败: 无法读取 7Z 压缩包 " + (t / "anti.7z").string() + ": "));
  // A header that declares 100,001 files is refused with the declared count, before any entry is walked.
  sh(t.dir, "/usr/bin/python3 -c \"import struct, zlib\n"
            "hdr = bytes([0x01, 0x05, 0xC1, 0xA1, 0x86, 0x00, 0x00])\n"
            "start = struct.pack('<QQI', 0, len(hdr), zlib.crc32(hdr))\n"
            "sig = b'7z\\xbc\\xaf\\x27\\x1c\\x00\\x04' + struct.pack('<I', zlib.crc32(start)) + start\n"
            "open('many.7z', 'wb').write(sig + hdr)\"");
  // Both checksums in the crafted file are computed correctly, so the reader gets past them and
  // the refusal comes from the declared count.
  EXPECT_EQ(error_of(fs::list_archive_entries(t / "many.7z", nullptr, nullptr, std::nullopt)),
            "输入参数无效: 7Z 压缩包条目数 (100001) 超过安全上限 (100000) / The 7z archive has 100001 entries, over the safety "
            "limit of 100000");
}

TEST(ArchivePeers, CodersAndMethodsTheReadersLeaveOut) {
  Tree t;
  std::string exe = "MZ";
  // Every seventh byte is 0xE8, the x86 call instruction, which is what the BCJ2 filter rewrites.
  // The filter therefore has real work to undo when the file is read back.
  for (int i = 0; i < 20000; ++i) exe += static_cast<char>(i % 7 == 0 ? 0xE8 : i & 0xFF);
  t.file("s/prog.exe", exe);
  t.file("s/text.txt", std::string(5000, 'p') + "\n");
  // Each ZIP is filled by two calls, so bzip2 or the password applies to text.txt alone and
  // prog.exe stays an ordinary entry in the same archive.
  sh(t / "s", "7zz a -bd -bso0 -m0=PPMd ../ppmd.7z text.txt && 7zz a -bd -bso0 -mf=BCJ2 ../bcj2.7z prog.exe text.txt && "
              "zip -q -Z bzip2 ../bz.zip text.txt && zip -q ../bz.zip prog.exe && "
              "zip -q -P pw ../enc.zip text.txt && zip -q ../enc.zip prog.exe");
  for (const char* name : {"ppmd.7z", "bcj2.7z"}) {
    auto l = fs::list_archive_entries(t / name, nullptr, nullptr, std::nullopt);
    ASSERT_TRUE(l) << name << ": " << error_of(l);
    for (const auto& [rel, e] : *l) {
      std::ifstream in(t / "s" / rel, std::ios::binary);
      const std::string want((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_EQ(*fs::read_archive_entry(t / name, rel), want) << name << " " << rel;
    }
  }
  // bzip2 and encrypted ZIP entries are listed as errors, never left out, and not found by the reader.
  for (const char* name : {"bz.zip", "enc.zip"}) {
    auto l = fs::list_archive_entries(t / name, nullptr, nullptr, std::nullopt);
    ASSERT_TRUE(l) << error_of(l);
    EXPECT_EQ(keys(*l), (std::set<std::string>{"prog.exe", "text.txt"})) << name;
    // The error belongs to one entry: its neighbour in the same archive must stay free of it.
    EXPECT_FALSE(l->at("prog.exe").error);
    ASSERT_TRUE(l->at("text.txt").error) << name;
    if (std::string(name) == "enc.zip") {
      EXPECT_EQ(*l->at("text.txt").error, "entry is encrypted: text.txt");
    }
    EXPECT_EQ(error_of(fs::read_archive_entry(t / name, "text.txt")),
              "文件或目录不存在: " + (t / name).string() + "!/text.txt");
  }
}

// Two password-protected archives of different contents are not identical: their entries are counted errors.
TEST(ArchiveZip, EncryptedEntriesAreCountedErrors) {
  Tree t;
  t.file("a/s.txt", "secret one\n");
  t.file("b/s.txt", "secret two\n");
  sh(t.dir, "cd a && zip -q -P pw ../a.zip s.txt && cd ../b && zip -q -P pw ../b.zip s.txt");
  auto r = fs::compare_folders(t / "a.zip", t / "b.zip", fs::default_folder_compare_options());
  ASSERT_TRUE(r) << r.error().message;
  // The two entries share a name and so form one row. It counts among the different files and not
  // the same ones, because nothing is known about the content.
  ASSERT_EQ(r->entries.size(), 1u);
  EXPECT_EQ(r->entries[0].status, fs::FolderEntryStatus::error);
  EXPECT_EQ(r->entries[0].detail, "entry is encrypted: s.txt");
  EXPECT_EQ(r->stats.diffFiles, 1u);
  EXPECT_EQ(r->stats.sameFiles, 0u);
}

TEST(ArchiveZip, NamesWithoutTheUtf8FlagAreReadAsCp437UnlessValidUtf8) {
  Tree t;
  // Names patched after writing: 0x82 is "é" in CP437; the second name is UTF-8 without the flag.
  sh(t.dir, "/usr/bin/python3 -c \"import zipfile\n"
            "z = zipfile.ZipFile('n.zip', 'w'); z.writestr('cafX.txt', 'x'); z.writestr('YY.txt', 'y'); z.close()\n"
            "b = open('n.zip', 'rb').read().replace(b'cafX', b'caf\\x82').replace(b'YY', '中'.encode()[:2])\n"
            "b = b.replace('中'.encode()[:2] + b'.txt', b'\\xc3\\xa9.txt')\n"
            "open('n.zip', 'wb').write(b)\"");
  auto l = fs::list_archive_entries(t / "n.zip", nullptr, nullptr, std::nullopt);
  ASSERT_TRUE(l) << error_of(l);
  // The byte 0x82 alone is not valid UTF-8, so CP437 decides and gives é. The pair C3 A9 is valid
  // UTF-8 and is kept as é; read as CP437 it would become two other characters.
  EXPECT_EQ(keys(*l), (std::set<std::string>{"caf\xC3\xA9.txt", "\xC3\xA9.txt"}));
  EXPECT_EQ(*fs::read_archive_entry(t / "n.zip", "caf\xC3\xA9.txt"), "x");
  EXPECT_EQ(*fs::read_archive_entry(t / "n.zip", "\xC3\xA9.txt"), "y");
}

// Entry reads share one parsed archive; a rewrite or a replacement must never be answered from the old one.
TEST(ArchiveZip, SharedIndexFollowsRewritesAndServesManyThreads) {
  Tree t;
  // Builds 300 entries and then puts the file in place with the Python expression in "how", either
  // a rename or a write into the existing file. Each tag has three letters, so an entry is always
  // 6 * 50 = 300 bytes long and the archives are equal in size. The name dup.txt is stored twice,
  // and its last copy holds the tag.
  const auto mk = [&](const std::string& file, const std::string& tag, const std::string& how) {
    sh(t.dir, "/usr/bin/python3 -c \"import zipfile, os\n"
              "z = zipfile.ZipFile('tmp.zip', 'w')\n"
              "for i in range(300): z.writestr('d/f%03d.txt' % i, '" + tag + "%03d' % i * 50)\n"
              "z.writestr('dup.txt', 'first'); z.writestr('dup.txt', '" + tag + "')\n"
              "z.close()\n" + how + "('tmp.zip', '" + file + "')\"");
  };
  mk("a.zip", "one", "os.rename");
  EXPECT_EQ(*fs::read_archive_entry(t / "a.zip", "dup.txt"), "one");
  // Stored entries: the same size, written over the same inode.
  mk("a.zip", "two", "(lambda s, d: open(d, 'r+b').write(open(s, 'rb').read()))");
  EXPECT_EQ(*fs::read_archive_entry(t / "a.zip", "dup.txt"), "two");
  // A rename puts a different file under the same path, the other way in which a kept index can go
  // stale.
  mk("a.zip", "six", "os.rename");
  std::string want7;
  for (int k = 0; k < 50; ++k) want7 += "six007";
  EXPECT_EQ(*fs::read_archive_entry(t / "a.zip", "d/f007.txt"), want7);
  std::vector<std::thread> pool;
  std::atomic<int> bad{0};
  for (int w = 0; w < 8; ++w)
    pool.emplace_back([&, w] {
      // The eight workers start at 0 to 7 and step by 3, so they overlap: worker 0 reads 0, 3, 6
      // and worker 3 reads 3, 6, 9. The same entries are thus asked for by several threads at
      // once.
      for (int i = w; i < 300; i += 3) {
        char name[32], unit[16];
        std::snprintf(name, sizeof name, "d/f%03d.txt", i);
        std::snprintf(unit, sizeof unit, "six%03d", i);
        std::string want;
        for (int k = 0; k < 50; ++k) want += unit;
        auto got = fs::read_archive_entry(t / "a.zip", name);
        // The threads only count mismatches, in an atomic, and the test looks at the sum after all
        // of them have been joined.
        if (!got || *got != want) ++bad;
      }
    });
  for (auto& th : pool) th.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(error_of(fs::read_archive_entry(t / "a.zip", "d/none.txt")),
            "文件或目录不存在: " + (t / "a.zip").string() + "!/d/none.txt");
}

// A tar side byte-compared with its folder decides equality while inflating; the digest compare is the judge.
TEST(ArchiveTar, ByteCompareWithTheFolderAgreesWithTheDigestCompare) {
  Tree t;
  const auto src = t.folder("src");
  // Sizes run from 70,000 to 70,039 bytes and the letter changes with the index, so content taken
  // from a neighbouring entry would be noticed.
  for (int i = 0; i < 40; ++i) t.file("src/d/f" + std::to_string(i) + ".txt", std::string(70'000 + i, 'a' + i % 26));
  t.file("src/dup.txt", "first");
  t.file("src/gone.txt", "x");
  t.file("src/was-file", "y");
  // The second tar call appends another dup.txt that says "later", after which the file on disk
  // gets "first" back. Both words have five letters, so neither the size nor the first copy in the
  // archive gives the difference away.
  sh(src, "tar -cf ../x.tar . && printf 'later' > dup.txt && tar -rf ../x.tar ./dup.txt && printf first > dup.txt && "
          "gzip -c ../x.tar > ../x.tgz");
  t.file("src/d/f3.txt", std::string(70'003, 'd'));                                 // rewritten, same bytes
  t.file("src/d/f4.txt", std::string(70'003, 'e').replace(70'002, 1, "Z"));         // same size, last byte differs
  t.file("src/d/f5.txt", std::string(70'005, 'f') + "more");                       // longer
  std::filesystem::remove(src / "gone.txt");
  std::filesystem::remove(src / "was-file");
  // A folder takes the place of the file that was packed under this name, so the two sides
  // disagree about the kind of item.
  t.folder("src/was-file");
  for (const char* archive : {"x.tgz", "x.tar"})
    for (bool tar_left : {false, true}) {
      SCOPED_TRACE(std::string(archive) + (tar_left ? " left" : " right"));
      const auto a = t / archive;
      fs::FolderCompareOptions o = fs::default_folder_compare_options();
      o.detectRenames = false;
      // The states are kept per criterion, index 0 for the byte compare and 1 for the digests, and
      // the whole maps must match. The separate checks below then make sure that the two are not
      // wrong in the same way.
      std::map<std::string, fs::FolderEntryStatus> got[2];
      for (int k = 0; k < 2; ++k) {
        o.criteria = k == 0 ? fs::CompareCriteria::binary : fs::CompareCriteria::sha256;
        auto cmp = tar_left ? fs::compare_folders(a, src, o) : fs::compare_folders(src, a, o);
        ASSERT_TRUE(cmp) << error_of(cmp);
        for (const auto& e : cmp->entries) got[k][e.relPath] = e.status;
      }
      EXPECT_EQ(got[0], got[1]);
      EXPECT_EQ(got[0]["d/f3.txt"], fs::FolderEntryStatus::same);
      EXPECT_NE(got[0]["d/f4.txt"], fs::FolderEntryStatus::same);
      EXPECT_NE(got[0]["d/f5.txt"], fs::FolderEntryStatus::same);
      EXPECT_NE(got[0]["dup.txt"], fs::FolderEntryStatus::same);  // the last copy says "later"
      EXPECT_EQ(got[0]["d/f7.txt"], fs::FolderEntryStatus::same);
      EXPECT_EQ(got[0]["was-file"], fs::FolderEntryStatus::diff);
    }
}

// Links as GNU tar and 7-Zip store them: the archive of a folder compares same with that folder, every entry
// listed; the hard link reads as the file it names, the symbolic link is a link item never read through.
TEST(ArchiveLinks, TarAnd7zOfAFolderWithLinksCompareSameWithIt) {
  Tree t;
  t.file("src/a.txt", "hello\n");
  t.file("src/sub/b.txt", "bee\n");
  // The switch -snl makes 7-Zip store the symbolic link as a link and not as a copy of a.txt.
  sh(t.dir, "cd src && ln a.txt hard.txt && ln -s a.txt soft.txt && ln sub/b.txt sub/hard-b.txt && cd .. && "
            "tar cf x.tar -C src . && tar czf x.tgz -C src . && (cd src && 7zz a -bd -bso0 -snl ../x.7z .)");
  const std::set<std::string> all{"a.txt", "hard.txt", "soft.txt", "sub", "sub/b.txt", "sub/hard-b.txt"};
  for (const char* name : {"x.tar", "x.tgz", "x.7z"}) {
    SCOPED_TRACE(name);
    auto m = fs::list_archive_entries(t / name, nullptr, nullptr, std::nullopt);
    ASSERT_TRUE(m) << error_of(m);
    EXPECT_EQ(keys(*m), all);
    EXPECT_EQ(m->at("soft.txt").linkTarget, std::optional<std::string>("a.txt"));
    for (const char* f : {"a.txt", "hard.txt"}) {
      EXPECT_FALSE(m->at(f).error) << f;
      // A hard link in a tar carries no data of its own, yet it must show the 6 bytes of "hello\n"
      // from the file it names.
      EXPECT_EQ(m->at(f).size, 6u) << f;
      EXPECT_EQ(*fs::read_archive_entry(t / name, f), "hello\n") << f;
    }
    EXPECT_EQ(*fs::read_archive_entry(t / name, "sub/hard-b.txt"), "bee\n");
    // GNU tar stores the second name as a hard link; 7-Zip stores a copy.
    if (std::string(name) != "x.7z") {
      // Makes sure that the tars really contain a hard link. Had tar stored a second copy, the
      // checks above would pass without testing anything about links.
      EXPECT_NE(sh(t.dir, std::string("bsdtar tvf ") + name).find(" link to "), std::string::npos);
    }
    // Each criterion is tried with the archive on either side, since the result must not depend on
    // which side is the archive.
    for (auto criteria : {fs::CompareCriteria::binary, fs::CompareCriteria::sha256, fs::CompareCriteria::crc32})
      for (bool archive_left : {true, false}) {
        fs::FolderCompareOptions o = fs::default_folder_compare_options();
        o.criteria = criteria;
        o.detectRenames = false;
        auto cmp = archive_left ? fs::compare_folders(t / name, t / "src", o) : fs::compare_folders(t / "src", t / name, o);
        ASSERT_TRUE(cmp) << error_of(cmp);
        std::set<std::string> seen;
        for (const auto& e : cmp->entries) {
          seen.insert(e.relPath);
          EXPECT_EQ(e.status, fs::FolderEntryStatus::same) << e.relPath << (archive_left ? " left" : " right");
        }
        // The loop above only judges rows that exist. This check makes a row that is missing
        // altogether fail as well.
        EXPECT_EQ(seen, all);
      }
  }
}

// A ZIP made on Unix stores a link as its target text with the link's mode.
TEST(ArchiveLinks, ZipLinksAreLinkItems) {
  Tree t;
  // The upper 16 bits of the external attributes hold the Unix mode. 0o120777 is the link type
  // 0o120000 with permissions 0o777, and create_system 3 marks the entry as made on Unix.
  sh(t.dir, "/usr/bin/python3 -c \"import zipfile\n"
            "with zipfile.ZipFile('l.zip', 'w') as z:\n"
            "  z.writestr('a.txt', 'hello')\n"
            "  i = zipfile.ZipInfo('soft.txt'); i.create_system = 3; i.external_attr = 0o120777 << 16\n"
            "  z.writestr(i, 'a.txt')\"");
  auto m = fs::list_archive_entries(t / "l.zip", nullptr, nullptr, std::nullopt);
  ASSERT_TRUE(m) << error_of(m);
  EXPECT_EQ(keys(*m), (std::set<std::string>{"a.txt", "soft.txt"}));
  EXPECT_EQ(m->at("soft.txt").linkTarget, std::optional<std::string>("a.txt"));
  EXPECT_FALSE(m->at("a.txt").linkTarget);
}

// Names no file system holds and names a reader would fold: each is an entry of its own or an error row.
TEST(ArchiveLinks, LongSegmentsAreErrorRowsAndNormalisationTwinsStayTwo) {
  Tree t;
  // One segment has 256 bytes, one more than allowed. The longest name has 63 segments of 16,000
  // bytes and 62 slashes, 1,008,062 bytes in all, and stays within the 64 segments a path may
  // have, so the segment length is what rules it out.
  sh(t.dir, "/usr/bin/python3 -c \"import tarfile, zipfile, io\n"
            "seg = 'y' * 256\n"
            "with tarfile.open('long.tar', 'w', format=tarfile.PAX_FORMAT) as tf:\n"
            "  for n in ['ok.txt', 'd/' + seg, '/'.join(['z' * 16000] * 63)]:\n"
            "    i = tarfile.TarInfo(n); i.size = 1; tf.addfile(i, io.BytesIO(b'x'))\n"
            "with zipfile.ZipFile('long.zip', 'w') as z:\n"
            "  z.writestr('ok.txt', 'x'); z.writestr('d/' + seg, 'x'); z.writestr('y' * 255, 'fits')\n\"");
  for (const char* name : {"long.tar", "long.zip"}) {
    SCOPED_TRACE(name);
    auto m = fs::list_archive_entries(t / name, nullptr, nullptr, std::nullopt);
    ASSERT_TRUE(m) << error_of(m);
    std::size_t errors = 0, bytes = 0;
    // Adds up the length of the keys and full paths, because a name of a million bytes must not be
    // carried whole into the listing.
    for (const auto& [k, e] : *m) {
      bytes += k.size() + e.fullPath.size();
      if (!e.error) continue;
      ++errors;
      EXPECT_NE(e.error->find("longer than 255 bytes"), std::string::npos) << k;
    }
    // The tar holds two names that are too long, the ZIP one; its name of exactly 255 bytes is
    // still valid and is read below.
    EXPECT_EQ(errors, std::string(name) == "long.tar" ? 2u : 1u);
    EXPECT_TRUE(m->count("ok.txt"));
    EXPECT_LT(bytes, 16'384u);  // the refused names are shown cut short
  }
  EXPECT_EQ(*fs::read_archive_entry(t / "long.zip", std::string(255, 'y')), "fits");

  // café written composed and decomposed: two files on disk, two entries in the 7z.
  const std::string nfc = "caf\xC3\xA9.txt", nfd = "cafe\xCC\x81.txt";
  t.file("n/" + nfc, "composed");
  t.file("n/" + nfd, "decomposed");
  sh(t.dir, "cd n && 7zz a -bd -bso0 ../n.7z .");
  auto m = fs::list_archive_entries(t / "n.7z", nullptr, nullptr, std::nullopt);
  ASSERT_TRUE(m) << error_of(m);
  EXPECT_EQ(keys(*m), (std::set<std::string>{nfc, nfd}));
  EXPECT_EQ(*fs::read_archive_entry(t / "n.7z", nfc), "composed");
  EXPECT_EQ(*fs::read_archive_entry(t / "n.7z", nfd), "decomposed");
  auto cmp = fs::compare_folders(t / "n", t / "n.7z", fs::default_folder_compare_options());
  ASSERT_TRUE(cmp) << error_of(cmp);
  // Both sides are present in each row only if every spelling found its own partner; a mix-up
  // would leave orphans.
  for (const auto& e : cmp->entries) EXPECT_TRUE(e.left && e.right) << e.relPath;
}
