/*
 * Runs patch_file and patch_hex_file against real files in a temporary directory and compares the
 * returned length, the exact error text and the bytes left on disk. The fixture writes a fresh
 * 100-byte file before each test, and that content is the reference for what a refused or
 * rolled-back patch must leave. Write failures come from a lowered RLIMIT_FSIZE or from a
 * replacement pwrite steered by two globals. The limit, the signal handler and the hook are
 * process-wide, so they are put back before the results are checked.
 */
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <gtest/gtest.h>

#include "hex_test_util.hpp"
#include "patch_hooks.hpp"

namespace hx = paravonix::hex;
using namespace hextest;
using P = std::vector<hx::HexBytePatch>;

namespace {
struct Patch : ::testing::Test {
  pvtest::TempDir dir;
  // Both paths are built from dir, so dir has to stay declared above them: members are initialized
  // in declaration order.
  fs::path f = dir.path() / "f.bin", ref = dir.path() / "ref.bin";
  Bytes orig = random_bytes(100, 21);
  void SetUp() override { write_bytes(f, orig); }
  // Success becomes "ok", so a patch that wrongly succeeds shows up as a readable mismatch against
  // the expected error text.
  std::string err(const hx::CoreResult<std::uint64_t>& r) {
    return r ? std::string("ok") : paravonix::core::display_core_error(r.error());
  }
};

// Fails the positioned writes whose sequence number is in `failing` (counted from 1).
std::vector<int> g_failing;
// Counts calls across the whole process and has to be zeroed before each scenario, or the numbers
// in g_failing point at the wrong writes. Restoring writes are counted too.
int g_calls = 0;
ssize_t flaky_pwrite(int fd, const void* p, std::size_t n, off_t off) {
  ++g_calls;
  for (int k : g_failing)
    if (k == g_calls) {
      // The error text is built from errno, so it must be set along with the -1; ENOSPC appears as
      // "os error 28".
      errno = ENOSPC;
      return -1;
    }
  return ::pwrite(fd, p, n, off);
}
}  // namespace

TEST_F(Patch, RunsLastValueWinsAndZeroFilledExtensionAgreeWithCmp) {
  // Offset 5 comes last and twice: the list need not be sorted, and of 1 and 2 the later value 2
  // must stay. The result is the file length, still 100.
  auto r = hx::patch_file(f, P{{10, 0x41}, {11, 0x42}, {13, 0x43}, {5, 1}, {5, 2}});
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 100u);
  Bytes want = orig;
  want[10] = 0x41;
  want[11] = 0x42;
  want[13] = 0x43;
  want[5] = 2;
  write_bytes(ref, want);
  int st = 0;
  pvtest::run_capture("cmp -s " + q(f) + " " + q(ref), &st);
  EXPECT_EQ(st, 0);

  auto ext = hx::patch_file(f, P{{100, 0x7F}});
  ASSERT_TRUE(ext);
  EXPECT_EQ(*ext, 101u);
  // The farthest allowed change, 16 MiB past the old end: the gap reads as zeros.
  auto far = hx::patch_file(f, P{{101 + 16'777'216, 0x99}});
  ASSERT_TRUE(far);
  EXPECT_EQ(*far, 101u + 16'777'216 + 1);
  want.push_back(0x7F);
  // The file was 101 bytes long, so the zeros fill offsets 101 to 16,777,316 and 0x99 lands at
  // 16,777,317, exactly old length + 16 MiB.
  want.resize(101 + 16'777'216, 0);
  want.push_back(0x99);
  write_bytes(ref, want);
  std::string cmp = pvtest::run_capture("cmp -l " + q(f) + " " + q(ref) + " 2>&1", &st);
  EXPECT_EQ(st, 0) << cmp;
}

