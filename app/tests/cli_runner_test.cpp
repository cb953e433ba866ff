// The headless program run as scripts run it, checked against GNU patch, git and python's csv reader.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cli/cli_runner.hpp"
#include "cli_process_util.hpp"
#include "paravonix/core/process.hpp"
#include "paravonix/fs/folder_compare.hpp"
#include "state_test_util.hpp"

namespace pa = paravonix::app;
namespace core = paravonix::core;
namespace fs = std::filesystem;

namespace {

// Gives each test a folder of its own and the means to run the built program and a shell inside
// it. Relative names in the commands, in put() and in get() thus mean the same file, and files of
// one test do not reach the next.
struct Cli : ::testing::Test {
  pvtest::TempDir tmp;
  fs::path d;
  // A process learns its current folder with links resolved. d is spelled the same way, so that
  // absolute names built by p() match those the program derives from its current folder.
  void SetUp() override { d = fs::canonical(tmp.path()); }

  // Error texts come out in English, since the helper sets LANG to C.UTF-8 and unsets LC_ALL and
  // LC_MESSAGES; pairs in env are added after that and so can point HOME or the data folder
  // elsewhere.
  core::ProcessOutput run(std::vector<std::string> args, const pvtest::EnvPairs& env = {}) {
    return pvtest::run_paravonix(d, std::move(args), env);
  }
  core::ProcessOutput sh(const std::string& cmd) { return pvtest::run_shell(d, cmd); }
  void put(const std::string& rel, std::string_view bytes) { pvtest::spit(d / rel, bytes); }
  std::string get(const std::string& rel) { return pvtest::slurp(d / rel); }
  std::string p(const std::string& rel) { return (d / rel).string(); }
};

}  // namespace

TEST_F(Cli, ExitCodesAndSummaryLines) {
  put("a.txt", "one\ntwo\n");
  put("b.txt", "one\ntwo\n");
  put("c.txt", "one\nTWO\n");
  auto same = run({"--exit-code", "a.txt", "b.txt"});
  EXPECT_EQ(same.exit_code, 0);
  EXPECT_TRUE(same.out.starts_with("Paravonix: identical [text] 0 hunk(s): 0 changed, 0 left-only, 0 right-only, "));
  EXPECT_TRUE(same.out.ends_with(" same line(s)\n"));
  auto diff = run({"--exit-code", "a.txt", "c.txt"});
  EXPECT_EQ(diff.exit_code, 1);
  EXPECT_TRUE(diff.out.starts_with("Paravonix: different [text] 1 hunk(s): 1 changed, 0 left-only, 0 right-only"));
  EXPECT_EQ(run({"--report", "x.csv", "a.txt", "c.txt"}).exit_code, 0);  // no --exit-code: 0 though different

  // Under --quiet even the error text is held back, so the exit code 2 is the one sign of the
  // missing file.
  auto quiet = run({"--quiet", "--exit-code", "a.txt", "missing.txt"});
  EXPECT_EQ(quiet.exit_code, 2);
  EXPECT_EQ(quiet.out + quiet.err, "");
  auto missing = run({"--exit-code", "nope.txt", "b.txt"});
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_EQ(missing.err, "Paravonix error: left path not found: nope.txt\n");
  EXPECT_EQ(run({"--exit-code", "a.txt"}).err, "Paravonix error: expected <left> <right> paths\n");
  EXPECT_EQ(run({"--exit-code", "--kind", "Weird", "a.txt", "b.txt"}).err,
            "Paravonix error: unknown --kind 'weird' (expected text|document|folder|table|hex|picture|git)\n");
  EXPECT_EQ(run({"--exit-code", "--kind", "hex", "-r", "nope", "a.txt", "b.txt"}).err,
            "Paravonix error: unknown rule 'nope'\n");
  EXPECT_EQ(run({"--exit-code", "--kind", "document", "a.txt", "b.txt"}).err,
            "Paravonix error: --kind document requires at least one office/PDF document "
            "(.docx/.doc/.odt/.rtf/.pptx/.ppt/.odp/.pdf)\n");
  // --help is in the list too, but the unknown option decides: exit 2, with the help text on
  // standard error after the message.
  auto bad_option = run({"--report", "x.html", "--bogus", "--help"});
  EXPECT_EQ(bad_option.exit_code, 2);
  EXPECT_TRUE(bad_option.err.starts_with("Paravonix: unknown option '--bogus'\n\nParavonix command line\n"));

  // Line endings count only under strict-eol.
  put("crlf.txt", "one\r\ntwo\r\n");
  EXPECT_EQ(run({"--exit-code", "a.txt", "crlf.txt"}).exit_code, 0);
  EXPECT_EQ(run({"--exit-code", "-r", "strict-eol", "a.txt", "crlf.txt"}).exit_code, 1);
  // --format without --report writes nothing.
  auto fmt_only = run({"--exit-code", "--format", "csv", "a.txt", "c.txt"});
  EXPECT_EQ(fmt_only.out, diff.out);
}

