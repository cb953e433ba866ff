// Deletions to the real Trash while another program swaps a folder of the batch for a link to outside the root.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <utility>
#include <functional>
#include <map>

#include "../../paravonix-core/tests/store_test_util.hpp"
#include "../../paravonix-core/tests/trash_cli_util.hpp"
#include "fs_test_util.hpp"
#include "paravonix/fs/folder_merge.hpp"
#include "paravonix/fs/folder_sync.hpp"
#include "paravonix/platform/trash.hpp"

namespace pf = paravonix::fs;
using fst::stdfs::path;

namespace {

constexpr int kFiles = 300;

std::map<std::string, std::string> contents(const path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fst::stdfs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    out[e.path().lexically_relative(dir).string()] = {std::istreambuf_iterator<char>(in), {}};
  }
  return out;
}

struct TrashRace : ::testing::Test {
  fst::Tree t;
  std::shared_ptr<paravonix::platform::Trash> old;
  std::string old_data;
  void SetUp() override {
    if (const char* d = std::getenv("XDG_DATA_HOME")) old_data = d;
    ::setenv("XDG_DATA_HOME", (t / "data").c_str(), 1);
    old = paravonix::platform::set_trash(paravonix::platform::make_desktop_trash());
  }
  void TearDown() override {
    pf::test_hooks::before_trash_move = nullptr;
    paravonix::platform::set_trash(old);
    if (old_data.empty()) ::unsetenv("XDG_DATA_HOME");
    else ::setenv("XDG_DATA_HOME", old_data.c_str(), 1);
  }

  // R/a/b holds kFiles files to delete and one to keep (so the folder goes item by item); outside/a/b holds files
  // of the same names that must stay.
  void prepare(const path& root) {
    std::error_code ec;
    fst::stdfs::remove_all(root, ec);
    fst::stdfs::remove_all(t / "data", ec);
    t.file((root / "a/b/stray").lexically_relative(t.dir).string(), "s");
    for (int i = 0; i < kFiles; ++i) {
      t.file((root / "a/b" / ("f" + std::to_string(i))).lexically_relative(t.dir).string(), "mine");
      if (!fst::stdfs::exists(t / "outside/a/b" / ("f" + std::to_string(i))))
        t.file("outside/a/b/f" + std::to_string(i), "keep");
    }
  }
  // Before the `at`-th move, R/a/b is renamed away and a link to outside/a/b takes its name.
  void swap_before(const path& root, int at) {
    auto seen = std::make_shared<int>(0);
    pf::test_hooks::before_trash_move = [=, this](const path&) {
      if ((*seen)++ != at) return;
      fst::stdfs::rename(root / "a/b", root / "a/b.gone");
      fst::stdfs::create_directory_symlink(t / "outside/a/b", root / "a/b");
    };
  }
  // Every info file has its item, and none names a file outside the root.
  void expect_trash_holds_only(const path& root, std::size_t items) {
    std::size_t n = 0;
    const path trash = t / "data/Trash";
    if (fst::stdfs::exists(trash / "info"))
      for (const auto& e : fst::stdfs::directory_iterator(trash / "info")) {
        ++n;
        std::ifstream in(e.path());
        const std::string text{std::istreambuf_iterator<char>(in), {}};
        EXPECT_NE(text.find("Path=" + root.string() + "/a/b/"), std::string::npos) << text;
        const std::string name = e.path().filename().string();
        EXPECT_TRUE(fst::stdfs::exists(trash / "files" / name.substr(0, name.size() - 10))) << name;
      }
    EXPECT_EQ(n, items);
  }
};

}  // namespace

