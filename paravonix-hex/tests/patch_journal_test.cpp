// The undo journal of in-place patches, killed and found again at the next open.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "hex_test_util.hpp"
#include "undo_journal.hpp"

namespace hx = paravonix::hex;
namespace d = paravonix::hex::detail;
using namespace hextest;

namespace {

struct Journaled : ::testing::Test {
  pvtest::TempDir dir;
  fs::path f = dir.path() / "f.bin", journal = dir.path() / d::journal_name("f.bin");
  Bytes before = random_bytes(4096, 5), after = before;
  Bytes fresh = {0xAA, 0xBB, 0xCC};
  int dirfd = -1;
  void SetUp() override {
    write_bytes(f, before);
    dirfd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (std::size_t i = 0; i < 3; ++i) after[100 + i * 1000] = fresh[i];
  }
  void TearDown() override { ::close(dirfd); }
  // The journal of three one-byte runs, as patch_file writes it before its first write.
  d::Journal begin() {
    struct stat st {};
    ::stat(f.c_str(), &st);
    std::vector<d::JournalRun> runs;
    for (std::size_t i = 0; i < 3; ++i) runs.push_back({100 + i * 1000, &fresh[i], 1, &before[100 + i * 1000], 1});
    auto j = d::Journal::write(dirfd, "f.bin", st, before.size(), runs);
    EXPECT_TRUE(j) << j.error().message;
    return std::move(*j);
  }
  void write_first(std::size_t n) {
    const int fd = ::open(f.c_str(), O_RDWR);
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(::pwrite(fd, &fresh[i], 1, static_cast<off_t>(100 + i * 1000)), 1);
    ::close(fd);
  }
};

}  // namespace

TEST_F(Journaled, AKilledPatchIsRolledBackByTheNextReadOrPatch) {
  for (std::size_t written : {0u, 2u, 3u}) {
    SCOPED_TRACE(written);
    write_bytes(f, before);
    {
      d::Journal j = begin();
      write_first(written);
    }  // the writer dies: its lock goes, the journal stays
    ASSERT_TRUE(fs::exists(journal));
    if (written == 2) {
      // A patch is an open too: it rolls back first, then writes its own change.
      auto r = hx::patch_file(f, {{0, 0x11}});
      ASSERT_TRUE(r) << r.error().message;
      Bytes want = before;
      want[0] = 0x11;
      EXPECT_EQ(read_bytes(f), want);
    } else {
      ASSERT_TRUE(hx::read_file_range(f, 0, 16));
      EXPECT_EQ(read_bytes(f), before);
    }
    EXPECT_FALSE(fs::exists(journal));
  }
}

