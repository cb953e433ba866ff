#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include "paravonix/remote/compare_services.hpp"
#include "paravonix/remote/sftp.hpp"
#include "sftp_server_pipe.hpp"
#include "temp_dir.hpp"

using namespace paravonix::remote;
namespace fs = std::filesystem;

TEST(CompareServices, LocalScanDepthTimesAndErrors) {
  TempDir t;
  t.folder("root/a/b");
  t.write("root/top.txt", "12345");
  t.write("root/a/mid.txt", "x");
  t.write("root/a/b/deep.txt", "y");
  fs::create_symlink(t.dir / "root/a", t.dir / "root/link");
  struct utimbuf old{-1000, -1000};
  ::utime((t.dir / "root/top.txt").c_str(), &old);
  auto all = scan_local_tree(t.dir / "root", std::nullopt, false);
  ASSERT_TRUE(all) << all.error();
  std::vector<std::string> keys;
  for (const auto& [k, v] : *all) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "a/b", "a/b/deep.txt", "a/mid.txt", "link", "top.txt"}));
  EXPECT_EQ(all->at("a").size, 0u);
  EXPECT_TRUE(all->at("a").isDir);
  EXPECT_FALSE(all->at("link").isDir);  // a link not followed is a file of its own size
  EXPECT_EQ(all->at("top.txt").size, 5u);
  EXPECT_EQ(all->at("top.txt").modifiedMs, 0);
  EXPECT_EQ(all->at("top.txt").fullPath, (t.dir / "root/top.txt").string());
  EXPECT_EQ(all->at("a/mid.txt").remotePath, "a/mid.txt");
  auto top = scan_local_tree(t.dir / "root", 0, false);
  EXPECT_EQ(top->size(), 3u);
  auto followed = scan_local_tree(t.dir / "root", std::nullopt, true);
  EXPECT_TRUE(followed->at("link").isDir);
  EXPECT_TRUE(followed->count("link/b/deep.txt"));
  EXPECT_EQ(scan_local_tree(t.dir / "root/top.txt", std::nullopt, false).error(),
            "本地目录不存在: " + (t.dir / "root/top.txt").string() + " / Local folder not found: " +
                (t.dir / "root/top.txt").string());
  EXPECT_FALSE(scan_local_tree(t.dir / "nope", std::nullopt, false));
}

TEST(CompareServices, LocalScanStopsAtTheCap) {
  TempDir t;
  t.folder("many");
  for (int d = 0; d < 26; ++d) {
    t.folder("many/d" + std::to_string(d));
    for (int f = 0; f < 1000; ++f) std::ofstream(t.dir / ("many/d" + std::to_string(d)) / std::to_string(f));
  }
  auto r = scan_local_tree(t.dir / "many", std::nullopt, false);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->size(), kRemoteListCap);
}

TEST(CompareServices, Masks) {
  std::vector<std::string> masks{"  ", "*.log", "build/**", "[unclosed", "src/*.c"};
  auto set = build_remote_glob_set(masks);
  EXPECT_TRUE(set.matches("a.log"));
  EXPECT_TRUE(set.matches("deep/er/a.log"));
  EXPECT_TRUE(set.matches("build/x/y"));
  EXPECT_TRUE(set.matches("src/a.c"));
  EXPECT_FALSE(set.matches("lib/src/a.c"));
  EXPECT_FALSE(set.matches("a.txt"));
  EXPECT_FALSE(build_remote_glob_set(std::vector<std::string>{}).matches("x"));
}

