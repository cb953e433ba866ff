/*
 * Pins down how patch text becomes files, hunks and lines, and the exact wording and line number
 * of each error. Inputs are lists of lines glued together by join() and passed to
 * parse_unified_patch, while the range and path tests call the smaller parsing functions directly.
 * The later tests cover git, Subversion-style and headerless patches, where the question is which
 * lines belong to a file's header, which set its paths and which are body.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "paravonix/diff/patch.hpp"

namespace pd = paravonix::diff;
using pd::PatchLineKind;
using Range = std::pair<std::uint64_t, std::uint64_t>;

namespace {

// The ending goes between lines, not after the last one. A final empty element is therefore what
// gives the text a closing newline, and a list holding one empty string is an empty patch.
std::string join(const std::vector<std::string>& lines, const std::string& eol = "\n") {
  std::string s;
  for (std::size_t i = 0; i < lines.size(); ++i) s += (i ? eol : "") + lines[i];
  return s;
}

// If parsing succeeds against expectation, the failure is recorded and an empty string returned,
// so the caller's comparison fails as well instead of reading a missing error.
std::string error_text(const std::string& patch) {
  auto r = pd::parse_unified_patch(patch);
  EXPECT_FALSE(r.has_value()) << patch;
  return r ? std::string() : pd::display_patch_error(r.error());
}

}  // namespace

TEST(PatchParse, ErrorsCarryExactTextsAndLines) {
  struct Case {
    std::vector<std::string> lines;
    std::string expected;
  };
  // Line numbers count from 1 over the whole patch. A hunk that claims more lines than are left is
  // refused at its header, before its body is read: 5 against 2. With -1,3 +1,3 and three lines
  // left that check passes, but two context lines and one removal use up all 3 old lines and only
  // 2 new ones, so the hunk ends one new line short. 18446744073709551616 is 2 to the power of 64,
  // one more than a 64-bit unsigned number holds.
  const std::vector<Case> cases = {
      {{""}, "Patch parse error: No valid unified diff headers or hunks found in patch"},
      {{"Index: a", "===="}, "Patch parse error: No valid unified diff headers or hunks found in patch"},
      {{"@@ -1 +1"}, "Patch parse error at line 1: Missing closing '@@' in hunk header: '@@ -1 +1'"},
      {{"x", "@@  @@"}, "Patch parse error at line 2: Missing old range in hunk header: '@@  @@'"},
      {{"@@ -1 @@"}, "Patch parse error at line 1: Missing new range in hunk header: '@@ -1 @@'"},
      {{"@@ 1 +1 @@"}, "Patch parse error at line 1: Invalid hunk range '1': expected leading '-'"},
      {{"@@ -1 1 @@"}, "Patch parse error at line 1: Invalid hunk range '1': expected leading '+'"},
      {{"@@ -a +1 @@"}, "Patch parse error at line 1: Invalid line number 'a' in hunk header"},
      {{"@@ -++1 +1 @@"}, "Patch parse error at line 1: Invalid line number '++1' in hunk header"},
      {{"@@ -18446744073709551616 +1 @@"},
       "Patch parse error at line 1: Invalid line number '18446744073709551616' in hunk header"},
      {{"@@ -1,x +1 @@"}, "Patch parse error at line 1: Invalid line count 'x' in hunk header"},
      {{"@@ -1, +1 @@"}, "Patch parse error at line 1: Invalid line count '' in hunk header"},
      {{"@@ -1,5 +1,5 @@", " a", " b"},
       "Patch parse error at line 1: Hunk line count (-5/+5) exceeds remaining patch lines (2)"},
      {{"@@ -1,3 +1,3 @@", " a", " b", "-c"},
       "Patch parse error at line 4: Truncated hunk: expected 0 more old line(s) and 1 more new line(s)"},
      {{"@@ -1,2 +1 @@", "-a", "+b", "+c"}, "Patch parse error at line 4: Unexpected added line past hunk new count"},
      {{"@@ -1 +1,2 @@", "-a", "-b", "+c"},
       "Patch parse error at line 3: Unexpected removed line past hunk old count"},
      {{"@@ -1,2 +1 @@", " a", " b"}, "Patch parse error at line 3: Unexpected context line past hunk line count"},
      {{"@@ -1 +1,2 @@", "-a", "", "+b"}, "Patch parse error at line 3: Unexpected line inside hunk: ''"},
      {{"@@ -1 +1 @@", "*a", "+b"}, "Patch parse error at line 2: Unexpected line inside hunk: '*a'"},
      {{"@@ -1 +1 @@", "\\", "+b"}, "Patch parse error at line 2: Unexpected line inside hunk: '\\'"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_text(join(c.lines)), c.expected) << join(c.lines);
}

TEST(PatchParse, RangeWords) {
  EXPECT_EQ(pd::parse_hunk_range("-12,7", '-', 3).value(), Range(12, 7));
  // A range without a count covers one line.
  EXPECT_EQ(pd::parse_hunk_range("+14", '+', 3).value(), Range(14, 1));
  // One plus sign before a number is accepted, here in both the start and the count; the table
  // above shows that two are not.
  EXPECT_EQ(pd::parse_hunk_range("-+3,+0", '-', 3).value(), Range(3, 0));
  // The last argument is the patch line to blame, and it is carried unchanged into the error.
  const auto bad = pd::parse_hunk_range("", '+', 9);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), (pd::PatchError{"Invalid hunk range '': expected leading '+'", 9}));
}

TEST(PatchParse, HeaderPaths) {
  struct Case {
    std::string raw, prefix, path;
    bool devNull;
  };
  // A tab ends the path, which cuts off timestamps, and outer blanks are trimmed. Quoted names are
  // unescaped before the prefix is removed, and a name without the expected prefix, such as c/x,
  // is kept whole. Octal 303 and 251 are the bytes C3 and A9, which is é in UTF-8, whereas 777 is
  // 511 and too large for a byte, so it stays as written. Unknown escapes, a backslash at the very
  // end and a lone quote also stay. The null device is recognised without its leading slash too,
  // and is always reported as /dev/null.
  const std::vector<Case> cases = {
      {"a/x.txt\t2024-01-01 10:00:00.000 +0100", "a/", "x.txt", false},
      {"  b/y z.txt  ", "b/", "y z.txt", false},
      {"\"a/my file.txt\"", "a/", "my file.txt", false},
      {"\"a/q\\\"x\\\\y\\n\\t\\r\"", "a/", "q\"x\\y\n\t\r", false},
      // Octal escapes are the name's bytes (as GNU diff and git write them); NUL and values past a byte are not.
      {"\"a/caf\\303\\251\"", "a/", "caf\xc3\xa9", false},
      {"\"a/bad\\377.txt\"", "a/", "bad\xff.txt", false},
      {"\"a/\\1x\\12\\0\\000\\777\"", "a/", "\x01x\n\\0\\000\\777", false},
      {"\"a/\\a\\b\\f\\v\\q\"", "a/", "\a\b\f\v\\q", false},
      {"\"a/end\\\"", "a/", "end\\", false},
      {"dev/null", "a/", "/dev/null", true},
      {"/dev/null\t1970-01-01", "b/", "/dev/null", true},
      {"a/", "a/", "", false},
      {"c/x", "a/", "c/x", false},
      {"\"", "a/", "\"", false},
  };
  for (const auto& c : cases) {
    const auto p = pd::parse_patch_header_path(c.raw, c.prefix);
    EXPECT_EQ(p.path, c.path) << c.raw;
    EXPECT_EQ(p.isDevNull, c.devNull) << c.raw;
  }
}

TEST(PatchParse, GitNewFileAndRename) {
  // A mail-style patch: the lines before the first "diff --git" and the signature after the last
  // section belong to no file.
  const auto r = pd::parse_unified_patch(join({"From abc Mon Sep 17 00:00:00 2001", "Subject: [PATCH] x", "",
                                                "diff --git a/n.txt b/n.txt", "new file mode 100644",
                                                "index 0000000..e69de29", "--- /dev/null", "+++ b/n.txt",
                                                "@@ -0,0 +1,2 @@", "+a", "+b", "diff --git a/old.txt b/new.txt",
                                                "similarity index 100%", "rename from old.txt",
                                                "rename to new.txt", "-- ", "2.39.2", ""}));
  ASSERT_TRUE(r) << pd::display_patch_error(r.error());
  ASSERT_EQ(r->files.size(), 2u);
  const auto& f = r->files[0];
  EXPECT_EQ(f.oldPath, "/dev/null");
  EXPECT_EQ(f.newPath, "n.txt");
  // The old side is /dev/null, which makes this a new file.
  EXPECT_TRUE(f.isNewFile);
  EXPECT_FALSE(f.isDeletedFile);
  // The header starts at "diff --git" and stops before the ---/+++ pair, so neither the mail lines
  // nor the path lines are in it.
  EXPECT_EQ(f.header, (std::vector<std::string>{"diff --git a/n.txt b/n.txt", "new file mode 100644",
                                                 "index 0000000..e69de29"}));
  ASSERT_EQ(f.hunks.size(), 1u);
  EXPECT_EQ(f.hunks[0], (pd::PatchHunk{0, 0, 1, 2, "", {{PatchLineKind::add, "a"}, {PatchLineKind::add, "b"}}}));
  const auto& g = r->files[1];
  EXPECT_EQ(g.oldPath, "old.txt");
  EXPECT_EQ(g.newPath, "new.txt");
  // A pure rename has no hunks, yet it still counts as a file with both paths set.
  EXPECT_TRUE(g.hunks.empty());
  // The four are the "diff --git", similarity, "rename from" and "rename to" lines; the signature
  // was not added.
  EXPECT_EQ(g.header.size(), 4u);
}

TEST(PatchParse, HeaderlessHunksAndNewlineMarks) {
  // Without any header a file is still created, with empty paths. Its old range is not empty, so
  // it counts as neither new nor deleted.
  auto r = pd::parse_unified_patch(join({"@@ -1 +1 @@", "-a", "+b"}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->files[0].oldPath, "");
  EXPECT_FALSE(r->files[0].isNewFile);
  EXPECT_FALSE(r->files[0].isDeletedFile);
  // Here the old range is 0,0, and that alone marks the file as new.
  r = pd::parse_unified_patch(join({"@@ -0,0 +1 @@", "+a"}));
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->files[0].isNewFile);

  // A newline mark belongs to the line just before it, so x and z carry it and y does not. After
  // x, y and z both counts of 2 are used up, which is why the next "---" opens a second file
  // instead of being read as a removal.
  r = pd::parse_unified_patch(join({"--- a/f", "+++ b/f", "@@ -1,2 +1,2 @@ int main()", "-x",
                                    "\\ No newline at end of file", "+y", " z", "\\ No newline at end of file",
                                    "--- a/g", "+++ b/g", "@@ -1,2 +1,2 @@", " a", ""}));
  ASSERT_TRUE(r) << pd::display_patch_error(r.error());
  ASSERT_EQ(r->files.size(), 2u);
  const auto& h = r->files[0].hunks[0];
  EXPECT_EQ(h.section, "int main()");
  EXPECT_EQ(h.lines, (std::vector<pd::PatchLine>{{PatchLineKind::remove, "x", true},
                                                 {PatchLineKind::add, "y", false},
                                                 {PatchLineKind::context, "z", true}}));
  // The empty final line is read as an empty context line.
  EXPECT_EQ(r->files[1].hunks[0].lines.back(), (pd::PatchLine{PatchLineKind::context, "", false}));
}

TEST(PatchParse, CrLfAndHeaderRules) {
  const std::vector<std::string> lines = {"Index: a.txt", "=====", "--- a.txt\t(revision 1)",
                                          "+++ a.txt\t(working copy)", "@@ -1 +1 @@", "--- x", "+++ y",
                                          "Index: b.txt", "--- b.txt", "+++ b.txt", "@@ -1 +1 @@", "-p", "+q"};
  const auto lf = pd::parse_unified_patch(join(lines));
  const auto crlf = pd::parse_unified_patch(join(lines, "\r\n"));
  ASSERT_TRUE(lf);
  ASSERT_TRUE(crlf);
  // The carriage returns leave no trace in the parsed result, neither in paths nor in line texts.
  EXPECT_EQ(*lf, *crlf);
  ASSERT_EQ(lf->files.size(), 2u);
  // Lines ahead of the first ---/+++ pair are kept as that file's header.
  EXPECT_EQ(lf->files[0].header, (std::vector<std::string>{"Index: a.txt", "====="}));
  EXPECT_EQ(lf->files[0].oldPath, "a.txt");
  // Body lines are read by count: "--- x" is a removed line.
  EXPECT_EQ(lf->files[0].hunks[0].lines[0], (pd::PatchLine{PatchLineKind::remove, "-- x", false}));
  // The "Index: b.txt" line follows a finished hunk and is not carried over into the second file's
  // header.
  EXPECT_TRUE(lf->files[1].header.empty());
  EXPECT_EQ(lf->files[1].newPath, "b.txt");

  // A ---/+++ pair right after "diff --git" only replaces the paths.
  const auto git = pd::parse_unified_patch(
      join({"diff --git a/x b/x", "deleted file mode 100644", "--- a/x", "+++ /dev/null", "@@ -1 +0,0 @@", "-x"}));
  ASSERT_TRUE(git);
  // Were the pair taken as the start of another file, there would be two entries here.
  ASSERT_EQ(git->files.size(), 1u);
  EXPECT_EQ(git->files[0].newPath, "/dev/null");
  EXPECT_TRUE(git->files[0].isDeletedFile);
  // Only the "diff --git" and "deleted file mode" lines are counted.
  EXPECT_EQ(git->files[0].header.size(), 2u);

  // The names are unquoted and contain blanks, so the line cannot simply be split at its first
  // blank; both sides must still come out whole and without their prefixes.
  const auto spaced = pd::parse_unified_patch("diff --git a/my file b/my file\n");
  ASSERT_TRUE(spaced);
  EXPECT_EQ(spaced->files[0].oldPath, "my file");
  EXPECT_EQ(spaced->files[0].newPath, "my file");
}
