// A byte patch killed after its undo journal exists, then a folder sync before any hex open: the copy holds the
// old bytes or the new ones, never a mix; and a file whose patch is being written is not copied at all.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "paravonix/core/process.hpp"
#include "state_test_util.hpp"

namespace core = paravonix::core;
namespace fs = std::filesystem;

namespace {

// paravonix-invoke patch_hex_file_cmd, killed as soon as its undo journal exists (or left to finish).
void patch_and_kill(const fs::path& home, const fs::path& args, const fs::path& journal) {
  core::ProcessSpec s;
  s.program = "/bin/sh";
  s.args = {"-c",
            "\"$1\" patch_hex_file_cmd < \"$2\" > /dev/null 2>&1 & p=$!; "
            "while [ ! -e \"$3\" ] && kill -0 $p 2>/dev/null; do :; done; kill -9 $p 2>/dev/null; wait $p; exit 0",
            "sh", std::string(PARAVONIX_BIN_DIR) + "/paravonix-invoke", args.string(), journal.string()};
  s.env_set = {{"XDG_DATA_HOME", (home / "xdg").string()}, {"XDG_RUNTIME_DIR", (home / "run").string()}};
  s.time_limit = std::chrono::seconds(120);
  ASSERT_TRUE(core::run_process(s));
}

core::ProcessOutput sync_update(const fs::path& home, const fs::path& from, const fs::path& to) {
  core::ProcessSpec s;
  s.program = std::string(PARAVONIX_BIN_DIR) + "/paravonix";
  s.args = {"--exit-code", "--sync", "update-lr", from.string(), to.string()};
  s.env_set = {{"XDG_DATA_HOME", (home / "xdg").string()}, {"XDG_RUNTIME_DIR", (home / "run").string()}};
  s.time_limit = std::chrono::seconds(120);
  auto r = core::run_process(s);
  EXPECT_TRUE(r);
  return r ? *r : core::ProcessOutput{};
}

core::ProcessOutput compare(const fs::path& home, const fs::path& left, const fs::path& right) {
  core::ProcessSpec s;
  s.program = std::string(PARAVONIX_BIN_DIR) + "/paravonix";
  s.args = {"--exit-code", left.string(), right.string()};
  s.env_set = {{"XDG_DATA_HOME", (home / "xdg").string()}, {"XDG_RUNTIME_DIR", (home / "run").string()}};
  s.time_limit = std::chrono::seconds(120);
  auto r = core::run_process(s);
  EXPECT_TRUE(r);
  return r ? *r : core::ProcessOutput{};
}

std::uint64_t fnv1a(const std::string& b) {
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char c : b) h = (h ^ c) * 1099511628211ull;
  return h;
}

// The undo journal a patch of `file` leaves while it writes one run of `fresh` bytes at `at`.
void write_journal(const fs::path& file, std::uint64_t at, const std::string& fresh) {
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  const std::string old = pvtest::slurp(file).substr(at, fresh.size());
  const std::string name = file.filename().string();
  auto u64 = [](std::uint64_t v) {
    std::string b;
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<char>(v >> (8 * i)));
    return b;
  };
  auto var = [](std::uint64_t v) {
    std::string b;
    for (; v >= 0x80; v >>= 7) b.push_back(static_cast<char>(v | 0x80));
    return b + static_cast<char>(v);
  };
  std::string j = "PVXUNDO1" + u64(st.st_dev) + u64(st.st_ino) + u64(static_cast<std::uint64_t>(st.st_size)) + u64(1) +
                  var(name.size()) + name + var(at) + var(fresh.size()) + old + fresh;
  j += u64(fnv1a(j));
  pvtest::spit(file.parent_path() / (".paravonix-undo-" + name), j);
}

}  // namespace

