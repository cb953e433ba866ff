/*
 * Runs the text diff end to end, from two strings to rows, hunks, statistics and JSON, and
 * compares the outcome with hand-written tables or with the inputs themselves. The table, deadline
 * and random tests pass their results through one shared checker that rebuilds both texts from the
 * rows, so a line that is lost, doubled or misplaced fails whatever options were set. Time limits
 * are forced with fake clocks that step forward on each read, which keeps those cases independent
 * of machine speed. The last tests hold the streaming writer to the bytes of the finished result's
 * JSON. Random inputs come from fixed seeds, so a failure repeats.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "paravonix/diff/text_diff.hpp"

using namespace paravonix::diff;
namespace pj = paravonix::core::json;

namespace {

using K = DiffRowKind;

std::vector<K> kinds(const TextDiffResult& r) {
  std::vector<K> out;
  for (const auto& row : r.rows) out.push_back(row.kind);
  return out;
}

// The invariants every result keeps, checked against the inputs.
void check_invariants(const TextDiffResult& r, std::string_view left, std::string_view right) {
  // The five row kinds must add up to the row total. movedLines is no term of this sum: a moved
  // line is already counted under the kind of its row.
  const auto& s = r.stats;
  EXPECT_EQ(s.sameLines + s.unimportantLines + s.changedLines + s.leftOnlyLines + s.rightOnlyLines, s.totalRows);
  EXPECT_EQ(s.totalRows, r.rows.size());
  EXPECT_EQ(s.totalHunks, r.hunks.size());
  // Collect the text of each side as the rows are walked, to be compared with the split inputs at
  // the end.
  std::vector<std::string> l, rt;
  for (std::size_t i = 0; i < r.rows.size(); ++i) {
    const auto& row = r.rows[i];
    EXPECT_EQ(row.rowIndex, i);
    // Equal and unimportant rows must carry no hunk id, and the other three kinds must carry one.
    const bool in_hunk = row.kind == K::changed || row.kind == K::leftOnly || row.kind == K::rightOnly;
    EXPECT_EQ(row.hunkId.has_value(), in_hunk);
    if (row.hunkId) {
      // at() throws on an id beyond the hunk list, so a bad id fails the test and does not read
      // past the vector.
      const auto& h = r.hunks.at(*row.hunkId);
      EXPECT_TRUE(h.startRow <= i && i <= h.endRow);
    }
    if (row.leftText) {
      // The number must be one more than the lines collected so far, so each side's line numbers
      // run 1, 2, 3 with no gap or repeat, even across rows that have text on the other side only.
      EXPECT_EQ(*row.leftLineNo, l.size() + 1);
      l.push_back(*row.leftText);
    }
    if (row.rightText) {
      EXPECT_EQ(*row.rightLineNo, rt.size() + 1);
      rt.push_back(*row.rightText);
    }
    // Each pointer leads to an optional list: no list means spans were not computed, which is
    // allowed, while a list that is there must cover the whole text.
    for (const auto* spans : {&row.leftSpans, &row.rightSpans}) {
      if (!*spans) continue;
      std::string joined;
      for (std::size_t k = 0; k < (*spans)->size(); ++k) {
        EXPECT_FALSE((**spans)[k].text.empty());
        // Neighbouring spans must differ in their flag, so two runs of the same state have to
        // arrive merged into one.
        if (k) {
          EXPECT_NE((**spans)[k].changed, (**spans)[k - 1].changed);
        }
        joined += (**spans)[k].text;
      }
      EXPECT_EQ(joined, spans == &row.leftSpans ? *row.leftText : *row.rightText);
    }
  }
  // The loop above went from row to hunk; this one goes from hunk to rows. Together they show that
  // a hunk's inclusive range holds its own rows and no others, so hunks cannot overlap. The extra
  // size test keeps a wrong endRow from indexing past the rows.
  for (std::size_t h = 0; h < r.hunks.size(); ++h) {
    EXPECT_EQ(r.hunks[h].id, h);
    for (auto row = r.hunks[h].startRow; row <= r.hunks[h].endRow && row < r.rows.size(); ++row)
      EXPECT_EQ(r.rows[row].hunkId, h);
  }
  // The ASSERT leaves only this lambda, so a wrong count on the left still lets the right side be
  // checked. It also guards got[i] below. Row texts are compared without a trailing carriage
  // return, whatever ignoreLineEndings says.
  auto expect_lines = [](std::string_view text, const std::vector<std::string>& got) {
    auto lines = split_diff_lines(text);
    ASSERT_EQ(lines.size(), got.size());
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(trim_trailing_cr(lines[i]), got[i]);
  };
  expect_lines(left, l);
  expect_lines(right, rt);
}

// Takes a generic lambda that changes a default-built options object, so each test names just the
// settings it depends on.
TextDiffOptions opts(auto&& set) {
  TextDiffOptions o;
  set(o);
  return o;
}

// Arguments follow the field order: id, first and last row (inclusive), left start line and count,
// right start line and count, kind. A side with no lines still has a start line: adding a line
// after "a" gives left start 2 with count 0.
DiffHunkSummary hunk(std::uint64_t id, std::uint64_t s, std::uint64_t e, std::uint64_t ls, std::uint64_t lc,
                     std::uint64_t rs, std::uint64_t rc, K kind) {
  return DiffHunkSummary{id, s, e, ls, lc, rs, rc, kind, std::nullopt};
}

// Comparing hunks as JSON needs no equality operator on the type and prints both lists in full on
// a mismatch.
std::string hunks_json(const std::vector<DiffHunkSummary>& h) { return pj::to_json(h); }

}  // namespace

TEST(TextDiff, RowsAndHunks) {
  auto blank = opts([](auto& o) { o.ignoreBlankLines = true; });
  auto changes = opts([](auto& o) { o.whitespace = WhitespaceMode::ignoreChanges; });
  auto keep_cr = opts([](auto& o) { o.ignoreLineEndings = false; });
  struct Case {
    const char* what;
    std::string left, right;
    TextDiffOptions options;
    std::vector<K> kinds;
    std::vector<DiffHunkSummary> hunks;
  } cases[] = {
      {"empty", "", "", {}, {}, {}},
      {"trailing newline gives an empty last line", "a\nb\n", "a\nb\n", {}, {K::equal, K::equal, K::equal}, {}},
      {"added empty last line", "a", "a\n", {}, {K::equal, K::rightOnly}, {hunk(0, 1, 1, 2, 0, 2, 1, K::rightOnly)}},
      {"added blank excused", "a", "a\n", blank, {K::equal, K::unimportant}, {}},
      {"CRLF equal by default", "a\r\nb", "a\nb", {}, {K::equal, K::equal}, {}},
      {"CRLF changed when kept", "a\r\nb", "a\nb", keep_cr, {K::changed, K::equal},
       {hunk(0, 0, 0, 1, 1, 1, 1, K::changed)}},
      {"whitespace change", "a  b", "a b", changes, {K::unimportant}, {}},
      {"into empty", "", "x", {}, {K::rightOnly}, {hunk(0, 0, 0, 1, 0, 1, 1, K::rightOnly)}},
      {"trailing delete", "x\ny", "x", {}, {K::equal, K::leftOnly}, {hunk(0, 1, 1, 2, 1, 2, 0, K::leftOnly)}},
      {"three by one", "p\nq\nr", "s", {}, {K::changed, K::leftOnly, K::leftOnly},
       {hunk(0, 0, 2, 1, 3, 1, 1, K::changed)}},
      {"blank head set aside", "\np", "q", blank, {K::unimportant, K::changed},
       {hunk(0, 1, 1, 2, 1, 1, 1, K::changed)}},
      {"blank tail set aside", "p\n", "q", blank, {K::changed, K::unimportant},
       {hunk(0, 0, 0, 1, 1, 1, 1, K::changed)}},
      {"blank-only delete", "a\n \n\t\nb", "a\nb", blank, {K::equal, K::unimportant, K::unimportant, K::equal}, {}},
      {"blank head of a delete set aside", "a\n\n\nb\nc\n", "a\nc\n", blank,
       {K::equal, K::unimportant, K::unimportant, K::leftOnly, K::equal, K::equal},
       {hunk(0, 3, 3, 4, 1, 2, 0, K::leftOnly)}},
      {"blank tail of an insert set aside", "a\nc", "a\nb\n \nc", blank,
       {K::equal, K::rightOnly, K::unimportant, K::equal}, {hunk(0, 1, 1, 2, 0, 2, 1, K::rightOnly)}},
  };
  for (const auto& c : cases) {
    auto r = diff_texts(c.left, c.right, c.options);
    EXPECT_EQ(kinds(r), c.kinds) << c.what;
    EXPECT_EQ(hunks_json(r.hunks), hunks_json(c.hunks)) << c.what;
    EXPECT_FALSE(r.approximate) << c.what;
    check_invariants(r, c.left, c.right);
  }
  // A row equal only after normalising counts as unimportant and not as same.
  auto r = diff_texts("a  b", "a b", changes);
  EXPECT_EQ(r.stats.sameLines, 0u);
  EXPECT_EQ(r.stats.unimportantLines, 1u);
  // Statistics follow the rows, not the hunk: the single changed hunk gives one changed line and
  // two left-only lines.
  auto three = diff_texts("p\nq\nr", "s", {});
  EXPECT_EQ(three.stats.changedLines, 1u);
  EXPECT_EQ(three.stats.leftOnlyLines, 2u);
}

// Pins key names, their order and the explicit nulls that readers of the JSON see. Row fields
// without a value are written as null, while the hunk ends at its kind with no further key.
TEST(TextDiff, JsonShape) {
  auto r = diff_texts("x\ny", "x", {});
  EXPECT_EQ(pj::to_json(r),
            R"({"rows":[{"rowIndex":0,"kind":"equal","hunkId":null,"leftLineNo":1,"rightLineNo":1,"leftText":"x",)"
            R"("rightText":"x","leftSpans":null,"rightSpans":null},{"rowIndex":1,"kind":"leftOnly","hunkId":0,)"
            R"("leftLineNo":2,"rightLineNo":null,"leftText":"y","rightText":null,"leftSpans":null,"rightSpans":null}],)"
            R"("hunks":[{"id":0,"startRow":1,"endRow":1,"leftStartLine":2,"leftLineCount":1,"rightStartLine":2,)"
            R"("rightLineCount":0,"kind":"leftOnly"}],"stats":{"totalRows":2,"sameLines":1,"unimportantLines":0,)"
            R"("changedLines":0,"leftOnlyLines":1,"rightOnlyLines":0,"totalHunks":1,"movedLines":0},)"
            R"("movedBlocks":[],"approximate":false})");
}

// Missing keys take the defaults and unknown keys are ignored, but a key that is present must hold
// a valid value: null does not stand for the default, variant names are case-sensitive and a
// negative count is refused.
TEST(TextDiff, OptionsDecoding) {
  auto parse = [](std::string_view t) { return pj::from_json_text<TextDiffOptions>(t); };
  auto defaults = parse("{}");
  // Must stop the test on failure, since the next line dereferences the result.
  ASSERT_TRUE(defaults);
  EXPECT_EQ(pj::to_json(*defaults), pj::to_json(TextDiffOptions{}));
  EXPECT_EQ(pj::to_json(TextDiffOptions{}),
            R"({"ignoreCase":false,"whitespace":"exact","ignoreBlankLines":false,"ignoreLineEndings":true,)"
            R"("ignoreComments":false,"unimportantRegexes":[],"algorithm":"myers","computeInline":true,)"
            R"("wordLevelInline":false,"ignoreNumbers":false,"detectMoved":false,"movedMinLines":3})");
  EXPECT_TRUE(parse(R"({"somethingElse":1,"algorithm":"patience"})"));
  EXPECT_EQ(parse(R"({"algorithm":"Myers"})").error(), "unknown variant `Myers`, expected one of `myers`, `patience`");
  auto null_ws = parse(R"({"whitespace":null})");
  ASSERT_FALSE(null_ws);
  EXPECT_TRUE(null_ws.error().starts_with("invalid type: null")) << null_ws.error();
  EXPECT_FALSE(parse(R"({"movedMinLines":-1})"));
  EXPECT_FALSE(parse(R"({"ignoreCase":null})"));
}

TEST(TextDiff, InlineSpans) {
  using S = std::vector<InlineSpan>;
  // The accented case shows that spans break between characters and not bytes: "é" takes two
  // bytes, yet it is one changed span set against "e". In word mode "bar" and "baz" change as
  // wholes although they share two letters. An empty side gives an empty list.
  struct Case {
    std::string l, r;
    bool word;
    S ls, rs;
  } cases[] = {
      {"ab", "ac", false, {{"a", false}, {"b", true}}, {{"a", false}, {"c", true}}},
      {"foo bar", "foo baz", true, {{"foo ", false}, {"bar", true}}, {{"foo ", false}, {"baz", true}}},
      {"", "x", false, {}, {{"x", true}}},
      {"same", "same", false, {{"same", false}}, {{"same", false}}},
      {"héllo wörld", "hello wörld", false, {{"h", false}, {"é", true}, {"llo wörld", false}},
       {{"h", false}, {"e", true}, {"llo wörld", false}}},
  };
  for (const auto& c : cases) {
    auto [ls, rs] = inline_diff_pair(c.l, c.r, c.word);
    EXPECT_EQ(ls, c.ls) << c.l;
    EXPECT_EQ(rs, c.rs) << c.r;
  }
}

TEST(TextDiff, InlineBudgets) {
  // A long pair gets no spans but the next pair of the block still does, and nothing is approximate.
  std::string big(4097, 'x');
  // The first two lines match nothing on the other side, so they form one block of two pairs, and
  // the long pair must not use up the chances of the short one after it.
  auto r = diff_texts(big + "\nab\n", std::string(10, 'y') + "\nac\n", {});
  ASSERT_EQ(r.rows[0].kind, K::changed);
  EXPECT_FALSE(r.rows[0].leftSpans);
  EXPECT_TRUE(r.rows[1].leftSpans);
  EXPECT_FALSE(r.approximate);

  // 4001 changed pairs in blocks of at most 2000 rows: the last pair is refused.
  std::string l, rt;
  // The "same" lines after pairs 1999 and 3999 cut the input into blocks of 2000, 2000 and 1, so
  // no block is refused for its size and only the total over all blocks can run out.
  for (int i = 0; i < 4001; ++i) {
    l += "l" + std::to_string(i) + "\n";
    rt += "r" + std::to_string(i) + "\n";
    if (i == 1999 || i == 3999) l += "same\n", rt += "same\n";
  }
  auto many = diff_texts(l, rt, {});
  EXPECT_TRUE(many.approximate);
  std::size_t with = 0, without = 0;
  for (const auto& row : many.rows) {
    // The equal rows ("same" twice and the empty last line) have no spans either and would
    // otherwise be counted as refused pairs.
    if (row.kind != K::changed) continue;
    (row.leftSpans ? with : without)++;
  }
  EXPECT_EQ(with, 4000u);
  EXPECT_EQ(without, 1u);
  EXPECT_FALSE(many.rows.back().leftSpans);

  // A block of 2001 rows: no spans at all and approximate; with computeInline off, nothing.
  std::string bl, br;
  // With no common line between them, the 2001 pairs stay in a single block.
  for (int i = 0; i < 2001; ++i) bl += "l" + std::to_string(i) + "\n", br += "r" + std::to_string(i) + "\n";
  auto block = diff_texts(bl, br, {});
  EXPECT_TRUE(block.approximate);
  for (const auto& row : block.rows) EXPECT_FALSE(row.leftSpans);
  EXPECT_FALSE(diff_texts(bl, br, opts([](auto& o) { o.computeInline = false; })).approximate);

  // Time: once the inline deadline has passed no further pair gets spans.
  auto t = std::make_shared<Deadline::TimePoint>();
  // The time sits behind a shared pointer, so every copy of the clock moves the same time forward.
  // Only the first and last of the five pairs are checked below, which leaves the exact cut-off
  // open.
  Deadline::ClockFn clock = [t] { return *t += std::chrono::milliseconds(300); };
  auto timed = diff_texts("a1\na2\na3\na4\na5\n", "b1\nb2\nb3\nb4\nb5\n", {}, clock);
  EXPECT_TRUE(timed.approximate);
  EXPECT_TRUE(timed.rows[0].leftSpans);
  EXPECT_FALSE(timed.rows[4].leftSpans);
}

// Only the line diff's own deadline marks its answer approximate (inline spans are off here); it needs an input
// large enough for the search to look at the clock at all.
TEST(TextDiff, ForcedLineDiffDeadlineIsCoarseButComplete) {
  std::mt19937 rng(5);
  for (int round = 0; round < 6; ++round) {
    std::string l, r;
    // Only twenty different values over 3000 lines, so lines repeat heavily on both sides and the
    // search has real work to do.
    for (int i = 0; i < 3000; ++i) {
      l += std::to_string(rng() % 20) + "\n";
      r += std::to_string(rng() % 20) + "\n";
    }
    for (auto alg : {DiffAlgorithm::myers, DiffAlgorithm::patience}) {
      auto t = std::make_shared<Deadline::TimePoint>();
      Deadline::ClockFn clock = [t] { return *t += std::chrono::seconds(2); };
      TextDiffOptions o;
      o.algorithm = alg;
      // Moved-block detection then also has to cope with the coarse script.
      o.detectMoved = true;
      o.computeInline = false;
      auto res = diff_texts(l, r, o, clock);
      EXPECT_TRUE(res.approximate);
      check_invariants(res, l, r);
      // The same texts on the default clock must not be flagged, which ties the flag to the forced
      // time and not to the input.
      auto exact = diff_texts(l, r, o);
      EXPECT_FALSE(exact.approximate);
      check_invariants(exact, l, r);
    }
  }
}

TEST(TextDiff, RandomTextsKeepInvariantsUnderEveryOption) {
  std::mt19937 rng(17);
  const char* pieces[] = {"", " ", "\t", "x", "y = 1", "y  =  1", "Y = 1", "// c", "/* a", "b */ z", "# h",
                          "v 12", "v 7", "\r", "a\r", "\u3000", "é"};
  // One line in eight or so ends in CRLF. Half the texts lose their last character, which leaves
  // the final line unterminated or, after a CRLF, ending in a bare carriage return.
  auto text = [&] {
    std::string t;
    const int n = static_cast<int>(rng() % 30);
    for (int i = 0; i < n; ++i) (t += pieces[rng() % std::size(pieces)]) += (rng() % 8 ? "\n" : "\r\n");
    if (rng() % 2 && !t.empty()) t.pop_back();
    return t;
  };
  for (int round = 0; round < 300; ++round) {
    TextDiffOptions o;
    o.ignoreCase = rng() % 2;
    // The cast relies on the modes being numbered 0 to 4.
    o.whitespace = static_cast<WhitespaceMode>(rng() % 5);
    o.ignoreBlankLines = rng() % 2;
    o.ignoreLineEndings = rng() % 2;
    o.ignoreComments = rng() % 2;
    o.ignoreNumbers = rng() % 2;
    if (rng() % 3 == 0) o.unimportantRegexes = {"[xy]"};
    o.algorithm = rng() % 2 ? DiffAlgorithm::myers : DiffAlgorithm::patience;
    o.wordLevelInline = rng() % 2;
    o.detectMoved = rng() % 2;
    // Includes 0 and 1, so the smallest minimums are tried as well.
    o.movedMinLines = rng() % 3;
    const std::string l = text(), r = text();
    auto res = diff_texts(l, r, o);
    check_invariants(res, l, r);
    // Moved blocks have inclusive row ranges: rows 4 to 6 mean a lineCount of 3. The first row on
    // each side must carry the block's start line.
    for (const auto& b : res.movedBlocks) {
      EXPECT_EQ(b.leftEndRow - b.leftStartRow + 1, b.lineCount);
      EXPECT_EQ(res.rows.at(b.leftStartRow).leftLineNo, b.leftStartLine);
      EXPECT_EQ(res.rows.at(b.rightStartRow).rightLineNo, b.rightStartLine);
    }
  }
}

