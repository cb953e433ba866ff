// What cannot be read is never taken as empty: from the command line, a folder that cannot be listed stops the
// run (a root) or becomes an error that nothing is planned on (below the root). Root reads everything, so the
// runs go as nobody, in a scratch folder that nobody owns.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "cjk_text.hpp"
#include "paravonix/core/process.hpp"
#include "state_test_util.hpp"

namespace core = paravonix::core;
namespace fs = std::filesystem;

namespace {

struct AsNobody {
  std::string program;
  std::vector<std::string> prefix;
  bool usable = true;
  std::string why;
};

AsNobody as_nobody() {
  AsNobody a;
  if (::geteuid() != 0) return a;
  for (const char* p : {"/usr/bin/setpriv", "/bin/setpriv"})
    if (::access(p, X_OK) == 0) {
      a.program = p;
      a.prefix = {"--reuid=65534", "--regid=65534", "--clear-groups"};
      return a;
    }
  for (const char* p : {"/usr/sbin/runuser", "/sbin/runuser"})
    if (::access(p, X_OK) == 0) {
      a.program = p;
      a.prefix = {"-u", "nobody", "--"};
      return a;
    }
  a.usable = false;
  a.why = "running as root and neither setpriv nor runuser exists: an unreadable folder cannot be made";
  return a;
}

void chown_tree(const fs::path& root) {
  if (::geteuid() != 0) return;
  ::chown(root.c_str(), 65534, 65534);
  for (const auto& e : fs::recursive_directory_iterator(root)) ::lchown(e.path().c_str(), 65534, 65534);
}

std::vector<std::string> files_under(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out.push_back(e.path().lexically_relative(root).string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

TEST(CliUnreadable, NothingUnreadableIsTakenAsEmpty) {
  const AsNobody who = as_nobody();
  if (!who.usable) GTEST_SKIP() << who.why;
  struct Case {
    const char* name;
    std::vector<std::string> args;  // L, B, R and O stand for the folders
    bool exit_code;
  };
  const std::vector<Case> ops = {
      {"compare", {"--report", "r.csv", "L", "R"}, false},
      {"compare --exit-code", {"L", "R"}, true},
      {"mirror dry run", {"--sync", "mirror-rl", "--dry-run", "L", "R"}, true},
      {"mirror", {"--sync", "mirror-rl", "L", "R"}, true},
      {"two-way", {"--sync", "two-way", "L", "R"}, true},
      {"folder merge", {"--merge", "L", "B", "R", "--output", "L"}, true},
  };
  for (const bool root_locked : {true, false}) {
    for (const Case& op : ops) {
      SCOPED_TRACE(std::string(root_locked ? "root unlistable, " : "sub-folder unlistable, ") + op.name);
      pvtest::TempDir tmp;
      const fs::path d = fs::canonical(tmp.path()) / "t";
      for (const char* side : {"L", "B"}) {
        pvtest::spit(d / side / "a.txt", "alpha\n");
        pvtest::spit(d / side / "sub/x.txt", "x\n");
        pvtest::spit(d / side / "sub/y.txt", "y\n");
      }
      pvtest::spit(d / "R/a.txt", "alpha\n");
      pvtest::spit(d / "R/sub/x.txt", "x\n");
      fs::create_directories(d / "xdg");
      fs::create_directories(d / "run");
      ::chmod((d / "run").c_str(), 0700);
      ::chmod(tmp.path().c_str(), 0755);
      chown_tree(d);
      const fs::path locked = root_locked ? d / "R" : d / "R/sub";
      ::chmod(locked.c_str(), 0);
      const auto before = files_under(d / "L");

      core::ProcessSpec s;
      const std::string bin = std::string(PARAVONIX_BIN_DIR) + "/paravonix";
      if (who.program.empty()) {
        s.program = bin;
      } else {
        s.program = who.program;
        s.args = who.prefix;
        s.args.push_back(bin);
      }
      if (op.exit_code) s.args.push_back("--exit-code");
      for (const auto& a : op.args) s.args.push_back(a.size() == 1 ? (d / a).string() : a);
      s.cwd = d;
      s.env_set = {{"XDG_DATA_HOME", (d / "xdg").string()}, {"XDG_RUNTIME_DIR", (d / "run").string()},
                   {"HOME", d.string()}, {"LANG", "C.UTF-8"}};
      s.env_unset = {"LC_ALL", "LC_MESSAGES"};
      s.time_limit = std::chrono::seconds(120);
      auto r = core::run_process(s);
      ::chmod(locked.c_str(), 0755);
      ASSERT_TRUE(r);
      std::string all = r->out + r->err;
      // The reasons, skip lines included, are in the locale's language.
      EXPECT_FALSE(pvtest::has_cjk(all)) << all;
      if (fs::exists(d / "r.csv")) all += pvtest::slurp(d / "r.csv");
      if (root_locked || op.args[0] != "L") {
        EXPECT_NE(all.find("Cannot read folder: " + locked.string()), std::string::npos) << all;
      }
      if (root_locked) {
        EXPECT_EQ(r->exit_code, 2) << all;
      } else {
        EXPECT_EQ(r->exit_code, op.exit_code ? 1 : 0) << all;
        if (op.args[0] == "L" || op.args[0] == "--report") {
          EXPECT_NE(all.find("0 left-only, 0 right-only"), std::string::npos) << all;
          EXPECT_EQ(all.find(" 0 error(s)"), std::string::npos) << all;
        }
        else EXPECT_NE(all.find("skip"), std::string::npos) << all;
      }
      // Nothing of the readable side was deleted, and nothing went into the folder that could not be read.
      EXPECT_EQ(files_under(d / "L"), before);
      EXPECT_EQ(files_under(d / "R"), (std::vector<std::string>{"a.txt", "sub/x.txt"}));
    }
  }
}
