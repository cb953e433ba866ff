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
    int sub_exit;  // with only the sub-folder unlistable
    const char* sub_says;
  };
  // A sync that could not read an item has failed it; a merge leaves it to a person.
  const std::vector<Case> ops = {
      {"compare", {"--report", "r.csv", "L", "R"}, false, 0, "0 left-only, 0 right-only"},
      {"compare --exit-code", {"L", "R"}, true, 1, "0 left-only, 0 right-only"},
      {"mirror dry run", {"--sync", "mirror-rl", "--dry-run", "L", "R"}, true, 2, "sync would complete with errors"},
      {"mirror", {"--sync", "mirror-rl", "L", "R"}, true, 2, "sync completed with errors"},
      {"two-way", {"--sync", "two-way", "L", "R"}, true, 2, "sync completed with errors"},
      {"folder merge", {"--merge", "L", "B", "R", "--output", "L"}, true, 1, "unresolved sub/ (Cannot read folder"},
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
        EXPECT_EQ(r->exit_code, op.sub_exit) << all;
        EXPECT_NE(all.find(op.sub_says), std::string::npos) << all;
        if (op.args[0] == "L" || op.args[0] == "--report") {
          EXPECT_EQ(all.find(" 0 error(s)"), std::string::npos) << all;
        }
      }
      // Nothing of the readable side was deleted, and nothing went into the folder that could not be read.
      EXPECT_EQ(files_under(d / "L"), before);
      EXPECT_EQ(files_under(d / "R"), (std::vector<std::string>{"a.txt", "sub/x.txt"}));
    }
  }
}

namespace {

struct CliRun {
  int exit_code = -1;
  std::string out, err;
};

// The binary as nobody (when running as root), in `d`, with a private home.
CliRun run_cli(const AsNobody& who, const fs::path& d, const std::vector<std::string>& args) {
  core::ProcessSpec s;
  const std::string bin = std::string(PARAVONIX_BIN_DIR) + "/paravonix";
  if (who.program.empty()) {
    s.program = bin;
  } else {
    s.program = who.program;
    s.args = who.prefix;
    s.args.push_back(bin);
  }
  s.args.insert(s.args.end(), args.begin(), args.end());
  s.cwd = d;
  s.env_set = {{"XDG_DATA_HOME", (d / "xdg").string()}, {"XDG_RUNTIME_DIR", (d / "run").string()},
               {"HOME", d.string()}, {"LANG", "C.UTF-8"}};
  s.env_unset = {"LC_ALL", "LC_MESSAGES"};
  s.time_limit = std::chrono::seconds(120);
  auto r = core::run_process(s);
  if (!r) return {};
  return {r->exit_code, r->out, r->err};
}

fs::path scratch(const pvtest::TempDir& tmp) {
  const fs::path d = fs::canonical(tmp.path()) / "t";
  fs::create_directories(d / "xdg");
  fs::create_directories(d / "run");
  ::chmod((d / "run").c_str(), 0700);
  ::chmod(tmp.path().c_str(), 0755);
  return d;
}

}  // namespace

