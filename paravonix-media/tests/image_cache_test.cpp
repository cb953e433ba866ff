// The decoded-picture cache: hits read nothing, changes of any kind decode anew, eviction by count.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "media_test_util.hpp"
#include "paravonix/media/image.hpp"

namespace pm = paravonix::media;
using pvtest::q;
using pvtest::run;

namespace {
// Puts back both times to the nanosecond. The inode change time cannot be set this way and moves
// on, so it still tells that the file was touched.
void keep_times(const std::filesystem::path& file, const struct stat& before) {
  timespec t[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), t, 0), 0);
}
}  // namespace

TEST(ImageCache, HitsShareThePixelsAndChangesDecodeAnew) {
  // The cache belongs to the process, so pictures from earlier tests must go first.
  pm::detail::clear_image_cache();
  pvtest::TempDir dir;
  auto a = dir / "a.png";
  run("convert -size 20x10 xc:red " + q(a));
  auto first = pm::load_image_cached(a);
  ASSERT_TRUE(first);
  // The read counter also runs across tests, so only differences from a saved value mean anything.
  auto reads = pm::detail::image_file_reads();
  auto again = pm::load_image_cached(a);
  ASSERT_TRUE(again);
  EXPECT_EQ(pm::detail::image_file_reads(), reads);
  EXPECT_EQ(again->pixels.get(), first->pixels.get());

  // Same size, same modification time, new content (as cp -p leaves it): still decoded anew.
  struct stat st;
  // Must come before the overwrite, or the original times are lost.
  ASSERT_EQ(::stat(a.c_str(), &st), 0);
  run("convert -size 20x10 xc:lime " + q(dir / "b.png"));
  std::string red = pvtest::read_file(a), lime = pvtest::read_file(dir / "b.png");
  // If the two files differed in length, the size alone would give the change away and the test
  // would prove less.
  ASSERT_EQ(red.size(), lime.size());
  pvtest::write_file(a, lime);
  keep_times(a, st);
  auto changed = pm::load_image_cached(a);
  ASSERT_TRUE(changed);
  EXPECT_EQ(pm::detail::image_file_reads(), reads + 1);
  // Red has 0 in this channel, so stale pixels would fail here.
  EXPECT_EQ(changed->pixels->rgba[1], 255);  // lime's green
  EXPECT_EQ(first->pixels->rgba[0], 255);    // the old result still holds its own pixels
}

TEST(ImageCache, HoldsFourAndEvictsTheLeastRecentlyUsed) {
  pm::detail::clear_image_cache();
  pvtest::TempDir dir;
  std::vector<std::filesystem::path> files;
  // Each file gets its own red value, 0 to 160 in steps of 40, so no two have the same content.
  for (int i = 0; i < 5; ++i) {
    files.push_back(dir / ("p" + std::to_string(i) + ".png"));
    run("convert -size 8x8 xc:'rgb(" + std::to_string(i * 40) + ",0,0)' " + q(files.back()));
  }
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(pm::load_image_cached(files[std::size_t(i)]));
  ASSERT_TRUE(pm::load_image_cached(files[0]));  // to the front: p1 is now the oldest
  // A fifth picture exceeds the limit of four. The order from newest is now p4, p0, p3, p2, and p1
  // is gone.
  ASSERT_TRUE(pm::load_image_cached(files[4]));
  EXPECT_EQ(pm::detail::image_cache_size(), 4u);
  auto reads = pm::detail::image_file_reads();
  ASSERT_TRUE(pm::load_image_cached(files[0]));
  EXPECT_EQ(pm::detail::image_file_reads(), reads);
  // One more read proves that p1 was the one evicted.
  ASSERT_TRUE(pm::load_image_cached(files[1]));
  EXPECT_EQ(pm::detail::image_file_reads(), reads + 1);
}

TEST(ImageCache, FailedLoadsLeaveNothingBehind) {
  pm::detail::clear_image_cache();
  pvtest::TempDir dir;
  pvtest::write_file(dir / "bad.png", "not a picture");
  EXPECT_FALSE(pm::load_image_cached(dir / "bad.png"));
  // A failure is not remembered as an entry, so it cannot take one of the four places.
  EXPECT_EQ(pm::detail::image_cache_size(), 0u);
}
