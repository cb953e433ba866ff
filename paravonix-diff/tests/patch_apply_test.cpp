/*
 * Checks where patch hunks land in a target text, which ones are refused and why, and what output
 * bytes result. Most tests build target and patch from the small helpers and go through run(),
 * which parses and applies in one call. The last two parse once and hand the same parsed file to
 * apply_file_patch in several forms, so that the plain string_view answer can serve as the measure
 * for the consumed and streamed ones. Rejected hunks are part of a normal result, while an
 * unreadable patch or a bad file index gives an error instead.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "paravonix/diff/patch.hpp"

namespace pd = paravonix::diff;
using pd::HunkRejectReason;

namespace {

// The ending also follows the last line, so text built here is always terminated; cases about a
// missing final newline use literals instead.
std::string lines(std::initializer_list<std::string> ls, const std::string& eol = "\n") {
  std::string s;
  for (const auto& l : ls) s += l + eol;
  return s;
}

// Both ends are included: numbered(1, 3) is l1, l2 and l3, one per line.
std::string numbered(int from, int to) {
  std::string s;
  for (int i = from; i <= to; ++i) s += "l" + std::to_string(i) + "\n";
  return s;
}

pd::PatchApplyOptions opts(std::uint64_t fuzz, std::optional<std::uint64_t> maxOffset = std::nullopt,
                           bool ignoreWhitespace = false, bool reverse = false) {
  pd::PatchApplyOptions o;
  o.fuzz = fuzz;
  o.maxOffset = maxOffset;
  o.ignoreWhitespace = ignoreWhitespace;
  o.reverse = reverse;
  return o;
}

// The helper returns a value, so it can only use EXPECT: after a parse error it records the
// failure and hands back an empty result. Callers therefore check a size with ASSERT, or use at(),
// before relying on a hunk being there.
pd::PatchApplyResult run(const std::string& original, const std::string& patch, pd::PatchApplyOptions o = {}) {
  auto r = pd::apply_unified_patch(original, patch, 0, o);
  EXPECT_TRUE(r) << (r ? "" : pd::display_patch_error(r.error()));
  return r ? *r : pd::PatchApplyResult{};
}

const std::string kMid = lines({"@@ -4,3 +4,3 @@", " l4", "-l5", "+L5", " l6"});

}  // namespace

TEST(PatchApply, OffsetSearchAndLimits) {
  // The context sits three lines below where the header says.
  const std::string target = lines({"x", "y", "z"}) + numbered(1, 10);
  auto r = run(target, kMid);
  ASSERT_EQ(r.appliedHunks.size(), 1u);
  // In order: index, oldStart, appliedAt, offset, fuzz, outputStart, outputCount. Only the index
  // counts from 0; the line numbers count from 1.
  EXPECT_EQ(r.appliedHunks[0], (pd::AppliedHunk{0, 4, 7, 3, 0, 7, 3}));
  EXPECT_EQ(r.maxOffset, 3);
  EXPECT_EQ(r.output, lines({"x", "y", "z"}) + numbered(1, 4) + "L5\n" + numbered(6, 10));
  EXPECT_TRUE(r.clean);

  // The hunk needs an offset of 3, so a limit of 2 rejects it, and the output is then the
  // untouched target.
  r = run(target, kMid, opts(0, 2));
  ASSERT_EQ(r.rejectedHunks.size(), 1u);
  EXPECT_EQ(r.rejectedHunks[0].reason, HunkRejectReason::contextMismatch);
  EXPECT_EQ(r.rejectedHunks[0].message, "Hunk #1 failed at line 4 (context mismatch even with fuzz 0)");
  EXPECT_EQ(r.output, target);
  EXPECT_FALSE(r.clean);

  // Equal distance above and below: below wins.
  const std::string twice = lines({"a", "b", "Q", "Q", "a", "b"});
  r = run(twice, lines({"@@ -3,2 +3,2 @@", " a", "-b", "+B"}));
  EXPECT_EQ(r.output, lines({"a", "b", "Q", "Q", "a", "B"}));
  EXPECT_EQ(r.appliedHunks[0].offset, 2);

  // Positions here are zero-based: from index 1, the "a" at 0 and the "a" at 2 are equally near,
  // and the later one is returned.
  EXPECT_EQ(pd::find_hunk_position(std::vector<std::string>{"a", "b", "a"}, std::vector<std::string>{"a"}, 1, 0,
                                   std::nullopt, false),
            2u);
  // A limit of 0 allows the expected index alone, and index 1 holds "b".
  EXPECT_EQ(pd::find_hunk_position(std::vector<std::string>{"a", "b"}, std::vector<std::string>{"a"}, 1, 0, 0, false),
            std::nullopt);
  // A far-off expected position: the default search distance does not reach back, an unbounded one
  // does, and neither walks the empty distances one by one.
  constexpr auto far = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(pd::find_hunk_position(std::vector<std::string>{"a", "b"}, std::vector<std::string>{"b"}, far, 0,
                                   std::nullopt, false),
            std::nullopt);
  EXPECT_EQ(pd::find_hunk_position(std::vector<std::string>{"a", "b"}, std::vector<std::string>{"b"}, far, 0,
                                   std::numeric_limits<std::uint64_t>::max(), false),
            1u);
}

TEST(PatchApply, FuzzLevels) {
  // Only the outermost context lines differ, by case, so dropping one line from each end is enough
  // for a match.
  const std::string target = lines({"A", "b", "c", "D"});
  const std::string patch = lines({"@@ -1,4 +1,4 @@", " a", " b", "-c", "+C", " d"});
  auto r = run(target, patch);
  ASSERT_EQ(r.appliedHunks.size(), 1u);
  EXPECT_EQ(r.appliedHunks[0].fuzz, 1u);
  EXPECT_EQ(r.maxFuzz, 1u);
  // appliedAt still names the line where the whole hunk would begin, although its first context
  // line was dropped.
  EXPECT_EQ(r.appliedHunks[0].appliedAt, 1u);
  EXPECT_EQ(r.appliedHunks[0].outputStart, 2u);
  EXPECT_EQ(r.appliedHunks[0].outputCount, 2u);
  EXPECT_EQ(r.output, lines({"A", "b", "C", "D"}));
  r = run(target, patch, opts(0));
  EXPECT_EQ(r.rejectedHunks.at(0).message, "Hunk #1 failed at line 1 (context mismatch even with fuzz 0)");

  // Two context lines at each end: never placed above level 2, whatever fuzz says.
  const std::string two = lines({"@@ -1,5 +1,5 @@", " p", " q", "-r", "+R", " s", " t"});
  // Both context lines at each end are wrong, so the match rests on "r" alone, and the reported
  // level is the 2 that was used rather than the 9 allowed.
  r = run(lines({"P", "Q", "r", "S", "T"}), two, opts(9));
  EXPECT_EQ(r.appliedHunks.at(0).fuzz, 2u);
  // Fuzz gives up context only. The removed line "r" is absent, so no level can place the hunk,
  // and the message quotes the requested fuzz.
  r = run(lines({"P", "Q", "x", "S", "T"}), two, opts(9));
  EXPECT_EQ(r.rejectedHunks.at(0).message, "Hunk #1 failed at line 1 (context mismatch even with fuzz 9)");
}

TEST(PatchApply, SecondHunkNeverBeforeFirst) {
  const std::string patch = lines({"@@ -3,1 +3,2 @@", " k", "+n1", "@@ -1,1 +2,1 @@", "-k", "+K"});
  auto r = run(lines({"k", "a", "k", "b"}), patch);
  // The second hunk's context also matches line 1, but that lies before the first hunk's lines.
  EXPECT_EQ(r.rejectedHunks.size(), 1u);
  EXPECT_EQ(r.output, lines({"k", "a", "k", "n1", "b"}));
}

TEST(PatchApply, AlreadyAppliedAndReverseRoundTrip) {
  const std::string base = numbered(1, 12);
  const std::string patch = lines({"@@ -2,3 +2,3 @@", " l2", "-l3", "+L3", " l4", "@@ -9,3 +9,4 @@", " l9", "-l10",
                                   "+L10", "+new", " l11"});
  const auto once = run(base, patch);
  ASSERT_TRUE(once.clean);
  // Applying the patch to its own result finds the new side of both hunks in place: they are
  // reported as already applied, and the text stays as it was.
  const auto again = run(once.output, patch);
  EXPECT_FALSE(again.clean);
  EXPECT_EQ(again.output, once.output);
  ASSERT_EQ(again.rejectedHunks.size(), 2u);
  EXPECT_EQ(again.rejectedHunks[0].reason, HunkRejectReason::alreadyApplied);
  EXPECT_EQ(again.rejectedHunks[0].message, "Hunk #1 (line 2) appears to be already applied");
  EXPECT_EQ(again.rejectedHunks[1].message, "Hunk #2 (line 9) appears to be already applied");

  // With reverse set, the added lines are what is looked for and the removed ones are what is
  // written, which brings back the base exactly.
  const auto back = run(once.output, patch, opts(2, std::nullopt, false, true));
  EXPECT_TRUE(back.clean);
  EXPECT_EQ(back.output, base);

  // The target starts at l20, so nothing matches and the rejected text can be examined. It shows
  // the hunk as it was tried, after reversal: the ranges swap from -2,2 +2,3 to -2,3 +2,2, the
  // signs flip while the lines keep their order, and the newline mark stays with l3.
  const auto rej = run(numbered(20, 40), lines({"@@ -2,2 +2,3 @@ sec", " l2", "-l3", "\\ No newline at end of file",
                                                  "+L3", "+x"}),
                         opts(2, std::nullopt, false, true));
  ASSERT_EQ(rej.rejectedHunks.size(), 1u);
  EXPECT_EQ(rej.rejectedHunks[0].oldStart, 2u);
  EXPECT_EQ(rej.rejectedHunks[0].hunkText,
            lines({"@@ -2,3 +2,2 @@ sec", " l2", "+l3", "\\ No newline at end of file", "-L3", "-x"}));
}

TEST(PatchApply, OutOfRangeAndFileIndex) {
  auto r = run(lines({"a"}), lines({"@@ -5,0 +6,1 @@", "+z"}));
  EXPECT_EQ(r.rejectedHunks.at(0).reason, HunkRejectReason::outOfRange);
  EXPECT_EQ(r.rejectedHunks[0].message, "Hunk #1 expects line 5 (0 lines) beyond target length (1 lines)");
  // Three old lines cannot fit into a two-line target, and this is reported as outOfRange rather
  // than as a context mismatch.
  r = run(lines({"a", "b"}), lines({"@@ -1,3 +1,3 @@", " x", "-y", "+Y", " z"}));
  EXPECT_EQ(r.rejectedHunks.at(0).reason, HunkRejectReason::outOfRange);
  EXPECT_EQ(r.rejectedHunks[0].hunkText, lines({"@@ -1,3 +1,3 @@", " x", "-y", "+Y", " z"}));

  // The file index counts from 0, so 1 asks for a second file that the patch does not have. The
  // call fails as a whole and yields no result.
  const auto bad = pd::apply_unified_patch("a\n", lines({"@@ -1 +1 @@", "-a", "+b"}), 1, {});
  ASSERT_FALSE(bad);
  EXPECT_EQ(pd::display_patch_error(bad.error()),
            "Patch parse error: Patch file index 1 out of bounds (patch has 1 file(s))");
  const auto unparsable = pd::apply_unified_patch("a\n", "nothing", 0, {});
  ASSERT_FALSE(unparsable);
  // The bare message lacks the "Patch parse error" prefix, which display_patch_error adds.
  EXPECT_EQ(unparsable.error().message, "No valid unified diff headers or hunks found in patch");
}

TEST(PatchApply, LineEndingsAndFinalNewline) {
  struct Case {
    std::string name, original, patch, output;
    bool endsWithNewline;
  };
  // One CRLF in the original is enough for every output line to get CRLF, even lines that had a
  // plain LF. An added last line ends without a newline only if the patch marks it so, whereas an
  // untouched or context last line keeps the target's own state. An empty output counts as not
  // ending with a newline. A lone "\n" is one empty line, which the context line " " matches, and
  // a CR inside a line is ordinary content.
  const std::vector<Case> cases = {
      {"crlf anywhere gives crlf", "a\r\nb\nc\n", lines({"@@ -2 +2 @@", "-b", "+B"}), "a\r\nB\r\nc\r\n", true},
      {"lf stays lf", "a\nb", lines({"@@ -1 +1 @@", "-a", "+A"}), "A\nb", false},
      {"added last line marked", "a\nb", lines({"@@ -2 +2 @@", "-b", "\\ No newline at end of file", "+c",
                                                "\\ No newline at end of file"}),
       "a\nc", false},
      {"added last line unmarked", "a\nb", lines({"@@ -2 +2 @@", "-b", "\\ No newline at end of file", "+c"}),
       "a\nc\n", true},
      {"context after marked removal", "a\nb", lines({"@@ -1,2 +1,2 @@", "-a", "+A", " b"}), "A\nb", false},
      {"empty target", "", lines({"@@ -0,0 +1,2 @@", "+a", "+b"}), "a\nb\n", true},
      {"remove all", "a\nb\n", lines({"@@ -1,2 +0,0 @@", "-a", "-b"}), "", false},
      {"single lf", "\n", lines({"@@ -1 +1,2 @@", " ", "+x"}), "\nx\n", true},
      {"lone cr inside a line", "a\rb\n", lines({"@@ -1 +1,2 @@", " a\rb", "+c"}), "a\rb\nc\n", true},
  };
  for (const auto& c : cases) {
    const auto r = run(c.original, c.patch);
    EXPECT_TRUE(r.clean) << c.name;
    EXPECT_EQ(r.output, c.output) << c.name;
    EXPECT_EQ(r.endsWithNewline, c.endsWithNewline) << c.name;
  }
}

TEST(PatchApply, IgnoreWhitespaceKeepsPatchForm) {
  // Fuzz is 0 in all the runs below, so the context line cannot be dropped and the outcome depends
  // on the white space comparison alone.
  const std::string patch = lines({"@@ -1,2 +1,2 @@", " int  x;", "-a", "+b"});
  const std::string target = lines({"  int x; ", "a"});
  EXPECT_FALSE(run(target, patch, opts(0)).clean);
  const auto r = run(target, patch, opts(0, std::nullopt, true));
  EXPECT_TRUE(r.clean);
  // The context line is written as the patch has it, so the target's outer blanks are gone and the
  // double blank of the patch appears.
  EXPECT_EQ(r.output, lines({"int  x;", "b"}));
  // A word never equals its letters split by a blank; U+3000 counts as white space.
  EXPECT_FALSE(run(lines({"in t x;", "a"}), patch, opts(0, std::nullopt, true)).clean);
  // The three bytes are U+3000 in UTF-8. One such character matches the patch's two blanks, so the
  // length of a run does not matter.
  EXPECT_TRUE(run(lines({"int\xE3\x80\x80x;", "a"}), patch, opts(0, std::nullopt, true)).clean);
}

// A consumed original gives back its pages while lines are copied: the answer is the view's, hunk for hunk, also
// when a late hunk is judged against lines that were copied long before.
TEST(PatchApply, ConsumedOriginalAnswersAsTheView) {
  for (const std::string eol : {"\n", "\r\n"}) {
    SCOPED_TRACE(eol.size());
    std::string original, expected, patch = "--- a\n+++ b\n";
    for (int i = 1; i <= 400'000; ++i) {
      original += "l" + std::to_string(i) + eol;
      expected += (i % 1000 == 500 ? "L" : "l") + std::to_string(i) + eol;
    }
    // Each call adds a hunk that turns line k into its capital form, with lines k - 1 and k + 1 as
    // context.
    auto hunk = [&](int k) {
      patch += "@@ -" + std::to_string(k - 1) + ",3 +" + std::to_string(k - 1) + ",3 @@\n l" + std::to_string(k - 1) +
               "\n-l" + std::to_string(k) + "\n+L" + std::to_string(k) + "\n l" + std::to_string(k + 1) + "\n";
    };
    // Two already applied, far behind: one halfway, with many hunks after it, and one at the end.
    for (int k = 500; k < 400'000; k += 1000) {
      hunk(k);
      if (k == 200'500) hunk(1500);
    }
    hunk(250'500);
    auto parsed = pd::parse_unified_patch(patch);
    ASSERT_TRUE(parsed.has_value());
    const auto view = pd::apply_file_patch(std::string_view(original), parsed->files[0], opts(2));
    // The argument's type selects the form: a string_view is only read, a temporary string is
    // consumed. Passing a copy keeps the original usable for both.
    const auto consumed = pd::apply_file_patch(std::string(original), parsed->files[0], opts(2));
    EXPECT_EQ(view.output, expected);
    EXPECT_EQ(consumed.output, expected);
    EXPECT_EQ(consumed.appliedHunks.size(), 400u);
    ASSERT_EQ(consumed.rejectedHunks.size(), 2u);
    ASSERT_EQ(view.rejectedHunks.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(consumed.rejectedHunks[i].reason, HunkRejectReason::alreadyApplied);
      EXPECT_EQ(consumed.rejectedHunks[i].message, view.rejectedHunks[i].message);
    }
  }
}

// The output sent as it grows is, stretch after stretch, the start of the answer's output; the line ending that
// finish() may still take back is never sent; the answer is that of the plain form.
TEST(PatchApply, SentStretchesStartTheOutput) {
  for (const bool finalEol : {true, false}) {
    SCOPED_TRACE(finalEol);
    std::string original, patch = "--- a\n+++ b\n";
    const int n = 400'000;
    for (int i = 1; i <= n; ++i) original += "line " + std::to_string(i) + " with a little text\n";
    if (!finalEol) original.pop_back();
    // The hunks have no context lines, just one removed and one added line each, spread over the
    // whole text so that output grows in many steps.
    for (int k = 500; k < n - 10; k += 1000)
      patch += "@@ -" + std::to_string(k) + ",1 +" + std::to_string(k) + ",1 @@\n-line " + std::to_string(k) +
               " with a little text\n+line " + std::to_string(k) + " changed\n";
    auto parsed = pd::parse_unified_patch(patch);
    ASSERT_TRUE(parsed.has_value());
    std::string sent;
    std::size_t stretches = 0;
    // The sink gets the offset of a stretch and its bytes. Checking the offset against what has
    // arrived so far rules out gaps, overlaps and reordering; returning true asks for more.
    const pd::PatchOutputSink sink = [&](std::uint64_t at, std::string_view bytes) {
      EXPECT_EQ(at, sent.size());
      sent.append(bytes);
      ++stretches;
      return true;
    };
    const auto plain = pd::apply_file_patch(std::string_view(original), parsed->files[0], opts(2));
    const auto streamed = pd::apply_file_patch(std::string(original), parsed->files[0], opts(2), sink);
    EXPECT_TRUE(streamed.clean);
    EXPECT_EQ(streamed.output, plain.output);
    EXPECT_EQ(streamed.appliedHunks.size(), plain.appliedHunks.size());
    EXPECT_GT(stretches, 1u);
    // What was sent is strictly shorter than the output, so a receiver must take the rest from the
    // result.
    ASSERT_LT(sent.size(), streamed.output.size());
    EXPECT_EQ(streamed.output.substr(0, sent.size()), sent);
    // A sink that stops is asked no more.
    std::size_t calls = 0;
    // The comma expression counts the call and then returns false. Refusing further stretches does
    // not stop the patching: the output below is still complete.
    const auto stopped = pd::apply_file_patch(std::string(original), parsed->files[0], opts(2),
                                              [&](std::uint64_t, std::string_view) { return ++calls, false; });
    EXPECT_EQ(calls, 1u);
    EXPECT_EQ(stopped.output, plain.output);
  }
}
