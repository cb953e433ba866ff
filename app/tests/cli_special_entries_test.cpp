// Entries that are no plain user files, through the program and paravonix-invoke: a file named like one of our
// temporaries is an ordinary file (nothing hides or sweeps it), and a FIFO or device is an error row that no sync
// touches and no read opens.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "paravonix/core/json.hpp"
#include "paravonix/core/process.hpp"
#include "state_test_util.hpp"

namespace core = paravonix::core;
namespace fs = std::filesystem;

namespace {

struct Run {
  int code = -1;
  std::string out, err;
};

// One of our programs in `d`, with a private workspace, Trash and home there.
Run run(const fs::path& d, const std::string& program, std::vector<std::string> args) {
  core::ProcessSpec s;
  s.program = std::string(PARAVONIX_BIN_DIR) + "/" + program;
  s.args = std::move(args);
  s.cwd = d;
  fs::create_directories(d / "xdg");
  fs::create_directories(d / "run");
  ::chmod((d / "run").c_str(), 0700);
  s.env_set = {{"XDG_DATA_HOME", (d / "xdg").string()}, {"XDG_RUNTIME_DIR", (d / "run").string()},
               {"HOME", d.string()}, {"LANG", "C.UTF-8"}};
  s.env_unset = {"LC_ALL", "LC_MESSAGES"};
  s.time_limit = std::chrono::seconds(120);
  auto r = core::run_process(s);
  EXPECT_TRUE(r);
  return r ? Run{r->exit_code, r->out, r->err} : Run{};
}

std::string q(const fs::path& p) { return core::json::to_json(p.string()); }

}  // namespace

TEST(CliSpecialEntries, FilesNamedLikeTemporariesAreOrdinaryFiles) {
  pvtest::TempDir tmp;
  const fs::path d = fs::canonical(tmp.path());
  const std::string tmp_name = ".paravonix-tmp-4000000-1.tmp";  // no process here has that id
  const std::string copy_name = ".paravonix-copy-99999999-7.tmp";
  pvtest::spit(d / "L/a.txt", "a\n");
  pvtest::spit(d / "L" / tmp_name, "theirs\n");
  pvtest::spit(d / "L" / copy_name, "a copy in flight\n");
  pvtest::spit(d / "R/a.txt", "a\n");
  const std::string L = (d / "L").string(), R = (d / "R").string();

  auto cmp = run(d, "paravonix", {"--exit-code", L, R});
  EXPECT_EQ(cmp.code, 1) << cmp.out << cmp.err;
  EXPECT_NE(cmp.out.find("3 item(s): 1 same, 0 different, 0 left-newer, 0 right-newer, 2 left-only, 0 right-only, "
                         "0 error(s)"),
            std::string::npos)
      << cmp.out;

  auto up = run(d, "paravonix", {"--sync", "update-lr", L, R});
  EXPECT_EQ(up.code, 0) << up.err;
  EXPECT_NE(up.out.find("[sync] copied 2 file(s)"), std::string::npos) << up.out;
  EXPECT_EQ(pvtest::slurp(d / "R" / tmp_name), "theirs\n");
  EXPECT_EQ(pvtest::slurp(d / "R" / copy_name), "a copy in flight\n");

  // A mirror removes one the source lacks as it removes any file: into the Trash, where the peer finds it.
  const std::string doomed = ".paravonix-tmp-4000000-2.tmp";
  pvtest::spit(d / "R" / doomed, "extra\n");
  auto mirror = run(d, "paravonix", {"--sync", "mirror-lr", L, R});
  EXPECT_EQ(mirror.code, 0) << mirror.err;
  EXPECT_NE(mirror.out.find("deleted 1 item(s)"), std::string::npos) << mirror.out;
  EXPECT_FALSE(fs::exists(d / "R" / doomed));
  EXPECT_EQ(pvtest::slurp(d / "xdg/Trash/files" / doomed), "extra\n");
  if (::access("/usr/bin/trash-list", X_OK) == 0) {
    core::ProcessSpec list;
    list.program = "/usr/bin/trash-list";
    list.env_set = {{"XDG_DATA_HOME", (d / "xdg").string()}, {"HOME", d.string()}};
    const auto listed = core::run_process(list);
    ASSERT_TRUE(listed);
    EXPECT_NE(listed->out.find((d / "R" / doomed).string()), std::string::npos) << listed->out;
  }

  // A save into L leaves them too.
  auto saved = run(d, "paravonix-invoke",
                   {"save_text_file_cmd", R"({"path": )" + q(d / "L/a.txt") +
                                              R"(, "content": "saved\n", "encoding": "UTF-8", "lineEnding": "LF",
                                                  "withBom": false})"});
  EXPECT_EQ(saved.code, 0) << saved.err;
  EXPECT_EQ(pvtest::slurp(d / "L/a.txt"), "saved\n");
  for (const char* side : {"L", "R"}) {
    EXPECT_EQ(pvtest::slurp(d / side / tmp_name), "theirs\n") << side;
    EXPECT_EQ(pvtest::slurp(d / side / copy_name), "a copy in flight\n") << side;
  }
}

