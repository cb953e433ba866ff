// What the command line says happened, in both languages: the exit code and the line of each kind of run, with
// GNU patch as the peer for rejected and already applied patches.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "cjk_text.hpp"
#include "cli_process_util.hpp"
#include "paravonix/core/process.hpp"
#include "state_test_util.hpp"

namespace core = paravonix::core;
namespace fs = std::filesystem;

namespace {

using pvtest::has_cjk;

// Pads to two digits, f01 to f30, so that sorting by name gives the numeric order the expected
// lines rely on.
std::string fmt_name(int i) { return (i < 10 ? "f0" : "f") + std::to_string(i) + ".txt"; }

// Gives each test a scratch folder with a.c, b.c and ab.patch, the patch that turns a.c into b.c.
// The program and the shell commands both run inside that folder, so arguments can be short
// relative names.
struct CliSays : ::testing::Test {
  pvtest::TempDir tmp;
  fs::path d;
  void SetUp() override {
    // Error messages quote full paths. Resolving links in the temporary folder's own path first
    // keeps the expected text equal to what the program prints.
    d = fs::canonical(tmp.path());
    std::string a, b;
    for (int i = 1; i <= 100; ++i) {
      a += std::to_string(i) + "\n";
      b += std::to_string(i) + (i % 10 == 5 ? " changed\n" : "\n");
    }
    pvtest::spit(d / "a.c", a);
    pvtest::spit(d / "b.c", b);
    // diff exits with 1 when the files differ, and the test command turns just that into success.
    // A missing tool or a read error stops the fixture here, before any test body runs.
    ASSERT_EQ(sh("diff -u a.c b.c > ab.patch; test $? -eq 1").exit_code, 0);
  }
  core::ProcessOutput run(const std::vector<std::string>& args, const std::string& lang, bool as_nobody = false) {
    return pvtest::run_paravonix(d, args, {{"LANG", lang}}, as_nobody);
  }
  // GNU patch's own messages in English.
  core::ProcessOutput sh(const std::string& cmd) { return pvtest::run_shell(d, cmd, {{"LC_ALL", "C"}}); }
  // Full form of a scratch file's name, for expected messages that print the resolved path
  // although the argument was relative.
  std::string p(const std::string& rel) { return (d / rel).string(); }
};

}  // namespace

