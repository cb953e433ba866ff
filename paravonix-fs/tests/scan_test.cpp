#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "fs_test_util.hpp"
#include "paravonix/core/glob_mask.hpp"
#include "paravonix/fs/folder_compare.hpp"

using namespace paravonix::fs;
namespace core = paravonix::core;

namespace {

std::vector<std::string> keys(const SideMap& m) {
  std::vector<std::string> out;
  for (const auto& [k, v] : m) out.push_back(k + (v.isDir ? "/" : ""));
  return out;
}

SideMap scan(const fst::Tree& t, FolderCompareOptions o = {}, std::vector<std::string> inc = {},
             std::vector<std::string> exc = {}) {
  const auto i = core::compile_mask_set(inc);
  const auto e = core::compile_mask_set(exc);
  auto r = scan_compare_side(t.dir, o, i ? &*i : nullptr, e ? &*e : nullptr);
  EXPECT_TRUE(r) << (r ? "" : r.error().message);
  return r ? *r : SideMap{};
}

TEST(ScanCompareSide, RootKinds) {
  fst::Tree t;
  t.file("plain.txt", "x");
  t.file("x.zip", "PK");
  t.folder("dir.zip/in");
  t.folder("d.pvsnap");
  const FolderCompareOptions o;
  auto missing = scan_compare_side(t / "nope", o, nullptr, nullptr);
  EXPECT_EQ(missing.error(), core::CoreError::not_found((t / "nope").string()));
  auto plain = scan_compare_side(t / "plain.txt", o, nullptr, nullptr);
  EXPECT_EQ(plain.error().message,
            "路径不是文件夹或受支持的压缩包 / Not a folder or supported archive: " + (t / "plain.txt").string());
  EXPECT_EQ(plain.error().kind, core::CoreErrorKind::InvalidInput);
  auto zip = scan_compare_side(t / "x.zip", o, nullptr, nullptr);
  // An archive root goes to the listing, which cannot read this one.
  EXPECT_TRUE(zip.error().message.starts_with("无法读取 ZIP 压缩包 " + (t / "x.zip").string() + ": ")) << zip.error().message;
  auto snap = scan_compare_side(t / "d.pvsnap", o, nullptr, nullptr);
  ASSERT_FALSE(snap);
  EXPECT_EQ(snap.error().kind, core::CoreErrorKind::Io);  // a folder with a snapshot's name is opened as a file
  auto dirzip = scan_compare_side(t / "dir.zip", o, nullptr, nullptr);
  ASSERT_TRUE(dirzip);
  EXPECT_EQ(keys(*dirzip), (std::vector<std::string>{"in/"}));
}

TEST(ScanCompareSide, DepthMasksAndEntryFields) {
  fst::Tree t;
  t.file("a.txt", "12345", 1700000000);
  t.file("b.log", "x");
  t.file("sub/c.txt", "x");
  t.file("sub/deeper/d.txt", "x");
  t.file("nothing/e.bin", "x");
  t.file(".git/objects/ab", "x");
  t.file("x/.git/HEAD", "x");
  t.file("a\\b.txt", "backslash");

  auto all = scan(t);
  EXPECT_EQ(all.size(), 15u);
  const SideEntry& a = all.at("a.txt");
  EXPECT_EQ(a.size, 5u);
  EXPECT_EQ(a.modifiedMs, 1700000000000);
  EXPECT_EQ(a.fullPath, (t / "a.txt").string());
  EXPECT_FALSE(a.isArchiveEntry);
  EXPECT_TRUE(all.at("sub").isDir);
  EXPECT_EQ(all.at("sub").size, 0u);
  EXPECT_TRUE(all.contains("a\\b.txt"));  // one component, not a/b.txt

  FolderCompareOptions o;
  o.maxDepth = 0;
  EXPECT_TRUE(scan(t, o).empty());
  o.maxDepth = 1;
  EXPECT_EQ(keys(scan(t, o)), (std::vector<std::string>{".git/", "a.txt", "a\\b.txt", "b.log", "nothing/", "sub/", "x/"}));

  EXPECT_EQ(keys(scan(t, {}, {"*.txt"}, {".git"})),
            (std::vector<std::string>{"a.txt", "a\\b.txt", "nothing/", "sub/", "sub/c.txt", "sub/deeper/",
                                      "sub/deeper/d.txt", "x/"}));
  EXPECT_EQ(keys(scan(t, {}, {}, {"sub/deeper", "*.log", "x"})),
            (std::vector<std::string>{".git/", ".git/objects/", ".git/objects/ab", "a.txt", "a\\b.txt", "nothing/",
                                      "nothing/e.bin", "sub/", "sub/c.txt"}));
}

TEST(ScanCompareSide, ExcludedFolderIsNeverOpened) {
  fst::Tree t;
  t.file("keep/a", "x");
  t.file("secret/b", "x");
  ::chmod((t / "secret").c_str(), 0);  // root still opens it; the exclusion must skip it first
  auto m = scan(t, {}, {}, {"secret"});
  EXPECT_EQ(keys(m), (std::vector<std::string>{"keep/", "keep/a"}));
  ::chmod((t / "secret").c_str(), 0755);
}

TEST(ScanCompareSide, LinksSpecialFilesAndLoops) {
  fst::Tree t;
  t.file("real/f.txt", "x");
  t.file("target.txt", "t");
  fst::stdfs::create_directory_symlink(t / "real", t / "dirlink");
  fst::stdfs::create_symlink(t / "target.txt", t / "filelink");
  fst::stdfs::create_symlink(t / "missing", t / "broken");
  fst::stdfs::create_directory_symlink(t.dir, t / "real/up");  // back to an ancestor
  ::mkfifo((t / "pipe").c_str(), 0600);

  // Links not followed are items of their own, not folders, carrying their target text.
  const auto plain = scan(t);
  EXPECT_EQ(keys(plain), (std::vector<std::string>{"broken", "dirlink", "filelink", "pipe", "real/", "real/f.txt",
                                                   "real/up", "target.txt"}));
  // A FIFO is an item of its own, never opened: an error that nothing reads or plans on.
  EXPECT_EQ(plain.at("pipe").error, "不是普通文件 / Not a regular file: " + (t / "pipe").string());
  EXPECT_TRUE(plain.at("pipe").notRegular);
  EXPECT_FALSE(plain.at("pipe").isDir);
  EXPECT_EQ(plain.at("dirlink").linkTarget, (t / "real").string());
  EXPECT_EQ(plain.at("broken").linkTarget, (t / "missing").string());
  EXPECT_FALSE(plain.at("real/f.txt").linkTarget);
  FolderCompareOptions follow;
  follow.followSymlinks = true;
  // Followed, a link that leads nowhere is still listed, as the link it is.
  EXPECT_EQ(keys(scan(t, follow)), (std::vector<std::string>{"broken", "dirlink/", "dirlink/f.txt", "filelink", "pipe",
                                                              "real/", "real/f.txt", "target.txt"}));
  EXPECT_EQ(scan(t, follow).at("filelink").size, 1u);
}

TEST(ScanCompareSide, NamesThatAreNotUtf8) {
  fst::Tree t;
  t.file(std::string("bad\xFF.txt"), "content");
  t.file(std::string("bad\xFE.txt"), "other");
  t.file(std::string("bad\xEF\xBF\xBD.txt"), "twin");
  auto m = scan(t);
  // Keyed by their own bytes: three names, three entries, though all show alike.
  ASSERT_EQ(m.size(), 3u);
  for (const auto& [k, v] : m) EXPECT_EQ(v.relPath, "bad\xEF\xBF\xBD.txt");
  const auto& e = m.at("bad\xFF.txt");
  EXPECT_EQ(e.fullPath, (t.dir.string() + "/bad\xEF\xBF\xBD.txt"));
  auto crc = file_crc32(e);  // read through the real name
  ASSERT_TRUE(crc) << crc.error().message;
}

// Root lists every folder, so the compare then runs as nobody through paravonix-invoke.
TEST(ScanCompareSide, UnreadableRootIsAnError) {
  fst::Tree t;
  t.file("locked/a", "x");
  t.folder("open");
  ::chmod(t.dir.c_str(), 0755);
  ::chmod((t / "open").c_str(), 0755);
  ::chmod((t / "locked").c_str(), 0);
  std::vector<std::string> args;
  std::string program = std::string(PARAVONIX_BIN_DIR) + "/paravonix-invoke";
  if (::geteuid() == 0) {
    args = {"--reuid=65534", "--regid=65534", "--clear-groups", program};
    program = "/usr/bin/setpriv";
  }
  args.push_back("compare_folders_cmd");
  args.push_back(R"({"leftRoot":")" + (t / "locked").string() + R"(","rightRoot":")" + (t / "open").string() + R"("})");
  const std::string ws = "/tmp/pv-nobody-scan-" + std::to_string(::getpid());
  paravonix::core::ProcessSpec spec;
  spec.program = program;
  spec.args = args;
  spec.env_set = {{"XDG_DATA_HOME", ws}};
  auto r = paravonix::core::run_process(spec);
  ASSERT_TRUE(r);
  const std::string out = r->out + r->err;
  EXPECT_NE(r->exit_code, 0) << out;
  std::error_code ec;
  fst::stdfs::remove_all(ws, ec);
  ::chmod((t / "locked").c_str(), 0755);
  EXPECT_NE(out.find("Cannot read folder: " + (t / "locked").string()), std::string::npos) << out;
}

}  // namespace