// A FIFO is never opened (a read of one would wait for a writer that never comes): the compare counts it as an
// error, a sync names it as skipped and fails it, its dry run too, and it stays where it was.
TEST(CliSpecialEntries, FifosAreErrorRowsThatNoSyncTouches) {
  pvtest::TempDir tmp;
  const fs::path d = fs::canonical(tmp.path());
  pvtest::spit(d / "L/a.txt", "a\n");
  pvtest::spit(d / "R/a.txt", "a\n");
  ASSERT_EQ(::mkfifo((d / "L/pipe").c_str(), 0600), 0);
  const std::string L = (d / "L").string(), R = (d / "R").string();
  const std::string why = "Not a regular file: " + (d / "L/pipe").string();

  auto cmp = run(d, "paravonix", {"--exit-code", L, R});
  EXPECT_EQ(cmp.code, 1) << cmp.out << cmp.err;
  EXPECT_NE(cmp.out.find("Paravonix: different [folder] 2 item(s): 1 same, 0 different, 0 left-newer, 0 right-newer, "
                         "0 left-only, 0 right-only, 1 error(s)"),
            std::string::npos)
      << cmp.out;
  // Without --exit-code the run itself succeeded; its report lists the row.
  EXPECT_EQ(run(d, "paravonix", {"--report", "r.csv", L, R}).code, 0);
  const std::string csv = pvtest::slurp(d / "r.csv");
  EXPECT_NE(csv.find("pipe"), std::string::npos) << csv;
  EXPECT_NE(csv.find(why), std::string::npos) << csv;

  // The window's record: an error row with its detail and the side it was found on, as an unreadable entry's.
  auto invoked = run(d, "paravonix-invoke", {"compare_folders_cmd", R"({"leftRoot": )" + q(d / "L") +
                                                                        R"(, "rightRoot": )" + q(d / "R") + "}"});
  ASSERT_EQ(invoked.code, 0) << invoked.err;
  auto v = core::json::parse(invoked.out);
  ASSERT_TRUE(v) << invoked.out;
  bool found = false;
  for (const auto& e : (*v)["entries"]) {
    if (e["relPath"] != "pipe") continue;
    found = true;
    EXPECT_EQ(e["status"], "error");
    EXPECT_EQ(e["detail"], "不是普通文件 / " + why);
    EXPECT_EQ(e["left"]["fullPath"], (d / "L/pipe").string());
    EXPECT_EQ(e["left"]["isDir"], false);
    EXPECT_TRUE(e["right"].is_null());
  }
  EXPECT_TRUE(found) << invoked.out;

  for (const char* preset : {"update-lr", "mirror-rl", "two-way"}) {
    for (const bool dry : {true, false}) {
      SCOPED_TRACE(std::string(preset) + (dry ? ", dry run" : ""));
      std::vector<std::string> args = {"--sync", preset, L, R};
      if (dry) args.insert(args.begin(), "--dry-run");
      auto r = run(d, "paravonix", args);
      EXPECT_EQ(r.code, 2) << r.out << r.err;
      const std::string failed = std::string(dry ? "sync would complete with errors" : "sync completed with errors") +
                                 ": 1 item(s) failed\n  pipe: " + why;
      EXPECT_NE(r.err.find("Paravonix error: " + failed), std::string::npos) << r.err;
      if (dry) {
        EXPECT_NE(r.out.find("skip       pipe (" + why + ")"), std::string::npos) << r.out;
      }
      EXPECT_TRUE(fs::is_fifo(d / "L/pipe"));
      EXPECT_FALSE(fs::exists(d / "R/pipe"));
    }
  }
}

// The hex commands refuse a FIFO or device instead of reading it as an empty side: two /dev/zero are no pair of
// empty, equal files.
TEST(CliSpecialEntries, HexCommandsRefuseNodes) {
  pvtest::TempDir tmp;
  const fs::path d = fs::canonical(tmp.path());
  pvtest::spit(d / "a.bin", "abc");
  ASSERT_EQ(::mkfifo((d / "pipe").c_str(), 0600), 0);
  struct Case {
    const char* command;
    std::string args;
    std::string node;
  };
  const std::vector<Case> cases = {
      {"scan_hex_diff_cmd", R"({"leftPath": "/dev/zero", "rightPath": "/dev/zero"})", "/dev/zero"},
      {"scan_hex_diff_cmd", R"({"leftPath": )" + q(d / "a.bin") + R"(, "rightPath": )" + q(d / "pipe") + "}",
       (d / "pipe").string()},
      {"read_hex_page_cmd", R"({"leftPath": "/dev/zero", "rightPath": )" + q(d / "a.bin") +
                                R"(, "offset": 0, "pageSize": 16})",
       "/dev/zero"},
      {"scan_hex_aligned_cmd", R"({"leftPath": )" + q(d / "a.bin") + R"(, "rightPath": "/dev/urandom"})",
       "/dev/urandom"},
      {"find_hex_pattern_cmd", R"({"path": )" + q(d / "pipe") + R"(, "pattern": [0], "startOffset": 0})",
       (d / "pipe").string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + (" " + c.args));
    auto r = run(d, "paravonix-invoke", {c.command, c.args});
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_EQ(r.err, "输入参数无效: 不是普通文件 / Not a regular file: " + c.node + "\n");
  }
}