// The streaming writer gives byte for byte the JSON of the finished result, under the options that shape rows
// (blank lines set aside, spans, carriage returns kept or not, keys that are or are not the lines themselves).
TEST(TextDiff, StreamedJsonIsTheResultsJson) {
  std::mt19937 rng(5);
  std::string left, right;
  for (int i = 0; i < 400; ++i) {
    // Sixty possible numbers over 400 lines give many repeats. Some lines end in a carriage
    // return, and each thirteenth is replaced by spaces to feed the blank-line option.
    std::string line = "line " + std::to_string(rng() % 60) + (i % 9 == 0 ? "\r" : "");
    if (i % 13 == 0) line = "   ";
    left += line + "\n";
    if (rng() % 4) right += (rng() % 5 ? line : "x" + line) + "\n";
    if (rng() % 7 == 0) right += "\n";
  }
  // Quotes need escaping in JSON and the last character takes two bytes; the line also leaves the
  // right side without a final newline.
  right += "no newline \"quoted\" \xC3\xA9";
  const TextDiffOptions cases[] = {
      TextDiffOptions{},
      opts([](auto& o) { o.ignoreBlankLines = true; }),
      opts([](auto& o) { o.ignoreLineEndings = false; }),
      opts([](auto& o) { o.whitespace = WhitespaceMode::ignoreAll; o.wordLevelInline = true; }),
      opts([](auto& o) { o.computeInline = false; o.algorithm = DiffAlgorithm::patience; }),
      opts([](auto& o) { o.detectMoved = true; o.movedMinLines = 2; }),
  };
  for (const auto& o : cases) {
    // The pairs with an empty side give results made only of insertions or only of deletions.
    for (const auto& [l, r] : {std::pair{left, right}, std::pair{std::string(), right}, std::pair{left, std::string()}}) {
      std::string streamed;
      pj::Writer w(streamed);
      write_diff_texts(w, l, r, o);
      EXPECT_EQ(streamed, pj::to_json(diff_texts(l, r, o))) << pj::to_json(o);
    }
  }
  // Rows of several megabytes go to the writer in many runs that join to the same bytes, to a descriptor too.
  std::string big_l, big_r;
  for (int i = 0; i < 40000; ++i) {
    big_l += "row " + std::to_string(i) + " \"q\" \xC3\xA9\n";
    big_r += (i % 30 ? "row " : "Row ") + std::to_string(i) + " \"q\" \xC3\xA9\n";
  }
  const std::string whole = pj::to_json(diff_texts(big_l, big_r, TextDiffOptions{}));
  ASSERT_GT(whole.size(), 4u << 20);
  {
    // The text already in the string must survive, so the writer has to append to it.
    std::string to_string = "[1,";
    pj::Writer w(to_string);
    write_diff_texts(w, big_l, big_r, TextDiffOptions{});
    const std::string want = "[1," + whole;
    // Finds the first differing byte, so a failure prints 80 bytes around it and not megabytes.
    // The size is compared too, because extra output after a full match would leave this position
    // correct. It never passes either length, so both substr calls start in range.
    std::size_t at = 0;
    while (at < want.size() && at < to_string.size() && want[at] == to_string[at]) ++at;
    EXPECT_EQ(to_string.size(), want.size());
    EXPECT_EQ(at, want.size()) << want.substr(at > 40 ? at - 40 : 0, 80) << " // " << to_string.substr(at > 40 ? at - 40 : 0, 80);
  }
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  {
    // The writer goes out of scope before the file is read back. It writes to the descriptor
    // directly, which shares its offset with the stream, so the rewind below is needed to read
    // from the start.
    pj::Writer w(fileno(f));
    write_diff_texts(w, big_l, big_r, TextDiffOptions{});
  }
  // One byte more than expected, so output that is too long shows up as a longer string and is not
  // cut to a match.
  std::string back(whole.size() + 1, '\0');
  std::rewind(f);
  back.resize(std::fread(back.data(), 1, back.size(), f));
  std::fclose(f);
  EXPECT_EQ(back, whole);
}

// A large result written in slices on the pool is byte for byte the JSON of the finished result, to a string
// and to a descriptor alike.
TEST(TextDiff, SlicedJsonIsTheResultsJson) {
  std::mt19937 rng(9);
  std::string left, right;
  for (int i = 0; i < 20000; ++i) {
    // Seven hundred different lines over 20000 rows, so each comes back about 28 times.
    const std::string line = "row " + std::to_string(i % 700) + " \"q\" \xC3\xA9";
    left += line + "\n";
    if (rng() % 50) right += (rng() % 40 ? line : "x" + line) + "\n";
  }
  const TextDiffOptions o = opts([](auto& o) { o.detectMoved = true; });
  const std::string whole = pj::to_json(diff_texts(left, right, o));
  std::string sliced;
  {
    pj::Writer w(sliced);
    write_diff_texts(w, left, right, o);
  }
  EXPECT_EQ(sliced, whole);
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  {
    pj::Writer w(fileno(f));
    write_diff_texts(w, left, right, o);
  }
  std::string back(whole.size() + 1, '\0');
  std::rewind(f);
  back.resize(std::fread(back.data(), 1, back.size(), f));
  std::fclose(f);
  EXPECT_EQ(back, whole);
}