TEST_F(CliSays, EachKindOfRunItsCodeAndLineInBothLanguages) {
  // Nothing ever writes to this FIFO, so an ordinary blocking open for reading would hang. The
  // FIFO cases therefore also show that such a file is turned down and not waited on.
  ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0);
  fs::create_directory(d / "dir");
  pvtest::spit(d / "other.c", "something else\nentirely\n");
  const std::string applied = " 0/10 hunk(s) applied, 10 rejected (max offset=0, max fuzz=0); nothing written";
  // An empty chinese text means that the line is the same in both languages. A null fresh_target
  // means that the case works on files already in place. Code 0 stands for a clean result, 1 for a
  // difference or a rejected patch, and 2 for an error, which is the only code whose line goes to
  // stderr.
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* fresh_target;  // copied from a.c first
    int code;
    bool to_stderr;
    std::string english, chinese;
  };
  // The merge case counts 21 hunks because ten changed lines split the hundred into eleven
  // unchanged stretches: 10 + 11. Its target is printed as a full path, while the patch dry run
  // prints out.c as it was given. For the FIFO the English text ends with the path and the Chinese
  // one does not.
  const std::vector<Case> cases = {
      {"clean", {"--apply-patch", "ab.patch", "t.c"}, "t.c", 0, false,
       "Paravonix: identical [apply-patch] 10/10 hunk(s) applied, 0 rejected (max offset=0, max fuzz=0)", ""},
      {"rejected", {"--apply-patch", "ab.patch", "other.c"}, nullptr, 1, false,
       "Paravonix: different [apply-patch] 0/10 hunk(s) applied, 10 rejected (max offset=0, max fuzz=0); nothing written",
       ""},
      {"already applied", {"--apply-patch", "ab.patch", "b.c"}, nullptr, 1, false,
       "Paravonix: different [apply-patch]" + applied + " (the patch looks already applied)", ""},
      {"dry run", {"--apply-patch", "ab.patch", "t.c", "--output", "out.c", "--dry-run"}, "t.c", 0, false,
       "Paravonix: identical [apply-patch dry-run] 10/10 hunk(s) applied, 0 rejected (max offset=0, max fuzz=0); "
       "would write -> out.c",
       ""},
      {"rejected dry run", {"--apply-patch", "ab.patch", "b.c", "--dry-run"}, nullptr, 1, false,
       "Paravonix: different [apply-patch dry-run] 0/10 hunk(s) applied, 10 rejected (max offset=0, max fuzz=0); "
       "nothing would be written (the patch looks already applied)",
       ""},
      {"merge dry run", {"--merge", "a.c", "a.c", "b.c", "--output", "m.c", "--dry-run"}, nullptr, 0, false,
       "Paravonix: identical [merge-text dry-run] 21 hunk(s), 0 conflict(s) (policy=markers); would write -> " + p("m.c"),
       ""},
      {"folder target", {"--apply-patch", "ab.patch", "dir"}, nullptr, 2, true,
       "Paravonix error: is a folder, not a file: " + p("dir"),
       "Paravonix error: 输入参数无效: 是文件夹，不是文件: " + p("dir")},
      {"folder compared as a file", {"--exit-code", "a.c", "dir"}, nullptr, 2, true,
       "Paravonix error: " + p("dir") + ": is a folder, not a file: " + p("dir"),
       "Paravonix error: " + p("dir") + ": 输入参数无效: 是文件夹，不是文件: " + p("dir")},
      {"missing file", {"--merge", "a.c", "missing.c", "b.c", "--output", "m.c"}, nullptr, 2, true,
       "Paravonix error: " + p("missing.c") + ": File or folder not found: " + p("missing.c"),
       "Paravonix error: " + p("missing.c") + ": 文件或目录不存在: " + p("missing.c")},
      {"FIFO", {"--exit-code", "a.c", "fifo"}, nullptr, 2, true,
       "Paravonix error: " + p("fifo") + ": Not a regular file: " + p("fifo"),
       "Paravonix error: " + p("fifo") + ": 输入参数无效: 不是普通文件"},
      {"FIFO as bytes", {"--exit-code", "--kind", "hex", "a.c", "fifo"}, nullptr, 2, true,
       "Paravonix error: Not a regular file: " + p("fifo"), "Paravonix error: 输入参数无效: 不是普通文件"},
      {"FIFO as a table", {"--exit-code", "--kind", "table", "a.c", "fifo"}, nullptr, 2, true,
       "Paravonix error: Not a regular file: " + p("fifo"), "Paravonix error: 输入参数无效: 不是普通文件"},
      {"folder as a picture", {"--exit-code", "--kind", "picture", "a.c", "dir"}, nullptr, 2, true,
       "Paravonix error: is a folder, not a file: " + p("dir"),
       "Paravonix error: 输入参数无效: 是文件夹，不是文件: " + p("dir")},
      {"not a picture", {"--exit-code", "--kind", "picture", "a.c", "b.c"}, nullptr, 2, true,
       "Paravonix error: Failed to read the picture header (" + p("a.c") +
           "): The image format could not be determined",
       "Paravonix error: 格式解析失败: 读取图片头失败 (" + p("a.c") + "): 无法识别图片格式"},
      {"report to a folder", {"--report", "dir", "--format", "html", "a.c", "b.c"}, nullptr, 2, true,
       "Paravonix error: is a folder, not a file: " + p("dir"),
       "Paravonix error: 输入参数无效: 是文件夹，不是文件: " + p("dir")},
      {"file where a folder is expected", {"--sync", "update-lr", "a.c", "dir"}, nullptr, 2, true,
       "Paravonix error: --sync requires two existing directory paths", ""},
  };
  for (const auto& c : cases) {
    for (const bool zh : {false, true}) {
      // Copied anew for each language, because the clean case patches t.c in place. Without this
      // the second run would meet an already patched file and exit with 1.
      if (c.fresh_target) fs::copy_file(d / "a.c", d / c.fresh_target, fs::copy_options::overwrite_existing);
      // b.c is an input or a target in many cases, but no case may change it, not even the two
      // that try to patch it.
      const std::string before_b = pvtest::slurp(d / "b.c");
      auto r = run(c.args, zh ? "zh_CN.UTF-8" : "C.UTF-8");
      const std::string want = (zh && !c.chinese.empty() ? c.chinese : c.english) + "\n";
      EXPECT_EQ(r.exit_code, c.code) << c.what << " zh=" << zh << "\n" << r.out << r.err;
      // The whole stream is compared, and the other one must be empty, so an extra warning or a
      // line sent to the wrong stream fails the case.
      EXPECT_EQ(c.to_stderr ? r.err : r.out, want) << c.what << " zh=" << zh;
      EXPECT_EQ(c.to_stderr ? r.out : r.err, "") << c.what;
      if (!zh) {
        EXPECT_FALSE(has_cjk(r.out + r.err)) << c.what;
      }
      EXPECT_EQ(pvtest::slurp(d / "b.c"), before_b) << c.what;
      // Only the clean case gets past this condition: the dry run has a fresh target too, but its
      // output names the dry run. Since b.c is what the patch makes of a.c, its text is the
      // expected result.
      if (c.code == 0 && c.fresh_target && !r.out.contains("dry-run")) {
        EXPECT_EQ(pvtest::slurp(d / c.fresh_target), before_b) << c.what;  // patched in place
      }
    }
  }
  // Checked after all cases. These two names are given as outputs only to dry runs and to the
  // merge that stops at its missing input, so neither file may exist.
  EXPECT_FALSE(fs::exists(d / "out.c") || fs::exists(d / "m.c"));
}

