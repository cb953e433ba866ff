/*
 * Checks the path from a folder compare to a finished sync: compare_folders yields rows,
 * plan_folder_sync turns them into items under a preset, and execute_folder_sync carries out the
 * enabled ones. Results are set against rsync where it has an equal mode. The Sync fixture puts a
 * fake Trash in place for each test, so deletions can be counted and never reach the user's real
 * one. Many tests then disturb a run, with links swapped in after the path check, a kill in the
 * middle of copying, FIFOs and device nodes, or leftover temporary files, and check that nothing
 * outside the target root changes and no file is left half written.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <functional>
#include <map>
#include <thread>

#include "fs_test_util.hpp"
#include "paravonix/core/paths.hpp"
#include "paravonix/core/temp_file.hpp"
#include "paravonix/core/write_target.hpp"
#include "paravonix/fs/folder_compare.hpp"
#include "paravonix/fs/folder_sync.hpp"
#include "paravonix/fs/path_ops.hpp"
#include "paravonix/platform/trash.hpp"

namespace pf = paravonix::fs;
namespace core = paravonix::core;
using fst::stdfs::path;
using pf::SyncAction;

namespace {

// Notes the size of each call and each path, and then really removes the path, so that later
// checks on disk see the same state as after a move to the Trash. Errors of the removal are
// ignored and the call reports success.
struct CountingTrash : paravonix::platform::Trash {
  std::vector<std::size_t> batches;
  std::vector<path> moved;
  std::expected<void, std::string> move_to_trash(std::span<const path> paths) override {
    batches.push_back(paths.size());
    for (const auto& p : paths) {
      moved.push_back(p);
      std::error_code ec;
      fst::stdfs::remove_all(p, ec);
    }
    return {};
  }
};

// set_trash returns the Trash in use before, which TearDown puts back. The setting outlives a
// single test, so without this later tests would go on using this fixture's fake.
struct Sync : ::testing::Test {
  std::shared_ptr<CountingTrash> fake = std::make_shared<CountingTrash>();
  std::shared_ptr<paravonix::platform::Trash> old;
  fst::Tree t;
  void SetUp() override { old = paravonix::platform::set_trash(fake); }
  void TearDown() override { paravonix::platform::set_trash(old); }
};

// The item is enabled, with size 0, no reason and no unreadable mark; tests that need it off clear
// the flag afterwards.
pf::SyncActionItem item(std::string rel, SyncAction a, bool dir = false) { return {std::move(rel), dir, a, true, 0, "", {}}; }

// A side without a size is absent. The row is a folder only if each side present is one: a left
// file against a right folder gives isDir false, and a missing side does not count against it.
pf::FolderEntryNode entry(std::string rel, pf::FolderEntryStatus st, std::optional<std::uint64_t> l,
                          std::optional<std::uint64_t> r, bool ldir = false, bool rdir = false) {
  pf::FolderEntryNode n;
  n.relPath = std::move(rel);
  n.status = st;
  if (l) n.left = pf::SideFileMeta{"l", *l, 0, ldir, false, std::nullopt, std::nullopt, {}};
  if (r) n.right = pf::SideFileMeta{"r", *r, 0, rdir, false, std::nullopt, std::nullopt, {}};
  n.isDir = (l ? ldir : true) && (r ? rdir : true);
  return n;
}

std::string slurp(const path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

// "." and empty pieces inside a path are dropped, but a leading "./" is refused. A backslash is an
// ordinary character in a name, yet ".." between backslashes and a leading backslash are refused
// too, so that a path written in the Windows style cannot slip through.
TEST(SyncPaths, ValidateRelativePath) {
  struct Case {
    std::string in;
    std::string out;  // empty: refused with `err`
    std::string err;
  } cases[] = {
      {"a/./b//c/", "a/b/c", ""},
      {" a b /c", " a b /c", ""},
      {"a\\b", "a\\b", ""},  // one name on Linux
      {"../x", "", "权限受限: 非法的相对路径 / Invalid relative path: ../x"},
      {"a\\..\\b", "", "权限受限: 非法的相对路径 / Invalid relative path: a\\..\\b"},
      {"./a", "", "权限受限: 非法的相对路径 / Invalid relative path: ./a"},
      {"/etc", "", "权限受限: 拒绝绝对路径 / Absolute relative path rejected: /etc"},
      {"\\etc", "", "权限受限: 拒绝绝对路径 / Absolute relative path rejected: \\etc"},
      {"C:x", "", "权限受限: 拒绝带盘符的路径 / Drive-prefixed path rejected: C:x"},
      {"  ", "", "权限受限: 相对路径不能为空 / Relative path cannot be empty"},
      {std::string("a\0b", 3), "", "权限受限: 相对路径包含非法空字符 / NUL byte in relative path: " + std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    auto r = pf::validate_relative_path(c.in);
    if (!c.out.empty()) {
      ASSERT_TRUE(r) << c.in;
      EXPECT_EQ(*r, c.out);
    } else {
      ASSERT_FALSE(r) << c.in;
      EXPECT_EQ(core::display_core_error(r.error()), c.err);
    }
  }
}

// An entry that could not be read is listed as a skip that says so, for the window to count as a failure; other
// items carry no such key, and an item sent back without it reads as before.
TEST(SyncPlan, UnreadableSkipIsMarked) {
  using S = pf::FolderEntryStatus;
  pf::FolderCompareResult cmp;
  auto locked = entry("locked", S::error, 0, 0, true, true);
  locked.detail = "无法读取目录 / Cannot read folder: /l/locked: Permission denied";
  auto inner = entry("locked/a.txt", S::error, std::nullopt, 3);
  inner.detail = locked.detail;
  // A readable row is put beside the two failed ones, so the test also shows that the mark is not
  // given to items in general.
  cmp.entries = {locked, inner, entry("ro", S::rightOrphan, std::nullopt, 6)};
  const auto plan = pf::plan_folder_sync(cmp, pf::SyncPreset::mirrorLeftToRight);
  ASSERT_EQ(plan.items.size(), 3u);
  // The unreadable folder and the row below it each become a marked skip; the child does not turn
  // into a deletion merely because it was seen only on the right.
  for (int i : {0, 1}) {
    EXPECT_EQ(plan.items[i].action, SyncAction::skip);
    EXPECT_EQ(plan.items[i].unreadable, std::optional<bool>(true));
  }
  EXPECT_EQ(plan.items[2].unreadable, std::nullopt);
  const std::string shown = core::json::to_json(plan.items[0]);
  EXPECT_NE(shown.find(R"("unreadable":true)"), std::string::npos) << shown;
  EXPECT_EQ(core::json::to_json(plan.items[2]).find("unreadable"), std::string::npos);
  // An item whose text lacks the key must still parse, with the mark left unset rather than false.
  auto back = core::json::from_json_text<pf::SyncActionItem>(
      R"({"relPath":"x","isDir":false,"action":"copyLeftToRight","enabled":true,"size":1,"reason":""})");
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->unreadable, std::nullopt);
}

TEST(SyncPlan, PresetTable) {
  using S = pf::FolderEntryStatus;
  pf::FolderCompareResult cmp;
  cmp.leftRoot = "L";
  cmp.rightRoot = "R";
  // One row for each case, with its left and right sizes, so a size in the summary tells which
  // side it came from. Row "e" is an error without a detail and appears in none of the four
  // summaries, whereas the error rows of the test above carry a detail and are listed as skips.
  cmp.entries = {entry("both", S::diff, 10, 20, false, true), entry("d", S::diff, 3, 5), entry("ln", S::leftNewer, 7, 1),
                 entry("rn", S::rightNewer, 1, 9), entry("lo", S::leftOrphan, 4, std::nullopt),
                 entry("ro", S::rightOrphan, std::nullopt, 6), entry("rodir", S::rightOrphan, std::nullopt, 0, false, true),
                 entry("e", S::error, 1, 1), entry("same", S::same, 1, 1)};
  // Writes each item as path:action:size, with "!" after the action when the item is disabled.
  // Thus "both:conflict!:20" is a conflict that will not run, shown with the larger of its sizes
  // 10 and 20.
  auto summary = [&](pf::SyncPreset p) {
    std::string s;
    for (const auto& i : pf::plan_folder_sync(cmp, p).items)
      s += i.relPath + ":" + std::string(paravonix::core::json::enum_name(i.action)) + (i.enabled ? "" : "!") + ":" +
           std::to_string(i.size) + " ";
    return s;
  };
  // Updating never goes against a newer file and never deletes, so rn and ro give no item at all.
  EXPECT_EQ(summary(pf::SyncPreset::updateLeftToRight),
            "both:conflict!:20 d:copyLeftToRight:3 ln:copyLeftToRight:7 lo:copyLeftToRight:4 ");
  // A mirror makes the right equal to the left whatever the times say: rn is overwritten with the
  // older left file of size 1, and what only the right has is deleted. The file against folder row
  // stays a disabled conflict even here.
  EXPECT_EQ(summary(pf::SyncPreset::mirrorLeftToRight),
            "both:conflict!:20 d:copyLeftToRight:3 ln:copyLeftToRight:7 rn:copyLeftToRight:1 lo:copyLeftToRight:4 "
            "ro:deleteRight:6 rodir:deleteRight:0 ");
  EXPECT_EQ(summary(pf::SyncPreset::mirrorRightToLeft),
            "both:conflict!:20 d:copyRightToLeft:5 ln:copyRightToLeft:1 rn:copyRightToLeft:9 lo:deleteLeft:4 "
            "ro:copyRightToLeft:6 ");
  // With two equal directions there is no winner for d, which differs without either side being
  // newer, so it becomes a disabled conflict; orphans are copied across and nothing is deleted.
  EXPECT_EQ(summary(pf::SyncPreset::twoWayUpdate),
            "both:conflict!:20 d:conflict!:5 ln:copyLeftToRight:7 rn:copyRightToLeft:9 lo:copyLeftToRight:4 "
            "ro:copyRightToLeft:6 ");
  auto plan = pf::plan_folder_sync(cmp, pf::SyncPreset::mirrorLeftToRight);
  EXPECT_EQ(plan.copyToRightCount, 4u);
  EXPECT_EQ(plan.deleteRightCount, 2u);
  EXPECT_EQ(plan.conflictCount, 1u);
  // Only copies count as transfer, 3 + 7 + 1 + 4 = 15; the deleted 6 bytes and the conflict's 20
  // are left out.
  EXPECT_EQ(plan.totalTransferBytes, 3u + 7 + 1 + 4);
  EXPECT_EQ(plan.items[0].reason, "类型冲突（文件 vs 文件夹）/ Type conflict (file vs folder)");
  EXPECT_EQ(plan.items[1].reason, "镜像覆盖 → 与左侧保持一致 / Mirror overwrite → match left");
  // Every reason keeps its Chinese text and carries an English half after " / ".
  for (auto p : {pf::SyncPreset::updateLeftToRight, pf::SyncPreset::updateRightToLeft, pf::SyncPreset::mirrorLeftToRight,
                 pf::SyncPreset::mirrorRightToLeft, pf::SyncPreset::twoWayUpdate})
    for (const auto& i : pf::plan_folder_sync(cmp, p).items) {
      // Searches for "/ " without a space in front, because a reason may end its Chinese half with
      // a full-width bracket directly before the slash.
      auto cut = i.reason.rfind("/ ");
      ASSERT_NE(cut, std::string::npos) << i.reason;
      // A first byte of 0x80 or more means that the UTF-8 text does not begin with an ASCII
      // character.
      EXPECT_TRUE(static_cast<unsigned char>(i.reason[0]) >= 0x80) << i.reason;
      EXPECT_TRUE(std::isalpha(static_cast<unsigned char>(i.reason[cut + 2]))) << i.reason;
    }
}

TEST_F(Sync, ItemFailuresAreReportedAndTheRunGoesOn) {
  const path l = t.folder("L"), r = t.folder("R");
  t.file("L/ok.txt", "ok");
  // The link R/jump leads to a second tree, so a copy that followed it would leave x.txt there,
  // where the test can look for it.
  fst::Tree outside;
  ::symlink(outside.dir.c_str(), (r / "jump").c_str());
  t.file("L/jump/x.txt", "x");
  // The bad path and the link come before ok.txt, which shows that an item after a failure is
  // still carried out.
  std::vector<pf::SyncActionItem> items = {item("../evil", SyncAction::copyLeftToRight),
                                           item("jump/x.txt", SyncAction::copyLeftToRight),
                                           item("ok.txt", SyncAction::copyLeftToRight), item("c", SyncAction::conflict),
                                           item("gone.txt", SyncAction::deleteRight)};
  items.push_back(item("off", SyncAction::deleteRight));
  items.back().enabled = false;
  auto rep = pf::execute_folder_sync(l, r, items, false);
  ASSERT_TRUE(rep);
  EXPECT_EQ(rep->copiedFiles, 1u);
  EXPECT_EQ(rep->skippedItems, 2u);
  EXPECT_EQ(rep->deletedItems, 0u);
  // Only the two refused paths are errors. The conflict, the deletion of a file that is not there
  // and the disabled item do not count as failures.
  ASSERT_EQ(rep->errors.size(), 2u);
  EXPECT_EQ(rep->errors[0], "非法路径 ../evil: 权限受限: 非法的相对路径 / Invalid relative path: ../evil");
  EXPECT_EQ(rep->errors[1],
            "安全拦截 jump/x.txt: 权限受限: 拒绝通过符号链接/联接点读写或删除目录外文件 / Symlink or reparse point "
            "rejected: jump/x.txt");
  EXPECT_FALSE(fst::stdfs::exists(outside / "x.txt"));
  EXPECT_EQ(slurp(r / "ok.txt"), "ok");
}

TEST_F(Sync, DeletionsBatchAndFoldersGoLastDeepestFirst) {
  const path l = t.folder("L"), r = t.folder("R");
  std::vector<pf::SyncActionItem> items;
  // The files of "many" are listed before their folder, while "top" and "top/sub" are listed
  // before what they hold, so the result cannot depend on the plan naming contents first.
  for (int i = 0; i < 1000; ++i) {
    t.file("R/many/f" + std::to_string(i), "x");
    items.push_back(item("many/f" + std::to_string(i), SyncAction::deleteRight));
  }
  t.file("R/top/sub/a", "a");
  // This file has no item in the plan, so deleting top as a whole would take away something the
  // user was never shown.
  t.file("R/top/stray", "s");
  items.push_back(item("top", SyncAction::deleteRight, true));
  items.push_back(item("top/sub", SyncAction::deleteRight, true));
  items.push_back(item("top/sub/a", SyncAction::deleteRight));
  items.push_back(item("many", SyncAction::deleteRight, true));
  // "a\b" is one name: mirroring it away must not touch a/b.
  t.file("R/a/b", "keep");
  t.file("R/a\\b", "go");
  items.push_back(item("a\\b", SyncAction::deleteRight));
  auto rep = pf::execute_folder_sync(l, r, items, false);
  ASSERT_TRUE(rep);
  EXPECT_EQ(rep->errors, std::vector<std::string>{});
  // many and top/sub hold only what the plan deletes: one move each; then a\b. top holds a stray file.
  EXPECT_EQ(fake->batches, std::vector<std::size_t>(3, 1));
  // Counted as the items they held: 1,002 files, top/sub and many.
  EXPECT_EQ(rep->deletedItems, 1004u);
  // The skipped item is top itself: its subfolder is gone, but the stray file keeps it from being
  // empty.
  EXPECT_EQ(rep->skippedItems, 1u);
  EXPECT_TRUE(fst::stdfs::exists(r / "top/stray"));
  EXPECT_FALSE(fst::stdfs::exists(r / "top/sub"));
  EXPECT_EQ(slurp(r / "a/b"), "keep");
}

TEST_F(Sync, ArchiveRootIsReadOnly) {
  const path l = t.folder("L");
  t.file("L/a.txt", "a");
  const path zip = t.file("R.zip", "PK\x05\x06" + std::string(18, '\0'));
  // Both items would change the right root, one by a copy and one by a deletion. Each gets its own
  // error while the call itself succeeds.
  auto rep = pf::execute_folder_sync(
      l, zip, {item("a.txt", SyncAction::copyLeftToRight), item("a.txt", SyncAction::deleteRight)}, true);
  ASSERT_TRUE(rep);
  EXPECT_EQ(rep->errors, (std::vector<std::string>{"L→R a.txt: 右侧为只读压缩包 / Right root is a read-only archive",
                                                   "删除 a.txt: 右侧为只读压缩包 / Right root is a read-only archive"}));
}

// The mirror through the whole planner equals rsync's, contents, modes and file times alike.
TEST_F(Sync, MirrorMatchesRsync) {
  // The left and right trees cover each case a mirror meets: a changed file, a new one in new
  // folders, an equal one, a name with a space and an accent, and files and folders that only the
  // right has.
  t.file("L/a.txt", "new a", 1'600'000'000);
  t.file("L/sub/run.sh", "#!/bin/sh\necho hi\n", 1'600'000'100);
  ::chmod((t / "L/sub/run.sh").c_str(), 0750);
  t.file("L/sub/deep/c.bin", std::string(70'000, '\x01'), 1'600'000'200);
  t.file("L/same.txt", "same", 1'600'000'300);
  t.file("L/with space/é.txt", "u", 1'600'000'400);
  t.file("R/a.txt", "old a", 1'500'000'000);
  t.file("R/same.txt", "same", 1'600'000'300);
  t.file("R/only/right.txt", "gone", 1'500'000'000);
  t.file("R/only/deeper/r2", "gone", 1'500'000'000);
  t.file("R/right.txt", "gone");
  // The copy is taken before the sync, so that rsync starts from the same right side as our run
  // does.
  fst::run("cp", {"-a", (t / "R").string(), (t / "R2").string()});

  // The compare must come before the run, and the plan is made from its rows alone, so this also
  // tests that the three steps fit together.
  auto cmp = pf::compare_folders(t / "L", t / "R", pf::default_folder_compare_options());
  ASSERT_TRUE(cmp);
  auto plan = pf::plan_folder_sync(*cmp, pf::SyncPreset::mirrorLeftToRight);
  auto rep = pf::execute_folder_sync(t / "L", t / "R", plan.items, true);
  ASSERT_TRUE(rep);
  EXPECT_EQ(rep->errors, std::vector<std::string>{});
  // The slash at the end of the source makes rsync copy what is in L rather than the folder L
  // itself.
  fst::run("rsync", {"-a", "--delete", (t / "L").string() + "/", (t / "R2").string() + "/"});
  EXPECT_EQ(fst::run("diff", {"-r", (t / "R").string(), (t / "R2").string()}), "");
  // diff compares names and contents only. This adds the mode, size and modification time of each
  // left file, which would show a lost 0750 on run.sh or a copy stamped with the current time.
  auto stat_of = [&](const path& root) {
    std::string out;
    for (const char* rel : {"a.txt", "sub/run.sh", "sub/deep/c.bin", "same.txt", "with space/é.txt"})
      out += fst::run("stat", {"-c", "%a %s %Y", (root / rel).string()});
    return out;
  };
  EXPECT_EQ(stat_of(t / "R"), stat_of(t / "R2"));
}

TEST_F(Sync, UpdatePresetMatchesRsyncUpdate) {
  t.file("L/newer.txt", "left newer", 1'600'000'000);
  t.file("L/older.txt", "left older", 1'500'000'000);
  t.file("L/lonly.txt", "l", 1'500'000'000);
  t.file("R/newer.txt", "right older", 1'500'000'000);
  t.file("R/older.txt", "right newer", 1'600'000'000);
  t.file("R/ronly.txt", "r", 1'500'000'000);
  fst::run("cp", {"-a", (t / "R").string(), (t / "R2").string()});
  auto cmp = pf::compare_folders(t / "L", t / "R", pf::default_folder_compare_options());
  ASSERT_TRUE(cmp);
  auto rep = pf::execute_folder_sync(t / "L", t / "R",
                                     pf::plan_folder_sync(*cmp, pf::SyncPreset::updateLeftToRight).items, false);
  ASSERT_TRUE(rep);
  EXPECT_EQ(rep->copiedFiles, 2u);
  fst::run("rsync", {"-a", "--update", (t / "L").string() + "/", (t / "R2").string() + "/"});
  EXPECT_EQ(fst::run("diff", {"-r", (t / "R").string(), (t / "R2").string()}), "");
}

// A run killed at any moment leaves each file whole: its old bytes or its new ones.
TEST_F(Sync, KilledRunLeavesNoHalfWrittenFile) {
  // Old and new contents differ in both length and letter, 512 KiB of "o" against 1 MiB of "N", so
  // a file cut short or overwritten in part equals neither.
  const int kFiles = 40;
  std::vector<pf::SyncActionItem> items;
  for (int i = 0; i < kFiles; ++i) {
    const std::string rel = "f" + std::to_string(i);
    t.file("L/" + rel, std::string(1 << 20, 'N'));
    t.file("R/" + rel, std::string(1 << 19, 'o'));
    items.push_back(item(rel, SyncAction::copyLeftToRight));
  }
  // The three delays aim at different stages of the run. The right side is not reset between
  // rounds, so a later round may start with some files already new, which the check allows.
  for (int delay_ms : {5, 40, 120}) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child leaves through _exit, so it runs no destructors of the test and does not go on
    // with the rest of the test program.
    if (pid == 0) {
      (void)pf::execute_folder_sync(t / "L", t / "R", items, false);
      ::_exit(0);
    }
    // The child may finish before the delay is over. Its process id stays taken until waitpid, so
    // the signal cannot reach some other process.
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    for (int i = 0; i < kFiles; ++i) {
      const std::string got = slurp(t / ("R/f" + std::to_string(i)));
      EXPECT_TRUE(got == std::string(1 << 20, 'N') || got == std::string(1 << 19, 'o')) << i << " " << got.size();
    }
  }
}

namespace {

// Lists what a folder holds, names and bytes, to show it untouched.
std::map<std::string, std::string> contents(const path& dir) {
  std::map<std::string, std::string> out;
  // The iterator does not go through links to folders, so the listing covers the given folder
  // alone.
  for (const auto& e : fst::stdfs::recursive_directory_iterator(dir))
    out[e.path().lexically_relative(dir).string()] = e.is_regular_file() ? slurp(e.path()) : "<dir>";
  return out;
}

// Swaps root/d for a link to outside, the way another program could after the paths were checked.
void swap_for_link(const path& root, const path& outside) {
  // If d is already a link, remove_all removes just the link; what it points to is untouched.
  fst::stdfs::remove_all(root / "d");
  fst::stdfs::create_directory_symlink(outside, root / "d");
}

// Swaps the folder in while the first batch is being moved.
struct SwappingTrash : paravonix::platform::Trash {
  // The members are set by the test before it installs this Trash, because the first call already
  // uses both paths.
  path root, outside;
  std::vector<path> asked;
  std::expected<void, std::string> move_to_trash(std::span<const path> paths) override {
    // No path has been recorded yet at the first call, so the swap happens once, before anything
    // of that call is removed. From then on d leads outside for all that follows in the run.
    if (asked.empty()) swap_for_link(root, outside);
    for (const auto& p : paths) {
      asked.push_back(p);
      std::error_code ec;
      fst::stdfs::remove_all(p, ec);
    }
    return {};
  }
};

}  // namespace

TEST_F(Sync, FolderSwappedForOutsideLinkAfterTheCheckRedirectsNothing) {
  // The folder outside gets the same names as R/d, namely victim, e/inner and g. A write or
  // removal that went through the link would therefore find a real file or folder to damage, and
  // the comparison with the earlier listing would show it.
  const path root = t.dir / "R", outside = t.dir / "outside";
  for (const char* f : {"victim", "e/inner"}) t.file(std::string("outside/") + f, "keep");
  fst::stdfs::create_directory(outside / "g");
  const auto before = contents(outside);
  // Puts the starting state back before each case. A link left at d by the case before is removed
  // as a link; if d is a real folder with contents, that step fails quietly and remove_all then
  // clears the whole root.
  const auto prepare = [&] {
    std::error_code ec;
    fst::stdfs::remove(root / "d", ec);
    fst::stdfs::remove_all(root, ec);
    t.file("R/d/victim", "mine");
    t.file("R/d/e/inner", "mine");
    t.file("src/victim", "new");
    fst::stdfs::create_directory(root / "d/g");
  };
  // Each way of writing or removing, its target checked first, then the folder on the way becomes a link.
  struct Case {
    const char* what;
    // Gets the target as it was resolved before the swap. Cases that take a relative path or build
    // their own path ignore it.
    std::function<bool(const path& target)> run;  // true when it reported success
  };
  const std::vector<Case> cases = {
      {"remove for good",
       [&](const path& target) { return pf::delete_sync_files({{"d/victim", target, root}}, true).errors.empty(); }},
      {"remove folder for good",
       [&](const path&) { return pf::delete_sync_files({{"d/e", root / "d/e", root}}, true).errors.empty(); }},
      {"remove empty folder", [&](const path&) { return pf::delete_empty_dir(root / "d/g", true, root).has_value(); }},
      {"copy into", [&](const path& target) { return pf::copy_path(t.dir / "src/victim", target, root).has_value(); }},
      {"copy into on the pool",
       [&](const path& target) {
         // Two jobs are passed so that more than one copy is under way, and the success of either
         // one counts against the case.
         const auto r = pf::copy_files_beneath(root, {{t.dir / "src/victim", target}, {t.dir / "src/victim", target}});
         return r[0].has_value() || r[1].has_value();
       }},
      {"mirror into",
       [&](const path&) {
         // The source is a second tree holding the same relative path, so the item itself is valid
         // and only the swapped folder on the right can stop it.
         t.file("L2/d/victim", "new");
         auto rep = pf::execute_folder_sync(t.dir / "L2", root, {item("d/victim", SyncAction::copyLeftToRight)}, true);
         return rep && rep->errors.empty();
       }},
      {"copy an archive entry into",
       [&](const path& target) {
         // Makes an archive with the single entry "victim"; the "!/" in the source path below
         // separates the archive from the entry inside it.
         fst::run("python3", {"-c", "import zipfile,sys; zipfile.ZipFile(sys.argv[1],'w').writestr('victim','new')",
                              (t.dir / "src.zip").string()});
         return pf::copy_path((t.dir / "src.zip").string() + "!/victim", target, root).has_value();
       }},
      {"write beneath", [&](const path&) { return pf::write_file_beneath(root, "d/victim", "new").has_value(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    prepare();
    // The order matters: the path is resolved while d is a real folder, so this check passes, and
    // only then is d replaced. A function that relied on the earlier check would now act outside
    // the root.
    auto target = pf::resolve_under_root(root, "d/victim");
    ASSERT_TRUE(target) << c.what;
    swap_for_link(root, outside);
    EXPECT_FALSE(c.run(*target));
    EXPECT_EQ(contents(outside), before);
  }

  // The first move swaps the folder: what now lies outside is never handed over.
  constexpr std::size_t kFiles = 512;
  prepare();
  auto swapping = std::make_shared<SwappingTrash>();
  swapping->root = root;
  swapping->outside = outside;
  // TearDown still puts back the Trash from before the test, since that one was saved in SetUp.
  paravonix::platform::set_trash(swapping);
  std::vector<pf::SyncActionItem> items;
  for (std::size_t i = 0; i < kFiles; ++i) {
    t.file("R/f" + std::to_string(i), "x");
    items.push_back(item("f" + std::to_string(i), SyncAction::deleteRight));
  }
  // This item comes after all the plain files. Its folder turns into a link during the first move,
  // so the path has to be looked at again right before it is handed over.
  items.push_back(item("d/victim", SyncAction::deleteRight));
  auto rep = pf::execute_folder_sync(t.dir / "L", root, items, false);
  ASSERT_TRUE(rep);
  // All the plain files go and the one path behind the link is reported as an error. It never
  // shows up among the paths asked for, which proves that it was refused before the Trash saw it,
  // not by the Trash.
  EXPECT_EQ(rep->deletedItems, kFiles);
  ASSERT_EQ(rep->errors.size(), 1u);
  EXPECT_NE(rep->errors[0].find("d/victim"), std::string::npos);
  EXPECT_EQ(swapping->asked.size(), kFiles);
  EXPECT_EQ(contents(outside), before);
}

// A folder the source side has, holding only target-only files, stays: only the files in it go, as with rsync.
TEST_F(Sync, MirrorKeepsAFolderTheSourceHasLikeRsync) {
  // L/d is empty but exists, so R/d is a folder both sides have, while R/gone exists on the right
  // alone.
  t.folder("L/d");
  t.file("L/keep.txt", "k", 1'600'000'000);
  t.file("R/d/x", "extra");
  t.file("R/keep.txt", "k", 1'600'000'000);
  t.file("R/gone/y", "extra");
  fst::run("cp", {"-a", (t / "R").string(), (t / "R2").string()});
  auto cmp = pf::compare_folders(t / "L", t / "R", pf::default_folder_compare_options());
  ASSERT_TRUE(cmp);
  const auto plan = pf::plan_folder_sync(*cmp, pf::SyncPreset::mirrorLeftToRight);
  std::map<std::string, SyncAction> actions;
  // Folders get a slash at the end of their key, so an item for the folder d could not be mistaken
  // for a file.
  for (const auto& i : plan.items) actions[i.relPath + (i.isDir ? "/" : "")] = i.action;
  // d/x is deleted without any item for d itself, whereas gone is listed both as a folder and with
  // its file.
  EXPECT_EQ(actions, (std::map<std::string, SyncAction>{
                         {"d/x", SyncAction::deleteRight}, {"gone/", SyncAction::deleteRight}, {"gone/y", SyncAction::deleteRight}}));
  auto rep = pf::execute_folder_sync(t / "L", t / "R", plan.items, true);
  ASSERT_TRUE(rep);
  EXPECT_EQ(rep->errors, std::vector<std::string>{});
  fst::run("rsync", {"-a", "--delete", (t / "L").string() + "/", (t / "R2").string() + "/"});
  EXPECT_EQ(fst::run("diff", {"-r", (t / "R").string(), (t / "R2").string()}), "");
  EXPECT_TRUE(fst::stdfs::is_directory(t / "R/d"));

  // The mirror image, right to left.
  t.folder("R3/d");
  t.file("L3/d/x", "extra");
  auto back = pf::compare_folders(t / "L3", t / "R3", pf::default_folder_compare_options());
  ASSERT_TRUE(back);
  // The source side now holds R3/d, so the plan may delete the file L3/d/x but must not list the
  // folder.
  for (const auto& i : pf::plan_folder_sync(*back, pf::SyncPreset::mirrorRightToLeft).items)
    EXPECT_FALSE(i.isDir) << i.relPath;
}

// A FIFO or device node on the target side is refused, not replaced by a regular file.
TEST_F(Sync, CopyRefusesATargetThatIsNoRegularFile) {
  t.file("L/p", "new");
  t.file("L/n", "new");
  t.folder("R");
  ASSERT_EQ(::mkfifo((t / "R/p").c_str(), 0644), 0);
  std::vector<pf::SyncActionItem> items = {item("p", SyncAction::copyLeftToRight)};
  // Making a device node needs root, so that half of the test is added only when the process has
  // the right to do it; the FIFO is tested either way.
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::mknod((t / "R/n").c_str(), S_IFCHR | 0644, makedev(1, 3)), 0);
    items.push_back(item("n", SyncAction::copyLeftToRight));
  }
  auto rep = pf::execute_folder_sync(t / "L", t / "R", items, false);
  ASSERT_TRUE(rep);
  // There is one error for each item, whether or not the device node was added.
  ASSERT_EQ(rep->errors.size(), items.size());
  EXPECT_EQ(rep->errors[0], "L→R p: 输入参数无效: 不是普通文件 / Not a regular file: " + (t / "R/p").string());
  // Refusing must also leave the node as it was; a copy that wrote a temporary and renamed it over
  // the target would have replaced it with a regular file.
  EXPECT_TRUE(fst::stdfs::is_fifo(t / "R/p"));
  if (root) {
    EXPECT_TRUE(fst::stdfs::is_character_file(t / "R/n"));
  }
  EXPECT_EQ(rep->copiedFiles, 0u);
}

// Copies on the pool answer in job order: over more folders than one batch holds (one of them missing),
// with failing jobs among them; every target gets the source's bytes and time, and no temporary stays.
TEST_F(Sync, PoolCopiesAnswerInJobOrderAndLeaveNoTemporaries) {
  std::vector<pf::FileCopyJob> jobs;
  constexpr int kFiles = 1200;
  for (int i = 0; i < kFiles; ++i) {
    const std::string rel = "d" + std::to_string(i % 300) + "/f" + std::to_string(i);
    // Jobs 7, 407 and 807 get a folder where a file is expected, so failures sit in the middle of
    // the list and a shift in the answers would show.
    if (i % 400 == 7) {
      t.folder("L/" + rel);  // a folder as source
    } else {
      t.file("L/" + rel, "v" + std::to_string(i), 1'600'000'000 + i);
      // Every third target already exists and must be replaced. Since 300 is a multiple of 3,
      // these all lie in d0, d3, d6 and so on; the folders between them are absent on the right
      // and have to be made by the copy.
      if (i % 3 == 0) t.file("R/" + rel, "old");
    }
    jobs.push_back({t / ("L/" + rel), t / ("R/" + rel)});
  }
  // This job and the next share a target folder that does not exist yet. The first has no source
  // and fails, which must not keep the second from creating the folder and succeeding.
  jobs.push_back({t / "L/missing", t / "R/new/deeper/x"});
  t.file("L/x", "x", 1'700'000'000);
  jobs.push_back({t / "L/x", t / "R/new/deeper/y"});
  const auto res = pf::copy_files_beneath(t / "R", jobs);
  ASSERT_EQ(res.size(), jobs.size());
  for (int i = 0; i < kFiles; ++i) {
    SCOPED_TRACE(i);
    if (i % 400 == 7) {
      EXPECT_FALSE(res[i]);
      continue;
    }
    ASSERT_TRUE(res[i]);
    // Content and time both depend on i, so an answer or a file given to the wrong job is noticed.
    // The value returned is the number of bytes copied: job 12 has the text "v12" and must answer
    // 3.
    const std::string want = "v" + std::to_string(i);
    EXPECT_EQ(*res[i], want.size());
    EXPECT_EQ(slurp(jobs[i].dst), want);
    struct stat st {};
    ASSERT_EQ(::stat(jobs[i].dst.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1'600'000'000 + i);
  }
  EXPECT_FALSE(res[kFiles]);
  ASSERT_TRUE(res[kFiles + 1]);
  EXPECT_EQ(slurp(t / "R/new/deeper/y"), "x");
  for (const auto& e : fst::stdfs::recursive_directory_iterator(t / "R"))
    EXPECT_FALSE(e.path().filename().string().starts_with(".paravonix-copy-")) << e.path();
}

namespace {
// The id of a process that has ended.
pid_t gone_pid() {
  // The child has ended and been waited for when this returns, so its id belongs to no process at
  // that moment.
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return pid;
}
}  // namespace

// A file named like one of our temporaries may be another machine's save in progress on a shared folder, a copied
// folder's or a user's own: the compare lists it like any file (whatever process id its name holds), an update
// sync copies it, a mirror that removes it sends it to the Trash, and writes beside it never remove it.
TEST_F(Sync, FilesNamedLikeTemporariesAreOrdinaryFiles) {
  // The names cover each kind of id: an ended process, one that does not exist and this running
  // one. None of these may change how the file is treated, as an id means nothing for a file from
  // another machine.
  const pid_t dead = gone_pid();
  const std::string tmp = ".paravonix-tmp-" + std::to_string(dead) + "-7.tmp";
  const std::string copy = ".paravonix-copy-" + std::to_string(dead) + "-9.tmp";
  const std::string far = ".paravonix-tmp-4000000-1.tmp";  // an id no process here has
  const std::string live = ".paravonix-copy-" + std::to_string(::getpid()) + "-1.tmp";
  t.file("L/a.txt", "a");
  t.file("L/" + tmp, std::string(1000, 'p'));
  t.file("L/" + copy, "partial");
  // A file named like an undo journal whose content is no journal is an ordinary file too.
  t.file("L/.paravonix-undo-z.bin", "not a journal");
  t.file("R/" + far, "theirs");
  t.file("R/" + live, "in flight");

  auto cmp = pf::compare_folders(t / "L", t / "R", pf::default_folder_compare_options());
  ASSERT_TRUE(cmp);
  // Rows are sorted before comparing, because this test is about which files are listed and not
  // about their order.
  std::vector<std::string> seen;
  for (const auto& e : cmp->entries) seen.push_back(e.relPath);
  std::sort(seen.begin(), seen.end());
  std::vector<std::string> want = {tmp, copy, far, live, ".paravonix-undo-z.bin", "a.txt"};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(seen, want);
  EXPECT_EQ(cmp->stats.totalItems, 6u);
  // The left has a.txt, two names like temporaries and one like a journal; the right has the other
  // two.
  EXPECT_EQ(cmp->stats.leftOrphanFiles, 4u);
  EXPECT_EQ(cmp->stats.rightOrphanFiles, 2u);

  auto up = pf::execute_folder_sync(t / "L", t / "R",
                                    pf::plan_folder_sync(*cmp, pf::SyncPreset::updateLeftToRight).items, false);
  ASSERT_TRUE(up);
  EXPECT_TRUE(up->errors.empty());
  EXPECT_EQ(up->copiedFiles, 4u);
  EXPECT_EQ(slurp(t / "R" / tmp), std::string(1000, 'p'));
  EXPECT_EQ(slurp(t / "R" / copy), "partial");
  // Writing next to them must not lead to a clean-up of the files on the target side either, whose
  // names look like leftovers.
  EXPECT_EQ(slurp(t / "R" / far), "theirs");
  EXPECT_EQ(slurp(t / "R" / live), "in flight");

  // The update changed the right side, so a new compare is needed; with the old rows the mirror
  // would still treat the four copied files as missing there.
  cmp = pf::compare_folders(t / "L", t / "R", pf::default_folder_compare_options());
  ASSERT_TRUE(cmp);
  auto mirror = pf::execute_folder_sync(t / "L", t / "R",
                                        pf::plan_folder_sync(*cmp, pf::SyncPreset::mirrorLeftToRight).items, false);
  ASSERT_TRUE(mirror);
  EXPECT_TRUE(mirror->errors.empty());
  // After the update the two sides differ only in the two files that the right alone has, so these
  // are all the mirror removes.
  EXPECT_EQ(mirror->deletedItems, 2u);
  std::vector<path> trashed = fake->moved;
  std::sort(trashed.begin(), trashed.end());
  std::vector<path> gone = {t / "R" / far, t / "R" / live};
  std::sort(gone.begin(), gone.end());
  EXPECT_EQ(trashed, gone);

  // A save and a copy into L leave every such file there as it was.
  ASSERT_TRUE(core::write_file_checked(t / "L/a.txt", "saved"));
  ASSERT_TRUE(pf::copy_path(t / "R/a.txt", t / "L/b.txt", t / "L"));
  EXPECT_EQ(slurp(t / "L" / tmp), std::string(1000, 'p'));
  EXPECT_EQ(slurp(t / "L" / copy), "partial");
  EXPECT_EQ(slurp(t / "L/.paravonix-undo-z.bin"), "not a journal");
}

namespace {
// A named temporary (as on a file system without unnamed ones) made in `dir` by a child that then either dies or
// waits for `hold`; returns the child, its temporary's name in `name`.
pid_t temporary_of_child(const path& dir, int hold, std::string& name) {
  // The pipe carries the temporary's name from the child to the parent.
  int p[2];
  if (::pipe(p) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    // This changes the child's own memory after the fork, so the parent goes on with its normal
    // setting.
    core::detail::set_unnamed_temps_allowed(false);
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    static std::atomic<std::uint64_t> counter{1};
    auto t = core::FolderTemp::open(dfd, {".paravonix-copy-", &counter});
    // On failure the child leaves before sending a name, so the parent gets an empty one, which
    // the test checks for.
    if (!t || ::write(t->fd(), "partial", 7) != 7) ::_exit(3);
    (void)!::write(p[1], t->name().data(), t->name().size());
    ::close(p[1]);
    // With a hold descriptor the child stays alive, its temporary still open, until a byte arrives
    // there.
    char c = 0;
    if (hold >= 0) (void)!::read(hold, &c, 1);
    ::_exit(0);  // no destructors: the temporary stays as a kill would leave it
  }
  ::close(p[1]);
  // The parent has closed its own writing end first, so this read cannot hang: it returns the
  // name, or 0 once the child has gone without sending one.
  char buf[256];
  const ssize_t n = ::read(p[0], buf, sizeof buf);
  ::close(p[0]);
  name.assign(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
  // Without a hold the child is waited for here, so the writer has surely ended when the function
  // returns.
  if (hold < 0) ::waitpid(pid, nullptr, 0);
  return pid;
}
}  // namespace

// Our writers' named temporaries, told by their proof: never listed, so never copied; the compare removes the
// leftover of a writer that has ended and leaves a running writer's alone; a user's file of such a name is listed.
TEST_F(Sync, ProvenTemporariesAreNoItemsAndTheEndedGo) {
  t.file("L/a.txt", "a");
  t.folder("R");
  // The name has the same form as the writers' own, but the file was made in the plain way and
  // carries no proof.
  const std::string users = ".paravonix-copy-4000000-3.tmp";
  t.file("L/" + users, "mine");
  int hold[2];
  ASSERT_EQ(::pipe(hold), 0);
  std::string running, ended;
  const pid_t live = temporary_of_child(t / "L", hold[0], running);
  ASSERT_GT(live, 0);
  // An ASSERT that fails leaves the test at once; this then ends and collects the waiting child,
  // which would otherwise stay blocked on the pipe.
  struct Reap {
    pid_t pid;
    ~Reap() {
      if (pid <= 0) return;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } reap{live};
  ASSERT_GT(temporary_of_child(t / "L", -1, ended), 0);
  ASSERT_FALSE(running.empty());
  ASSERT_FALSE(ended.empty());
  // Shows that the leftover is there before the compare, so its absence afterwards is the work of
  // the compare.
  ASSERT_TRUE(fst::stdfs::exists(t / "L" / ended));

  auto cmp = pf::compare_folders(t / "L", t / "R", pf::default_folder_compare_options());
  ASSERT_TRUE(cmp);
  std::vector<std::string> seen;
  for (const auto& e : cmp->entries) seen.push_back(e.relPath);
  std::sort(seen.begin(), seen.end());
  // Neither temporary has a row, while the user's file with the similar name does.
  EXPECT_EQ(seen, (std::vector<std::string>{users, "a.txt"}));
  EXPECT_FALSE(fst::stdfs::exists(t / "L" / ended));
  // The running writer's file must not merely exist but still hold its bytes, since that save is
  // in progress.
  EXPECT_EQ(slurp(t / "L" / running), "partial");

  auto up = pf::execute_folder_sync(t / "L", t / "R",
                                    pf::plan_folder_sync(*cmp, pf::SyncPreset::updateLeftToRight).items, false);
  ASSERT_TRUE(up);
  // The two copies are a.txt and the user's file.
  EXPECT_EQ(up->copiedFiles, 2u);
  EXPECT_EQ(slurp(t / "R" / users), "mine");
  EXPECT_FALSE(fst::stdfs::exists(t / "R" / running));

  // Its writer ends: the next compare takes the leftover away.
  ASSERT_EQ(::write(hold[1], "x", 1), 1);
  // The writer has to be fully gone before the next compare; otherwise its temporary could still
  // count as in use.
  ASSERT_EQ(::waitpid(live, nullptr, 0), live);
  // The child has been collected, so the id may be given to another process; setting it to 0 keeps
  // the destructor from sending a signal to it.
  reap.pid = 0;
  ASSERT_TRUE(pf::compare_folders(t / "L", t / "R", pf::default_folder_compare_options()));
  EXPECT_FALSE(fst::stdfs::exists(t / "L" / running));
  EXPECT_EQ(slurp(t / "L" / users), "mine");
  for (int fd : hold) ::close(fd);
}

// A FIFO, socket or device is an item of its own that nothing opens: an error row (the compare is not equal), a
// skipped item in every plan that names why, and left where it is by every run, mirrors included.
TEST_F(Sync, NodesAreErrorRowsThatNoSyncTouches) {
  t.file("L/a.txt", "a");
  t.file("R/a.txt", "a");
  t.folder("L/only");
  ASSERT_EQ(::mkfifo((t / "L/pipe").c_str(), 0600), 0);
  // This one lies in a folder that only the left has, so it also tests that copying an orphan
  // folder does not take a node along.
  ASSERT_EQ(::mkfifo((t / "L/only/deep").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((t / "R/rpipe").c_str(), 0600), 0);
  auto cmp = pf::compare_folders(t / "L", t / "R", pf::default_folder_compare_options());
  ASSERT_TRUE(cmp);
  std::map<std::string, const pf::FolderEntryNode*> by;
  for (const auto& e : cmp->entries) by[e.relPath] = &e;
  for (const auto& [rel, side] : {std::pair{"pipe", "L/pipe"}, {"only/deep", "L/only/deep"}, {"rpipe", "R/rpipe"}}) {
    SCOPED_TRACE(rel);
    ASSERT_TRUE(by.count(rel));
    const pf::FolderEntryNode& e = *by[rel];
    EXPECT_EQ(e.status, pf::FolderEntryStatus::error);
    // The detail gives the full path on the side where the node was found, left or right.
    EXPECT_EQ(e.detail, "不是普通文件 / Not a regular file: " + (t / side).string());
    EXPECT_FALSE(e.isDir);
    EXPECT_FALSE(e.contentDiff);
  }
  // The items are a.txt and the three nodes. Error rows are counted with the differing files, so
  // two sides that hold a node are not reported as equal.
  EXPECT_EQ(cmp->stats.totalItems, 4u);
  EXPECT_EQ(cmp->stats.sameFiles, 1u);
  EXPECT_EQ(cmp->stats.diffFiles, 3u);
  // One compare serves all four rounds. That works because no round may change anything on disk,
  // so the rows stay true.
  for (auto preset : {pf::SyncPreset::updateLeftToRight, pf::SyncPreset::mirrorLeftToRight,
                      pf::SyncPreset::mirrorRightToLeft, pf::SyncPreset::twoWayUpdate}) {
    SCOPED_TRACE(static_cast<int>(preset));
    const auto plan = pf::plan_folder_sync(*cmp, preset);
    std::vector<std::string> skipped;
    for (const auto& i : plan.items) {
      if (i.action == SyncAction::skip) {
        EXPECT_FALSE(i.enabled);
        skipped.push_back(i.relPath);
      } else {
        ADD_FAILURE() << "planned " << i.relPath;
      }
    }
    // Items come in tree order, folders first, which puts only/deep ahead of pipe.
    EXPECT_EQ(skipped, (std::vector<std::string>{"only/deep", "pipe", "rpipe"}));
    auto rep = pf::execute_folder_sync(t / "L", t / "R", plan.items, false);
    ASSERT_TRUE(rep);
    // The skips are disabled items, yet the report still counts them, so the user learns that
    // three entries were passed over.
    EXPECT_EQ(rep->skippedItems, 3u);
    EXPECT_EQ(rep->copiedFiles + rep->deletedItems, 0u);
  }
  EXPECT_TRUE(fake->moved.empty());
  EXPECT_TRUE(fst::stdfs::is_fifo(t / "L/pipe"));
  EXPECT_TRUE(fst::stdfs::is_fifo(t / "L/only/deep"));
  EXPECT_TRUE(fst::stdfs::is_fifo(t / "R/rpipe"));
  // The sync must not create anything for the nodes on the other side, not even the folder that
  // would have held one.
  EXPECT_FALSE(fst::stdfs::exists(t / "R/pipe"));
  EXPECT_FALSE(fst::stdfs::exists(t / "R/only"));
}
