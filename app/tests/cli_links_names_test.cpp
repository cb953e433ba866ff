// Links and names that are not UTF-8, through the command line's folder modes: links are listed and compared by
// their target text and never acted on through; a name keeps its bytes from the scan to the operation.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "paravonix/core/process.hpp"
#include "state_test_util.hpp"

namespace core = paravonix::core;
namespace fs = std::filesystem;

namespace {

struct Run {
  int code = -1;
  std::string text;
};

Run cli(const fs::path& d, std::vector<std::string> args) {
  core::ProcessSpec s;
  s.program = std::string(PARAVONIX_BIN_DIR) + "/paravonix";
  s.args = std::move(args);
  s.cwd = d;
  fs::create_directories(d / "xdg");
  fs::create_directories(d / "run");
  ::chmod((d / "run").c_str(), 0700);
  s.env_set = {{"XDG_DATA_HOME", (d / "xdg").string()}, {"XDG_RUNTIME_DIR", (d / "run").string()}, {"LANG", "C.UTF-8"}};
  s.env_unset = {"LC_ALL", "LC_MESSAGES"};
  s.time_limit = std::chrono::seconds(120);
  auto r = core::run_process(s);
  EXPECT_TRUE(r);
  return r ? Run{r->exit_code, r->out + r->err} : Run{};
}

std::string link_of(const fs::path& p) {
  std::error_code ec;
  return fs::read_symlink(p, ec).string();
}

}  // namespace

TEST(CliLinks, ListedComparedByTargetAndSkippedVisibly) {
  pvtest::TempDir tmp;
  const fs::path d = fs::canonical(tmp.path());
  for (const char* side : {"L", "R", "B"}) {
    pvtest::spit(d / side / "v1/m.yml", "one\n");
    pvtest::spit(d / side / "v2/m.yml", "two\n");
    fs::create_symlink("x", d / side / "same");
  }
  fs::create_symlink("v1/m.yml", d / "L/m.yml");
  fs::create_symlink("v2/m.yml", d / "R/m.yml");
  fs::create_symlink("v2/m.yml", d / "B/m.yml");
  fs::create_symlink("v1", d / "L/only");
  const auto L = (d / "L").string(), R = (d / "R").string(), B = (d / "B").string();

  auto cmp = cli(d, {"--exit-code", "--report", "r.patch", L, R});
  EXPECT_EQ(cmp.code, 1) << cmp.text;
  EXPECT_NE(cmp.text.find("3 same, 1 different"), std::string::npos) << cmp.text;  // m.yml by target; "same" equal
  EXPECT_NE(cmp.text.find("1 left-only"), std::string::npos) << cmp.text;
  const std::string patch = pvtest::slurp(d / "r.patch");
  EXPECT_NE(patch.find("Symbolic links a/m.yml and b/m.yml differ"), std::string::npos) << patch;
  EXPECT_NE(patch.find("File a/only is a symbolic link while file b/only is absent"), std::string::npos) << patch;

  // The dry run lists what the run does: the links are skipped, with the reason, and nothing is copied.
  for (const char* preset : {"mirror-lr", "update-lr", "two-way"}) {
    SCOPED_TRACE(preset);
    auto dry = cli(d, {"--exit-code", "--sync", preset, "--dry-run", L, R});
    EXPECT_EQ(dry.code, 1) << dry.text;
    EXPECT_NE(dry.text.find("skip       m.yml (Symbolic link not synced"), std::string::npos) << dry.text;
    EXPECT_EQ(dry.text.find("copy L->R  "), std::string::npos) << dry.text;
    EXPECT_NE(dry.text.find("0 planned action(s)"), std::string::npos) << dry.text;
    auto run = cli(d, {"--exit-code", "--sync", preset, L, R});
    EXPECT_EQ(run.code, 1) << run.text;  // not clean, yet no failure: nothing was tried
    EXPECT_NE(run.text.find("skip       m.yml"), std::string::npos) << run.text;
    EXPECT_EQ(link_of(d / "R/m.yml"), "v2/m.yml");
    EXPECT_EQ(link_of(d / "L/m.yml"), "v1/m.yml");
    EXPECT_FALSE(fs::exists(fs::symlink_status(d / "R/only")));
  }

  auto merge = cli(d, {"--exit-code", "--merge", L, B, R, "--output", (d / "O").string()});
  EXPECT_EQ(merge.code, 1) << merge.text;
  EXPECT_NE(merge.text.find("skip m.yml (Symbolic link left out of the merge)"), std::string::npos)
      << merge.text;
  EXPECT_TRUE(fs::exists(d / "O/v1/m.yml"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(d / "O/m.yml")));
}