// A folder one side of a merge cannot list hides what the others have beneath it: all of it is an unresolved
// conflict that names the read failure, under every policy, and "fail" writes nothing.
TEST(CliUnreadable, FolderMergeLeavesWhatItCannotReadUnresolved) {
  const AsNobody who = as_nobody();
  if (!who.usable) GTEST_SKIP() << who.why;
  struct Case {
    const char* locked;  // the side whose src/ cannot be listed
    const char* policy;
    int exit_code;
    const char* says;
  };
  const char* const written = "[merge-folder] written 1, auto-merged 0, deleted 0, conflicts 4 -> ";
  const std::vector<Case> cases = {
      {"L", "markers", 1, written}, {"B", "markers", 1, written}, {"R", "markers", 1, written},
      {"L", "ours", 1, written},    {"B", "ours", 1, written},    {"R", "ours", 1, written},
      {"L", "fail", 2, "folder merge aborted: 4 unresolved conflict(s)"},
      {"B", "fail", 2, "folder merge aborted: 4 unresolved conflict(s)"},
      {"R", "fail", 2, "folder merge aborted: 4 unresolved conflict(s)"},
  };
  for (const Case& c : cases) {
    for (const bool dry : {false, true}) {
      SCOPED_TRACE(std::string(c.locked) + " locked, " + c.policy + (dry ? ", dry run" : ""));
      pvtest::TempDir tmp;
      const fs::path d = scratch(tmp);
      for (const char* side : {"L", "B", "R"}) {
        pvtest::spit(d / side / "keep.txt", std::string(side) == "R" ? "k2\n" : "k\n");
        pvtest::spit(d / side / "src/a.txt", "a\n");
        pvtest::spit(d / side / "src/deep/d.txt", "d\n");
      }
      chown_tree(d);
      const fs::path locked = d / c.locked / "src";
      ::chmod(locked.c_str(), 0);
      std::vector<std::string> args = {"--exit-code", "--merge", (d / "L").string(), (d / "B").string(),
                                       (d / "R").string(), "--output", (d / "O").string(), "--conflict-policy", c.policy};
      if (dry) args.push_back("--dry-run");
      const CliRun r = run_cli(who, d, args);
      ::chmod(locked.c_str(), 0755);
      const std::string all = r.out + r.err;
      EXPECT_EQ(r.exit_code, c.exit_code) << all;
      if (c.exit_code == 2) {
        EXPECT_NE(r.err.find(c.says), std::string::npos) << all;
        EXPECT_FALSE(fs::exists(d / "O")) << all;
        continue;
      }
      EXPECT_EQ(all.find("identical"), std::string::npos) << all;
      for (const char* rel : {"src/", "src/deep/", "src/deep/d.txt", "src/a.txt"})
        EXPECT_NE(all.find(std::string("unresolved ") + rel + " (Cannot read folder: " + locked.string()),
                  std::string::npos)
            << rel << "\n" << all;
      if (dry) {
        EXPECT_NE(r.out.find("[merge-folder dry-run] written 1, auto-merged 0, deleted 0, conflicts 4; would write"),
                  std::string::npos)
            << all;
        EXPECT_FALSE(fs::exists(d / "O")) << all;
      } else {
        EXPECT_NE(r.out.find(std::string(written) + (d / "O").string()), std::string::npos) << all;
        EXPECT_EQ(files_under(d / "O"), std::vector<std::string>{"keep.txt"});
        EXPECT_EQ(pvtest::slurp(d / "O/keep.txt"), "k2\n");
      }
    }
  }
}

// A sync that could not read part of its source has failed those items: exit 2 with the failed list, the dry run
// as well, while everything else is still carried out. Nothing unread is deleted on the other side.
TEST(CliUnreadable, SyncFailsWhatItCannotRead) {
  const AsNobody who = as_nobody();
  if (!who.usable) GTEST_SKIP() << who.why;
  for (const char* preset : {"update-lr", "mirror-lr", "two-way"}) {
    for (const bool dry : {false, true}) {
      SCOPED_TRACE(std::string(preset) + (dry ? ", dry run" : ""));
      pvtest::TempDir tmp;
      const fs::path d = scratch(tmp);
      pvtest::spit(d / "S/y.txt", "y\n");
      pvtest::spit(d / "S/locked/x.txt", "x\n");
      pvtest::spit(d / "T/locked/old.txt", "old\n");
      chown_tree(d);
      const fs::path locked = d / "S/locked";
      ::chmod(locked.c_str(), 0);
      std::vector<std::string> args = {"--sync", preset, (d / "S").string(), (d / "T").string()};
      if (dry) args.insert(args.begin(), "--dry-run");
      const CliRun r = run_cli(who, d, args);
      ::chmod(locked.c_str(), 0755);
      const std::string all = r.out + r.err;
      EXPECT_EQ(r.exit_code, 2) << all;
      // The right's file beneath it is unknown on the left: failed too, and left in place.
      const std::string why = ": Cannot read folder: " + locked.string() + ": ";
      const std::string item = "\n  locked/" + why + "Permission denied (os error 13)\n  locked/old.txt" + why;
      if (dry) {
        EXPECT_NE(r.out.find("skip       locked/ (Cannot read folder: " + locked.string()), std::string::npos) << all;
        EXPECT_NE(r.out.find("[sync dry-run] 1 planned action(s): 1 copy L->R"), std::string::npos) << all;
        EXPECT_NE(r.err.find("Paravonix error: sync would complete with errors: 2 item(s) failed" + item),
                  std::string::npos)
            << all;
        EXPECT_EQ(files_under(d / "T"), std::vector<std::string>{"locked/old.txt"});
      } else {
        EXPECT_NE(r.err.find("Paravonix error: sync completed with errors: 2 item(s) failed" + item), std::string::npos)
            << all;
        EXPECT_EQ(files_under(d / "T"), (std::vector<std::string>{"locked/old.txt", "y.txt"}));
      }
      EXPECT_EQ(files_under(d / "S"), (std::vector<std::string>{"locked/x.txt", "y.txt"}));
    }
  }
}

