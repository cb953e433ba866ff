// The folder compare's summary line counts every item once: an item that could not be read is an error, never
// also a difference. Root reads everything, so the run goes as nobody, in a scratch folder that nobody owns.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "cli_process_util.hpp"
#include "state_test_util.hpp"

namespace fs = std::filesystem;

TEST(CliFolderSummary, UnreadableItemsCountOnceAsErrors) {
  if (::geteuid() == 0 && ::access("/usr/bin/setpriv", X_OK) != 0)
    GTEST_SKIP() << "running as root without setpriv: an unreadable folder cannot be made";
  pvtest::TempDir tmp;
  const fs::path d = fs::canonical(tmp.path()) / "t";
  for (const char* side : {"L", "R"}) {
    const fs::path s = d / side;
    pvtest::spit(s / "same.txt", "same\n");
    pvtest::spit(s / "sub/x.txt", "x\n");
    pvtest::spit(s / "sub/y.txt", "y\n");
    pvtest::spit(s / "deep/lock/z.txt", "z\n");
  }
  pvtest::spit(d / "L/changed.txt", "one\n");
  pvtest::spit(d / "R/changed.txt", "two\n");
  // Equal times: the changed file is a plain difference, not a newer side.
  for (const char* side : {"L", "R"}) fs::last_write_time(d / side / "changed.txt", fs::file_time_type{});
  fs::create_directories(d / "run");
  ::chmod((d / "run").c_str(), 0700);
  ::chmod(tmp.path().c_str(), 0755);
  if (::geteuid() == 0) {
    ::chown(d.c_str(), 65534, 65534);
    for (const auto& e : fs::recursive_directory_iterator(d)) ::lchown(e.path().c_str(), 65534, 65534);
  }
  const std::vector<fs::path> locked = {d / "R/sub", d / "R/deep/lock"};
  for (const auto& p : locked) ::chmod(p.c_str(), 0);

  const auto r = pvtest::run_paravonix(d, {"--exit-code", "L", "R"},
                                         {{"XDG_DATA_HOME", (d / "xdg").string()}, {"XDG_RUNTIME_DIR", (d / "run").string()},
                                          {"HOME", d.string()}},
                                         true);
  for (const auto& p : locked) ::chmod(p.c_str(), 0755);
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;

  const std::regex line(R"((\d+) item\(s\): (\d+) same, (\d+) different, (\d+) left-newer, (\d+) right-newer, )"
                        R"((\d+) left-only, (\d+) right-only, (\d+) error\(s\))");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m, line)) << r.out;
  std::vector<std::uint64_t> n;
  for (std::size_t i = 1; i < m.size(); ++i) n.push_back(std::stoull(m[i].str()));
  // Unlisted: sub, its two files, deep/lock and its file (deep itself was read). Each is one error.
  EXPECT_EQ(n[7], 5u) << r.out;
  EXPECT_EQ(n[2], 1u) << r.out;  // only changed.txt differs
  std::uint64_t parts = 0;
  for (std::size_t i = 1; i < n.size(); ++i) parts += n[i];
  EXPECT_EQ(parts, n[0]) << "an item is counted twice or not at all: " << r.out;
}