// The walk runs on the pool yet holds open only the folders it is listing: a wide tree under a small descriptor
// limit loses no entry, and a path longer than the system takes whole is still walked.
TEST(ScanCompareSide, WideTreeUnderFewDescriptorsAndOverlongPaths) {
  fst::Tree t;
  for (int a = 0; a < 40; ++a)
    for (int b = 0; b < 12; ++b) t.file("a" + std::to_string(a) + "/b" + std::to_string(b) + "/c/f", "x");
  std::string deep;
  for (int i = 0; i < 22; ++i) deep += (i ? "/" : "") + std::string(200, static_cast<char>('k' + i % 10));
  t.folder("long");
  {
    // Made one step at a time: the whole path is too long for a single call.
    int fd = ::open((t / "long").c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < 22; ++i) {
      const std::string n(200, static_cast<char>('k' + i % 10));
      ASSERT_EQ(::mkdirat(fd, n.c_str(), 0755), 0);
      const int next = ::openat(fd, n.c_str(), O_RDONLY | O_DIRECTORY);
      ::close(fd);
      fd = next;
    }
    const int f = ::openat(fd, "end", O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(f, 0);
    ::close(f);
    ::close(fd);
  }
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  struct rlimit few = old;
  few.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &few), 0);
  const SideMap m = scan(t);
  ::setrlimit(RLIMIT_NOFILE, &old);
  std::size_t files = 0;
  for (const auto& [k, v] : m) files += !v.isDir;
  EXPECT_EQ(files, 40u * 12u + 1u);
  EXPECT_TRUE(m.contains("long/" + deep + "/end"));
}

