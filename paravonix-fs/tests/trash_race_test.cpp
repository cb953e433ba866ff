// Deletions to the real Trash while another program swaps a folder of the batch for a link to outside the root.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>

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
