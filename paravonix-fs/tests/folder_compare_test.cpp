/*
 * Lays out a left and a right folder, runs compare_folders on them and checks the rows, the status
 * each folder takes from its children, the statistics and the pairing of renamed files. Pair owns
 * both folders and runs the compare; by_path then indexes the rows by relative path for lookup.
 * Further tests cover bad roots and quick_fingerprint, the digest over the head and tail of a
 * file.
 */
#include <gtest/gtest.h>

#include <map>

#include "fs_test_util.hpp"
#include "paravonix/fs/folder_compare.hpp"

using namespace paravonix::fs;
namespace core = paravonix::core;

namespace {

// The tree has to be declared before L and R, because their initialisers create folders in it and
// members are initialised in declaration order.
struct Pair {
  fst::Tree t;
  fst::stdfs::path L = t.folder("L"), R = t.folder("R");
  // Both files get the same time by default, so a newer status can arise only where a test passes
  // different times.
  void both(const std::string& rel, const std::string& l, const std::string& r, long lt = 1'600'000'000,
            long rt = 1'600'000'000) {
    t.file("L/" + rel, l, lt);
    t.file("R/" + rel, r, rt);
  }
  // A failed compare is recorded as a test failure and an empty result is returned in its place.
  FolderCompareResult run(FolderCompareOptions o = {}) {
    auto r = compare_folders(L, R, o);
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    return r ? *r : FolderCompareResult{};
  }
};

// The map points into r.entries, so the result must outlive it; callers therefore keep the result
// in a named variable. Looking up a path that has no row gives a null pointer.
std::map<std::string, const FolderEntryNode*> by_path(const FolderCompareResult& r) {
  std::map<std::string, const FolderEntryNode*> m;
  for (const auto& e : r.entries) m[e.relPath] = &e;
  return m;
}

TEST(CompareFolders, EntriesRollUpAndStats) {
  Pair p;
  p.both("same/x", "1", "1");
  p.both("same/y", "2", "2");
  p.t.file("L/same/only", "abc");
  p.both("a/b/c.txt", "old", "new");
  p.t.file("L/mix/l", "l");
  p.t.file("R/mix/r", "r");
  p.t.file("L/kind/x.txt", "12345");
  p.t.file("R/kind", "0123456789");
  p.t.file("L/lonely/one", "1");
  p.t.file("L/lonely/two", "2");
  p.t.folder("L/empty/deeper");
  p.t.folder("R/empty/deeper");
  p.t.file("R/x.zip", "PK");
  p.t.folder("L/d.zip");
  auto r = p.run();
  auto m = by_path(r);

  // The one differing child is a left orphan, so the folder takes that status rather than diff,
  // and contentDiff stays false because no file present on both sides differs.
  EXPECT_EQ(m["same"]->status, FolderEntryStatus::leftOrphan);
  EXPECT_EQ(m["same"]->diffChildCount, 1u);
  EXPECT_FALSE(m["same"]->contentDiff);
  // The single changed file counts once at each level above it; the folder a/b does not add to the
  // count of a.
  for (const char* f : {"a/b", "a"}) {
    EXPECT_EQ(m[f]->status, FolderEntryStatus::diff) << f;
    EXPECT_EQ(m[f]->diffChildCount, 1u);
    EXPECT_TRUE(m[f]->contentDiff);
  }
  // One left orphan and one right orphan do not agree on a status, so the folder becomes diff.
  EXPECT_EQ(m["mix"]->status, FolderEntryStatus::diff);
  EXPECT_EQ(m["mix"]->diffChildCount, 2u);
  // A name that is a file on one side and a folder on the other is shown as a folder row. Its own
  // count stays 0 even though kind/x.txt below it is listed as a left orphan.
  const auto* kind = m["kind"];
  EXPECT_TRUE(kind->isDir);
  EXPECT_FALSE(kind->isArchive);
  EXPECT_EQ(kind->status, FolderEntryStatus::diff);
  EXPECT_EQ(kind->detail, "类型不同 (文件 vs 文件夹) / Type differs (file vs folder)");
  EXPECT_TRUE(kind->contentDiff);
  EXPECT_EQ(kind->diffChildCount, 0u);
  EXPECT_EQ(m["kind/x.txt"]->status, FolderEntryStatus::leftOrphan);
  EXPECT_EQ(m["lonely"]->status, FolderEntryStatus::leftOrphan);
  // A folder present on one side only is an orphan itself, and its two files are not counted as
  // differing children.
  EXPECT_EQ(m["lonely"]->diffChildCount, 0u);
  EXPECT_EQ(m["empty/deeper"]->status, FolderEntryStatus::same);
  EXPECT_TRUE(m["x.zip"]->isArchive);
  // The extension alone does not make an archive: L/d.zip is a folder.
  EXPECT_FALSE(m["d.zip"]->isArchive);
  EXPECT_EQ(m["a/b/c.txt"]->depth, 2u);
  EXPECT_EQ(m["a/b/c.txt"]->parentRel, "a/b");
  EXPECT_EQ(m["a/b/c.txt"]->name, "c.txt");

  // Tree order: folders first at each level.
  std::vector<std::string> order;
  for (const auto& e : r.entries) order.push_back(e.relPath);
  EXPECT_EQ(order.front(), "a");
  // x.zip is the only file at the top level, so it follows all the folders there.
  EXPECT_EQ(order.back(), "x.zip");

  const auto& s = r.stats;
  EXPECT_EQ(s.totalItems, 11u);  // 10 files + the file-vs-folder name
  EXPECT_EQ(s.sameFiles, 2u);
  EXPECT_EQ(s.diffFiles, 2u);  // c.txt and kind
  EXPECT_EQ(s.contentDiffFiles, 2u);
  // These are same/only, mix/l, kind/x.txt and the two files in lonely. The four groups add up to
  // the total: 2 same + 2 diff + 5 left + 2 right = 11.
  EXPECT_EQ(s.leftOrphanFiles, 5u);
  EXPECT_EQ(s.rightOrphanFiles, 2u);
  EXPECT_EQ(s.totalRightBytes, 1u + 1 + 3 + 1 + 10 + 2);
  EXPECT_EQ(s.totalLeftBytes, 1u + 1 + 3 + 3 + 1 + 5 + 1 + 1);
  EXPECT_EQ(r.leftRoot, p.L.string());
  EXPECT_FALSE(r.leftIsArchive);

  FolderCompareOptions o;
  // A folder that holds nothing but empty folders counts as empty too, so "empty" goes together
  // with "empty/deeper"; lonely stays because it holds files.
  o.ignoreEmptyDirs = true;
  const auto pruned_res = p.run(o);
  auto pruned = by_path(pruned_res);
  EXPECT_FALSE(pruned.contains("empty"));
  EXPECT_FALSE(pruned.contains("empty/deeper"));
  EXPECT_FALSE(pruned.contains("d.zip"));
  EXPECT_TRUE(pruned.contains("lonely"));
}

// Under this setting t differs only in time, the right being 1,000 seconds later, so it is newer
// but has no content difference. For s the times agree and the sizes 1 and 2 alone show that the
// content differs.
TEST(CompareFolders, ContentDiffUnderTimestampSize) {
  Pair p;
  p.both("t", "same", "same", 1'600'000'000, 1'600'001'000);
  p.both("s", "a", "bb");
  FolderCompareOptions o;
  o.criteria = CompareCriteria::timestampSize;
  const auto res = p.run(o);
  auto m = by_path(res);
  EXPECT_EQ(m["t"]->status, FolderEntryStatus::rightNewer);
  EXPECT_FALSE(m["t"]->contentDiff);
  EXPECT_TRUE(m["s"]->contentDiff);
}

TEST(CompareFolders, RootErrors) {
  fst::Tree t;
  t.folder("ok");
  EXPECT_EQ(compare_folders("", t / "ok", {}).error().message, "路径不能为空 / Path cannot be empty");
  EXPECT_EQ(compare_folders(t / "ok", "a/../b", {}).error().kind, core::CoreErrorKind::PermissionDenied);
  // With both roots missing, the error names the left one.
  auto both = compare_folders(t / "nol", t / "nor", {});
  EXPECT_EQ(both.error(), core::CoreError::not_found((t / "nol").string()));
  auto empty = compare_folders(t / "ok", t / "ok", {});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->entries.empty());
}