// GNU patch on the same two patches: it also fails (exit 1), and calls the applied one reversed or applied.
TEST_F(CliSays, RejectedAndAlreadyAppliedAgreeWithGnuPatch) {
  pvtest::spit(d / "other.c", "something else\nentirely\n");
  // b.c already has the patch; other.c is merely a different file.
  for (const auto& [target, applied] : {std::pair{"b.c", true}, std::pair{"other.c", false}}) {
    // -N keeps GNU patch from offering to reverse the patch, and --dry-run leaves the target as it
    // was, so the program's own run below starts from the same file.
    auto peer = sh(std::string("patch -N --dry-run ") + target + " ab.patch");
    EXPECT_EQ(peer.exit_code, 1) << peer.out;
    // Compares two booleans, so the message must appear for b.c and must be absent for other.c.
    EXPECT_EQ(peer.out.find("Reversed (or previously applied) patch detected") != std::string::npos, applied) << peer.out;
    auto ours = run({"--apply-patch", "ab.patch", target}, "C.UTF-8");
    EXPECT_EQ(ours.exit_code, peer.exit_code);
    EXPECT_EQ(ours.out.find("(the patch looks already applied)") != std::string::npos, applied) << ours.out;
  }

  // Under --reverse the roles turn: a.c never had the patch, so reversing it there looks already done.
  auto rev = run({"--apply-patch", "ab.patch", "a.c", "--reverse"}, "C.UTF-8");
  EXPECT_EQ(rev.exit_code, 1);
  EXPECT_NE(rev.out.find("(the patch looks already applied)"), std::string::npos) << rev.out;
  // Only the exit code is compared for the reversed run; GNU patch's wording is left open.
  auto gnu_rev = sh("patch -R -N --dry-run a.c ab.patch");
  EXPECT_EQ(gnu_rev.exit_code, 1) << gnu_rev.out;

  // A deletion without context lines applies in reverse anywhere: that is no sign of an applied patch (GNU patch
  // calls it reversed all the same). Only a target already emptied looks applied, as GNU patch says of it.
  pvtest::spit(d / "del.patch", "--- a/gone.c\n+++ /dev/null\n@@ -1,2 +0,0 @@\n-first\n-second\n");
  // An empty file is what remains once the patch has deleted its only two lines, which is what the
  // +0,0 in its header says.
  pvtest::spit(d / "empty.c", "");
  for (const auto& [target, applied] : {std::pair{"other.c", false}, std::pair{"empty.c", true}}) {
    auto ours = run({"--apply-patch", "del.patch", target}, "C.UTF-8");
    EXPECT_EQ(ours.exit_code, 1) << ours.out << ours.err;
    EXPECT_EQ(ours.out.find("(the patch looks already applied)") != std::string::npos, applied) << ours.out;
  }
  EXPECT_NE(sh("patch -N --dry-run empty.c del.patch").out.find("already empty"), std::string::npos);
}

