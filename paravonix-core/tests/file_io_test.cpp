/*
 * Checks read_regular_file and write_all against real files, a FIFO and a pipe. Both return a
 * result that tests false on failure and then carries an errno value, so the tests look at the
 * result first and at the bytes or the error after it.
 */
#include "paravonix/core/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include <gtest/gtest.h>

#include "store_test_util.hpp"

namespace fs = std::filesystem;
using paravonix::core::read_regular_file;
using paravonix::core::write_all;

TEST(FileIo, ReadRegularFileRefusesWhatIsNoRegularFileWithItsErrorNumber) {
  pvtest::TempDir d;
  // Nothing opens the FIFO for writing, so a plain blocking open for reading would hang the test
  // instead of giving EINVAL.
  ASSERT_EQ(::mkfifo((d.path() / "fifo").c_str(), 0600), 0);
  const struct {
    const char* name;
    int err;
  } cases[] = {{"missing", ENOENT}, {".", EISDIR}, {"fifo", EINVAL}};
  for (const auto& c : cases) {
    auto r = read_regular_file(d.path() / c.name);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.err) << c.name;
  }
}

TEST(FileIo, ReadRegularFileKeepsEveryByteBeyondOneBuffer) {
  pvtest::TempDir d;
  std::string bytes(200000, 'a');
  // 997 is odd, so the marks run through different values modulo 256: 0, 229, 202 and so on.
  for (std::size_t i = 0; i < bytes.size(); i += 997) bytes[i] = static_cast<char>(i % 256);  // NULs and high bytes
  pvtest::spit(d.path() / "f", bytes);
  auto r = read_regular_file(d.path() / "f");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, bytes);
  pvtest::spit(d.path() / "empty", "");
  auto e = read_regular_file(d.path() / "empty");
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->empty());
}

TEST(FileIo, WriteAllWritesThroughShortPipeWritesAndReportsBadDescriptor) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  const std::string bytes(1 << 20, 'x');  // far more than a pipe holds, so writes come back short
  std::string got;
  // The reader has to run before write_all starts, since a full pipe blocks the writer until
  // something drains it.
  std::thread reader([&] {
    char buf[8192];
    ssize_t n;
    while ((n = ::read(p[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
  });
  EXPECT_TRUE(write_all(p[1], bytes));
  ::close(p[1]);
  // The close above gives the reader its end of file; with the write end still open, read would
  // wait forever and join would not return. After join, got is no longer shared.
  reader.join();
  ::close(p[0]);
  EXPECT_EQ(got, bytes);

  auto bad = write_all(-1, "x");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), EBADF);
  EXPECT_TRUE(write_all(-1, ""));  // nothing to write touches no descriptor
}
