// The merge, patch and formatting commands through the real dispatcher (paravonix-invoke), when built.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// The status stays at -1 until a command has run, a value no exit code can have.
struct Reply {
  int status = -1;
  std::string out, err;
};

// Binary mode keeps the bytes exact for comparison. A file that cannot be opened reads as an empty
// string.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

// Each case runs the dispatcher as a separate process: the command name is an argument, the JSON
// arguments arrive on standard input, and the exit status with one output stream is compared to
// the table.
TEST(PatchCommands, ThroughTheDispatcher) {
  const fs::path invoke = fs::path(PARAVONIX_BIN_DIR) / "paravonix-invoke";
  // The dispatcher is a separate program that may be absent from a build, and then the test is
  // skipped instead of failing.
  if (!fs::exists(invoke)) GTEST_SKIP() << "paravonix-invoke not built";
  // The process id in the name keeps test processes that run at the same time out of each other's
  // files.
  const fs::path dir = fs::temp_directory_path() / ("pvx-cmd-" + std::to_string(::getpid()));
  fs::create_directories(dir / "data");
  auto call = [&](const std::string& name, const std::string& args) {
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the command reads it. Going through a file also spares the JSON any shell
    // quoting.
    std::ofstream(dir / "args.json", std::ios::binary) << args;
    // XDG_DATA_HOME points into the scratch directory for this one command, which keeps the user's
    // own data directory out of the test.
    const std::string cmd = "XDG_DATA_HOME=" + (dir / "data").string() + " " + invoke.string() + " " + name + " < " +
                            (dir / "args.json").string() + " > " + (dir / "out").string() + " 2> " +
                            (dir / "err").string();
    Reply r;
    // std::system returns a wait status rather than the exit code; on Linux an exit code of 1
    // arrives as 256, and WEXITSTATUS turns it back into 1.
    r.status = WEXITSTATUS(std::system(cmd.c_str()));
    r.out = slurp(dir / "out");
    r.err = slurp(dir / "err");
    return r;
  };
  struct Case {
    std::string name, args;
    int status;
    std::string text;  // stdout on success, stderr on failure
  };
  const std::vector<Case> cases = {
      {"merge_three_way_cmd", R"({"left":"x","base":"","right":""})", 0,
       R"({"hunks":[{"id":0,"kind":"leftChanged","resolution":"autoMerged","baseStart":1,"leftStart":1,)"
       R"("rightStart":1,"baseLines":[],"leftLines":["x"],"rightLines":[],"mergedLines":["x"]}],)"
       R"("mergedText":"x","conflictCount":0,"autoMergedCount":1})"},
      {"parse_unified_patch_cmd", R"({"patchText":"@@ -0,0 +1 @@\n+a\n"})", 0,
       R"({"files":[{"oldPath":"","newPath":"","isNewFile":true,"isDeletedFile":false,"header":[],"hunks":[)"
       R"({"oldStart":0,"oldCount":0,"newStart":1,"newCount":1,"section":"","lines":[)"
       R"({"kind":"add","text":"a","noNewline":false}]}]}]})"},
      {"parse_unified_patch_cmd", R"({"patchText":"@@ -1 +1\n"})", 1,
       "Patch parse error at line 1: Missing closing '@@' in hunk header: '@@ -1 +1'"},
      {"export_unified_patch_cmd", R"({"leftLabel":"a","rightLabel":"b","left":"","right":"abc"})", 0,
       R"("--- a\n+++ b\n@@ -0,0 +1 @@\n+abc\n\\ No newline at end of file\n")"},
      {"export_unified_patch_cmd",
       R"({"leftLabel":"a","rightLabel":"b","left":"1\n2\n","right":"1\nX\n","contextRadius":0})", 0,
       R"("--- a\n+++ b\n@@ -2 +2 @@\n-2\n+X\n")"},
      {"export_unified_patch_cmd",
       R"({"leftLabel":"a","rightLabel":"b","left":"1\n2\n","right":"1\nX\n","contextRadius":null})", 0,
       R"("--- a\n+++ b\n@@ -1,2 +1,2 @@\n 1\n-2\n+X\n")"},
      // With the view's options: the case-only pair is matched, yet written as a change so the patch rebuilds b.
      {"export_unified_patch_cmd",
       R"({"leftLabel":"a","rightLabel":"b","left":"k\nA\nk\n","right":"k\na\nk\n","contextRadius":0,"options":{"ignoreCase":true}})",
       0, R"("--- a\n+++ b\n@@ -2 +2 @@\n-A\n+a\n")"},
      {"apply_unified_patch_cmd", R"({"original":"a\n","patchText":"@@ -1 +1 @@\n-a\n+b\n"})", 0,
       R"({"output":"b\n","appliedHunks":[{"index":0,"oldStart":1,"appliedAt":1,"offset":0,"fuzz":0,)"
       R"("outputStart":1,"outputCount":1}],"rejectedHunks":[],"totalHunks":1,"maxOffset":0,"maxFuzz":0,)"
       R"("clean":true,"endsWithNewline":true})"},
      {"apply_unified_patch_cmd",
       R"({"original":"b\n","patchText":"@@ -1 +1 @@\n-a\n+b\n","fileIndex":null,"options":{"fuzz":0,"maxOffset":null,"other":1}})",
       0,
       R"({"output":"b\n","appliedHunks":[],"rejectedHunks":[{"index":0,"oldStart":1,"reason":"alreadyApplied",)"
       R"("message":"Hunk #1 (line 1) appears to be already applied","hunkText":"@@ -1,1 +1,1 @@\n-a\n+b\n"}],)"
       R"("totalHunks":1,"maxOffset":0,"maxFuzz":0,"clean":false,"endsWithNewline":true})"},
      {"apply_unified_patch_cmd", R"({"original":"a\n","patchText":"@@ -1 +1 @@\n-a\n+b\n","fileIndex":3})", 1,
       "Patch parse error: Patch file index 3 out of bounds (patch has 1 file(s))"},
      // A binary section has nothing to place: refused as the command line refuses it, never a clean result to save.
      {"apply_unified_patch_cmd",
       R"({"original":"x\n","patchText":"diff --git a/f.bin b/f.bin\nindex 1..2 100644\nGIT binary patch\nliteral 4\nLcmZQzWnu>a03HAj\n\nliteral 3\nKcmZQzWMT jq5uH`\n"})",
       1, "补丁中 f.bin 的部分是二进制补丁，无法应用 / The section for f.bin is a binary patch, which cannot be applied"},
      {"apply_unified_patch_cmd",
       R"({"original":"x\n","patchText":"--- a/t.txt\n+++ b/t.txt\n@@ -1 +1 @@\n-x\n+y\ndiff --git a/g.bin b/g.bin\nBinary files a/g.bin and b/g.bin differ\n","fileIndex":1})",
       1, "补丁中 g.bin 的部分是二进制补丁，无法应用 / The section for g.bin is a binary patch, which cannot be applied"},
      {"format_structured_text_cmd", R"({"text":"<a><b>x</b></a>","kind":" XML ","sortKeys":null})", 0,
       R"("<a>\n  <b>x</b>\n</a>")"},
      {"format_structured_text_cmd", R"({"text":"x","kind":"yaml"})", 1, "Unsupported format kind: yaml"},
  };
  for (const auto& c : cases) {
    const Reply r = call(c.name, c.args);
    EXPECT_EQ(r.status, c.status) << c.name << " " << c.args << "\n" << r.err;
    // A success is judged by standard output and a failure by standard error; either way the
    // program ends its text with one newline, which the table leaves out.
    EXPECT_EQ(c.status == 0 ? r.out : r.err, c.text + "\n") << c.name << " " << c.args;
  }
  // The loop uses EXPECT only, so a mismatch does not end the test early and the scratch directory
  // is still removed.
  fs::remove_all(dir);
}