// The swap comes before each of many points of the run (the first move, the last, and between): nothing of
// outside is touched, what was moved before the swap came from the root, and every later member is refused.
TEST_F(TrashRace, FolderSwappedForALinkMidRunMovesNothingFromOutside) {
  const path root = t / "R";
  struct Case {
    const char* what;
    std::function<std::pair<std::uint64_t, std::size_t>()> run;  // deleted, errors
  };
  std::vector<pf::SyncActionItem> items;
  for (int i = 0; i < kFiles; ++i) items.push_back({"a/b/f" + std::to_string(i), false, pf::SyncAction::deleteRight, true, 0, "", {}});
  t.file("L/a/b/stray", "s");
  const std::vector<Case> cases = {
      {"mirror",
       [&] {
         auto rep = pf::execute_folder_sync(t / "L", root, items, false);
         EXPECT_TRUE(rep);
         return rep ? std::pair{rep->deletedItems, rep->errors.size()} : std::pair<std::uint64_t, std::size_t>{};
       }},
      {"folder merge",
       [&] {
         // Deleted on the left, unchanged on the right: the merge into the right deletes them.
         fst::stdfs::remove_all(t / "B");
         fst::stdfs::copy(root, t / "B", fst::stdfs::copy_options::recursive);
         auto plan = pf::compare_folders_three_way(t / "L", t / "B", root, pf::default_folder_compare_options());
         EXPECT_TRUE(plan);
         if (!plan) return std::pair<std::uint64_t, std::size_t>{};
         auto rep = pf::execute_folder_merge(*plan, root, false);
         EXPECT_TRUE(rep);
         return rep ? std::pair{rep->deletedItems, rep->errors.size()} : std::pair<std::uint64_t, std::size_t>{};
       }},
  };
  for (const auto& c : cases) {
    for (int run = 0; run < 21; ++run) {
      const int at = run == 20 ? kFiles - 1 : run * 13;
      SCOPED_TRACE(std::string(c.what) + " swapped before move " + std::to_string(at));
      prepare(root);
      const auto before = contents(t / "outside");
      swap_before(root, at);
      const auto [deleted, errors] = c.run();
      pf::test_hooks::before_trash_move = nullptr;
      EXPECT_EQ(contents(t / "outside"), before);
      EXPECT_EQ(deleted, static_cast<std::uint64_t>(at));
      EXPECT_EQ(errors, static_cast<std::size_t>(kFiles - at));
      // The moved-away folder keeps every member not moved before the swap.
      std::size_t left_behind = 0;
      for (const auto& e : fst::stdfs::directory_iterator(root / "a/b.gone")) left_behind += e.is_regular_file();
      EXPECT_EQ(left_behind, static_cast<std::size_t>(kFiles - at + 1));
      expect_trash_holds_only(root, static_cast<std::size_t>(at));
    }
  }
}

