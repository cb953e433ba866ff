/*
 * Drives the path watcher with real shell commands in a temporary folder and checks which change
 * events come out. The fixture's emit callback parses a payload and appends it to a list under a
 * mutex; settle() waits out the quiet gap and takes the list away, so a check sees only what
 * happened since the previous settle(). The usual order is to start the watcher, change files,
 * settle and inspect. The first test needs no watcher and checks only the matching rules.
 */
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "file_watch/watcher.hpp"
#include "paravonix/core/process.hpp"
#include "state_test_util.hpp"

namespace pa = paravonix::app;
namespace core = paravonix::core;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct Watch : ::testing::Test {
  pvtest::TempDir dir;
  std::shared_ptr<pa::FileWatchState> state = pa::make_file_watch_state();
  std::mutex m;
  std::vector<pa::ExternalChangePayload> events;
  void SetUp() override {
    // An ASSERT in here returns from the lambda alone: a wrong name or unparsable payload marks
    // the test failed and is not added to the list, while the test body runs on.
    state->emit = [this](std::string_view name, std::string payload) {
      ASSERT_EQ(name, pa::kExternalChangeEvent);
      auto rec = core::json::from_json_text<pa::ExternalChangePayload>(payload);
      ASSERT_TRUE(rec);
      std::lock_guard lock(m);
      events.push_back(*rec);
    };
  }
  // Stops the watcher while m and events still exist, because the emit callback reaches both
  // through this.
  void TearDown() override { (void)pa::start_path_watcher(*state, "", {}); }
  // Events after the quiet gap has surely passed.
  std::vector<pa::ExternalChangePayload> settle() {
    // The sleep comes before the lock, so the callback can still append events meanwhile.
    std::this_thread::sleep_for(900ms);
    std::lock_guard lock(m);
    return std::exchange(events, {});
  }
  // The outer dereference opens the lock's result and the inner one the guard. The returned
  // pointer is a copy that shares ownership, which is why the test below resets its own before
  // going on.
  std::shared_ptr<pa::ActiveWatch> active() { return **state->activeWatch->lock(); }
  // Scripts run with the temporary folder as working directory, so their paths are relative to it.
  void sh(const std::string& script) {
    core::ProcessSpec s;
    s.program = "sh";
    s.args = {"-c", script};
    s.cwd = dir.path();
    auto r = core::run_process(s);
    ASSERT_TRUE(r && r->exit_code == 0) << script << (r ? r->err : "");
  }
};

}  // namespace

TEST(WatchMatching, TargetsAndScratchNames) {
  // A folder matches on whole path components, so /data covers /data/x/y but not /database. A file
  // matches by its own path or by its resolved one: /other counts because it resolves to
  // /real/f.txt.
  pa::WatchTarget folder{true, std::nullopt, "/data"};
  pa::WatchTarget file{false, std::string("/real/f.txt"), "/link/f.txt"};
  EXPECT_TRUE(pa::watch_target_matches(folder, "/data/x/y", std::nullopt));
  EXPECT_FALSE(pa::watch_target_matches(folder, "/database", std::nullopt));
  EXPECT_TRUE(pa::watch_target_matches(file, "/other", std::string("/real/f.txt")));
  EXPECT_FALSE(pa::watch_target_matches(file, "/link/f.txt2", std::nullopt));
  // Names are compared without regard to case (.GIT, .TMP), but the dot matters: a plain git
  // folder is reported.
  for (const char* p : {"/a/.GIT/index", "/a/~$doc.docx", "/a/x.TMP", "/a/.x.swp", "/a/b~", "/a/Thumbs.db"})
    EXPECT_TRUE(pa::is_ignored_change_path(p)) << p;
  EXPECT_FALSE(pa::is_ignored_change_path("/a/git/index"));
}