TEST_F(Cli, PatchReportsRebuildTheRightFileWithGnuPatchAndGit) {
  if (!pvtest::have_program("patch") || !pvtest::have_program("git")) GTEST_SKIP() << "patch or git missing";
  // Each pair goes through three appliers: GNU patch, this program and git. The names are part of
  // the test, since they stand in the patch headers: a blank in a name must not cut it short
  // there.
  struct Case {
    const char* name;
    std::string left, right;
    std::vector<std::string> rules;
  } cases[] = {
      {"plain.txt", "a\nb\nc\n", "a\nB\nc\nd\n", {}},
      {"no final newline.txt", "a\nb\nc", "a\nb\nc\nd", {}},
      {"crlf.txt", "one\r\ntwo\r\nthree\r\n", "one\r\nTWO\r\nthree\r\nfour", {"-r", "strict-eol"}},
      {"mixed.txt", "x\ny\r\n", "x\r\ny\n", {"--rules=strict-eol"}},
      // Under the default rules the patch still holds each line's own bytes and line end.
      {"crlf default.txt", "one\r\ntwo\r\nthree\r\nfour\r\n", "one\r\nTWO\r\nthree\r\nfour", {}},
      {"mixed default.txt", "x\ny\r\nz\r\nw\n", "x\r\ny\nZ\r\nw", {}},
      {"mixed latin1.txt", "caf\xe9\nna\xefve\r\nold\n", "caf\xe9\nna\xefve!\r\nold\xe9\n", {}},
      {"sjis.txt", "\x93\xfa\x96\x7b\x8c\xea\n\x82\xa0\x82\xa2\n\x82\xa8\n",
       "\x93\xfa\x96\x7b\x8c\xea\n\x82\xa4\x82\xa6\n\x82\xa8\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(d / "L");
    fs::remove_all(d / "R");
    fs::remove_all(d / "G");
    put(std::string("L/") + c.name, c.left);
    put(std::string("R/") + c.name, c.right);
    std::vector<std::string> args = {"--report", "out.patch"};
    args.insert(args.end(), c.rules.begin(), c.rules.end());
    args.push_back(std::string("L/") + c.name);
    args.push_back(std::string("R/") + c.name);
    auto r = run(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The prefix is 21 characters long. The summary between it and the arrow is taken from the
    // output itself and put back, so this pins the frame alone: the verdict in front and the
    // absolute name of the patch at the end.
    EXPECT_EQ(r.out, "Paravonix: different " + r.out.substr(21, r.out.find(" -> ") - 21) + " -> " + p("out.patch") + "\n");

    put("gnu.txt", c.left);
    // The target is named on the command line, so patch does not go looking for the names in the
    // headers, and the result can be compared byte for byte with the right file.
    auto gp = sh("patch -s gnu.txt out.patch");
    EXPECT_EQ(gp.exit_code, 0) << gp.out << gp.err;
    EXPECT_EQ(get("gnu.txt"), c.right);
    // Our own apply takes the byte-keeping form as well.
    put("ours.txt", c.left);
    auto oa = run({"--apply-patch", "--exit-code", "out.patch", "ours.txt"});
    EXPECT_EQ(oa.exit_code, 0) << oa.out << oa.err;
    // (A mixed file is rewritten with one line end; GNU patch above is the byte-exact judge.)
    if (c.rules.empty() && !std::string_view(c.name).starts_with("mixed")) {
      // The strict-eol cases are left out along with the mixed ones; for these the exit code is
      // the whole check of this program's own apply.
      EXPECT_EQ(get("ours.txt"), c.right);
    }

    // git takes the new name; strip every component up to R/.
    put(std::string("G/") + c.name, c.left);
    const std::string ds = d.string();
    // git's -pN drops N leading parts, counted by slashes, and the headers hold absolute names.
    // For a test folder /tmp/x the count is 2, plus 2 gives 4: /tmp/x/R/plain.txt loses everything
    // up to and including R/, which leaves plain.txt.
    const std::string strip = std::to_string(std::count(ds.begin(), ds.end(), '/') + 2);
    // Making G a repository of its own fixes the root that names are resolved against, whatever
    // repository may lie further up.
    auto ga = sh("cd G && git init -q . && git apply -p" + strip + " ../out.patch");
    EXPECT_EQ(ga.exit_code, 0) << ga.err;
    EXPECT_EQ(get(std::string("G/") + c.name), c.right);
  }
}

TEST_F(Cli, StdoutReportCsvAndHtml) {
  put("a.txt", "=a\n\"b\",c\nsame\n");
  put("b.txt", "=a\nX\nsame\n");
  auto r = run({"--report", "-", "a.txt", "b.txt"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(r.out.starts_with("--- " + p("a.txt") + "\n+++ " + p("b.txt") + "\n@@ "));
  EXPECT_TRUE(r.err.starts_with("Paravonix: different [text] 1 hunk(s)"));
  EXPECT_EQ(r.err.find(" -> "), std::string::npos);

  ASSERT_EQ(run({"--report", "o.csv", "a.txt", "b.txt"}).exit_code, 0);
  auto py = sh("/usr/bin/python3 -c 'import csv,json; print(json.dumps(list(csv.reader(open(\"o.csv\", newline=\"\")))))'");
  EXPECT_EQ(py.out, "[[\"kind\", \"left_line\", \"right_line\", \"left_text\", \"right_text\"], "
                    "[\"changed\", \"2\", \"2\", \"\\\"b\\\",c\", \"X\"]]\n");

  ASSERT_EQ(run({"--format", "HTML", "--report", "o.dat", "a.txt", "b.txt"}).exit_code, 0);
  const std::string html = get("o.dat");
  EXPECT_NE(html.find("<title>Paravonix Text Report: " + p("a.txt") + " \u21c4 " + p("b.txt") + "</title>"), std::string::npos);
  EXPECT_EQ(html.find("http"), std::string::npos);
  if (pvtest::have_program("tidy")) {
    // tidy exits 0 when it has neither errors nor warnings; a mere warning gives 1 and fails this.
    EXPECT_EQ(sh("tidy -q -e --drop-empty-elements no o.dat").exit_code, 0);
  }

  // A failed run writes nothing.
  EXPECT_EQ(run({"--report", "never.html", "-r", "bogus", "a.txt", "b.txt"}).exit_code, 2);
  EXPECT_FALSE(fs::exists(d / "never.html"));
}

TEST_F(Cli, MergeAgreesWithGitMergeFile) {
  if (!pvtest::have_program("git")) GTEST_SKIP();
  struct Case {
    const char* name;
    std::string left, base, right;
  } cases[] = {
      {"lf", "1\nL2\n3\n4\n5\n", "1\n2\n3\n4\n5\n", "1\n2\n3\n4\nR5\n"},
      {"crlf", "1\r\n2\r\n3\r\n", "1\r\n2\r\n3\r\n", "1\r\n2\r\n3\r\nR\r\n"},
      {"no final newline", "a\nb", "a\nb", "A\nb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    put("l", c.left);
    put("b", c.base);
    put("r", c.right);
    auto m = run({"--merge", "--exit-code", "l", "b", "r", "--output", "m"});
    EXPECT_EQ(m.exit_code, 0) << m.err;
    // merge-file takes the current side, the base and the other side in that order, as --merge
    // does, and -p prints the result instead of writing it over l.
    EXPECT_EQ(get("m"), sh("git merge-file -p l b r").out);
  }
  // A legacy left file whose encoding cannot hold the right side's new text: written as UTF-8, nothing lost.
  put("l", "caf\xe9 au lait\nx\n");
  // Left and base are in a one-byte encoding where \xe9 is an e with acute. The right side adds a
  // character which that encoding lacks, so the merged text switches to UTF-8 and the first line's
  // \xe9 becomes \xc3\xa9.
  put("b", "caf\xe9 au lait\nx\n");
  put("r", "caf\xc3\xa9 au lait\n\xe4\xb8\xad\n");
  ASSERT_EQ(run({"--merge", "l", "b", "r", "m"}).exit_code, 0);
  EXPECT_EQ(get("m"), "caf\xc3\xa9 au lait\n\xe4\xb8\xad\n");
  // Here the right side's text fits the left file's encoding, and the result stays in that
  // encoding, \xe9 and all.
  put("r", "caf\xe9 au lait\ny\n");
  ASSERT_EQ(run({"--merge", "l", "b", "r", "m"}).exit_code, 0);
  EXPECT_EQ(get("m"), "caf\xe9 au lait\ny\n");
  // UTF-16 with a mark stays UTF-16 with its mark.
  put("l", std::string("\xFF\xFE" "a\0\n\0", 6));
  // The length 6 is needed because the text holds zero bytes, at the first of which a plain
  // literal would end. The literal is cut in two after \xFE since a following a would be read as
  // one more hex digit.
  put("b", std::string("\xFF\xFE" "a\0\n\0", 6));
  put("r", std::string("\xFF\xFE" "b\0\n\0", 6));
  ASSERT_EQ(run({"--merge", "l", "b", "r", "m"}).exit_code, 0);
  EXPECT_EQ(get("m"), std::string("\xFF\xFE" "b\0\n\0", 6));
}

TEST_F(Cli, MergeConflictPolicies) {
  put("l", "1\nL\n3\n");
  put("b", "1\n2\n3\n");
  put("r", "1\nR\n3\n");
  // Three hunks, one conflict: the equal lines before and after the conflict are counted as hunks
  // too. Under markers the conflict stays open, so --exit-code gives 1.
  auto markers = run({"--merge", "--exit-code", "l", "b", "r", "--output", "m"});
  EXPECT_EQ(markers.exit_code, 1);
  EXPECT_EQ(markers.out, "Paravonix: different [merge-text] 3 hunk(s), 1 conflict(s) (policy=markers) -> " + p("m") + "\n");
  EXPECT_EQ(get("m"), "1\n<<<<<<< OURS\nL\n=======\nR\n>>>>>>> THEIRS\n3\n");
  // A policy that picks a side settles the conflict: it is still counted, yet the verdict is
  // identical and the code 0. The word is trimmed and its case ignored. With the text on standard
  // output the summary is found on standard error.
  auto theirs = run({"--merge", "--exit-code", "--conflict-policy", " Theirs ", "l", "b", "r", "--output", "-"});
  EXPECT_EQ(theirs.exit_code, 0);
  EXPECT_EQ(theirs.out, "1\nR\n3\n");
  EXPECT_EQ(theirs.err, "Paravonix: identical [merge-text] 3 hunk(s), 1 conflict(s) (policy=theirs)\n");
  auto fail = run({"--merge", "l", "b", "r", "--output", "f", "--conflict-policy", "fail"});
  EXPECT_EQ(fail.exit_code, 2);
  EXPECT_EQ(fail.err, "Paravonix error: text merge aborted: 1 conflict hunk(s) found\n");
  EXPECT_FALSE(fs::exists(d / "f"));
  EXPECT_EQ(run({"--merge", "l", "b", "r", "--output", "f", "--conflict-policy", "x"}).err,
            "Paravonix error: unknown --conflict-policy 'x' (expected markers|ours|theirs|fail)\n");
  EXPECT_EQ(run({"--merge", "l", "b", "r"}).err,
            "Paravonix error: --merge requires --output <path> (or a 4th positional output path)\n");
  EXPECT_EQ(run({"--merge", "l", "b"}).err,
            "Paravonix error: --merge expects <left> <base> <right> (plus --output <path>)\n");
  // With --output a fourth path has no place: it is refused, not dropped, and nothing is written.
  auto extra = run({"--merge", "l", "b", "r", "fourth", "--output", "out"});
  EXPECT_EQ(extra.exit_code, 2);
  EXPECT_EQ(extra.err, "Paravonix error: --merge expects <left> <base> <right> (plus --output <path>); extra "
                       "argument(s): fourth\n");
  EXPECT_FALSE(fs::exists(d / "out") || fs::exists(d / "fourth"));
  // A dry run writes nothing.
  EXPECT_EQ(run({"--merge", "--dry-run", "l", "b", "r", "dry"}).exit_code, 0);
  EXPECT_FALSE(fs::exists(d / "dry"));
  // A document is never overwritten by merged text.
  put("keep.docx", "PK");
  EXPECT_EQ(run({"--merge", "l", "b", "r", "keep.docx"}).exit_code, 2);
  EXPECT_EQ(get("keep.docx"), "PK");
}

TEST_F(Cli, ApplyPatchAgreesWithGnuPatch) {
  if (!pvtest::have_program("patch")) GTEST_SKIP();
  std::string base;
  for (int i = 1; i <= 30; ++i) base += "line " + std::to_string(i) + "\n";
  std::string changed = base;
  changed.replace(changed.find("line 10\n"), 8, "LINE TEN\n");
  put("base", base);
  put("changed", changed);
  // diff exits 1 when the files differ, as they do here, so its exit code is not checked.
  sh("diff -u base changed > p.patch");
  struct Case {
    const char* name;
    std::string target;
    std::vector<std::string> extra;
  } cases[] = {
      {"exact", base, {}},
      {"offset", "new 1\nnew 2\n" + base, {}},
      {"fuzz", [&] { std::string t = base; t.replace(t.find("line 8\n"), 7, "line eight\n"); return t; }(), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    put("ours", c.target);
    put("gnu", c.target);
    auto r = run({"--apply-patch", "--exit-code", "p.patch", "ours"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The offset and fuzz figures are left open, since they vary from case to case. The target is
    // written in place, and the summary then has no arrow.
    EXPECT_TRUE(r.out.starts_with("Paravonix: identical [apply-patch] 1/1 hunk(s) applied, 0 rejected (max offset="));
    EXPECT_EQ(r.out.find(" -> "), std::string::npos);
    EXPECT_EQ(sh("patch -s gnu p.patch").exit_code, 0);
    EXPECT_EQ(get("ours"), get("gnu"));
  }
  // --reverse undoes, to --output, and leaves the target alone.
  put("ours", changed);
  auto rev = run({"--apply-patch", "p.patch", "ours", "--reverse", "--output", "undone"});
  EXPECT_EQ(rev.exit_code, 0) << rev.err;
  EXPECT_TRUE(rev.out.ends_with(" -> undone\n"));
  EXPECT_EQ(get("undone"), base);
  EXPECT_EQ(get("ours"), changed);

  // A rejected hunk writes nothing; GNU patch rejects it too.
  const std::string other = "something else\nentirely\n";
  put("ours", other);
  auto rej = run({"--apply-patch", "--exit-code", "p.patch", "ours"});
  EXPECT_EQ(rej.exit_code, 1);
  EXPECT_TRUE(rej.out.starts_with("Paravonix: different [apply-patch] 0/1 hunk(s) applied, 1 rejected"));
  EXPECT_EQ(get("ours"), other);
  put("gnu", other);
  EXPECT_NE(sh("patch -s --dry-run gnu p.patch").exit_code, 0);

  // The dry run writes nothing; a CRLF UTF-16 target keeps its form.
  put("ours", base);
  EXPECT_EQ(run({"--apply-patch", "--dry-run", "p.patch", "ours"}).exit_code, 0);
  EXPECT_EQ(get("ours"), base);
  // Fourteen bytes: the mark takes 2 and each of the lines a and b takes 6, two for the letter and
  // four for CR and LF. The patch is plain text with LF ends; it must match even so, and the new
  // line c must be written in the target's encoding and with its line end.
  put("u16", std::string("\xFF\xFE" "a\0\r\0\n\0b\0\r\0\n\0", 14));
  put("u.patch", "--- u16\n+++ u16\n@@ -1,2 +1,2 @@\n a\n-b\n+c\n");
  ASSERT_EQ(run({"--apply-patch", "u.patch", "u16"}).exit_code, 0);
  EXPECT_EQ(get("u16"), std::string("\xFF\xFE" "a\0\r\0\n\0c\0\r\0\n\0", 14));

  // Errors.
  EXPECT_EQ(run({"--apply-patch", "p.patch"}).err, "Paravonix error: --apply-patch expects <patchFile> <targetFile>\n");
  put("junk.patch", "@@ nonsense\n");
  EXPECT_TRUE(run({"--apply-patch", "junk.patch", "ours"}).err.starts_with(
      "Paravonix error: failed to parse/apply unified patch: "));
  put("doc.docx", "PK");
  EXPECT_EQ(run({"--apply-patch", "p.patch", "doc.docx"}).exit_code, 2);
  EXPECT_EQ(get("doc.docx"), "PK");
  // IGNORE-WS in any case matches whitespace-changed context; an unknown rule is no error here.
  put("ws", [&] { std::string t = base; t.replace(t.find("line 9\n"), 7, "line   9\n"); t.replace(t.find("line 11\n"), 8, "line  11\n"); t.replace(t.find("line 8\n"), 7, "line  8\n"); t.replace(t.find("line 12\n"), 8, "line  12\n"); t.replace(t.find("line 7\n"), 7, "line  7\n"); t.replace(t.find("line 13\n"), 8, "line  13\n"); return t; }());
  EXPECT_EQ(run({"--apply-patch", "--exit-code", "--fuzz", "0", "p.patch", "ws", "--dry-run"}).exit_code, 1);
  EXPECT_EQ(run({"--apply-patch", "--exit-code", "--fuzz", "0", "-r", "IGNORE-WS,whatever", "p.patch", "ws", "--dry-run"}).exit_code, 0);
}

// A target large enough to go to its temporary while the hunks are placed: the output is GNU patch's, in place and
// to --output; a hunk rejected late leaves the target as it was and no temporary beside it.
TEST_F(Cli, LargeApplyPatchWritesAsItGoes) {
  // About 9.5 million bytes. Each line whose number is a multiple of 997 changes, which makes 300
  // hunks, the last at 300 * 997 = 299100. They lie far enough apart that diff does not join them.
  std::string base, changed;
  for (int i = 1; i <= 300'000; ++i) {
    const std::string l = "line " + std::to_string(i) + " with some more text\n";
    base += l;
    changed += i % 997 == 0 ? "line " + std::to_string(i) + " changed\n" : l;
  }
  put("base", base);
  put("changed", changed);
  sh("diff -u base changed > p.patch");
  put("ours", base);
  put("gnu", base);
  auto r = run({"--apply-patch", "--exit-code", "p.patch", "ours"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  ASSERT_EQ(sh("patch -s gnu p.patch").exit_code, 0);
  EXPECT_EQ(get("ours"), get("gnu"));
  EXPECT_EQ(get("ours"), changed);
  auto o = run({"--apply-patch", "p.patch", "base", "--output", "out"});
  EXPECT_EQ(o.exit_code, 0) << o.err;
  EXPECT_EQ(get("out"), changed);
  EXPECT_EQ(get("base"), base);

  // The last hunk's context is gone from the target: everything before it was placed (and sent) already.
  std::string late = base;
  const std::string gone = "line 299100 with some more text\n";
  late.replace(late.find(gone), gone.size(), "something else\n");
  put("late", late);
  auto rej = run({"--apply-patch", "--exit-code", "p.patch", "late"});
  EXPECT_EQ(rej.exit_code, 1);
  EXPECT_NE(rej.out.find(" 1 rejected"), std::string::npos) << rej.out;
  EXPECT_EQ(get("late"), late);
  // Nor does it make the folder an --output would have gone to.
  EXPECT_EQ(run({"--apply-patch", "--exit-code", "p.patch", "late", "--output", "new/dir/out"}).exit_code, 1);
  EXPECT_FALSE(fs::exists(d / "new"));
  for (const auto& e : fs::directory_iterator(d))
    EXPECT_FALSE(e.path().filename().string().starts_with(".paravonix-tmp-")) << e.path();
}

TEST_F(Cli, ApplyPatchTakesTheSectionNamingItsTarget) {
  if (!pvtest::have_program("git") || !pvtest::have_program("patch")) GTEST_SKIP() << "git or patch missing";
  std::string one, two;
  for (int i = 1; i <= 12; ++i) one += "one " + std::to_string(i) + "\n", two += "two " + std::to_string(i) + "\n";
  put("repo/src/builtin.c", one);
  put("repo/other.c", two);
  ASSERT_EQ(sh("cd repo && git init -q . && git add -A && git -c user.name=t -c user.email=t@t commit -qm base").exit_code, 0);
  std::string one2 = one, two2 = two;
  one2.replace(one2.find("one 3\n"), 6, "ONE 3\n");
  one2.replace(one2.find("one 11\n"), 7, "ONE 11\n");
  two2.replace(two2.find("two 6\n"), 6, "TWO 6\n");
  put("repo/src/builtin.c", one2);
  put("repo/other.c", two2);
  // format-patch writes a mail: headers and a message before the sections and a signature after
  // them. The parser has to pass over that text.
  ASSERT_EQ(sh("cd repo && git -c user.name=t -c user.email=t@t commit -qam change && git format-patch -q -1 --stdout > ../two.patch").exit_code, 0);

  // The target's own section is written; the other file's is left undone, so the run is incomplete and exits 1
  // without --exit-code too. GNU patch, given the same file, fails as well; given the tree, it makes the same file.
  put("builtin.c", one);
  // The target builtin.c picks the section src/builtin.c, because the one name is the end of the
  // other. 2/2 counts the hunks of that section and not the one for other.c.
  auto r = run({"--apply-patch", "two.patch", "builtin.c"});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(r.out, "Paravonix: incomplete [apply-patch] 2/2 hunk(s) applied, 0 rejected (max offset=0, max fuzz=0); "
                   "not applied: other.c\n");
  EXPECT_EQ(get("builtin.c"), one2);
  put("gnu/builtin.c", one);
  // -f keeps patch from asking questions. Given one file, it tries the section for other.c on
  // builtin.c too, and that hunk fails.
  EXPECT_EQ(sh("cd gnu && patch -s -f builtin.c < ../two.patch").exit_code, 1);
  put("tree/src/builtin.c", one);
  put("tree/other.c", two);
  // With the whole tree and -p1 both sections find their files, so this tree holds the bytes that
  // the two single-file runs must reach.
  ASSERT_EQ(sh("cd tree && patch -s -p1 < ../two.patch").exit_code, 0);
  EXPECT_EQ(get("builtin.c"), get("tree/src/builtin.c"));
  put("src/other.c", two);  // a longer path picks its own section too
  // The match works the other way round as well: here the target's path is longer than the
  // section's name other.c.
  r = run({"--apply-patch", "--exit-code", "two.patch", "src/other.c"});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_TRUE(r.out.starts_with("Paravonix: incomplete ")) << r.out;
  EXPECT_TRUE(r.out.ends_with("; not applied: src/builtin.c\n")) << r.out;
  EXPECT_EQ(get("src/other.c"), get("tree/other.c"));
  // A dry run says the same and writes nothing.
  put("dry/builtin.c", one);
  auto dry = run({"--apply-patch", "--dry-run", "two.patch", "dry/builtin.c"});
  EXPECT_EQ(dry.exit_code, 1);
  EXPECT_TRUE(dry.out.starts_with("Paravonix: incomplete [apply-patch dry-run] 2/2 hunk(s) applied")) << dry.out;
  EXPECT_EQ(get("dry/builtin.c"), one);

  put("unrelated.c", one);
  // Neither section name ends like the target's, and the program does not fall back to a section
  // of another name, even though the content would fit.
  auto none = run({"--apply-patch", "two.patch", "unrelated.c"});
  EXPECT_EQ(none.exit_code, 2);
  EXPECT_EQ(none.err, "Paravonix error: failed to parse/apply unified patch: no file section of the patch names " +
                          p("unrelated.c") + " (sections: other.c, src/builtin.c)\n");
  EXPECT_EQ(get("unrelated.c"), one);
}

TEST(CliPassword, EnvironmentAndArgumentBlanking) {
  pa::CliOptions o;
  ::setenv("PARAVONIX_PDF_PASSWORD", "from-env", 1);
  // With no option given the variable is used; a given option wins over it; with neither there is
  // no password.
  EXPECT_EQ(pa::cli_pdf_password(o), "from-env");
  o.pdfPassword = "given";
  EXPECT_EQ(pa::cli_pdf_password(o), "given");
  ::unsetenv("PARAVONIX_PDF_PASSWORD");
  o.pdfPassword.reset();
  EXPECT_EQ(pa::cli_pdf_password(o), std::nullopt);

  // Writable arrays, because the function overwrites the argument text in place and a string
  // literal must not be changed.
  char a0[] = "paravonix", a1[] = "--pdf-password", a2[] = "secret", a3[] = "--pdf-password=s2", a4[] = "--",
       a5[] = "--pdf-password", a6[] = "kept";
  char* argv[] = {a0, a1, a2, a3, a4, a5, a6};
  pa::blank_pdf_password_arguments(7, argv);
  // The word after the option and the value after = are replaced by as many x as they had
  // characters: secret becomes six, s2 two. Words after -- are paths and stay.
  EXPECT_STREQ(a2, "xxxxxx");
  EXPECT_STREQ(a3, "--pdf-password=xx");
  EXPECT_STREQ(a6, "kept");

  // Taken at start, the password leaves the environment: the run still has it, no child the process starts does.
  pid_t pid = ::fork();
  // The child of the fork does the work, so the changed environment and the remembered password
  // end with it and do not reach later tests. It does not report through the test macros; the
  // three findings become its exit code.
  if (pid == 0) {
    ::setenv("PARAVONIX_PDF_PASSWORD", "from-env", 1);
    pa::take_pdf_password_from_environment();
    const bool gone = std::getenv("PARAVONIX_PDF_PASSWORD") == nullptr;
    const bool kept = pa::cli_pdf_password(pa::CliOptions{}) == std::optional<std::string>("from-env");
    // grep exits 0 when it finds the variable, so a nonzero result shows that a program started
    // from here does not inherit it.
    const bool child_clean = std::system("env | grep -q '^PARAVONIX_PDF_PASSWORD='") != 0;
    ::_exit(gone && kept && child_clean ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Requests that cannot be carried out whole are refused before anything is written: the folder holds exactly
// what it held. Where GNU patch takes the same patch, it refuses it too.
TEST_F(Cli, RefusedRequestsWriteNothing) {
  if (!pvtest::have_program("git") || !pvtest::have_program("patch")) GTEST_SKIP() << "git or patch missing";
  // ex.txt exists, which puts it at odds with the creation in c.patch; del.txt has a line more
  // than d.patch removes. ren.patch renames without changing a line, so it has no hunk.
  put("ex.txt", "x\n");
  put("c.patch", "--- /dev/null\n+++ b/ex.txt\n@@ -0,0 +1 @@\n+created\n");
  put("del.txt", "x\nmore\n");
  put("d.patch", "--- a/del.txt\n+++ /dev/null\n@@ -1 +0,0 @@\n-x\n");
  put("ren.patch", "diff --git a/ex.txt b/moved.txt\nsimilarity index 100%\nrename from ex.txt\nrename to moved.txt\n");
  // The length 5 keeps the leading zero byte, which makes git treat the file as binary.
  put("repo/f.bin", std::string("\0\1bin", 5));
  // Two patches for the same change: bin.patch carries the binary data, bin2.patch merely says
  // that the files differ. Afterwards the committed version is restored and copied out as f.bin,
  // the target.
  ASSERT_EQ(sh("cd repo && git init -q . && git add -A && git -c user.name=t -c user.email=t@t commit -qm b && "
               "printf '\\000\\002bin2' > f.bin && git diff --binary > ../bin.patch && git diff > ../bin2.patch && "
               "git checkout -q f.bin && cp f.bin ..").exit_code, 0);
  put("a.txt", "a\n");
  put("b.txt", "b\n");
  put("c.txt", "c\n");
  put("p.patch", "--- a/a.txt\n+++ b/a.txt\n@@ -1 +1 @@\n-a\n+A\n");
  // More names for the input files, by symbolic and by hard link. Comparing names would not find
  // them equal; the refusal has to look at the files themselves.
  fs::create_symlink("p.patch", d / "plink");
  fs::create_hard_link(d / "p.patch", d / "phard");
  fs::create_symlink("a.txt", d / "alink.txt");
  fs::create_hard_link(d / "b.txt", d / "bhard.txt");
  fs::create_hard_link(d / "c.txt", d / "chard.txt");
  fs::create_directories(d / "L");
  fs::create_directories(d / "R");
  // Three folders to merge; a link to the right one.
  fs::create_directories(d / "ml");
  fs::create_directories(d / "mb");
  put("mr/r.txt", "r\n");
  fs::create_symlink("mr", d / "mrlink");

  // Records a link by its target and a file by its bytes. Links are tested first, because
  // is_regular_file() follows them and would record the linked file instead.
  auto snapshot = [&] {
    std::map<std::string, std::string> m;
    for (const auto& e : fs::recursive_directory_iterator(d))
      if (e.is_symlink()) m[e.path().string()] = "-> " + fs::read_symlink(e.path()).string();
      else if (e.is_regular_file()) m[e.path().string()] = pvtest::slurp(e.path());
    return m;
  };
  const auto before = snapshot();
  const std::string ex = p("ex.txt"), del = p("del.txt");
  // Code 1 is for a patch that was read but not carried out, with its summary on standard output;
  // code 2 is for a request turned down with an error. message is matched as a prefix, so a row
  // may stop before the part that adds nothing new.
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string message;          // the start of the line on standard output (code 1) or standard error (code 2)
    std::string gnu;              // GNU patch on the same input, in a dry run; it exits 1
  } cases[] = {
      {{"--apply-patch", "c.patch", "ex.txt"}, 1,
       "Paravonix: different [apply-patch] 0/1 hunk(s) applied, 0 rejected (max offset=0, max fuzz=0); the patch "
       "would create " + ex + ", which already exists; nothing written\n",
       "patch -p1 --dry-run -i c.patch"},
      {{"--apply-patch", "--reverse", "d.patch", "del.txt"}, 1, "Paravonix: different [apply-patch] 0/1 hunk(s) applied",
       "patch -p1 -R --dry-run -i d.patch"},
      {{"--apply-patch", "d.patch", "del.txt"}, 1,
       "Paravonix: different [apply-patch] 1/1 hunk(s) applied, 0 rejected (max offset=0, max fuzz=0); not deleting " +
           del + ": its content differs from the patch; nothing written\n",
       "patch -p1 --dry-run -i d.patch"},
      {{"--apply-patch", "bin.patch", "f.bin"}, 2,
       "Paravonix error: failed to parse/apply unified patch: the section for f.bin is a binary patch, which cannot "
       "be applied\n",
       "patch -p1 --dry-run -i bin.patch"},
      {{"--apply-patch", "bin2.patch", "f.bin", "--output", "out.bin"}, 2,
       "Paravonix error: failed to parse/apply unified patch: the section for f.bin is a binary patch", ""},
      {{"--apply-patch", "ren.patch", "ex.txt"}, 2,
       "Paravonix error: failed to parse/apply unified patch: the section for moved.txt has no hunks to apply\n", ""},
      // An output that is one of the inputs, by name, through a symbolic link or a hard link.
      {{"--apply-patch", "p.patch", "a.txt", "--output", "p.patch"}, 2,
       "Paravonix error: the output p.patch is the input p.patch: writing it would replace that input\n", ""},
      {{"--apply-patch", "p.patch", "a.txt", "--output", "plink"}, 2, "Paravonix error: the output plink is the input p.patch", ""},
      {{"--apply-patch", "phard", "plink"}, 2, "Paravonix error: the output plink is the input phard", ""},
      {{"--apply-patch", "--dry-run", "p.patch", "a.txt", "--output", "phard"}, 2,
       "Paravonix error: the output phard is the input p.patch", ""},
      {{"--report", "a.txt", "a.txt", "b.txt"}, 2,
       "Paravonix error: the output a.txt is the input a.txt: writing it would replace that input\n", ""},
      {{"--report", "alink.txt", "a.txt", "b.txt"}, 2, "Paravonix error: the output alink.txt is the input a.txt", ""},
      {{"--report", "bhard.txt", "a.txt", "b.txt"}, 2, "Paravonix error: the output bhard.txt is the input b.txt", ""},
      {{"-o", "x.csv", "--report", "b.txt", "a.txt", "bhard.txt"}, 2,
       "Paravonix error: the output b.txt is the input bhard.txt", ""},
      {{"--merge", "a.txt", "b.txt", "c.txt", "--output", "b.txt"}, 2, "Paravonix error: the output b.txt is the input b.txt", ""},
      {{"--merge", "a.txt", "b.txt", "c.txt", "chard.txt"}, 2, "Paravonix error: the output chard.txt is the input c.txt", ""},
      {{"--merge", "--dry-run", "a.txt", "bhard.txt", "c.txt", "--output", "b.txt"}, 2,
       "Paravonix error: the output b.txt is the input bhard.txt", ""},
      // More paths than the mode takes.
      {{"--exit-code", "a.txt", "a.txt", "c.txt", "d.txt", "e.txt"}, 2,
       "Paravonix error: expected <left> <right> paths; extra argument(s): c.txt d.txt e.txt\n", ""},
      {{"--report", "r.html", "a.txt", "b.txt", "c.txt"}, 2, "Paravonix error: expected <left> <right> paths; extra", ""},
      {{"--apply-patch", "p.patch", "a.txt", "b.txt"}, 2,
       "Paravonix error: --apply-patch expects <patchFile> <targetFile>; extra argument(s): b.txt\n", ""},
      {{"--merge", "a.txt", "b.txt", "c.txt", "out.txt", "more.txt"}, 2,
       "Paravonix error: --merge expects <left> <base> <right> (plus --output <path>); extra argument(s): more.txt\n", ""},
      {{"--merge", "a.txt", "a.txt", "a.txt", "extra.txt", "--output", "o.txt"}, 2,
       "Paravonix error: --merge expects <left> <base> <right> (plus --output <path>); extra argument(s): extra.txt\n",
       ""},
      // A folder merge into a folder inside an input would nest one level deeper each run, links or not.
      {{"--merge", "ml", "mb", "mr", "--output", "mr/out"}, 2,
       "Paravonix error: the output mr/out lies inside the input mr: the merge would write into what it reads", ""},
      {{"--merge", "ml", "mb", "mr", "--output", "mb/out"}, 2, "Paravonix error: the output mb/out lies inside the input mb",
       ""},
      {{"--merge", "ml", "mb", "mr", "--output", "ml/out/deeper", "--dry-run"}, 2,
       "Paravonix error: the output ml/out/deeper lies inside the input ml", ""},
      {{"--merge", "ml", "mb", "mr", "--output", "mrlink/out"}, 2,
       "Paravonix error: the output mrlink/out lies inside the input mr", ""},
      {{"--merge", "ml", "mb", "mr", "--output", "mrlink"}, 2, "Paravonix error: the output mrlink is the input mr", ""},
      {{"--sync", "mirror-lr", "L", "R", "c.txt"}, 2,
       "Paravonix error: --sync expects <leftDir> <rightDir>; extra argument(s): c.txt\n", ""},
      {{"--kind", "git", "--report", "g.patch", "repo", "HEAD", "HEAD", "HEAD"}, 2,
       "Paravonix error: expected <repo> [<leftRef> <rightRef>]; extra argument(s): HEAD\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(c.args, " ")));
    auto r = run(c.args);
    EXPECT_EQ(r.exit_code, c.code) << r.out << r.err;
    EXPECT_TRUE((c.code == 1 ? r.out : r.err).starts_with(c.message)) << r.out << r.err;
    if (!c.gnu.empty()) {
      // Empty standard input, so that no answer can come from there if patch asks a question. The
      // commands are dry runs and thus leave the state compared below untouched.
      auto g = sh(c.gnu + " </dev/null");
      EXPECT_EQ(g.exit_code, 1) << g.out << g.err;
    }
    EXPECT_EQ(snapshot(), before);
  }

  // What GNU patch does take, ours does too: a creation into an empty file, a deletion of exactly the file.
  put("empty.txt", "");
  // -0,0 stands for a file with no lines. An existing file fits that just when it is empty, which
  // is what sets this run apart from the refused creation of ex.txt.
  put("ce.patch", "--- /dev/null\n+++ b/empty.txt\n@@ -0,0 +1 @@\n+created\n");
  EXPECT_EQ(run({"--apply-patch", "ce.patch", "empty.txt"}).exit_code, 0);
  EXPECT_EQ(get("empty.txt"), "created\n");
  // One line, exactly what d.patch removes; in the refused run another line came after it.
  put("del.txt", "x\n");
  EXPECT_EQ(run({"--apply-patch", "d.patch", "del.txt"}).exit_code, 0);
  EXPECT_EQ(get("del.txt"), "");
  // A folder merge may go into its left folder, and a second run finds nothing more to write.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(run({"--exit-code", "--merge", "ml", "mb", "mr", "--output", "ml"}).exit_code, 0);
  EXPECT_EQ(get("ml/r.txt"), "r\n");
  // The first run brings r.txt from the right into ml. In the second, left and right hold the same
  // new file and nothing is left to do. One entry in ml, r.txt itself, shows that no folder was
  // nested inside it.
  EXPECT_EQ(std::distance(fs::recursive_directory_iterator(d / "ml"), fs::recursive_directory_iterator()), 1);
  // A merge may go into its left side.
  put("l.txt", "b\n");
  EXPECT_EQ(run({"--exit-code", "--merge", "l.txt", "b.txt", "c.txt", "--output", "l.txt"}).exit_code, 0);
  EXPECT_EQ(get("l.txt"), "c\n");
}

TEST_F(Cli, SyncChecksItsArgumentsFirst) {
  fs::create_directories(d / "l");
  fs::create_directories(d / "r");
  put("file", "x");
  // The last row passes update_LR, which is accepted as a preset, so the complaint is about file,
  // which is no folder. The preset in the second row is trimmed and put in lower case before it is
  // quoted.
  struct Case {
    std::vector<std::string> args;
    const char* err;
  } cases[] = {
      {{"--sync", "lr", "l"}, "--sync expects <leftDir> <rightDir>"},
      {{"--sync", " Sideways ", "l", "r"},
       "unknown --sync preset 'sideways' (expected update-lr|update-rl|mirror-lr|mirror-rl|two-way)"},
      {{"--sync", "lr", "-r", "bogus", "l", "r"}, "unknown rule 'bogus'"},
      {{"--sync", "update_LR", "l", "file"}, "--sync requires two existing directory paths"},
  };
  for (const auto& c : cases) {
    auto r = run(c.args);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, std::string("Paravonix error: ") + c.err + "\n");
  }
}

namespace {
// Every entry under a root: relative path, and a file's bytes ("/" for a folder).
std::map<std::string, std::string> tree(const fs::path& root) {
  // Keyed by path relative to the root, so that two trees in different places compare equal when
  // they hold the same entries; the order in which the folder is walked does not matter.
  std::map<std::string, std::string> t;
  for (const auto& e : fs::recursive_directory_iterator(root))
    t[fs::relative(e.path(), root).string()] = e.is_directory() ? "/" : pvtest::slurp(e.path());
  return t;
}
}  // namespace

// A folder merge whose output folder holds its inputs would overwrite the right input's files with the left's, or
// move the whole left input to the Trash (where base and right hold a file of its name): refused before anything
// is read or written, by ".", by the absolute path and through a link; into the left folder itself stays allowed.
TEST_F(Cli, FolderMergeIntoTheFolderHoldingItsInputsIsRefused) {
  // The trash goes by these two folders, and both lie inside the test's own, so a deletion that
  // should not happen would show in the tree and not touch the user's trash.
  fs::create_directories(d / "w" / "xdg");
  fs::create_directories(d / "w" / "home");
  const pvtest::EnvPairs env = {{"XDG_DATA_HOME", p("w/xdg")}, {"HOME", p("w/home")}};
  // Overwrite: the left holds R/x.txt, so the merge would write the right input's own x.txt.
  put("o/L/f.txt", "b\n");
  put("o/L/R/x.txt", "left's\n");
  put("o/B/f.txt", "b\n");
  put("o/R/f.txt", "r\n");
  put("o/R/x.txt", "right's\n");
  // Deletion: base and right hold L/f.txt, the left does not, so the merge would delete "L", the left input.
  put("t/L/g.txt", "g\n");
  put("t/B/L/f.txt", "f\n");
  put("t/R/L/f.txt", "f\n");
  // A link to the folder that holds the inputs. A check of the names alone would not see that
  // olink and o are one place.
  fs::create_directory_symlink(d / "o", d / "olink");
  // cwd matters because the same folder is written as ., .., an absolute path or a link depending
  // on where the program starts; from o/L even the left input is just a dot.
  struct Case {
    std::string cwd;
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"o", {"--merge", "L", "B", "R", "--output", "."}, "the output . contains the input L: the merge would"},
      {"o", {"--merge", "L", "B", "R", "--output", p("o")}, "the output " + p("o") + " contains the input L"},
      {"o", {"--merge", "--dry-run", "L", "B", "R", "."}, "the output . contains the input L"},
      {"o", {"--merge", "L", "B", "R", "--output", p("olink")}, "the output " + p("olink") + " contains the input L"},
      {"o", {"--merge", "L", "../o/B", "R", "--output", ".."}, "the output .. contains the input L"},
      {"o/L", {"--merge", ".", "../B", "../R", "--output", ".."}, "the output .. contains the input ."},
      {"t", {"--merge", "L", "B", "R", "--output", "."}, "the output . contains the input L"},
      {"t", {"--merge", "--permanent-delete", "L", "B", "R", "--output", p("t")}, "the output " + p("t") + " contains"},
  };
  const auto before = tree(d);
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} in {}", fmt::join(c.args, " "), c.cwd));
    auto r = pvtest::run_paravonix(d / c.cwd, c.args, env);
    EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
    EXPECT_TRUE(r.err.starts_with("Paravonix error: " + c.message)) << r.err;
    EXPECT_EQ(tree(d), before);
  }
  // Into the left folder itself is a merge in place: the right's change arrives, nothing else moves.
  auto in_place = pvtest::run_paravonix(d / "o", {"--merge", "L", "B", "R", "--output", "L"}, env);
  EXPECT_EQ(in_place.exit_code, 0) << in_place.out << in_place.err;
  // f.txt changed on the right and x.txt was added there, so both come over. The folder R inside
  // o/L exists on the left side alone; it is an addition of that side and stays as it was.
  EXPECT_EQ(get("o/L/f.txt"), "r\n");
  EXPECT_EQ(get("o/L/R/x.txt"), "left's\n");
  EXPECT_EQ(get("o/L/x.txt"), "right's\n");
  EXPECT_EQ(get("o/R/x.txt"), "right's\n");
  EXPECT_TRUE(fs::is_empty(d / "w" / "xdg"));
}

TEST_F(Cli, SyncMirrorsLikeRsyncAndTrashesDeletions) {
  if (!pvtest::have_program("rsync") || !pvtest::have_program("trash-list")) GTEST_SKIP() << "rsync or trash-list missing";
  put("l/same.txt", "same\n");
  put("l/changed.txt", "new text\n");
  put("l/sub/only-left.txt", "left\n");
  put("r/same.txt", "same\n");
  put("r/changed.txt", "old\n");
  put("r/only-right.txt", "doomed\n");
  put("r/gone/deep.txt", "doomed too\n");
  fs::create_directories(d / "xdg");
  fs::create_directories(d / "home");
  // r2 is for rsync to work on. r3 stays as the original: first to prove that the dry run changes
  // nothing, later as the target of the other runs.
  for (const char* copy : {"r2", "r3"}) fs::copy(d / "r", d / copy, fs::copy_options::recursive);
  const std::vector<std::pair<std::string, std::string>> env = {{"XDG_DATA_HOME", p("xdg")}, {"HOME", p("home")}};

  auto dry = run({"--exit-code", "--sync", "mirror-lr", "--dry-run", "l", "r"}, env);
  EXPECT_EQ(dry.exit_code, 1) << dry.err;
  const std::string summary = "Paravonix: different [sync dry-run] 5 planned action(s): 2 copy L->R, 0 copy R->L, "
                              "0 del L, 3 del R, 0 conflict(s)\n";
  // ASSERT, because the action list is later cut out by subtracting the length of this summary.
  ASSERT_TRUE(dry.out.ends_with(summary)) << dry.out;
  EXPECT_EQ(tree(d / "r"), tree(d / "r3"));  // a dry run touches nothing
  // The listed actions are rsync's: its files sent and entries deleted (its folder creations have no action here).
  auto lines_of = [](const std::string& text) {
    // Sorted, as the two programs need not list their actions in the same order.
    std::vector<std::string> v;
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t nl = text.find('\n', at);
      v.push_back(text.substr(at, nl - at));
      at = nl + 1;
    }
    std::sort(v.begin(), v.end());
    return v;
  };
  std::vector<std::string> from_rsync;
  for (const auto& l : lines_of(sh("rsync -a --delete -ni l/ r/").out)) {
    // In rsync's itemized lines >f marks a file to be received and the name follows the first
    // blank. *deleting is 9 characters long and padded with blanks, so the search for the name
    // starts at 9.
    if (l.starts_with(">f")) from_rsync.push_back("copy L->R  " + l.substr(l.find(' ') + 1));
    else if (l.starts_with("*deleting")) from_rsync.push_back("del R      " + l.substr(l.find_first_not_of(' ', 9)));
  }
  std::sort(from_rsync.begin(), from_rsync.end());
  EXPECT_EQ(lines_of(dry.out.substr(0, dry.out.size() - summary.size())), from_rsync) << dry.out;
  EXPECT_EQ(run({"--quiet", "--sync", "mirror-lr", "--dry-run", "l", "r"}, env).out, "");

  auto r = run({"--exit-code", "--sync", "mirror-lr", "l", "r"}, env);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("Paravonix: identical [sync] copied 2 file(s) (")) << r.out;
  EXPECT_EQ(run({"--sync", "mirror-lr", "--dry-run", "l", "r"}, env).out,
            "Paravonix: identical [sync dry-run] 0 planned action(s): 0 copy L->R, 0 copy R->L, 0 del L, 0 del R, "
            "0 conflict(s)\n");
  ASSERT_EQ(sh("rsync -a --delete l/ r2/").exit_code, 0);
  EXPECT_EQ(tree(d / "r"), tree(d / "r2"));
  EXPECT_EQ(tree(d / "l"), tree(d / "l"));
  // trash-list is a separate program. Given the same two variables, it must find the deleted file
  // and the deleted folder under their original paths.
  auto listed = sh("XDG_DATA_HOME=" + p("xdg") + " HOME=" + p("home") + " trash-list");
  EXPECT_NE(listed.out.find(p("r/only-right.txt")), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find(p("r/gone")), std::string::npos) << listed.out;

  // Update without delete matches rsync without --delete; permanent deletion leaves the trash as it was.
  auto u = run({"--sync", "update-lr", "l", "r3"}, env);
  ASSERT_EQ(u.exit_code, 0) << u.err;
  // rsync has already turned r2 into a mirror, so the original right side is built again before it
  // runs without --delete.
  fs::remove_all(d / "r2");
  put("r2/only-right.txt", "doomed\n");
  put("r2/gone/deep.txt", "doomed too\n");
  put("r2/changed.txt", "old\n");
  put("r2/same.txt", "same\n");
  ASSERT_EQ(sh("rsync -a l/ r2/").exit_code, 0);
  EXPECT_EQ(tree(d / "r3"), tree(d / "r2"));
  auto perm = run({"--sync", "mirror-lr", "--permanent-delete", "l", "r3"}, env);
  ASSERT_EQ(perm.exit_code, 0) << perm.err;
  EXPECT_EQ(tree(d / "r3"), tree(d / "l"));
  EXPECT_EQ(sh("XDG_DATA_HOME=" + p("xdg") + " HOME=" + p("home") + " trash-list").out, listed.out);

  // Two-way: a file changed on both sides at the same time is a conflict, left alone, and the run is not clean.
  put("t1/both.txt", "left side\n");
  put("t2/both.txt", "right side\n");
  put("t1/only.txt", "one\n");
  // Two-way takes the newer side. With equal times neither is newer, and the differing texts leave
  // a conflict; without touch the files' times would depend on the moment of writing.
  ASSERT_EQ(sh("touch -d '2020-01-01 00:00:00' t1/both.txt t2/both.txt").exit_code, 0);
  auto two = run({"--exit-code", "--sync", "two_way", "t1", "t2"}, env);
  EXPECT_EQ(two.exit_code, 1) << two.err;
  EXPECT_TRUE(two.out.starts_with("Paravonix: different [sync] copied 1 file(s) (4 bytes), deleted 0 item(s), "
                                  "skipped ")) << two.out;
  EXPECT_TRUE(two.out.ends_with(", conflicts 1\n")) << two.out;
  EXPECT_EQ(get("t2/both.txt"), "right side\n");
  EXPECT_EQ(get("t2/only.txt"), "one\n");
}

// The program killed at points spread over a mirror run: every target file holds its old or its new bytes, never
// a mix or a cut; a later run finishes the job and ends equal to rsync's mirror.
TEST_F(Cli, KilledMirrorLeavesEveryFileOldOrNew) {
  if (!pvtest::have_program("rsync")) GTEST_SKIP() << "rsync missing";
  constexpr int kFolders = 8, kPerFolder = 60;
  const auto rel = [](int f, int i) { return "d" + std::to_string(f) + "/f" + std::to_string(i); };
  // Old and new content differ in length and letter case, and i is part of the length. File 3 of
  // folder 0 is 49155 times A when new and 20483 times a when old, so a mix or a cut would match
  // neither.
  const auto fresh = [&](int f, int i) { return std::string(48 * 1024 + i, static_cast<char>('A' + f)); };
  const auto stale = [&](int f, int i) { return std::string(20 * 1024 + i, static_cast<char>('a' + f)); };
  for (int f = 0; f < kFolders; ++f)
    for (int i = 0; i < kPerFolder; ++i) put("l/" + rel(f, i), fresh(f, i));
  // Each delay starts from the old state again. The file extra in each folder exists on the right
  // alone and gives the mirror deletions to do as well.
  const auto reset = [&] {
    fs::remove_all(d / "r");
    for (int f = 0; f < kFolders; ++f) {
      for (int i = 0; i < kPerFolder; ++i) put("r/" + rel(f, i), stale(f, i));
      put("r/d" + std::to_string(f) + "/extra", "right only");
    }
  };
  fs::create_directories(d / "home");
  const std::string program = std::string(PARAVONIX_BIN_DIR) + "/paravonix";
  const std::string home = "HOME=" + p("home"), xdg = "XDG_DATA_HOME=" + p("home");
  int killed_mid_run = 0;
  for (int delay_ms : {5, 15, 30, 50, 80, 120, 180, 260}) {
    SCOPED_TRACE(delay_ms);
    reset();
    // Started with fork and execve rather than through the helper, which returns the finished
    // output: the test needs the process id to kill the program while it works. The environment is
    // just the two variables, both inside the test folder.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const std::string l = p("l"), r = p("r");
      const char* argv[] = {program.c_str(), "--quiet", "--sync", "mirror-lr", "--permanent-delete", l.c_str(), r.c_str(),
                            nullptr};
      const char* envp[] = {home.c_str(), xdg.c_str(), nullptr};
      ::execve(program.c_str(), const_cast<char* const*>(argv), const_cast<char* const*>(envp));
      ::_exit(127);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A run that ended by itself before the signal does not count; WIFSIGNALED is true just for
    // one that a signal ended.
    if (WIFSIGNALED(status)) ++killed_mid_run;
    int now_new = 0, extras = 0;
    for (int f = 0; f < kFolders; ++f) {
      extras += fs::exists(d / ("r/d" + std::to_string(f) + "/extra"));
      for (int i = 0; i < kPerFolder; ++i) {
        const std::string got = get("r/" + rel(f, i));
        const bool is_new = got == fresh(f, i);
        now_new += is_new;
        EXPECT_TRUE(is_new || got == stale(f, i)) << rel(f, i) << " holds " << got.size() << " bytes";
      }
    }
    // The temporaries a kill leaves are no user files: a compare does not see them.
    auto cmp = run({"--exit-code", "--quiet", "l", "r"});
    // The expected code is worked out from what the kill left: 0 if the 480 files are new and no
    // extra remains, otherwise 1. Temporaries seen by the compare would turn the first into a 1.
    EXPECT_EQ(cmp.exit_code, now_new == kFolders * kPerFolder && extras == 0 ? 0 : 1) << cmp.err;
  }
  // If no kill had fallen inside a run, the checks above would have proved nothing.
  EXPECT_GT(killed_mid_run, 0);

  // A run to the end over what the last kill left: equal to rsync's mirror, the own temporaries aside.
  auto done = run({"--sync", "mirror-lr", "--permanent-delete", "l", "r"}, {{"HOME", p("home")}, {"XDG_DATA_HOME", p("home")}});
  // There is no reset after the last round, so this run has to cope with whatever that kill left
  // behind, temporaries included.
  ASSERT_EQ(done.exit_code, 0) << done.err;
  // --exclude also shields the matching files from --delete; rsync would otherwise remove from r2
  // the temporaries that r may still hold.
  ASSERT_EQ(sh("cp -a r r2 && rsync -a --delete --exclude='.paravonix-*.tmp' l/ r2/").exit_code, 0);
  auto without_temps = [&](const fs::path& root) {
    auto t = tree(root);
    std::erase_if(t, [](const auto& kv) { return fs::path(kv.first).filename().string().starts_with(".paravonix-"); });
    return t;
  };
  EXPECT_EQ(without_temps(d / "r"), without_temps(d / "r2"));
  EXPECT_EQ(without_temps(d / "r"), tree(d / "l"));
}

TEST(CliSync, PresetWordsAndPermanentDeletion) {
  using P = pa::CliSyncPreset;
  struct Case {
    const char* word;
    std::optional<P> preset;
  } cases[] = {{"update-lr", P::updateLeftToRight}, {"lr", P::updateLeftToRight}, {"update-right-to-left", P::updateRightToLeft},
               {"rl", P::updateRightToLeft}, {"mirror-lr", P::mirrorLeftToRight}, {"mirror-right-to-left", P::mirrorRightToLeft},
               {"twoway", P::twoWayUpdate}, {"two-way-update", P::twoWayUpdate}, {"mirror", std::nullopt}};
  // A direction may be long or short, and lr alone means update. mirror without a direction gives
  // no preset, since nothing tells which side is to lose files.
  for (const auto& c : cases) EXPECT_EQ(pa::cli_sync_preset(c.word), c.preset) << c.word;

  pa::CliOptions o;
  core::EffectivePolicy open_policy, locked;
  // The policy has the last word: with permanent deletion disabled there, the option has no
  // effect.
  locked.disablePermanentDelete = true;
  EXPECT_FALSE(pa::cli_permanent_delete(o, open_policy));
  o.permanentDelete = true;
  EXPECT_TRUE(pa::cli_permanent_delete(o, open_policy));
  EXPECT_FALSE(pa::cli_permanent_delete(o, locked));
}

TEST_F(Cli, DocumentsAreComparedAsTheirText) {
  // Writes the least that passes for a .docx here: a zip with the content types and a document.xml
  // of two paragraphs, first and the given word.
  const auto mk = [&](const std::string& name, const std::string& second) {
    sh("/usr/bin/python3 -c 'import sys,zipfile; z=zipfile.ZipFile(sys.argv[1],\"w\"); "
       "z.writestr(\"[Content_Types].xml\",\"<Types/>\"); "
       "z.writestr(\"word/document.xml\",\"<w:document xmlns:w=\\\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\\\">"
       "<w:body><w:p><w:r><w:t>first</w:t></w:r></w:p><w:p><w:r><w:t>\"+sys.argv[2]+\"</w:t></w:r></w:p></w:body></w:document>\"); "
       "z.close()' " + name + " " + second);
  };
  mk("old.docx", "second");
  mk("new.docx", "SECOND");
  // No --kind here: the extension leads to the document compare. Its hunks are counted in lines of
  // extracted text, one per paragraph, hence 1 changed and 1 same.
  auto r = run({"--exit-code", "--report", "d.html", "old.docx", "new.docx"});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(r.out, "Paravonix: different [document] 1 hunk(s): 1 changed, 0 left-only, 0 right-only, 1 same line(s) -> " +
                       p("d.html") + "\n");
  EXPECT_NE(get("d.html").find("<title>Paravonix Document Report: "), std::string::npos);
  put("plain.txt", "first\nsecond");
  // One document is enough for this kind, and doc is another word for it. A text file with the two
  // paragraphs as lines equals the document.
  EXPECT_EQ(run({"--exit-code", "--kind", "doc", "plain.txt", "old.docx"}).exit_code, 0);
}

TEST_F(Cli, TablesByPositionWithTheirOwnCsv) {
  put("t1.csv", "id,name,val\n1,a,10\n2,=b,20\n3,c,30\n");
  put("t2.csv", "id,name,val\n1,a,10\n2,\"B,x\",20\n4,d,40\n");
  // Rows are paired by position and the header is not counted. Row 2 differs in name; in row 3,
  // 3,c,30 meets 4,d,40 and differs in its three cells: 1 + 3 = 4 cells.
  auto r = run({"--exit-code", "--report", "o.csv", "t1.csv", "t2.csv"});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_TRUE(r.out.starts_with("Paravonix: different [table] 3 row(s): 1 same, 2 different (4 cell(s)), 0 left-only, "
                                "0 right-only -> "));
  // The cell =b comes back as '=b: the apostrophe keeps a spreadsheet from running it as a
  // formula. Key is empty because the rows were paired by position.
  auto py = sh("/usr/bin/python3 -c 'import csv,json; print(json.dumps(list(csv.reader(open(\"o.csv\", newline=\"\")))))'");
  EXPECT_EQ(py.out,
            "[[\"Status\", \"LeftRow\", \"RightRow\", \"Key\", \"id (L)\", \"id (R)\", \"name (L)\", \"name (R)\", "
            "\"val (L)\", \"val (R)\"], [\"diff\", \"2\", \"2\", \"\", \"2\", \"2\", \"'=b\", \"B,x\", \"20\", \"20\"], "
            "[\"diff\", \"3\", \"3\", \"\", \"3\", \"4\", \"c\", \"d\", \"30\", \"40\"]]\n");
  EXPECT_EQ(run({"--exit-code", "-r", "key=0,tolerance=0.5", "t1.csv", "t1.csv"}).exit_code, 0);
  ASSERT_EQ(run({"--report", "o.html", "-r", "key=0", "t1.csv", "t2.csv"}).exit_code, 0);
  if (pvtest::have_program("tidy")) {
    EXPECT_EQ(sh("tidy -q -e --drop-empty-elements no o.html").exit_code, 0);
  }

  const fs::path book = fs::path(PARAVONIX_SOURCE_ROOT) / "paravonix-table/tests/data/book.xlsx";
  // The same file on both sides, so the exit code 2 comes from the report format and not from a
  // difference.
  auto bin = run({"--report", "o.patch", book.string(), book.string()});
  EXPECT_EQ(bin.exit_code, 2);
  EXPECT_EQ(bin.err, "Paravonix error: table compare cannot produce a .patch report for binary spreadsheets "
                     "(.xlsx/.xls/.xlsb/.ods); use .html or .csv\n");
  EXPECT_FALSE(fs::exists(d / "o.patch"));
}

TEST_F(Cli, FolderPatchRebuildsTheRightTreeWithGnuPatch) {
  if (!pvtest::have_program("patch")) GTEST_SKIP();
  // The files cover a change that loses the final newline, files on one side alone, CRLF and mixed
  // line ends, and text that is no UTF-8. A patch that is right for them must rebuild R from L.
  put("L/same.txt", "a\nb\n");
  put("R/same.txt", "a\nb\n");
  put("L/sub/ch.txt", "x\ny\n");
  put("R/sub/ch.txt", "x\nY\nz");
  put("L/old file.txt", "gone\n");
  put("R/deep/new file.txt", "new\n");
  put("L/crlf.txt", "a\r\nb\r\nc\r\n");
  put("R/crlf.txt", "a\r\nB\r\nc\r\nd");
  put("L/mixed.txt", "a\nb\r\nc\n");
  put("R/mixed.txt", "a\r\nb\nC\n");
  put("L/latin1.txt", "caf\xe9\nold\n");
  put("R/latin1.txt", "caf\xe9\nnew \xe9t\xe9\n");
  put("L/sjis.txt", "\x93\xfa\x96\x7b\n\x82\xa0\n");
  put("R/sjis.txt", "\x93\xfa\x96\x7b\n\x82\xa4\n");
  // Names go in their own bytes, quoted where they are no UTF-8 or hold quotes, backslashes or control bytes. A
  // twin whose name is the display form of the one that is no UTF-8 must not be the file patched.
  put("L/bad\xff.txt", "one\ntwo\n");
  put("R/bad\xff.txt", "one\nTWO\n");
  put("L/bad\xef\xbf\xbd.txt", "twin\n");
  put("R/bad\xef\xbf\xbd.txt", "twin\n");
  put("L/sub/q\"b\\c", "a\n");
  put("R/sub/q\"b\\c", "b\n");
  put("R/new\x01.txt", "n\n");
  auto r = run({"--exit-code", "--report", "t.patch", "L", "R"});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_TRUE(r.out.starts_with("Paravonix: different [folder] ")) << r.out;
  const std::string patch = get("t.patch");
  // The tab after new file.txt ends the name, so that the blank in it is not taken for the end.
  // The quoted names below need no tab, as the quotes mark where they stop.
  EXPECT_NE(patch.find("diff --paravonix a/deep/new file.txt b/deep/new file.txt\n--- /dev/null\n+++ b/deep/new file.txt\t\n"),
            std::string::npos) << patch;
  EXPECT_NE(patch.find("diff --paravonix \"a/bad\\377.txt\" \"b/bad\\377.txt\"\n--- \"a/bad\\377.txt\"\n"
                       "+++ \"b/bad\\377.txt\"\n"),
            std::string::npos) << patch;
  EXPECT_NE(patch.find("--- \"a/sub/q\\\"b\\\\c\"\n"), std::string::npos) << patch;
  EXPECT_NE(patch.find("--- /dev/null\n+++ \"b/new\\001.txt\"\n"), std::string::npos) << patch;
  fs::copy(d / "L", d / "C", fs::copy_options::recursive);
  auto gp = sh("cd C && patch -p1 -s < ../t.patch");
  EXPECT_EQ(gp.exit_code, 0) << gp.out << gp.err;
  // diff -r compares names and bytes of the two trees, so a file left over or patched under the
  // wrong name fails as well.
  auto same = sh("diff -r C R");
  EXPECT_EQ(same.exit_code, 0) << same.out;
  if (pvtest::have_program("git")) {
    fs::copy(d / "L", d / "G", fs::copy_options::recursive);
    auto ga = sh("cd G && git init -q . && git apply ../t.patch");
    EXPECT_EQ(ga.exit_code, 0) << ga.err;
    auto gsame = sh("diff -r G R --exclude=.git");
    EXPECT_EQ(gsame.exit_code, 0) << gsame.out;
  }
  // Our own apply reads the quoted name back and takes that file's section.
  put("M/bad\xff.txt", "one\ntwo\n");
  auto own = run({"--apply-patch", "t.patch", "M/bad\xff.txt"});
  EXPECT_EQ(own.exit_code, 1) << own.err;
  EXPECT_TRUE(own.out.starts_with("Paravonix: incomplete [apply-patch] 1/1 hunk(s) applied")) << own.out;
  EXPECT_EQ(get("M/bad\xff.txt"), "one\nTWO\n");

  // Binary files are named, not diffed; identical trees give an empty patch.
  put("L/b.bin", std::string("\0\1bin", 5));
  put("R/b.bin", std::string("\0\2bin", 5));
  ASSERT_EQ(run({"--report", "b.patch", "L", "R"}).exit_code, 0);
  EXPECT_NE(get("b.patch").find("Binary files a/b.bin and b/b.bin differ\n"), std::string::npos);
  auto id = run({"--exit-code", "--report", "same.patch", "L", "L"});
  EXPECT_EQ(id.exit_code, 0);
  EXPECT_EQ(get("same.patch"), "");
}

// A two-file patch names its files as GNU diff does where they need quoting, and git applies it to the file of
// that very name; names in plain UTF-8 stay as they are.
TEST_F(Cli, TwoFilePatchQuotesNamesAsGnuDiff) {
  if (!pvtest::have_program("git")) GTEST_SKIP() << "git missing";
  const std::string ds = d.string();
  const std::string strip = std::to_string(std::count(ds.begin(), ds.end(), '/') + 2);
  for (const std::string name : {"bad\xff.txt", "q\"uote", "b\\ack", "t\tab", "bel\a", "nl\nx", "\xc3\xa9\xff", "sp ace.txt",
                                 "\xc3\xa9t\xc3\xa9.txt"}) {
    SCOPED_TRACE(name);
    fs::remove_all(d / "L");
    fs::remove_all(d / "R");
    fs::remove_all(d / "G");
    put("L/" + name, "one\ntwo\n");
    put("R/" + name, "one\nTWO\n");
    ASSERT_EQ(run({"--report", "o.patch", "L/" + name, "R/" + name}).exit_code, 0);
    const std::string patch = get("o.patch");
    // Cuts out the first two lines, --- and +++, without the line feed after the second: the
    // search starts at the +++ line and takes the next line end.
    const std::string ours = patch.substr(0, patch.find('\n', patch.find("\n+++ ") + 1));
    const bool plain = name == "sp ace.txt" || name == "\xc3\xa9t\xc3\xa9.txt";
    if (plain) {
      const std::string tab = name.find(' ') != std::string::npos ? "\t" : "";  // keeps a blank in the name
      EXPECT_EQ(ours, "--- " + p("L/" + name) + tab + "\n+++ " + p("R/" + name) + tab) << ours;
    } else {
      // GNU diff's lines carry a time stamp after a tab; the names before it are the same.
      auto gnu = sh("diff -u '" + p("L") + "'/* '" + p("R") + "'/*");
      // 1 is diff's code for files that differ. The command names them by *, which the shell
      // expands to the one file in each folder, so the odd characters need not be written in it;
      // this is why L and R are emptied each round.
      ASSERT_EQ(gnu.exit_code, 1) << gnu.err;
      // The first tab of each line ends its name. This holds for t\tab too, since a tab within a
      // name is written as \t in the quoted form.
      const std::size_t t1 = gnu.out.find('\t'), nl = gnu.out.find('\n'), t2 = gnu.out.find('\t', nl);
      EXPECT_EQ(ours, gnu.out.substr(0, t1) + "\n" + gnu.out.substr(nl + 1, t2 - nl - 1));
    }
    put("G/" + name, "one\ntwo\n");
    auto ga = sh("cd G && git init -q . && git apply -p" + strip + " ../o.patch");
    EXPECT_EQ(ga.exit_code, 0) << ga.err << patch;
    EXPECT_EQ(get("G/" + name), "one\nTWO\n");
  }
}

TEST_F(Cli, FolderSummaryCountsContentAsTheWindowDoes) {
  // Changed files that are also newer on the right: the window counts them as content differences.
  for (int i = 0; i < 3; ++i) {
    put("L/f" + std::to_string(i), "old\n");
    put("R/f" + std::to_string(i), "new text\n");
    fs::last_write_time(d / ("L/f" + std::to_string(i)), fs::file_time_type::clock::now() - std::chrono::hours(24));
  }
  put("L/same", "s\n");
  put("R/same", "s\n");
  auto window = paravonix::fs::compare_folders(d / "L", d / "R", paravonix::fs::default_folder_compare_options());
  ASSERT_TRUE(window);
  ASSERT_EQ(window->stats.contentDiffFiles, 3u);
  // Two counts stand side by side: by time the three files are right-newer and none is merely
  // different, by content the three differ. The criterion at the end names how content was judged.
  auto r = run({"--exit-code", "L", "R"});
  EXPECT_EQ(r.out, "Paravonix: different [folder] 4 item(s): 1 same, 0 different, 0 left-newer, 3 right-newer, "
                   "0 left-only, 0 right-only, 0 error(s); 3 with different content (criterion binary)\n");
  auto by_time = run({"--exit-code", "-r", "timestamp", "L", "R"});
  EXPECT_TRUE(by_time.out.ends_with("; 3 with different content (criterion timestamp-size)\n")) << by_time.out;
}

TEST_F(Cli, FolderMasksCsvAndPage) {
  put("L/keep.txt", "1\n");
  put("R/keep.txt", "2\n");
  put("L/skip.log", "1\n");
  put("R/skip.log", "2\n");
  put("L/.git/HEAD", "a\n");
  put("R/.git/HEAD", "b\n");
  // Include masks replace the defaults; the default exclusions (.git) stay beside --exclude.
  auto only_log = run({"--exit-code", "--include", "*.log", "L", "R"});
  EXPECT_TRUE(only_log.out.find("1 different") != std::string::npos) << only_log.out;
  // Here keep.txt is left: *.log goes by the option and .git by the default, although the option
  // was given.
  auto no_log = run({"--exit-code", "--exclude", "*.log", "--report", "o.csv", "L", "R"});
  EXPECT_EQ(no_log.exit_code, 1);
  const std::string csv = get("o.csv");
  EXPECT_NE(csv.find("\nkeep.txt,file,diff,2,"), std::string::npos) << csv;
  EXPECT_EQ(csv.find("skip.log"), std::string::npos);
  EXPECT_EQ(csv.find(".git"), std::string::npos);
  auto py = sh("/usr/bin/python3 -c 'import csv; rows=list(csv.reader(open(\"o.csv\", newline=\"\"))); "
               "assert all(len(r)==8 for r in rows); print(len(rows))'");
  EXPECT_EQ(py.exit_code, 0) << py.err;
  ASSERT_EQ(run({"--report", "o.html", "L", "R"}).exit_code, 0);
  EXPECT_NE(get("o.html").find("<title>Paravonix Folder Report: " + p("L") + " \u21c4 " + p("R") + "</title>"),
            std::string::npos);
  if (pvtest::have_program("tidy")) {
    EXPECT_EQ(sh("tidy -q -e --drop-empty-elements no o.html").exit_code, 0);
  }
}

TEST_F(Cli, HexAgreesWithCmp) {
  std::string a(5000, 'a'), b = a;
  // Bytes 10 and 11 are neighbours and form one range of length 2; byte 4000, 0xFA0, is a range of
  // length 1. The four bytes of tail lie beyond the end of a.bin, where cmp -l lists nothing.
  b[10] = 'X';
  b[11] = 'Y';
  b[4000] = 'Z';
  put("a.bin", a);
  put("b.bin", b + "tail");
  auto r = run({"--exit-code", "--kind", "bin", "--report", "h.csv", "a.bin", "b.bin"});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_TRUE(r.out.starts_with("Paravonix: different [hex] ")) << r.out;
  // cmp -l lists every differing byte within the common length.
  const std::string cmp = sh("cmp -l a.bin b.bin").out;
  EXPECT_EQ(std::count(cmp.begin(), cmp.end(), '\n'), 3);
  EXPECT_NE(get("h.csv").find("offset_hex,offset,length\r\n0x0000000A,10,2\r\n0x00000FA0,4000,1\r\n"), std::string::npos)
      << get("h.csv");
  put("c.bin", a);
  auto same = run({"--exit-code", "--kind", "hex", "--report", "s.patch", "a.bin", "c.bin"});
  EXPECT_EQ(same.exit_code, 0);
  EXPECT_EQ(get("s.patch"), "");
}

TEST_F(Cli, PicturesAgreeWithImageMagick) {
  if (!pvtest::have_program("convert") || !pvtest::have_program("compare")) GTEST_SKIP();
  // Three blue points on a red 6x4 picture: 3 of 24 pixels are 12.5 percent. From red to blue the
  // red channel falls from 255 to 0, hence the largest delta of 255.
  sh("convert -size 6x4 xc:red a.png && convert -size 6x4 xc:red -fill blue -draw 'point 1,1' -draw 'point 4,2' "
     "-draw 'point 5,3' b.png");
  auto r = run({"--exit-code", "--report", "p.csv", "a.png", "b.png"});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  // compare prints its count on standard error, so that is redirected; null: throws the difference
  // picture away.
  const std::string ae = sh("compare -metric AE a.png b.png null: 2>&1").out;
  EXPECT_EQ(ae, "3");
  EXPECT_TRUE(r.out.starts_with("Paravonix: different [picture] 6x4 vs 6x4: " + ae + " of 24 pixel(s) differ (12.500%), "
                                "max channel delta 255 -> "))
      << r.out;
  EXPECT_NE(get("p.csv").find(",6x4,6x4,3,24,12.5000,false\r\n"), std::string::npos);
  auto patch = run({"--report", "p.patch", "a.png", "b.png"});
  EXPECT_EQ(patch.exit_code, 2);
  EXPECT_EQ(patch.err, "Paravonix error: picture compare cannot produce a .patch report (use .html or .csv)\n");
  EXPECT_FALSE(fs::exists(d / "p.patch"));
  ASSERT_EQ(run({"--report", "p.html", "a.png", "b.png"}).exit_code, 0);
  EXPECT_NE(get("p.html").find("<img alt=\"diff\" style=\"max-width:32%\" src=\"data:image/png;base64,"), std::string::npos);
  // A channel can differ by 255 at most, so with this tolerance the pictures pass as equal.
  EXPECT_EQ(run({"--exit-code", "-r", "tolerance=255", "a.png", "b.png"}).exit_code, 0);
}

namespace {
// The files of a tree as "path: bytes" lines, for a readable failure beside diff -r's verdict.
std::string listing(const fs::path& root) {
  std::string out;
  for (const auto& [rel, bytes] : tree(root)) out += rel + ": " + bytes + "\n";
  return out;
}
}  // namespace

TEST_F(Cli, FolderMergeAgreesWithGitMergeFileAndDiff) {
  if (!pvtest::have_program("git")) GTEST_SKIP() << "git missing";
  // Every classification once: auto-merged texts (LF, CRLF, no final newline), one-sided changes, additions,
  // deletions, a real conflict, and a file deleted on the left but changed on the right.
  for (const char* s : {"B", "L", "R"}) put(std::string(s) + "/same.txt", "same\n");
  // Left changes the first line and right the seventh. The five equal lines between them let a
  // text merge take both; the next two files repeat this with CRLF and without a final newline.
  put("B/auto.txt", "a\nb\nc\nd\ne\nf\ng\n");
  put("L/auto.txt", "A\nb\nc\nd\ne\nf\ng\n");
  put("R/auto.txt", "a\nb\nc\nd\ne\nf\nG\n");
  put("B/sub/crlf.txt", "a\r\nb\r\nc\r\nd\r\ne\r\nf\r\ng\r\n");
  put("L/sub/crlf.txt", "A\r\nb\r\nc\r\nd\r\ne\r\nf\r\ng\r\n");
  put("R/sub/crlf.txt", "a\r\nb\r\nc\r\nd\r\ne\r\nf\r\nG\r\n");
  put("B/nonl.txt", "a\nb\nc\nd\ne\nf\ng");
  put("L/nonl.txt", "A\nb\nc\nd\ne\nf\ng");
  put("R/nonl.txt", "a\nb\nc\nd\ne\nf\nG");
  put("B/conf.txt", "x\n");
  put("L/conf.txt", "left\n");
  put("R/conf.txt", "right\n");
  for (const char* s : {"B", "R"}) put(std::string(s) + "/lchg.txt", "base\n");
  put("L/lchg.txt", "left\n");
  for (const char* s : {"B", "L"}) put(std::string(s) + "/rchg.txt", "base\n");
  put("R/rchg.txt", "right\n");
  put("L/new/added.txt", "new\n");
  put("R/radded.txt", "r\n");
  for (const char* s : {"B", "R"}) put(std::string(s) + "/ldel.txt", "gone\n");
  for (const char* s : {"B", "L"}) put(std::string(s) + "/rdel.txt", "gone\n");
  // Left has no moddel.txt and right changed it, so neither deleting nor keeping is right without
  // a policy.
  put("B/moddel.txt", "old\n");
  put("R/moddel.txt", "changed\n");

  // The expected tree without the two conflicted paths; auto-merged files as git merge-file writes them.
  const std::map<std::string, std::string> common = {
      {"same.txt", "same\n"}, {"lchg.txt", "left\n"}, {"rchg.txt", "right\n"}, {"new/added.txt", "new\n"},
      {"radded.txt", "r\n"}};
  // Builds the tree that a policy should yield: the undisputed files, the files settled by that
  // policy, and the three merged texts as git writes them.
  const auto expect = [&](const std::string& dir, std::map<std::string, std::string> extra) {
    for (const auto& [rel, bytes] : common) put(dir + "/" + rel, bytes);
    for (const auto& [rel, bytes] : extra) put(dir + "/" + rel, bytes);
    for (const char* f : {"auto.txt", "sub/crlf.txt", "nonl.txt"}) {
      auto m = sh(std::string("git merge-file -p L/") + f + " B/" + f + " R/" + f);
      ASSERT_EQ(m.exit_code, 0) << f;
      put(dir + "/" + f, m.out);
    }
  };
  // Under markers the two conflicted paths are missing from the output altogether. Under ours
  // conf.txt takes the left text and moddel.txt stays deleted; under theirs both come from the
  // right.
  expect("want-markers", {});
  expect("want-ours", {{"conf.txt", "left\n"}});
  expect("want-theirs", {{"conf.txt", "right\n"}, {"moddel.txt", "changed\n"}});

  auto markers = run({"--exit-code", "--merge", "L", "B", "R", "--output", "out-markers"});
  EXPECT_EQ(markers.exit_code, 1) << markers.err;
  // The unresolved entries are named first; the output folder is named once.
  EXPECT_EQ(markers.out, "unresolved conf.txt\nunresolved moddel.txt\n"
                         "Paravonix: different [merge-folder] written 8, auto-merged 3, deleted 0, conflicts 2 -> " +
                             p("out-markers") + "\n");
  for (const char* pol : {"markers", "ours", "theirs"}) {
    const std::string out = std::string("out-") + pol;
    if (std::string(pol) != "markers") {
      auto r = run({"--exit-code", "--merge", "L", "B", "R", out, "--conflict-policy", pol});
      EXPECT_EQ(r.exit_code, 0) << pol << r.err;
    }
    EXPECT_EQ(sh("diff -r " + out + " want-" + pol).exit_code, 0) << pol << "\n" << listing(d / out);
  }

  // "fail" and a dry run write nothing; a dry run lists and counts what the real run did.
  auto failed = run({"--exit-code", "--merge", "L", "B", "R", "out-fail", "--conflict-policy", " FAIL "});
  EXPECT_EQ(failed.exit_code, 2);
  EXPECT_EQ(failed.err, "Paravonix error: folder merge aborted: 2 unresolved conflict(s)\n");
  auto dry = run({"--exit-code", "--merge", "L", "B", "R", "out-dry", "--dry-run"});
  EXPECT_EQ(dry.exit_code, 1);
  EXPECT_EQ(dry.out, "unresolved conf.txt\nunresolved moddel.txt\n"
                     "Paravonix: different [merge-folder dry-run] written 8, auto-merged 3, deleted 0, conflicts 2; "
                     "would write -> " + p("out-dry") + "\n");
  EXPECT_EQ(run({"--quiet", "--merge", "L", "B", "R", "out-dry", "--dry-run"}).out, "");
  auto dry_ours = run({"--exit-code", "--merge", "L", "B", "R", "out-dry", "--dry-run", "--conflict-policy", "ours"});
  EXPECT_EQ(dry_ours.exit_code, 0);
  EXPECT_FALSE(fs::exists(d / "out-fail") || fs::exists(d / "out-dry"));

  // Merging into a copy of the left folder gives the same tree; the right's deletion goes to the trash there.
  fs::create_directories(d / "xdg");
  fs::create_directories(d / "home");
  // A copy, because the merge replaces its left input and L is used again below.
  fs::copy(d / "L", d / "inplace", fs::copy_options::recursive);
  auto inplace = run({"--merge", "inplace", "B", "R", "inplace", "--conflict-policy", "theirs"},
                     {{"XDG_DATA_HOME", p("xdg")}, {"HOME", p("home")}});
  ASSERT_EQ(inplace.exit_code, 0) << inplace.err;
  // The one deletion is rdel.txt: left and base have it, right does not. ldel.txt was missing from
  // the left already.
  EXPECT_NE(inplace.out.find("deleted 1,"), std::string::npos) << inplace.out;
  EXPECT_EQ(sh("diff -r inplace want-theirs").exit_code, 0) << listing(d / "inplace");

  // Rules are parsed for folders (not for texts); an output that is a file or "-" is refused.
  EXPECT_EQ(run({"--merge", "L", "B", "R", "o", "-r", "bogus"}).err, "Paravonix error: unknown rule 'bogus'\n");
  EXPECT_EQ(run({"--merge", "L", "B", "R", "-"}).err,
            "Paravonix error: --merge of three folders needs an output folder, not '-'\n");
  put("afile", "x\n");
  auto onfile = run({"--merge", "L", "B", "R", "afile"});
  EXPECT_EQ(onfile.exit_code, 2);
  EXPECT_EQ(get("afile"), "x\n");
}

namespace {
// Makes git depend less on the user's setup: no prompt on the terminal, an editor that does
// nothing, an identity, and main as the first branch, which the tests refer to by name. The blank
// at the end lets the subcommand follow directly.
constexpr const char* kGit =
    "GIT_TERMINAL_PROMPT=0 GIT_EDITOR=true git -c user.name=t -c user.email=t@example.invalid -c init.defaultBranch=main ";
}

TEST_F(Cli, GitRangesPatchAppliesOnTheMergeBase) {
  if (!pvtest::have_program("git")) GTEST_SKIP() << "git missing";
  const std::string g = kGit;
  // The first commit has a.txt and sp ace.txt. feature changes a.txt, adds n.txt and removes sp
  // ace.txt; main, after the split, adds m.txt. So the merge base differs from both branch tips,
  // which is what makes the three-dot and two-dot results differ.
  ASSERT_EQ(sh(g + "init -q repo && cd repo && printf 'one\\ntwo\\nthree\\n' > a.txt && printf 'keep\\n' > 'sp ace.txt'"
                   " && " + g + "add . && " + g + "commit -qm base && " + g + "checkout -qb feature"
                   " && printf 'one\\nTWO\\nthree\\n' > a.txt && printf 'new\\n' > n.txt && " + g + "rm -q 'sp ace.txt'"
                   " && " + g + "add . && " + g + "commit -qm feat && " + g + "checkout -q main"
                   " && printf 'main\\n' > m.txt && " + g + "add . && " + g + "commit -qm main")
                .exit_code,
            0);

  // Three-dot: the patch starts at the merge base and, applied there, gives the feature tree.
  auto three = run({"--exit-code", "--kind", "git", "--report", "x.patch", "repo", "main...feature"});
  EXPECT_EQ(three.exit_code, 1) << three.err;
  // From the merge base: a.txt gives +1 -1, n.txt +1 and sp ace.txt -1, together +2 -2. m.txt came
  // to main later and does not count here; in the two-dot run below it is one more deleted file
  // and makes -3.
  EXPECT_EQ(three.out, "Paravonix: different [git] main...feature: 3 file(s) changed (+2 / -2), 1 added, 1 modified, "
                       "1 deleted, 0 renamed -> " + p("x.patch") + "\n");
  // Checks out the merge base and, next, the feature branch side by side: the start and the goal
  // for the patch.
  ASSERT_EQ(sh(g + "-C repo worktree add -q ../base $(" + g + "-C repo merge-base main feature)").exit_code, 0);
  ASSERT_EQ(sh(g + "-C repo worktree add -q ../feat feature").exit_code, 0);
  auto check = sh("cd base && git apply --check ../x.patch && git apply ../x.patch");
  EXPECT_EQ(check.exit_code, 0) << check.err;
  EXPECT_EQ(sh("diff -r -x .git base feat").exit_code, 0);

  // Two-dot compares the refs themselves; one ref is compared with the working tree, and untracked files count.
  EXPECT_EQ(run({"--exit-code", "--kind", "git", "repo", "main..feature"}).out,
            "Paravonix: different [git] main..feature: 4 file(s) changed (+2 / -3), 1 added, 1 modified, 2 deleted, "
            "0 renamed\n");
  auto clean = run({"--exit-code", "--kind", "GIT", "repo", "..main"});
  EXPECT_EQ(clean.exit_code, 0);
  EXPECT_TRUE(clean.out.starts_with("Paravonix: identical [git] HEAD..main: 0 file(s) changed")) << clean.out;
  put("repo/u.txt", "untracked\n");
  put("repo/m.txt", "main\nmore\n");
  auto wt = run({"--exit-code", "--kind", "git", "--report", "w.patch", "repo", "main"});
  EXPECT_EQ(wt.exit_code, 1);
  EXPECT_TRUE(wt.out.starts_with("Paravonix: different [git] main..WORKING_TREE: 2 file(s) changed")) << wt.out;
  // --detach is needed because git does not check out main in a second worktree while repo has it.
  ASSERT_EQ(sh(g + "-C repo worktree add -q --detach ../head main").exit_code, 0);
  EXPECT_EQ(sh("cd head && git apply ../w.patch && diff -r -x .git . ../repo").exit_code, 0);

  // Three paths name the two refs; the CSV reads back; the page passes tidy.
  auto csv = run({"--kind", "git", "--report", "x.csv", "repo", "main", "feature"});
  ASSERT_EQ(csv.exit_code, 0) << csv.err;
  EXPECT_EQ(sh("/usr/bin/python3 -c 'import csv,sys; print(list(csv.reader(open(\"x.csv\"))))'").out,
            "[['status', 'path', 'old_path', 'additions', 'deletions', 'binary'], "
            "['modified', 'a.txt', '', '1', '1', 'false'], ['deleted', 'm.txt', '', '0', '1', 'false'], "
            "['added', 'n.txt', '', '1', '0', 'false'], ['deleted', 'sp ace.txt', '', '0', '1', 'false']]\n");
  ASSERT_EQ(run({"--kind", "git", "--report", "x.html", "repo", "main...feature"}).exit_code, 0);
  if (pvtest::have_program("tidy")) {
    EXPECT_EQ(sh("tidy -q -e --drop-empty-elements no x.html").exit_code, 0);
  }

  // Refs that git would read as options, unknown refs and a folder outside any repository fail with exit 2.
  for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
           {"repo", "--", "--output=x"}, {"repo", "main..--upload-pack=x"}, {"repo", "nosuch"}, {".", "main"}}) {
    // In the first list the -- lets a ref that begins with a dash through this program's own
    // option parser, so that the check of the refs themselves is reached. The last list names the
    // test folder, which is no repository.
    std::vector<std::string> args = {"--exit-code", "--kind", "git"};
    args.insert(args.end(), bad.begin(), bad.end());
    auto r = run(args);
    EXPECT_EQ(r.exit_code, 2) << bad[1];
    EXPECT_TRUE(r.err.starts_with("Paravonix error: ")) << r.err;
  }
  // Had git taken --output=x as an option, a file x would exist.
  EXPECT_FALSE(fs::exists(d / "x") || fs::exists(d / "repo/x"));
}

TEST_F(Cli, GitPatchKeepsBytesThatAreNoUtf8) {
  if (!pvtest::have_program("git")) GTEST_SKIP() << "git missing";
  const std::string g = kGit;
  // \xe9 before a line feed is no UTF-8, nor are the two-byte characters of sjis.txt; turning them
  // into Unicode text and back could change the bytes.
  put("repo/latin1.txt", "caf\xe9\nold line\n");
  put("repo/sjis.txt", "\x93\xfa\x96\x7b\n\x82\xa0\n");
  ASSERT_EQ(sh(g + "init -q repo && cd repo && " + g + "add . && " + g + "commit -qm base && " + g +
               "checkout -qb feature").exit_code, 0);
  put("repo/latin1.txt", "caf\xe9\nnew \xe9t\xe9\n");
  put("repo/sjis.txt", "\x93\xfa\x96\x7b\n\x82\xa4\n");
  ASSERT_EQ(sh("cd repo && " + g + "commit -qam feat && " + g + "checkout -q main").exit_code, 0);

  auto r = run({"--kind", "git", "--report", "x.patch", "repo", "main..feature"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // git's own bytes, and they apply on the base.
  EXPECT_EQ(get("x.patch"), sh(g + "-C repo diff --no-ext-diff --no-textconv -M main feature").out);
  // Looks for the raw \xe9 bytes directly, so the test does not rest on git's output alone.
  EXPECT_NE(get("x.patch").find("+new \xe9t\xe9\n"), std::string::npos);
  ASSERT_EQ(sh(g + "-C repo worktree add -q --detach ../base main && " + g + "-C repo worktree add -q ../feat feature").exit_code, 0);
  auto applied = sh("cd base && git apply --check ../x.patch && git apply ../x.patch");
  EXPECT_EQ(applied.exit_code, 0) << applied.err;
  EXPECT_EQ(sh("diff -r -x .git base feat").exit_code, 0);

  // An untracked file against the working tree keeps its bytes too.
  put("repo/new.txt", "na\xefve\n");
  // git diff does not show untracked files, so new.txt in this patch has to be added by the
  // program.
  ASSERT_EQ(run({"--kind", "git", "--report", "w.patch", "repo", "main"}).exit_code, 0);
  ASSERT_EQ(sh(g + "-C repo worktree add -q --detach ../head main").exit_code, 0);
  auto wt = sh("cd head && git apply ../w.patch && cmp new.txt ../repo/new.txt");
  EXPECT_EQ(wt.exit_code, 0) << wt.out << wt.err;
}