// Two sync folders that are one, or one inside the other (also through a link), would copy the tree into itself:
// refused before anything is planned, and nothing is written.
TEST(CliUnreadable, NestedSyncFoldersAreRefused) {
  struct Case {
    const char* name;
    const char* left;
    const char* right;
  };
  const std::vector<Case> cases = {
      {"same folder", "N", "N"},
      {"right inside left", "N", "N/sub"},
      {"left inside right", "N/sub/deeper", "N"},
      {"same through a link", "link", "N"},
      {"inside through a link", "N/sub", "link"},
      {"link inside itself", "N/sub/up", "N/sub"},
  };
  for (const Case& c : cases) {
    for (const char* preset : {"two-way", "mirror-lr"}) {
      for (const bool dry : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + ", " + preset + (dry ? ", dry run" : ""));
        pvtest::TempDir tmp;
        const fs::path d = scratch(tmp);
        pvtest::spit(d / "N/top.txt", "t\n");
        pvtest::spit(d / "N/sub/s.txt", "s\n");
        pvtest::spit(d / "N/sub/deeper/e.txt", "e\n");
        fs::create_directory_symlink(d / "N", d / "link");
        fs::create_directory_symlink("..", d / "N/sub/up");
        const auto before = files_under(d / "N");
        std::vector<std::string> args = {"--sync", preset, (d / c.left).string(), (d / c.right).string()};
        if (dry) args.insert(args.begin(), "--dry-run");
        const CliRun r = run_cli(AsNobody{}, d, args);
        EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
        EXPECT_NE(r.err.find("Paravonix error: Sync folders are the same or one lies inside the other: "),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(files_under(d / "N"), before);
      }
    }
  }
  // Side by side is no nesting.
  pvtest::TempDir tmp;
  const fs::path d = scratch(tmp);
  pvtest::spit(d / "N/a/x.txt", "x\n");
  fs::create_directories(d / "N/ab");
  const CliRun r = run_cli(AsNobody{}, d, {"--sync", "update-lr", (d / "N/a").string(), (d / "N/ab").string()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(pvtest::slurp(d / "N/ab/x.txt"), "x\n");
}

// A right side that cannot be read names itself in the error, whatever reads it: a CSV, each workbook format and
// a binary, as a text file and a PDF do.
TEST(CliUnreadable, FilesThatCannotBeReadAreNamed) {
  const AsNobody who = as_nobody();
  if (!who.usable) GTEST_SKIP() << who.why;
  const fs::path data = fs::path(PARAVONIX_SOURCE_ROOT) / "paravonix-table/tests/data";
  pvtest::TempDir tmp;
  const fs::path d = scratch(tmp);
  pvtest::spit(d / "l.csv", "a,b\n1,2\n");
  pvtest::spit(d / "l.bin", std::string("\x00\x01\x02\xff", 4));
  for (const char* ext : {"xlsx", "xlsb", "xls", "ods"}) fs::copy_file(data / (std::string("dates.") + ext), d / (std::string("l.") + ext));
  const std::vector<std::string> exts = {"csv", "bin", "xlsx", "xlsb", "xls", "ods"};
  for (const auto& ext : exts) fs::copy_file(d / ("l." + ext), d / ("r." + ext));
  chown_tree(d);
  for (const auto& ext : exts) {
    SCOPED_TRACE(ext);
    const fs::path right = d / ("r." + ext);
    ::chmod(right.c_str(), 0);
    const CliRun r = run_cli(who, d, {"--exit-code", (d / ("l." + ext)).string(), right.string()});
    ::chmod(right.c_str(), 0644);
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_EQ(r.err, "Paravonix error: I/O error: " + right.string() + ": Permission denied (os error 13)\n");
  }
}
