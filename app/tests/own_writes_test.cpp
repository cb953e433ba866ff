#include "paravonix/app/own_writes.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "paravonix/app/app_state.hpp"

namespace pa = paravonix::app;
using namespace std::chrono_literals;

namespace {

pa::OwnWriteRegistry snapshot(const pa::OwnWritesHandle& h) { return **h->lock(); }

bool own(const pa::OwnWritesHandle& h, const std::string& key, pa::OwnWriteInstant now,
         std::optional<std::string> canonical = std::nullopt) {
  return pa::is_own_write(snapshot(h), key, canonical, now);
}

}  // namespace

TEST(OwnWrites, KeysKeepCaseAndBackslashAndDropTrailingSlashes) {
  struct Case { const char* in; const char* key; };
  for (auto c : std::vector<Case>{{"/a/B.txt", "/a/B.txt"}, {"/a/b/", "/a/b"}, {"/a//", "/a"}, {"/", "/"},
                                  {"a\\b", "a\\b"}, {"", ""}}) {
    EXPECT_EQ(pa::normalize_watch_path(c.in), c.key) << c.in;
  }
}

TEST(OwnWrites, RecencyWindowIsTwoAndAHalfSecondsInclusive) {
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(pa::is_recent_own_write(t0, t0 + 2500ms));
  EXPECT_FALSE(pa::is_recent_own_write(t0, t0 + 2500ms + 1ns));
  EXPECT_TRUE(pa::is_recent_own_write(t0 + 1s, t0));  // an instant after now counts as age zero
  EXPECT_FALSE(pa::is_recent_own_write(std::nullopt, t0));
}

TEST(OwnWrites, PrefixCoversItselfAndBelowOnly) {
  EXPECT_TRUE(pa::path_under_prefix("/work", "/work"));
  EXPECT_TRUE(pa::path_under_prefix("/work", "/work/sub/a.txt"));
  EXPECT_FALSE(pa::path_under_prefix("/work", "/workshop/a.txt"));
  EXPECT_TRUE(pa::path_under_prefix("/", "/anything"));
  EXPECT_FALSE(pa::path_under_prefix("/work/sub", "/work"));
}

TEST(OwnWrites, RecordingReplacesInstantsAndPrunesAfterTenSeconds) {
  auto h = pa::make_file_watch_state()->ownWrites;
  auto t0 = std::chrono::steady_clock::now();
  pa::record_own_write_at(h, "/x/a", t0);
  pa::record_own_write_at(h, "/x/a", t0 + 1s);  // window starts anew
  EXPECT_TRUE(own(h, "/x/a", t0 + 3s));
  EXPECT_FALSE(own(h, "/x/a", t0 + 3600ms));
  pa::record_own_write_at(h, "/x/old", t0);
  pa::record_own_write_at(h, "/x/other", t0 + 9999ms);
  EXPECT_EQ(snapshot(h).exact.count("/x/old"), 1u);  // 9.999 s: inert but kept
  pa::record_own_write_at(h, "/x/other", t0 + 10s);
  EXPECT_EQ(snapshot(h).exact.count("/x/old"), 0u);
  EXPECT_EQ(snapshot(h).exact.count("/x/a"), 1u);  // recorded at t0 + 1 s: 9 s old
}

TEST(OwnWrites, LinkPathAlsoRecordsItsTargetAndPrefixesCoverCanonicalKeys) {
  auto dir = std::filesystem::temp_directory_path() / ("pvx-own-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "real");
  std::ofstream(dir / "real" / "f.txt") << "x";
  std::filesystem::create_symlink(dir / "real" / "f.txt", dir / "link.txt");
  std::filesystem::create_directory_symlink(dir / "real", dir / "dirlink");
  auto real = std::filesystem::canonical(dir / "real" / "f.txt").string();

  auto h = pa::make_file_watch_state()->ownWrites;
  auto now = std::chrono::steady_clock::now();
  pa::record_own_write_at(h, dir / "link.txt", now);
  EXPECT_TRUE(own(h, (dir / "link.txt").string(), now));
  EXPECT_TRUE(own(h, real, now));

  auto h2 = pa::make_file_watch_state()->ownWrites;
  pa::record_own_write_prefix_at(h2, dir / "dirlink", now);
  EXPECT_TRUE(own(h2, "/elsewhere/f.txt", now, real));  // covered through its canonical key
  EXPECT_FALSE(own(h2, "/elsewhere/f.txt", now));

  // A path that no longer exists is recorded under its plain key alone.
  auto h3 = pa::make_file_watch_state()->ownWrites;
  pa::record_own_write_at(h3, dir / "gone.txt", now);
  EXPECT_TRUE(own(h3, (dir / "gone.txt").string(), now));
  EXPECT_EQ(snapshot(h3).exact.size(), 1u);
  std::filesystem::remove_all(dir);
}

TEST(OwnWrites, ConcurrentRecordsAllLandAndNullOrPoisonedHandlesAreSilent) {
  auto h = pa::make_file_watch_state()->ownWrites;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] { for (int j = 0; j < 50; ++j) pa::record_own_write(h, "/t/" + std::to_string(i * 50 + j)); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(snapshot(h).exact.size(), 400u);

  pa::record_own_write(nullptr, "/t/x");  // no crash, nothing to record into
  try {
    auto g = h->lock();
    throw 1;
  } catch (int) {
  }
  ASSERT_TRUE(h->poisoned());
  pa::record_own_write(h, "/t/after-poison");  // silently nothing
  EXPECT_EQ(h->lock_ignoring_poison()->exact.count("/t/after-poison"), 0u);
}

TEST(OwnWrites, EveryAppStateHasItsOwnEmptyRegistry) {
  pa::AppState a, b;
  ASSERT_TRUE(a.file_watch && b.file_watch);
  EXPECT_NE(a.file_watch->ownWrites, b.file_watch->ownWrites);
  EXPECT_EQ(a.file_watch->generation->load(), 0u);
  EXPECT_TRUE(snapshot(a.file_watch->ownWrites).exact.empty());
}
