// The folder compare's summary line counts every item once: an item that could not be read is an error, never
// also a difference. Root reads everything, so the run goes as nobody, in a scratch folder that nobody owns.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "paravonix/core/process.hpp"
#include "state_test_util.hpp"

namespace core = paravonix::core;
namespace fs = std::filesystem;

namespace {

// The program and the arguments that run a child as nobody; empty when this test does not run as root.
std::vector<std::string> as_nobody(bool& usable) {
  usable = true;
  if (::geteuid() != 0) return {};
  for (const char* p : {"/usr/bin/setpriv", "/bin/setpriv"})
    if (::access(p, X_OK) == 0) return {p, "--reuid=65534", "--regid=65534", "--clear-groups"};
  usable = false;
  return {};
}

}  // namespace

TEST(CliFolderSummary, UnreadableItemsCountOnceAsErrors) {
  bool usable = false;
  const auto prefix = as_nobody(usable);
  if (!usable) GTEST_SKIP() << "running as root without setpriv: an unreadable folder cannot be made";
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

  core::ProcessSpec s;
  const std::string bin = std::string(PARAVONIX_BIN_DIR) + "/paravonix";
  if (prefix.empty()) {
    s.program = bin;
  } else {
    s.program = prefix[0];
    s.args.assign(prefix.begin() + 1, prefix.end());
    s.args.push_back(bin);
  }
  for (const std::string a : {"--exit-code", "L", "R"}) s.args.push_back(a);
  s.cwd = d;
  s.env_set = {{"XDG_DATA_HOME", (d / "xdg").string()}, {"XDG_RUNTIME_DIR", (d / "run").string()},
               {"HOME", d.string()}, {"LANG", "C.UTF-8"}};
  s.env_unset = {"LC_ALL", "LC_MESSAGES"};
  s.time_limit = std::chrono::seconds(120);
  auto r = core::run_process(s);
  for (const auto& p : locked) ::chmod(p.c_str(), 0755);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->exit_code, 1) << r->out << r->err;

  const std::regex line(R"((\d+) item\(s\): (\d+) same, (\d+) different, (\d+) left-newer, (\d+) right-newer, )"
                        R"((\d+) left-only, (\d+) right-only, (\d+) error\(s\))");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r->out, m, line)) << r->out;
  std::vector<std::uint64_t> n;
  for (std::size_t i = 1; i < m.size(); ++i) n.push_back(std::stoull(m[i].str()));
  // Unlisted: sub, its two files, deep/lock and its file (deep itself was read). Each is one error.
  EXPECT_EQ(n[7], 5u) << r->out;
  EXPECT_EQ(n[2], 1u) << r->out;  // only changed.txt differs
  std::uint64_t parts = 0;
  for (std::size_t i = 1; i < n.size(); ++i) parts += n[i];
  EXPECT_EQ(parts, n[0]) << "an item is counted twice or not at all: " << r->out;
}