TEST_F(Patch, RefusalsLeaveTheFileUntouched) {
  fs::create_directory(dir.path() / "d");
  fs::create_symlink(f, dir.path() / "l");
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  struct Case {
    std::string path;
    P patches;
    std::string error;
  };
  const std::string ro = "权限受限: 无法直接修改只读 Git 历史版本或压缩包二进制文件 / Cannot patch read-only Git or archive blob";
  // For the 100-byte file the last allowed offset is 100 + 16,777,216 = 16,777,316, so the first
  // case is one too far. The second puts a valid patch before the bad one: nothing may be written
  // until the whole list is checked. The folder case has no patches, yet its path is still
  // refused.
  const Case cases[] = {
      {f.string(), P{{16'777'317, 1}}, "输入参数无效: 补丁偏移 0x1000065 超出文件末尾允许范围 / Patch offset 0x1000065 exceeds the file length + 16 MB"},
      {f.string(), P{{1, 1}, {~0ULL, 1}}, "输入参数无效: 补丁偏移 0xFFFFFFFFFFFFFFFF 超出文件末尾允许范围 / Patch offset 0xFFFFFFFFFFFFFFFF exceeds the file length + 16 MB"},
      {"git::/nowhere::HEAD::a.bin", P{{0, 1}}, ro},
      {" \"/nowhere/x.zip!/a.bin\" ", P{{0, 1}}, ro},
      {(dir.path() / "d").string(), P{}, "文件或目录不存在: " + (dir.path() / "d").string()},
      {(dir.path() / "l").string(), P{{0, 1}}, "文件或目录不存在: " + (dir.path() / "l").string()},
      {(dir.path() / "fifo").string(), P{{0, 1}},
       "输入参数无效: 不是普通文件 / Not a regular file: " + (dir.path() / "fifo").string()},
      {"/dev/null", P{{0, 1}}, "输入参数无效: 不是普通文件 / Not a regular file: /dev/null"},
      {(dir.path() / "missing").string(), P{{0, 1}}, "文件或目录不存在: " + (dir.path() / "missing").string()},
      {"  ", P{{0, 1}}, "输入参数无效: 路径不能为空 / Path cannot be empty"},
  };
  for (const auto& c : cases) EXPECT_EQ(err(hx::patch_hex_file(c.path, c.patches)), c.error) << c.path;
  EXPECT_EQ(read_bytes(f), orig);
  EXPECT_EQ(*hx::patch_hex_file(f.string(), P{}), 100u);
}

TEST_F(Patch, RollbackUnderFileSizeLimitLeavesTheFileByteIdentical) {
  // A write past RLIMIT_FSIZE fails with EFBIG (and SIGXFSZ, ignored as the program does).
  Bytes big = random_bytes(8192, 22);
  write_bytes(f, big);
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Only the soft limit is lowered; the hard limit stays, so the process may raise the soft one
  // again afterwards.
  rlimit low = saved;
  low.rlim_cur = 10'000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &low), 0);
  // Three runs: the first overwrites, the second extends the file within the limit, the third crosses it.
  auto r = hx::patch_file(f, P{{10, 1}, {11, 2}, {8192, 3}, {8193, 4}, {20'000, 5}});
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(r);
  EXPECT_EQ(err(r), "IO 错误: File too large (os error 27)");
  write_bytes(ref, big);
  int st = 0;
  // cmp also fails on a length difference, so this catches an extension to 8,194 bytes that was
  // not cut back to 8,192.
  std::string out = pvtest::run_capture("cmp " + q(f) + " " + q(ref) + " 2>&1", &st);
  EXPECT_EQ(st, 0) << out;
}

TEST_F(Patch, FailedWriteInTheSecondRunIsRolledBackAndAFailedRestoreIsSaid) {
  // The runs inside the file go out as one write; the one past the end is the second.
  const P patches{{10, 1}, {11, 2}, {50, 3}, {99, 4}, {101, 5}};
  g_calls = 0;
  // Write 1 changes the bytes inside the file, write 2 at offset 101 fails, and write 3 is the
  // restore, which succeeds here.
  g_failing = {2};
  hx::detail::set_pwrite_hook(flaky_pwrite);
  auto r = hx::patch_file(f, patches);
  EXPECT_EQ(err(r), "IO 错误: No space left on device (os error 28)");
  EXPECT_EQ(read_bytes(f), orig);

  // The restore of the first run fails too: the caller must not believe the file is back.
  g_calls = 0;
  g_failing = {2, 3};
  auto bad = hx::patch_file(f, patches);
  hx::detail::set_pwrite_hook(nullptr);
  EXPECT_EQ(err(bad),
            "IO 错误: No space left on device (os error 28)；回滚未完成，文件可能已部分修改 / rollback incomplete, the "
            "file may be partly patched");
  // The contents are not compared, since patched bytes may remain; only the length is certain, as
  // the write past the end never happened.
  EXPECT_EQ(fs::file_size(f), 100u);
}

TEST_F(Patch, HardLinksAndModeSurvive) {
  fs::create_hard_link(f, dir.path() / "twin");
  ::chmod(f.c_str(), 0640);
  ASSERT_TRUE(hx::patch_file(f, P{{0, 0xEE}}));
  // The other name sees the new byte only if the patch wrote into the same inode; replacing the
  // file by a rename would leave the twin with the old data.
  EXPECT_EQ(read_bytes(dir.path() / "twin")[0], 0xEE);
  struct stat st {};
  ::stat(f.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(st.st_nlink, 2u);
}