namespace {
// The SFTP RemoteFs logic over a pipe to sftp-server, without SSH.
class PipeFs final : public RemoteFs {
 public:
  PipeFs(SftpServerPipe& p, std::string base) : p_(p), base_(std::move(base)) {}
  RemoteResult<RemoteTestResult> test_connection(std::string_view f) const override { return sftp_session_test(p_.session, resolve_sftp_path(base_, f)); }
  RemoteResult<std::vector<RemoteEntry>> list_dir(std::string_view f, std::optional<std::uint32_t> d) const override {
    return sftp_session_list_tree(p_.session, base_, f, d);
  }
  RemoteResult<std::string> read_file(std::string_view path) const override {
    return sftp_session_read_file(p_.session, resolve_sftp_path(base_, path));
  }
  RemoteResult<void> write_file(std::string_view, std::string_view) const override { return {}; }
  RemoteResult<void> create_dir(std::string_view) const override { return {}; }
  RemoteResult<void> delete_path(std::string_view, bool) const override { return {}; }

 private:
  SftpServerPipe& p_;
  std::string base_;
};
}  // namespace

TEST(CompareServices, RemoteListingAndReads) {
  TempDir t;
  t.folder("srv/sub/inner");
  t.write("srv/sub/f.txt", "remote bytes");
  t.write("srv/sub/inner/g.txt", "g");
  // A name no remote path can address: an error entry with nothing to read.
  t.write("srv/sub/back\\slash.txt", "b");
  SftpServerPipe srv(t.dir);
  ASSERT_TRUE(sftp_init_session(srv.session));
  PipeFs fs(srv, (t.dir / "srv").string());
  auto l = list_remote_tree(" id ", fs, "sub", std::nullopt);
  ASSERT_TRUE(l) << l.error();
  ASSERT_EQ(l->size(), 4u);
  const auto& bad = l->at("back\u29f5slash.txt");
  EXPECT_EQ(bad.error, "名称被拒绝 (含 \\): back\u29f5slash.txt / Name refused (contains \\): back\u29f5slash.txt");
  EXPECT_EQ(bad.remotePath, "");
  // Its shown name would be a real file of its own there ("back⧵slash.txt"): the entry hands out no path.
  EXPECT_EQ(bad.fullPath, "");
  EXPECT_EQ(read_compare_file({true, nullptr}, bad).error(), *bad.error);
  const auto& f = l->at("f.txt");
  EXPECT_EQ(f.fullPath, "remote://id/sub/f.txt");
  EXPECT_EQ(f.remotePath, "sub/f.txt");
  EXPECT_EQ(f.size, 12u);
  EXPECT_GT(f.modifiedMs, 0);
  EXPECT_EQ(l->at("inner").size, 0u);
  EXPECT_EQ(l->at("inner/g.txt").remotePath, "sub/inner/g.txt");
  EXPECT_EQ(list_remote_tree("id", fs, "sub", 0)->size(), 3u);
  EXPECT_EQ(*read_compare_file({true, &fs}, f), "remote bytes");
  EXPECT_EQ(read_compare_file({true, nullptr}, f).error(), "远程连接未初始化 / The remote connection is not open");
}

TEST(CompareServices, LocalReadsNeedRegularFilesUnderTheCap) {
  TempDir t;
  auto file = t.write("ok.txt", "abc");
  RemoteTreeEntry e;
  e.fullPath = file.string();
  EXPECT_EQ(*read_compare_file({}, e), "abc");
  ::mkfifo((t.dir / "fifo").c_str(), 0600);
  e.fullPath = (t.dir / "fifo").string();
  EXPECT_TRUE(read_compare_file({}, e).error().starts_with("读取本地文件失败 (" + e.fullPath + "): "));
  e.fullPath = (t.dir / "missing").string();
  EXPECT_TRUE(read_compare_file({}, e).error().starts_with("读取本地文件失败 ("));
  auto big = t.dir / "big.bin";
  { std::ofstream(big) << ""; }
  fs::resize_file(big, kCompareLocalReadCap + 1);
  e.fullPath = big.string();
  EXPECT_EQ(read_compare_file({}, e).error(), "文件过大: " + big.string() + " 超过单文件读取上限 (128 MB) / File too large: " +
                                                 big.string() + " exceeds the 128 MB single-file read limit");
}