// An undo journal of a byte patch beside its file is taken in with that file; copied to a folder without the file,
// it is an ordinary file whose row says whose journal it is.
TEST(ScanCompareSide, AJournalAwayFromItsFileSaysWhoseItIs) {
  fst::Tree t;
  t.file("L/data.bin", "hello world data");
  t.file("R/keep.txt", "k");
  t.file("L/keep.txt", "k");
  fst::run("python3", {"-c", R"(
import os, struct, sys
os.chdir(sys.argv[1])
def var(v):
    b = b''
    while v >= 0x80: b += bytes([(v & 0x7f) | 0x80]); v >>= 7
    return b + bytes([v])
st = os.stat('L/data.bin'); u = lambda v: struct.pack('<Q', v)
j = b'PVXUNDO1' + u(st.st_dev) + u(st.st_ino) + u(st.st_size) + u(1) + var(8) + b'data.bin' + var(0) + var(5) + b'hello' + b'HELLO'
h = 14695981039346656037
for c in j: h = ((h ^ c) * 1099511628211) % 2**64
j += u(h)
for d in ('L', 'R'): open(d + '/.paravonix-undo-data.bin', 'wb').write(j)
)", t.dir.string()});
  auto cmp = compare_folders(t / "L", t / "R", default_folder_compare_options());
  ASSERT_TRUE(cmp);
  std::map<std::string, std::pair<FolderEntryStatus, std::string>> rows;
  for (const auto& e : cmp->entries) rows[e.relPath] = {e.status, e.detail.value_or("")};
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows.at("data.bin").first, FolderEntryStatus::error);  // in the middle of its patch
  EXPECT_EQ(rows.at("keep.txt"), std::make_pair(FolderEntryStatus::same, std::string()));
  EXPECT_EQ(rows.at(".paravonix-undo-data.bin"),
            std::make_pair(FolderEntryStatus::rightOrphan,
                           std::string("不是此文件夹的撤销日志：它记录的是 data.bin 的字节修补 / Not this folder's undo journal: "
                                       "it records a byte patch of data.bin")));
}
