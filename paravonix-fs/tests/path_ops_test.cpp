/*
 * Exercises name checking, deletion, copying and path completion on real temporary trees, with
 * symlinks, FIFOs and permission bits as the hard cases. Tests that delete through the Trash swap
 * in a fake for the process-wide one and put the old one back afterwards. Refusals are checked by
 * their full message and, where data is at stake, by reading the files again to show that nothing
 * was lost. Tests that change HOME or strip write permission restore it, since later code in the
 * same process and the cleanup depend on it.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "fs_test_util.hpp"
#include "paravonix/core/paths.hpp"
#include "paravonix/fs/path_ops.hpp"
#include "paravonix/platform/trash.hpp"

namespace pf = paravonix::fs;
namespace core = paravonix::core;
using fst::stdfs::path;

namespace {

// Records what reaches the Trash; refuses paths whose name starts with "refuse".
struct FakeTrash : paravonix::platform::Trash {
  std::vector<std::vector<path>> calls;
  std::expected<void, std::string> move_to_trash(std::span<const path> paths) override {
    calls.emplace_back(paths.begin(), paths.end());
    for (const auto& p : paths) {
      // The name checked is that of the path handed over, so a refused link proves that the link
      // itself was passed on and not its target.
      if (p.filename().string().starts_with("refuse")) return std::unexpected(std::string("no Trash here"));
      std::error_code ec;
      // On a symlink this removes the link only, as a real Trash would take the link and leave its
      // target alone.
      fst::stdfs::remove_all(p, ec);
    }
    return {};
  }
};

// Setting a Trash returns the one it replaces. That must be kept and set again, or later tests in
// the process would go on using the fake.
struct WithFakeTrash : ::testing::Test {
  std::shared_ptr<FakeTrash> fake = std::make_shared<FakeTrash>();
  std::shared_ptr<paravonix::platform::Trash> old;
  void SetUp() override { old = paravonix::platform::set_trash(fake); }
  void TearDown() override { paravonix::platform::set_trash(old); }
};

// A file that cannot be opened reads as an empty string, so comparing with non-empty text also
// checks that the file exists.
std::string slurp(const path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Uses lstat, so a link reports its own mode. The mask keeps the setuid, setgid and sticky bits,
// which the copy test needs in order to see that setuid is dropped.
mode_t mode_of(const path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

}  // namespace

// Each row sets either the accepted name or the message. The first shows that trimming covers the
// ideographic space U+3000 as well as ASCII blanks while the inner blank stays. A backslash and a
// drive form such as "C:" are refused even though Linux allows them in names.
TEST(PathOps, ValidateNewName) {
  struct Case {
    const char* in;
    const char* ok;
    const char* err;
  } cases[] = {
      {"  new name \u3000", "new name", nullptr},
      {"", nullptr, "输入参数无效: 名称不能为空 / Name cannot be empty"},
      {" \t", nullptr, "输入参数无效: 名称不能为空 / Name cannot be empty"},
      {"..", nullptr, "权限受限: 非法的名称（不允许 '.' 或 '..'）: .. / Name cannot be '.' or '..': .."},
      {"a/b", nullptr, "权限受限: 名称不能包含路径分隔符或空字符: a/b / Name cannot contain a path separator or NUL character: a/b"},
      {"a\\b", nullptr, "权限受限: 名称不能包含路径分隔符或空字符: a\\b / Name cannot contain a path separator or NUL character: a\\b"},
      {"C:", nullptr, "权限受限: 非法的名称: C: / Name is not valid: C:"},
  };
  for (const auto& c : cases) {
    auto r = pf::validate_new_name(c.in, {"名称", "Name"});
    if (c.ok) {
      ASSERT_TRUE(r) << c.in;
      EXPECT_EQ(*r, c.ok);
    } else {
      ASSERT_FALSE(r) << c.in;
      EXPECT_EQ(core::display_core_error(r.error()), c.err);
    }
  }
}

TEST(PathOps, RootHomeAndArchiveEntriesAreNeverDeleted) {
  fst::Tree t;
  const path home = t.folder("users/me");
  t.folder("users/me/docs");
  ::symlink(home.c_str(), (t / "homelink").c_str());
  const char* old_home = std::getenv("HOME");
  // The value is copied before HOME is changed, because setenv may invalidate the pointer that
  // getenv returned.
  std::string saved = old_home ? old_home : "";
  ::setenv("HOME", (home.string() + "/").c_str(), 1);
  // HOME is set with a trailing slash, so the guard cannot rely on equal spelling. It must also
  // see through a link to home and protect the folders above it. The real root is in this list
  // with permanent deletion asked for, so the refusal has to come before anything is touched.
  for (const path& p : {path("/"), home, t / "homelink", t / "users", t.dir}) {
    auto r = pf::delete_fs_path(p, true);
    ASSERT_FALSE(r) << p;
    EXPECT_EQ(core::display_core_error(r.error()),
              "权限受限: 拒绝删除系统根目录或用户主目录 / Refusing to delete filesystem root or home directory: " +
                  core::display_path(p));
  }
  // Only home itself and what lies above it are protected; a folder inside it can go.
  EXPECT_TRUE(pf::delete_fs_path(home / "docs", true));
  EXPECT_FALSE(fst::stdfs::exists(home / "docs"));
  ::setenv("HOME", saved.c_str(), 1);

  // The "!/" in the path marks an archive entry, and that form alone leads to the refusal. A plain
  // missing path would count as deleted.
  auto a = pf::delete_fs_path("/data/a.zip!/x.txt", true);
  ASSERT_FALSE(a);
  EXPECT_EQ(core::display_core_error(a.error()),
            "权限受限: 无法对只读压缩包条目执行删除 / Cannot delete a read-only archive entry: /data/a.zip!/x.txt");
}

TEST_F(WithFakeTrash, DeleteGoesToTrashLinksAloneAndNeverForGoodOnRefusal) {
  fst::Tree t;
  // A path that is already gone counts as success in both modes, so deleting twice is harmless.
  EXPECT_TRUE(pf::delete_fs_path(t / "missing", false));
  EXPECT_TRUE(pf::delete_fs_path(t / "missing", true));
  const path target = t.file("target.txt", "keep");
  ::symlink(target.c_str(), (t / "refuse-live").c_str());
  ::symlink((t / "nowhere").c_str(), (t / "refuse-dangling").c_str());
  t.file("refuse-file", "x");

  auto live = pf::delete_fs_path(t / "refuse-live", false);
  ASSERT_FALSE(live);
  EXPECT_EQ(core::display_core_error(live.error()),
            "内部错误: 移入回收站失败 / Failed to move to Trash (" + (t / "refuse-live").string() + "): no Trash here");
  EXPECT_TRUE(fst::stdfs::is_symlink(t / "refuse-live"));
  // A link whose target is gone has nothing worth keeping.
  EXPECT_TRUE(pf::delete_fs_path(t / "refuse-dangling", false));
  EXPECT_FALSE(fst::stdfs::is_symlink(t / "refuse-dangling"));
  // A refused Trash must surface as a failure and leave the file in place. Falling back to
  // permanent deletion would lose data the user expected to recover.
  EXPECT_FALSE(pf::delete_fs_path(t / "refuse-file", false));
  EXPECT_EQ(slurp(t / "refuse-file"), "x");
  EXPECT_EQ(slurp(target), "keep");
}

TEST(PathOps, PermanentDeleteOfReadOnlyTreeKeepsWhatLinksReach) {
  fst::Tree t;
  // A second tree holds the link's target, so anything that followed the link would visibly change
  // files outside the deleted folder.
  fst::Tree outside;
  const path ext = outside.file("ro/ext.txt", "outside");
  t.file("tree/sub/a.txt", "a");
  ::symlink(outside.dir.c_str(), (t / "tree/sub/link").c_str());
  ::chmod((t / "tree/sub/a.txt").c_str(), 0444);
  ::chmod((t / "tree/sub").c_str(), 0555);
  ::chmod((outside / "ro").c_str(), 0555);
  // The folder modes set above would not stop root, so the test would pass without proving
  // anything.
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores permission bits";
  // Removing a.txt needs write permission on its folder, which is 0555, so the delete has to open
  // up the folder's mode first.
  ASSERT_TRUE(pf::delete_fs_path(t / "tree", true));
  EXPECT_FALSE(fst::stdfs::exists(t / "tree"));
  EXPECT_EQ(slurp(ext), "outside");
  // An unchanged mode shows that the permission change made for deleting did not travel through
  // the link.
  EXPECT_EQ(mode_of(outside / "ro"), 0555u);
  ::chmod((outside / "ro").c_str(), 0755);
}

TEST(PathOps, CopyFileKeepsModeAndTimeAndRefusesLinks) {
  fst::Tree t;
  const path src = t.file("src/run.sh", "#!/bin/sh\n", 1'500'000'000);
  ::chmod(src.c_str(), 04755);
  // The counter behind temporary copy names must move during the copy, which shows that the data
  // went through a temporary file first.
  const auto first = pf::detail::peek_copy_temp_counter();
  auto r = pf::copy_path(src, t / "dst/deep/run.sh");
  ASSERT_TRUE(r) << r.error().message;
  // The result is the number of bytes copied, and the script is 10 bytes long.
  EXPECT_EQ(*r, 10u);
  EXPECT_GT(pf::detail::peek_copy_temp_counter(), first);
  // The source is 04755: the permission bits are kept, but setuid is not carried over to the copy.
  EXPECT_EQ(mode_of(t / "dst/deep/run.sh"), 0755u);
  EXPECT_EQ(fst::stdfs::last_write_time(t / "dst/deep/run.sh"), fst::stdfs::last_write_time(src));

  // Onto itself: nothing touched.
  ::symlink((t / "src").c_str(), (t / "alias").c_str());
  // The alias folder leads back to the source, so the two paths differ as text yet name one file.
  // Copying would overwrite the source with itself; instead the call succeeds with 0 bytes.
  auto same = pf::copy_path(src, t / "alias/run.sh");
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, 0u);

  const path victim = t.file("victim", "v");
  ::symlink(victim.c_str(), (t / "dst/link").c_str());
  auto l = pf::copy_path(src, t / "dst/link");
  ASSERT_FALSE(l);
  EXPECT_EQ(core::display_core_error(l.error()),
            "权限受限: 拒绝通过目标符号链接覆盖外部文件 / Refusing to overwrite through destination symlink: " +
                (t / "dst/link").string());
  EXPECT_EQ(slurp(victim), "v");

  // A FIFO is never opened for reading as a file.
  ::mkfifo((t / "fifo").c_str(), 0600);
  EXPECT_FALSE(pf::copy_path(t / "fifo", t / "dst/fifo"));
  // Neither the finished copy nor the refused ones may leave a temporary file behind.
  for (const auto& e : fst::stdfs::directory_iterator(t / "dst"))
    EXPECT_FALSE(e.path().filename().string().starts_with(".paravonix-copy-")) << e.path();
}

TEST(PathOps, CopyFolderMergesSkipsLinksAndRefusesItself) {
  fst::Tree t;
  t.file("w/a.txt", "aa");
  t.file("w/sub/b.txt", "bbb");
  ::symlink("/etc/passwd", (t / "w/sub/passwd").c_str());
  ::mkfifo((t / "w/pipe").c_str(), 0600);
  t.file("copy/keep.txt", "k");
  auto r = pf::copy_path(t / "w", t / "copy");
  ASSERT_TRUE(r) << r.error().message;
  // 2 bytes from a.txt and 3 from b.txt; the skipped link and pipe add nothing and do not fail the
  // copy.
  EXPECT_EQ(*r, 5u);
  EXPECT_EQ(slurp(t / "copy/sub/b.txt"), "bbb");
  EXPECT_EQ(slurp(t / "copy/keep.txt"), "k");
  // symlink_status looks at the name itself, so a copied link would be noticed whether or not its
  // target exists.
  EXPECT_FALSE(fst::stdfs::exists(fst::stdfs::symlink_status(t / "copy/sub/passwd")));
  EXPECT_FALSE(fst::stdfs::exists(fst::stdfs::symlink_status(t / "copy/pipe")));

  for (const path& dst : {t / "w", t / "w/sub/new"}) {
    auto bad = pf::copy_path(t / "w", dst);
    ASSERT_FALSE(bad);
    EXPECT_EQ(core::display_core_error(bad.error()),
              "输入参数无效: 无法将文件夹复制到其自身或子目录中 / Cannot copy directory into itself: " +
                  (t / "w").string() + " -> " + dst.string());
  }
  // "w2" begins with the text "w" but is not inside it, so the containment check has to compare
  // whole path components.
  EXPECT_TRUE(pf::copy_path(t / "w", t / "w2"));

  // A destination sub-folder that is a link is not written through.
  fst::Tree outside;
  fst::stdfs::remove_all(t / "copy/sub");
  ::symlink(outside.dir.c_str(), (t / "copy/sub").c_str());
  auto through = pf::copy_path(t / "w", t / "copy");
  ASSERT_FALSE(through);
  EXPECT_EQ(through.error().kind, core::CoreErrorKind::PermissionDenied);
  EXPECT_FALSE(fst::stdfs::exists(outside / "b.txt"));
}

TEST(PathOps, Completions) {
  fst::Tree t;
  t.folder("w/Docs");
  t.folder("w/data");
  t.file("w/doc.txt", "x");
  t.file("w/.dotfile", "x");
  t.folder("w/.hidden");
  ::symlink((t / "w/Docs").c_str(), (t / "w/dlink").c_str());
  const std::string w = (t / "w").string();
  using V = std::vector<std::string>;
  // Matching ignores case and folders come first. The link to a folder sorts among the files: as a
  // folder, dlink would stand before Docs.
  EXPECT_EQ(pf::list_path_completions(w + "/d"), (V{w + "/data", w + "/Docs", w + "/dlink", w + "/doc.txt"}));
  // Blanks around the input are dropped, and results carry the names as they are on disk, not as
  // typed.
  EXPECT_EQ(pf::list_path_completions(" " + w + "/DO "), (V{w + "/Docs", w + "/doc.txt"}));
  EXPECT_EQ(pf::list_path_completions(w + "/."), (V{w + "/.hidden", w + "/.dotfile"}));
  // Hidden names are left out unless the typed part starts with a dot, so 4 of the 6 entries
  // remain.
  EXPECT_EQ(pf::list_path_completions(w + "/").size(), 4u);
  EXPECT_EQ(pf::list_path_completions(w + "/zz"), V{});
  for (const char* bad : {"", "C:", "remote://p/x", "git::x", "archive:x", "name"})
    EXPECT_EQ(pf::list_path_completions(bad), V{}) << bad;
  for (int i = 0; i < 500; ++i) t.file("big/m" + std::to_string(i), "");
  auto many = pf::list_path_completions((t / "big").string() + "/m");
  // 500 names match, but the list is capped at 20.
  EXPECT_EQ(many.size(), 20u);
  EXPECT_TRUE(std::is_sorted(many.begin(), many.end()));
}