namespace {

using pvtest::slurp;
using pvtest::trash_restore_all;

// The Path of each info file, decoded.
std::vector<std::string> recorded_paths(const path& data) {
  std::vector<std::string> out;
  if (!fst::stdfs::exists(data / "Trash/info")) return out;
  for (const auto& e : fst::stdfs::directory_iterator(data / "Trash/info")) {
    std::ifstream in(e.path());
    std::string line;
    while (std::getline(in, line))
      if (line.starts_with("Path=")) {
        std::string p;
        for (std::size_t i = 5; i < line.size(); ++i)
          if (line[i] == '%' && i + 2 < line.size()) p += static_cast<char>(std::stoi(line.substr(i + 1, 2), nullptr, 16)), i += 2;
          else p += line[i];
        out.push_back(p);
      }
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

// A folder higher on the way (not the one holding the items) renamed and replaced by a link to outside once the
// walk is done: the items still come from the folders walked, and their info files name where those are now, so
// trash-restore puts them back there and never into outside. Moved out of the root, they are not moved at all.
TEST_F(TrashRace, HigherFolderSwappedForALinkIsRecordedWhereItsItemsWere) {
  const path root = t / "R";
  std::vector<pf::SyncActionItem> items;
  for (int i = 0; i < 5; ++i) items.push_back({"sub/a/b/f" + std::to_string(i), false, pf::SyncAction::deleteRight, true, 0, "", {}});
  t.folder("L");
  struct Case {
    const char* what;
    path moved_to;
    std::uint64_t deleted;
  };
  const Case cases[] = {{"renamed within the root", root / "sub.gone", 5}, {"moved out of the root", t / "away/sub", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    for (const char* p : {"R", "away", "outside", "data"}) fst::stdfs::remove_all(t / p, ec);
    for (int i = 0; i < 5; ++i) t.file("R/sub/a/b/f" + std::to_string(i), "mine");
    t.folder("outside/a/b");
    t.folder("away");
    pf::test_hooks::before_trash_move = [&, done = false](const path&) mutable {
      if (std::exchange(done, true)) return;
      fst::stdfs::rename(root / "sub", c.moved_to);
      fst::stdfs::create_directory_symlink(t / "outside", root / "sub");
    };
    auto rep = pf::execute_folder_sync(t / "L", root, items, false);
    pf::test_hooks::before_trash_move = nullptr;
    ASSERT_TRUE(rep);
    EXPECT_EQ(rep->deletedItems, c.deleted);
    EXPECT_EQ(rep->errors.size(), 5 - c.deleted);
    std::vector<std::string> want;
    for (std::uint64_t i = 0; i < c.deleted; ++i) want.push_back((c.moved_to / ("a/b/f" + std::to_string(i))).string());
    EXPECT_EQ(recorded_paths(t / "data"), want);
    EXPECT_EQ(trash_restore_all(t / "data", t.dir, 8), static_cast<int>(c.deleted));
    EXPECT_TRUE(fst::stdfs::is_empty(t / "outside/a/b"));
    for (int i = 0; i < 5; ++i) EXPECT_EQ(slurp(c.moved_to / ("a/b/f" + std::to_string(i))), "mine") << i;
  }
}

// A mirror that deletes a folder with all it holds moves it as one Trash entry, which trash-restore brings back
// whole; a folder that holds anything the plan does not delete (added since, unticked, or a folder swapped for a
// link) goes item by item instead, its covered subfolders still whole. The counts equal those of the same run
// deleting for good, and nothing outside the root is touched.
TEST_F(TrashRace, FolderWhollyDeletedGoesAsOneEntry) {
  const path root = t / "R";
  struct Case {
    const char* what;
    std::function<void(std::vector<pf::SyncActionItem>&, const path&)> change;  // after the plan
    std::size_t entries;                                                         // in the Trash
  };
  const std::vector<Case> cases = {
      {"unchanged", [](auto&, const path&) {}, 1},
      {"a file added", [](auto&, const path& r) { std::ofstream(r / "tree/d1/new.txt") << "n"; }, 3 + 5},
      {"an item unticked",
       [](auto& items, const path&) {
         for (auto& i : items)
           if (i.relPath == "tree/d2/f0") i.enabled = false;
       },
       3 + 4},
      {"a subfolder swapped for a link",
       [this](auto&, const path& r) {
         fst::stdfs::remove_all(r / "tree/d3");
         fst::stdfs::create_directory_symlink(t / "outside", r / "tree/d3");
       },
       3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    for (const char* p : {"R", "P", "L", "outside", "data"}) fst::stdfs::remove_all(t / p, ec);
    t.folder("L");
    t.file("R/keep.txt", "k");
    t.file("L/keep.txt", "k");
    for (int d = 0; d < 4; ++d)
      for (int f = 0; f < 5; ++f) t.file("R/tree/d" + std::to_string(d) + "/f" + std::to_string(f), "x" + std::to_string(f));
    t.file("R/tree/d0/deep/er/z", "z");
    for (int f = 0; f < 5; ++f) t.file("outside/f" + std::to_string(f), "keep");
    const auto outside = contents(t / "outside");
    auto cmp = pf::compare_folders(t / "L", root, pf::default_folder_compare_options());
    ASSERT_TRUE(cmp);
    auto items = pf::plan_folder_sync(*cmp, pf::SyncPreset::mirrorLeftToRight).items;
    fst::stdfs::copy(root, t / "P", fst::stdfs::copy_options::recursive | fst::stdfs::copy_options::copy_symlinks);
    c.change(items, root);
    c.change(items, t / "P");
    const auto before = contents(root);
    auto rep = pf::execute_folder_sync(t / "L", root, items, false);
    auto gone = pf::execute_folder_sync(t / "L", t / "P", items, true);
    ASSERT_TRUE(rep && gone);
    EXPECT_EQ(rep->deletedItems, gone->deletedItems);
    EXPECT_EQ(rep->skippedItems, gone->skippedItems);
    EXPECT_EQ(rep->errors.size(), gone->errors.size());
    EXPECT_EQ(contents(root), contents(t / "P"));
    EXPECT_EQ(contents(t / "outside"), outside);
    const auto recorded = recorded_paths(t / "data");
    EXPECT_EQ(recorded.size(), c.entries);
    for (const auto& p : recorded) EXPECT_TRUE(p.starts_with(root.string() + "/tree")) << p;
    if (c.entries == 1) {
      EXPECT_EQ(recorded, std::vector<std::string>{(root / "tree").string()});
      EXPECT_EQ(rep->deletedItems, 4u * 5 + 4 + 4);  // 21 files and 7 folders
      EXPECT_EQ(trash_restore_all(t / "data", t.dir, 3), 1);
      EXPECT_EQ(contents(root), before);
    }
  }
}

// The folder merge sends a folder deleted on one side, with all its files, as one entry too.
TEST_F(TrashRace, FolderMergeDeletesAWholeFolderAsOneEntry) {
  for (int f = 0; f < 5; ++f) {
    t.file("B/gone/f" + std::to_string(f), "x");
    t.file("R/gone/f" + std::to_string(f), "x");
  }
  t.file("B/keep", "k");
  t.file("R/keep", "k");
  t.file("L/keep", "k");
  auto plan = pf::compare_folders_three_way(t / "L", t / "B", t / "R", pf::default_folder_compare_options());
  ASSERT_TRUE(plan);
  auto rep = pf::execute_folder_merge(*plan, t / "R", false);
  ASSERT_TRUE(rep);
  EXPECT_EQ(rep->errors, std::vector<std::string>{});
  EXPECT_EQ(rep->deletedItems, 6u);
  EXPECT_EQ(recorded_paths(t / "data"), std::vector<std::string>{(t / "R/gone").string()});
  EXPECT_EQ(trash_restore_all(t / "data", t.dir, 3), 1);
  EXPECT_EQ(contents(t / "R/gone").size(), 5u);
}

// A file put into the folder after its walk, just before the move, is found when the moved folder is read again in
// the Trash: the folder goes back and its items go one by one, the new file staying where it was put.
TEST_F(TrashRace, FileAddedAfterTheWalkSendsTheFolderBack) {
  const path root = t / "R";
  t.folder("L");
  for (int d = 0; d < 3; ++d)
    for (int f = 0; f < 4; ++f) t.file("R/tree/d" + std::to_string(d) + "/f" + std::to_string(f), "x");
  auto cmp = pf::compare_folders(t / "L", root, pf::default_folder_compare_options());
  ASSERT_TRUE(cmp);
  const auto items = pf::plan_folder_sync(*cmp, pf::SyncPreset::mirrorLeftToRight).items;
  pf::test_hooks::before_trash_move = [&](const path& p) {
    if (p == root / "tree") std::ofstream(root / "tree/d1/late.txt") << "late";
  };
  auto rep = pf::execute_folder_sync(t / "L", root, items, false);
  pf::test_hooks::before_trash_move = nullptr;
  ASSERT_TRUE(rep);
  EXPECT_EQ(rep->errors, std::vector<std::string>{});
  // 12 files, d0 and d2; d1 and tree stay.
  EXPECT_EQ(rep->deletedItems, 14u);
  EXPECT_EQ(recorded_paths(t / "data").size(), 14u);
  EXPECT_EQ(contents(root), (std::map<std::string, std::string>{{"tree/d1/late.txt", "late"}}));
}

// A right-only folder 130 levels deep goes to the Trash as one entry, as `gio trash` moves it, and trash-cli puts it
// back whole; the walk that tells so holds few descriptors at any depth (the run has fewer to spare than the tree has
// levels). With a file the plan keeps at the bottom, the folder is taken apart and that file stays.
TEST_F(TrashRace, DeepFolderWhollyDeletedGoesAsOneEntry) {
  constexpr int kDepth = 130;
  std::string deep = "top";
  for (int d = 0; d < kDepth; ++d) deep += "/d" + std::to_string(1000 + d).substr(1);
  for (bool keep_one : {false, true}) {
    SCOPED_TRACE(keep_one ? "a file kept at the bottom" : "all deleted");
    std::error_code ec;
    for (const char* p : {"R", "L", "data"}) fst::stdfs::remove_all(t / p, ec);
    t.file("L/keep.txt", "k");
    t.file("R/keep.txt", "k");
    t.file("R/" + deep + "/file.txt", "bottom");
    t.file("R/" + deep + "/kept.txt", "stays");
    auto cmp = pf::compare_folders(t / "L", t / "R", pf::default_folder_compare_options());
    ASSERT_TRUE(cmp);
    auto items = pf::plan_folder_sync(*cmp, pf::SyncPreset::mirrorLeftToRight).items;
    for (auto& i : items)
      if (keep_one && i.relPath == deep + "/kept.txt") i.enabled = false;
    const auto before = contents(t / "R");
    std::size_t open = 0;
    for ([[maybe_unused]] const auto& e : fst::stdfs::directory_iterator("/proc/self/fd")) ++open;
    rlimit was{};
    ::getrlimit(RLIMIT_NOFILE, &was);
    rlimit few = was;
    if (!keep_one) few.rlim_cur = open + 80;
    ::setrlimit(RLIMIT_NOFILE, &few);
    auto rep = pf::execute_folder_sync(t / "L", t / "R", items, false);
    ::setrlimit(RLIMIT_NOFILE, &was);
    ASSERT_TRUE(rep);
    EXPECT_EQ(rep->errors, std::vector<std::string>{});
    const auto recorded = recorded_paths(t / "data");
    if (!keep_one) {
      EXPECT_EQ(recorded, std::vector<std::string>{(t / "R/top").string()});
      EXPECT_EQ(rep->deletedItems, static_cast<std::uint64_t>(kDepth + 1 + 2));  // the folders and both files
      EXPECT_FALSE(fst::stdfs::exists(t / "R/top"));
      EXPECT_EQ(trash_restore_all(t / "data", t.dir, 3), 1);
      EXPECT_EQ(contents(t / "R"), before);
    } else {
      EXPECT_EQ(recorded.size(), 1u);  // file.txt alone; every folder on the way holds kept.txt
      EXPECT_EQ(rep->deletedItems, 1u);
      EXPECT_TRUE(fst::stdfs::exists(t / "R" / deep / "kept.txt"));
      EXPECT_FALSE(fst::stdfs::exists(t / "R" / deep / "file.txt"));
    }
  }
}