TEST_F(Watch, ReportsOutsideChangesOnceABurstAndNotOwnWrites) {
  const fs::path root = dir.path() / "tree";
  fs::create_directories(root / ".git");
  pvtest::spit(root / "a.txt", "a\n");
  pvtest::spit(root / "b.txt", "b\n");
  // The root is given twice, once in quotes. Both forms reduce to one target, so the later request
  // with the single plain path counts as the same.
  ASSERT_TRUE(pa::start_path_watcher(*state, "tab1", {"\"" + root.string() + "\"", root.string()}));
  auto first = active();
  ASSERT_TRUE(first);
  // The same request keeps the running watcher.
  ASSERT_TRUE(pa::start_path_watcher(*state, "tab1", {root.string()}));
  EXPECT_EQ(active(), first);
  first.reset();

  // A burst of edits, scratch files and .git traffic: one event, the real files only.
  sh("sed -i s/a/A/ tree/a.txt; echo x > tree/b.txt; echo t > tree/x.tmp; echo g > tree/.git/index; "
     "mv tree/b.txt tree/c.txt");
  auto ev = settle();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].tabId, "tab1");
  // Exact equality would be too strict here, since the old name b.txt or sed's temporary file may
  // be listed too.
  for (const auto& p : ev[0].paths) {
    EXPECT_EQ(p.find(".git"), std::string::npos) << p;
    EXPECT_FALSE(p.ends_with(".tmp")) << p;
  }
  EXPECT_TRUE(std::find(ev[0].paths.begin(), ev[0].paths.end(), (root / "a.txt").string()) != ev[0].paths.end());
  EXPECT_TRUE(std::find(ev[0].paths.begin(), ev[0].paths.end(), (root / "c.txt").string()) != ev[0].paths.end());
  EXPECT_TRUE(std::is_sorted(ev[0].paths.begin(), ev[0].paths.end()));

  // Our own write is not echoed.
  pa::record_own_write(state->ownWrites, root / "c.txt");
  // The write has to follow its record, or the change could arrive before the watcher knows it is
  // ours.
  pvtest::spit(root / "c.txt", "own");
  EXPECT_TRUE(settle().empty());

  // A folder made with content inside (mkdir -p + files before the watch could exist) is reported with it,
  // and later changes inside it are seen.
  sh("mkdir -p tree/new/deep && echo 1 > tree/new/deep/f1");
  ev = settle();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_TRUE(std::find(ev[0].paths.begin(), ev[0].paths.end(), (root / "new").string()) != ev[0].paths.end());
  sh("echo 2 > tree/new/deep/f2");
  ev = settle();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].paths, std::vector<std::string>{(root / "new/deep/f2").string()});

  // A renamed folder keeps its watches under the new name.
  sh("mv tree/new tree/moved");
  // Drains the events of the rename itself, so the next check sees f3 alone.
  settle();
  sh("echo 3 > tree/moved/deep/f3");
  ev = settle();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].paths, std::vector<std::string>{(root / "moved/deep/f3").string()});

  // Stopping: nothing more arrives.
  ASSERT_TRUE(pa::start_path_watcher(*state, "  ", {root.string()}));
  // A blank tab id stops the watch even though the path list still names an existing folder.
  EXPECT_FALSE(active());
  sh("echo 4 > tree/a.txt");
  EXPECT_TRUE(settle().empty());
}

// A watched file reports itself only; git checkout and vim-style saves (write a new file, rename over) count once.
TEST_F(Watch, FileTargetBesideInotifywait) {
  sh("git init -q repo && cd repo && git config user.email t@t && git config user.name t && echo v1 > f.txt && "
     "echo s > sib.txt && git add . && git commit -qm one && echo v2 > f.txt && git commit -qam two");
  const fs::path f = dir.path() / "repo/f.txt";
  core::ProcessSpec spec;
  spec.program = "inotifywait";
  // The format prints the path, a space and the event names, hence the search for the path plus a
  // space at the end.
  spec.args = {"-m", "-r", "-q", "--format", "%w%f %e", (dir.path() / "repo").string()};
  // With -m inotifywait does not exit by itself, so this limit ends it. It has to outlast the 300
  // ms start and both 900 ms settles.
  spec.time_limit = 4500ms;
  std::string theirs;
  std::thread peer([&] {
    auto r = core::run_process(spec);
    if (r) theirs = r->out;
  });
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(pa::start_path_watcher(*state, "t", {f.string(), "git::/x::HEAD::f", "demo://x"}));
  sh("cd repo && git checkout -q HEAD~1 -- f.txt && echo changed > sib.txt");
  auto ev = settle();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].paths, std::vector<std::string>{f.string()});
  // The rename puts a different inode under the name f.txt, so the watch must follow the path and
  // not the old file.
  sh("cd repo && printf 'vim\\n' > .f.txt.swp && printf 'vim\\n' > f.txt.new && mv f.txt.new f.txt && rm .f.txt.swp");
  ev = settle();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].paths, std::vector<std::string>{f.string()});
  // theirs is written on the peer thread, so it may be read only after the join.
  peer.join();
  // The peer saw the same changes happen, .git traffic included, which we left out.
  EXPECT_NE(theirs.find(f.string() + " "), std::string::npos) << theirs;
  EXPECT_NE(theirs.find("/.git/"), std::string::npos);
}