TEST(CliPatchJournal, SyncAfterAKilledPatchCopiesOldOrNewBytes) {
  pvtest::TempDir dir;
  const fs::path home = fs::canonical(dir.path());
  fs::create_directories(home / "run");
  ::chmod((home / "run").c_str(), 0700);
  fs::create_directories(home / "S");
  constexpr std::size_t kSize = 8u << 20, kPatches = 100'000;
  std::mt19937 g(45);
  std::string before(kSize, '\0');
  for (auto& c : before) c = static_cast<char>(g());
  std::string after = before;
  // Runs spread over the whole file, so that a kill mid-write leaves some written and some not.
  std::string json = fmt::format(R"({{"path":"{}","patches":[)", (home / "S/data.bin").string());
  std::string undo = json;
  for (std::size_t i = 0; i < kPatches; ++i) {
    const std::uint64_t at = i * (kSize / kPatches) + g() % (kSize / kPatches);
    after[at] = static_cast<char>(before[at] ^ (1 + g() % 255));
    fmt::format_to(std::back_inserter(json), R"({}{{"offset":{},"value":{}}})", i ? "," : "", at,
                   static_cast<unsigned char>(after[at]));
    fmt::format_to(std::back_inserter(undo), R"({}{{"offset":{},"value":{}}})", i ? "," : "", at,
                   static_cast<unsigned char>(before[at]));
  }
  json += "]}";
  undo += "]}";
  pvtest::spit(home / "to-new.json", json);
  pvtest::spit(home / "to-old.json", undo);
  pvtest::spit(home / "S/data.bin", before);
  const fs::path journal = home / "S/.paravonix-undo-data.bin";

  int with_journal = 0;
  for (int trial = 0; trial < 4; ++trial) {
    SCOPED_TRACE(trial);
    pvtest::spit(home / "S/data.bin", before);
    patch_and_kill(home, home / "to-new.json", journal);
    const bool stale = fs::exists(journal);
    with_journal += stale;
    // Where the kill fell inside the writes is luck; the worst case is made sure of: the first half of the
    // file written, the second not.
    if (stale) pvtest::spit(home / "S/data.bin", after.substr(0, kSize / 2) + before.substr(kSize / 2));
    std::error_code ec;
    fs::remove_all(home / "D", ec);
    fs::create_directories(home / "D");
    auto r = sync_update(home, home / "S", home / "D");
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const std::string copy = pvtest::slurp(home / "D/data.bin");
    EXPECT_TRUE(copy == before || copy == after) << "the copy mixes old and new bytes";
    if (stale) {
      EXPECT_EQ(copy, before) << "an interrupted patch is rolled back before the copy";
    }
    EXPECT_EQ(pvtest::slurp(home / "S/data.bin"), copy);
    EXPECT_FALSE(fs::exists(journal));
  }
  EXPECT_GT(with_journal, 0);
}

// A journal whose writer still holds it: the file is in the middle of a patch, an error entry nothing copies.
TEST(CliPatchJournal, AFileBeingPatchedIsAnErrorNotACopy) {
  pvtest::TempDir dir;
  const fs::path home = fs::canonical(dir.path());
  fs::create_directories(home / "run");
  ::chmod((home / "run").c_str(), 0700);
  pvtest::spit(home / "S/data.bin", "half patched");
  pvtest::spit(home / "S/other.txt", "fine");
  fs::create_directories(home / "D");
  write_journal(home / "S/data.bin", 0, "HALF");
  const int j = ::open((home / "S/.paravonix-undo-data.bin").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(j, 0);
  ASSERT_EQ(::flock(j, LOCK_EX), 0);
  auto r = sync_update(home, home / "S", home / "D");
  ::close(j);
  // Not synced is a failed item: the run says so and exits 2, and copies the rest.
  EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
  EXPECT_NE(r.err.find("sync completed with errors: 1 item(s) failed\n  data.bin: File is being patched: " +
                       (home / "S/data.bin").string()),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(fs::exists(home / "D/other.txt"));
  EXPECT_FALSE(fs::exists(home / "D/data.bin"));
}

// An interrupted patch seen by a compare: the file is an error entry, and the compare changes nothing; the sync
// that copies the file rolls the patch back first.
TEST(CliPatchJournal, ACompareReportsAnInterruptedPatchAndLeavesItToTheWriters) {
  pvtest::TempDir dir;
  const fs::path home = fs::canonical(dir.path());
  fs::create_directories(home / "run");
  ::chmod((home / "run").c_str(), 0700);
  pvtest::spit(home / "S/data.bin", "old bytes here");
  write_journal(home / "S/data.bin", 0, "NEW");
  pvtest::spit(home / "S/data.bin", "NEW bytes here");  // the run written, then the patch killed
  pvtest::spit(home / "D/data.bin", "old bytes here");
  const fs::path journal = home / "S/.paravonix-undo-data.bin";
  const std::string journalBytes = pvtest::slurp(journal);
  auto c = compare(home, home / "S", home / "D");
  // The entry counts once, as an error, not also as different.
  EXPECT_EQ(c.exit_code, 1) << c.out << c.err;
  EXPECT_NE(c.out.find(" 0 same, 0 different, 0 left-newer, 0 right-newer, 0 left-only, 0 right-only, 1 error(s)"),
            std::string::npos)
      << c.out << c.err;
  EXPECT_EQ(pvtest::slurp(home / "S/data.bin"), "NEW bytes here");
  EXPECT_EQ(pvtest::slurp(journal), journalBytes);

  auto r = sync_update(home, home / "S", home / "D");
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(pvtest::slurp(home / "S/data.bin"), "old bytes here");
  EXPECT_EQ(pvtest::slurp(home / "D/data.bin"), "old bytes here");
  EXPECT_FALSE(fs::exists(journal));
}