namespace {

const std::string kFF = "bad\xFF.txt", kFE = "bad\xFE.txt", kTwin = "bad\xEF\xBF\xBD.txt";

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

// Names differing only in bytes that are not UTF-8 stay apart, and every operation acts on the real name, with and
// without a file whose name is their display form.
TEST(CliNames, BytesThatAreNotUtf8ReachTheOperation) {
  for (const bool twin : {false, true}) {
    SCOPED_TRACE(twin ? "with a U+FFFD twin" : "without a twin");
    pvtest::TempDir tmp;
    const fs::path d = fs::canonical(tmp.path());
    pvtest::spit(d / "L" / kFF, "ff\n");
    pvtest::spit(d / "L" / kFE, "fe\n");
    if (twin) pvtest::spit(d / "L" / kTwin, "twin\n");
    fs::create_directories(d / "R");
    fs::create_directories(d / "E");
    const auto L = (d / "L").string(), R = (d / "R").string(), E = (d / "E").string();
    const std::size_t n = twin ? 3 : 2;

    auto cmp = cli(d, {"--exit-code", L, R});
    EXPECT_EQ(cmp.code, 1) << cmp.text;
    EXPECT_NE(cmp.text.find(std::to_string(n) + " left-only"), std::string::npos) << cmp.text;

    auto up = cli(d, {"--exit-code", "--sync", "update-lr", L, R});
    EXPECT_EQ(up.code, 0) << up.text;
    EXPECT_EQ(names_in(d / "R"), names_in(d / "L"));
    EXPECT_EQ(pvtest::slurp(d / "R" / kFE), "fe\n");
    EXPECT_EQ(pvtest::slurp(d / "R" / kFF), "ff\n");
    EXPECT_EQ(cli(d, {"--exit-code", L, R}).code, 0);

    // A patch shows the real file's lines, not its twin's.
    pvtest::spit(d / "R" / kFF, "ff changed\n");
    auto patch = cli(d, {"--exit-code", "--report", "n.patch", L, R});
    EXPECT_EQ(patch.code, 1) << patch.text;
    const std::string p = pvtest::slurp(d / "n.patch");
    EXPECT_NE(p.find("-ff\n+ff changed\n"), std::string::npos) << p;
    EXPECT_EQ(p.find("twin"), std::string::npos) << p;
    pvtest::spit(d / "R" / kFF, "ff\n");

    // Three-way: left changed the \xFE file; the output takes it under its own name.
    fs::create_directories(d / "O");
    pvtest::spit(d / "R" / kFE, "fe changed\n");
    auto merge = cli(d, {"--exit-code", "--merge", R, L, L, "--output", (d / "O").string()});
    EXPECT_EQ(merge.code, 0) << merge.text;
    EXPECT_EQ(pvtest::slurp(d / "O" / kFE), "fe changed\n");
    EXPECT_EQ(pvtest::slurp(d / "O" / kFF), "ff\n");
    if (twin) {
      EXPECT_EQ(pvtest::slurp(d / "O" / kTwin), "twin\n");
    }
    EXPECT_EQ(names_in(d / "O").size(), n);

    // A mirror from an empty folder deletes the real names, and only them.
    auto mirror = cli(d, {"--exit-code", "--sync", "mirror-lr", E, R});
    EXPECT_EQ(mirror.code, 0) << mirror.text;
    EXPECT_NE(mirror.text.find("deleted " + std::to_string(n) + " item(s)"), std::string::npos) << mirror.text;
    EXPECT_TRUE(names_in(d / "R").empty());

    // A text merge's --output names the file it writes, byte for byte.
    pvtest::spit(d / "t0", "a\n");
    pvtest::spit(d / "t1", "a\n");
    pvtest::spit(d / "t2", "a\nb\n");
    if (twin) pvtest::spit(d / ("out" + std::string("\xEF\xBF\xBD") + ".txt"), "keep\n");
    auto text = cli(d, {"--merge", "t1", "t0", "t2", "--output", "out\xFE.txt"});
    EXPECT_EQ(text.code, 0) << text.text;
    EXPECT_EQ(pvtest::slurp(d / "out\xFE.txt"), "a\nb\n");
    if (twin) {
      EXPECT_EQ(pvtest::slurp(d / ("out" + std::string("\xEF\xBF\xBD") + ".txt")), "keep\n");
    }
  }
}