// Thirty files the target folder does not let the run write: one line per failed item, twenty of them, then the
// rest counted; no 40 KB line. Then a file the run may not read.
TEST_F(CliSays, ASyncWithManyFailuresListsThemOneALine) {
  // Root is not held back by permission bits, so the run has to drop to another user for the write
  // to fail. Without setpriv root cannot do that, and the test is skipped.
  if (::geteuid() == 0 && ::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv missing";
  fs::create_directories(d / "L");
  fs::create_directories(d / "R");
  // R stays empty, so all thirty files are planned as copies and each one fails by itself.
  for (int i = 1; i <= 30; ++i) pvtest::spit(d / "L" / fmt_name(i), std::to_string(i) + "\n");
  ::chmod(d.c_str(), 0755);
  ::chmod((d / "L").c_str(), 0755);
  ::chmod((d / "R").c_str(), 0555);
  // The second language sees the same thirty failures, because the first run could not write
  // anything into R.
  for (const bool zh : {false, true}) {
    auto r = run({"--sync", "update-lr", "L", "R"}, zh ? "zh_CN.UTF-8" : "C.UTF-8", true);
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_EQ(r.out, "");
    std::vector<std::string> lines;
    std::stringstream ss(r.err);
    for (std::string l; std::getline(ss, l);) lines.push_back(l);
    // Has to stop the test on a mismatch, since the checks below index up to lines[21]. The count
    // is one heading, 20 items and one closing line.
    ASSERT_EQ(lines.size(), 22u) << r.err;
    EXPECT_EQ(lines[0], "Paravonix error: sync completed with errors: 30 item(s) failed");
    // Only the kind changes with the language. The heading, the arrow, the system's reason with
    // its number and the closing line stay the same.
    const std::string kind = zh ? "IO 错误" : "I/O error";
    for (std::size_t i = 1; i <= 20; ++i) {
      EXPECT_EQ(lines[i], "  L→R " + fmt_name(static_cast<int>(i)) + ": " + kind + ": Permission denied (os error 13)")
          << lines[i];
    }
    EXPECT_EQ(lines[21], "  … and 10 more");
    if (!zh) {
      EXPECT_FALSE(has_cjk(r.err)) << r.err;
    }
  }
  ::chmod((d / "R").c_str(), 0755);
  // No file may be left behind by the failed copies, not even an empty or partly written one.
  EXPECT_TRUE(fs::is_empty(d / "R"));

  // An unreadable file: the reader's I/O error, its kind in the user's language.
  pvtest::spit(d / "secret.c", "x\n");
  ::chmod((d / "secret.c").c_str(), 0);
  ::chmod((d / "a.c").c_str(), 0644);
  for (const bool zh : {false, true}) {
    // Runs as the other user again. a.c was made readable for everyone just before, so secret.c is
    // the only file that can cause the error.
    auto r = run({"--exit-code", "a.c", "secret.c"}, zh ? "zh_CN.UTF-8" : "C.UTF-8", true);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, "Paravonix error: " + p("secret.c") + (zh ? ": IO 错误" : ": I/O error") +
                         ": Permission denied (os error 13)\n");
  }
}