// Four files share the same bytes. a/x.bin takes c/x.bin because the names agree as well, and
// b/x.bin is then paired with the remaining d/y.bin on content alone. Empty files with different
// names stay orphans, since equal content says nothing about them.
TEST(DetectRenames, PairsByContentThenName) {
  Pair p;
  const std::string ten(10'000, 'z');
  p.t.file("L/a/x.bin", ten);
  p.t.file("L/b/x.bin", ten);
  p.t.file("R/c/x.bin", ten);
  p.t.file("R/d/y.bin", ten);
  p.t.file("L/e/empty.txt", "");
  p.t.file("R/f/other.txt", "");
  std::string head_tail(9'000, 'h');
  p.t.file("L/q1", head_tail);
  // In 9,000 bytes the last 4,096 begin at 4,904, so index 4,500 is in neither window and q1 and
  // q2 must not be paired on the windows alone.
  head_tail[4'500] = 'X';  // same first and last 4 KiB
  p.t.file("R/q2", head_tail);
  FolderCompareOptions o;
  o.detectRenames = true;
  auto r = p.run(o);
  auto m = by_path(r);
  EXPECT_EQ(r.stats.renamedFiles, 2u);
  EXPECT_EQ(m["a/x.bin"]->pairedRelPath, "c/x.bin");
  EXPECT_EQ(m["a/x.bin"]->detail, "重命名/移动 → c/x.bin / Renamed/Moved → c/x.bin");
  EXPECT_EQ(m["c/x.bin"]->detail, "重命名/移动 ← a/x.bin / Renamed/Moved ← a/x.bin");
  EXPECT_EQ(m["b/x.bin"]->pairedRelPath, "d/y.bin");
  EXPECT_EQ(m["e/empty.txt"]->status, FolderEntryStatus::leftOrphan);
  EXPECT_EQ(m["q1"]->status, FolderEntryStatus::leftOrphan);
  EXPECT_EQ(r.stats.leftOrphanFiles, 2u);
  EXPECT_EQ(r.stats.rightOrphanFiles, 2u);
  // A pair keeps its two rows, so all 4 left and 4 right files are items, while renamedFiles
  // counts each pair once.
  EXPECT_EQ(r.stats.totalItems, 8u);

  p.t.file("R/g/empty.txt", "");
  EXPECT_EQ(p.run(o).stats.renamedFiles, 3u);  // equal names pair at size 0
  o.detectRenames = false;
  EXPECT_EQ(p.run(o).stats.renamedFiles, 0u);
}

TEST(DetectRenames, FolderRollsUpRenamed) {
  Pair p;
  p.t.file("L/top/old1", "one");
  p.t.file("R/top/new1", "one");
  p.t.file("L/top/old2", "two");
  p.t.file("R/top/new2", "two");
  FolderCompareOptions o;
  o.detectRenames = true;
  const auto res = p.run(o);
  auto m = by_path(res);
  EXPECT_EQ(m["top"]->status, FolderEntryStatus::renamed);
  // The folder counts rows, so two renamed pairs inside it make 4.
  EXPECT_EQ(m["top"]->diffChildCount, 4u);
}

TEST(QuickFingerprint, Windows) {
  fst::Tree t;
  std::string s;
  // The values repeat every 256 bytes, and 15,904 is 32 past a multiple of 256, so the head and
  // tail windows differ and swapping them would change the digest.
  for (int i = 0; i < 20'000; ++i) s.push_back(static_cast<char>(i * 7));
  const auto big = t.file("big", s);
  // The tail begins at 20,000 - 4,096 = 15,904. The fingerprint of the big file must equal the
  // plain SHA-256 of these two windows joined.
  const auto part = t.file("part", s.substr(0, 4096) + s.substr(15'904));
  // 5,000 bytes are fewer than two windows of 4,096, so the fingerprint must equal the digest of
  // the whole file, with no overlapping byte hashed twice.
  const auto mid = t.file("mid", s.substr(0, 5'000));
  auto fp = [](const fst::stdfs::path& p, std::uint64_t n) { return *quick_fingerprint(p, n); };
  SideEntry e;
  e.readPath = part.string();
  e.fullPath = part.string();
  EXPECT_EQ(fp(big, 20'000), *file_sha256(e));
  e.readPath = mid.string();
  EXPECT_EQ(fp(mid, 5'000), *file_sha256(e));
  EXPECT_TRUE(quick_fingerprint(mid, 7'000));  // larger than the file: what can be read
  EXPECT_FALSE(quick_fingerprint(t / "none", 10));
}

}  // namespace