TEST_F(Journaled, JournalsThatNoLongerFitAreDroppedUnapplied) {
  struct Case {
    const char* what;
    std::function<void()> spoil;
  };
  const Case cases[] = {
      {"a byte changed by another program", [&] { write_bytes(f, Bytes(before.size(), 0x5A)); }},
      {"the file replaced", [&] {
         write_bytes(dir.path() / "new.bin", before);
         fs::rename(dir.path() / "new.bin", f);
       }},
      {"the file grew", [&] {
         Bytes longer = before;
         longer.resize(before.size() + 10);
         write_bytes(f, longer);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_bytes(f, before);
    {
      d::Journal j = begin();
      write_first(1);
    }
    c.spoil();
    const Bytes spoiled = read_bytes(f);
    EXPECT_EQ(d::recover_patch_journal(dirfd, "f.bin"), d::Recovery::discarded);
    EXPECT_EQ(read_bytes(f), spoiled);
    EXPECT_FALSE(fs::exists(journal));
  }
}

// A file that merely bears a journal's name is an ordinary file: nobody applies, reads past its header or
// removes it.
TEST_F(Journaled, ContentThatIsNoJournalOfOursIsLeftAlone) {
  struct Case {
    const char* what;
    std::function<void()> make;
  };
  const Case cases[] = {
      {"a damaged journal", [&] {
         { d::Journal j = begin(); }
         fs::resize_file(journal, fs::file_size(journal) - 3);
       }},
      {"another file's journal under this name", [&] {
         write_bytes(dir.path() / "g.bin", before);
         struct stat st {};
         ::stat((dir.path() / "g.bin").c_str(), &st);
         { auto j = d::Journal::write(dirfd, "g.bin", st, before.size(), {{100, &fresh[0], 1, &before[100], 1}}); }
         fs::rename(dir.path() / d::journal_name("g.bin"), journal);
       }},
      // The magic, then 3 GiB of zeros that are never read.
      {"the magic and 3 GiB of holes", [&] {
         write_bytes(journal, Bytes{'P', 'V', 'X', 'U', 'N', 'D', 'O', '1'});
         fs::resize_file(journal, 3ull << 30);
       }},
      {"a header that claims more than the file holds", [&] {
         { d::Journal j = begin(); }
         Bytes bytes = read_bytes(journal);
         bytes[24] = 0xFF;  // the old length's low byte: past the file's end
         write_bytes(journal, bytes);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_bytes(f, before);
    for (const auto& e : fs::directory_iterator(dir.path()))
      if (e.path().filename().string().starts_with(".paravonix-undo-")) fs::remove(e.path());
    c.make();
    write_first(1);
    std::vector<std::pair<fs::path, std::uintmax_t>> names;
    for (const auto& e : fs::directory_iterator(dir.path()))
      if (e.path().filename().string().starts_with(".paravonix-undo-")) names.emplace_back(e.path(), e.file_size());
    ASSERT_EQ(names.size(), 1u);
    const std::string jname = names[0].first.filename().string();
    EXPECT_FALSE(hx::inspect_patch_journal(dirfd, jname).ours);
    EXPECT_EQ(d::recover_patch_journal(dirfd, "f.bin"), d::Recovery::none);
    EXPECT_EQ(hx::settle_patch_journal(dirfd, "f.bin"), hx::JournalState::clean);
    ASSERT_TRUE(hx::read_file_range(f, 0, 16));
    Bytes half = before;
    half[100] = fresh[0];
    EXPECT_EQ(read_bytes(f), half);
    EXPECT_TRUE(fs::exists(names[0].first));
    EXPECT_EQ(fs::file_size(names[0].first), names[0].second);
  }
}

// A reader sees an interrupted patch, and what it finds says which file and whether a writer holds it; nothing
// changes until the writer that owns the rollback comes.
TEST_F(Journaled, AReaderSeesAnInterruptedPatchAndChangesNothing) {
  const std::string jname = d::journal_name("f.bin");
  {
    d::Journal j = begin();
    write_first(2);
    const auto live = hx::inspect_patch_journal(dirfd, jname);
    EXPECT_TRUE(live.ours);
    EXPECT_EQ(live.file, "f.bin");
    EXPECT_EQ(live.state, hx::JournalState::busy);
  }
  const Bytes half = read_bytes(f);
  const auto look = hx::inspect_patch_journal(dirfd, jname);
  EXPECT_TRUE(look.ours);
  EXPECT_EQ(look.state, hx::JournalState::stale);
  EXPECT_EQ(read_bytes(f), half);
  EXPECT_TRUE(fs::exists(journal));
  EXPECT_EQ(hx::settle_patch_journal(dirfd, "f.bin"), hx::JournalState::recovered);
  EXPECT_EQ(read_bytes(f), before);
  EXPECT_FALSE(fs::exists(journal));
}

TEST_F(Journaled, ALivePatchIsNeitherRolledBackNorJoined) {
  d::Journal j = begin();
  write_first(1);
  EXPECT_EQ(d::recover_patch_journal(dirfd, "f.bin"), d::Recovery::busy);
  auto r = hx::patch_file(f, {{0, 1}});
  ASSERT_FALSE(r);
  EXPECT_EQ(paravonix::core::display_core_error(r.error()),
            "IO 错误: 此文件的另一个补丁正在写入 / Another patch of this file is in progress");
  // A read goes on with what is there.
  auto page = hx::read_file_range(f, 100, 1);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->bytes, Bytes{0xAA});
  j.remove();
  EXPECT_FALSE(fs::exists(journal));
  EXPECT_EQ(d::recover_patch_journal(dirfd, "f.bin"), d::Recovery::none);
}

TEST(JournalName, KeepsTheProgramsPrefixAndFitsANameTooLongForIt) {
  EXPECT_EQ(d::journal_name("a.bin"), ".paravonix-undo-a.bin");
  const std::string longName(250, 'n');
  const std::string j = d::journal_name(longName);
  EXPECT_TRUE(j.starts_with(".paravonix-undo-h"));
  EXPECT_EQ(j.size(), d::kJournalPrefix.size() + 17);
  EXPECT_NE(j, d::journal_name(std::string(249, 'n') + "m"));
}

namespace {
// What this process has read so far ("rchar:" bytes, "syscr:" calls): the work a look costs, counted rather
// than timed.
std::uint64_t bytes_read_so_far(const std::string& what = "rchar:") {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value)
    if (key == what) return value;
  return 0;
}

// The peak resident size since the last reset_peak_memory(), in bytes.
std::uint64_t peak_memory() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
  return 0;
}
// The peak is brought down to what is resident now, whatever earlier tests in this process held.
bool reset_peak_memory() { return static_cast<bool>(std::ofstream("/proc/self/clear_refs") << "5" << std::flush); }
}  // namespace

// A sparse file beside a sparse journal whose header claims a 3 GiB patch: no call could have made it, so it is
// an ordinary file, found out without reading what it claims.
TEST(JournalBound, AClaimNoPatchCouldMakeCostsABoundedRead) {
  pvtest::TempDir dir;
  const fs::path a = dir.path() / "a.bin", journal = dir.path() / d::journal_name("a.bin");
  constexpr std::uint64_t kClaim = 3ull << 30;
  write_bytes(a, Bytes{});
  fs::resize_file(a, kClaim);
  struct stat st {};
  ASSERT_EQ(::stat(a.c_str(), &st), 0);
  Bytes head{'P', 'V', 'X', 'U', 'N', 'D', 'O', '1'};
  auto u64 = [&](std::uint64_t v) {
    for (int i = 0; i < 8; ++i) head.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  u64(static_cast<std::uint64_t>(st.st_dev));
  u64(static_cast<std::uint64_t>(st.st_ino));
  u64(kClaim);
  u64(1);
  head.push_back(5);
  for (char c : std::string("a.bin")) head.push_back(static_cast<std::uint8_t>(c));
  head.push_back(0);  // gap
  for (std::uint64_t v = kClaim; ; v >>= 7) {  // the run's length: the whole file
    head.push_back(static_cast<std::uint8_t>((v & 0x7F) | (v >= 0x80 ? 0x80 : 0)));
    if (v < 0x80) break;
  }
  write_bytes(journal, head);
  fs::resize_file(journal, 2 * kClaim + head.size() + 8);
  const int dirfd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dirfd, 0);
  const std::uint64_t before = bytes_read_so_far();
  EXPECT_FALSE(hx::inspect_patch_journal(dirfd, d::journal_name("a.bin")).ours);
  EXPECT_EQ(hx::settle_patch_journal(dirfd, "a.bin"), hx::JournalState::clean);
  EXPECT_LT(bytes_read_so_far() - before, std::uint64_t{1} << 20);
  ::close(dirfd);
  EXPECT_EQ(fs::file_size(a), kClaim);
  EXPECT_TRUE(fs::exists(journal));
}

// A sound journal of 4 Mi one-byte runs, the last ones past the old end, beside a file killed half-way through
// them: finding it and rolling it back hold a few buffers, not a record per run, and read the file a window at a
// time, not a call per run. A file changed in its last run is no longer the journal's: it is left as it is.
TEST(JournalBound, MillionsOfTinyRunsCostBoundedMemoryAndFewReads) {
  constexpr std::size_t kRuns = std::size_t{1} << 22, kStride = 4;
  constexpr std::uint64_t kOldLen = kRuns * kStride - 4096;
  const Bytes old = random_bytes(kOldLen, 9);
  Bytes fresh(kRuns);
  for (std::size_t i = 0; i < kRuns; ++i) {
    const std::uint64_t at = i * kStride + 1;
    fresh[i] = at < kOldLen ? static_cast<std::uint8_t>(~old[at]) : static_cast<std::uint8_t>(i | 0x80);
  }
  const std::uint64_t newEnd = (kRuns - 1) * kStride + 2;
  struct Case {
    const char* what;
    bool spoiled;
  };
  for (const Case c : {Case{"the file matches it", false}, Case{"its last run inside the old length changed", true}}) {
    SCOPED_TRACE(c.what);
    pvtest::TempDir dir;
    const fs::path f = dir.path() / "f.bin", journal = dir.path() / d::journal_name("f.bin");
    write_bytes(f, old);
    const int dirfd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dirfd, 0);
    {
      struct stat st {};
      ASSERT_EQ(::stat(f.c_str(), &st), 0);
      std::vector<d::JournalRun> runs(kRuns);
      for (std::size_t i = 0; i < kRuns; ++i) {
        const std::uint64_t at = i * kStride + 1;
        runs[i] = {at, &fresh[i], 1, at < kOldLen ? &old[at] : nullptr, at < kOldLen ? 1u : 0u};
      }
      auto j = d::Journal::write(dirfd, "f.bin", st, kOldLen, runs);
      ASSERT_TRUE(j) << j.error().message;
    }  // killed with every other run written and the file grown to the patched length
    Bytes half = old;
    half.resize(newEnd);
    for (std::size_t i = 0; i < kRuns; i += 2) half[i * kStride + 1] = fresh[i];
    const std::uint64_t last = ((kOldLen - 2) / kStride) * kStride + 1;
    if (c.spoiled) half[last] = old[last] ^ 1;  // neither its old byte nor its new one
    {
      const int fd = ::open(f.c_str(), O_WRONLY);
      ASSERT_EQ(::pwrite(fd, half.data(), half.size(), 0), static_cast<ssize_t>(half.size()));
      ::close(fd);
    }

    ASSERT_TRUE(reset_peak_memory());
    const std::uint64_t resident = peak_memory(), calls = bytes_read_so_far("syscr:");
    const auto look = hx::inspect_patch_journal(dirfd, d::journal_name("f.bin"));
    const hx::JournalState settled = hx::settle_patch_journal(dirfd, "f.bin");
    const std::uint64_t grew = peak_memory() - resident, made = bytes_read_so_far("syscr:") - calls;
    std::printf("peak memory grew by %llu KiB; %llu read calls\n", static_cast<unsigned long long>(grew >> 10),
                static_cast<unsigned long long>(made));
    ::close(dirfd);
    EXPECT_LT(grew, std::uint64_t{32} << 20);
    EXPECT_LT(made, kRuns / 256);

    EXPECT_TRUE(look.ours);
    EXPECT_EQ(look.file, "f.bin");
    EXPECT_EQ(look.state, c.spoiled ? hx::JournalState::clean : hx::JournalState::stale);
    EXPECT_EQ(settled, c.spoiled ? hx::JournalState::clean : hx::JournalState::recovered);
    EXPECT_TRUE(read_bytes(f) == (c.spoiled ? half : old));
    EXPECT_FALSE(fs::exists(journal));
  }
}
