/*
 * Checks the pieces beneath the text diff: the key each line is compared by, the choice of ignore
 * patterns, and the splitting of text into words. Keys are made line by line with a comment flag
 * handed from one line to the next, so results depend on line order within a side. Expected values
 * are written out by hand, except for word splitting, which is held to the Unicode test file
 * installed on the system.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "paravonix/diff/text_diff.hpp"

using namespace paravonix::diff;

namespace {

// One flag starts clear and is passed by reference to each line in turn, so a block comment opened
// in one line hides text in the next. Lines must therefore come in file order, and each call
// starts afresh.
std::vector<std::string> keys_of(const std::vector<std::string>& lines, const TextDiffOptions& o) {
  auto rules = compile_unimportant_rules(o.unimportantRegexes);
  bool flag = false;
  std::vector<std::string> out;
  for (const auto& l : lines) out.push_back(normalize_line_for_diff(l, o, rules, flag));
  return out;
}

TextDiffOptions with(auto&& set) {
  TextDiffOptions o;
  set(o);
  return o;
}

}  // namespace

TEST(LineKeys, OptionTable) {
  auto comments = with([](auto& o) { o.ignoreComments = true; });
  // Several rows fix an order or a limit. Numbers are replaced before patterns run: "rev 1024"
  // becomes "rev #", and \d+ then finds nothing to remove. An unclosed quote does not shield a
  // comment marker, while a closed one does. Two dashes start a comment only after a space and
  // before a space or the line's end. Lower-casing may lengthen a line, as one capital turns into
  // a letter plus a combining dot.
  struct Case {
    const char* what;
    TextDiffOptions options;
    std::string line;
    std::string key;
  } cases[] = {
      {"all CRs go", {}, "abc\r\r", "abc"},
      {"CRs kept", with([](auto& o) { o.ignoreLineEndings = false; }), "abc\r\r", "abc\r\r"},
      {"line comment", comments, "x = 1 // set", "x = 1"},
      {"quoted //", comments, "s = \"a // b\"", "s = \"a // b\""},
      {"lone apostrophe", comments, "a = 'b // c", "a = 'b"},
      {"escaped quote", comments, "s = \"a\\\" // b\" // c", "s = \"a\\\" // b\""},
      {"hash after space", comments, "x = 1 # note", "x = 1"},
      {"hash inside word", comments, "a#b", "a#b"},
      {"whole-line hash", comments, "#include <x>", ""},
      {"dash comment", comments, "x -- note", "x"},
      {"dashes at end", comments, "x --", "x"},
      {"dashes glued", comments, "x--y", "x--y"},
      {"dashes before word", comments, "x --y", "x --y"},
      {"inline block", comments, "a/*x*/b", "ab"},
      {"unclosed block hides rest", comments, "a /* open", "a"},
      {"numbers", with([](auto& o) { o.ignoreNumbers = true; }), "version 12.345", "version #.#"},
      {"numbers then pattern", with([](auto& o) { o.ignoreNumbers = true; o.unimportantRegexes = {"\\d+"}; }),
       "rev 1024", "rev #"},
      {"pattern removes all", with([](auto& o) { o.unimportantRegexes = {"[0-9]{2}:[0-9]{2}"}; }),
       "at 10:20 and 11:30", "at  and "},
      {"blank line", with([](auto& o) { o.ignoreBlankLines = true; }), " \t\u3000", ""},
      {"ignoreAll spaces only", with([](auto& o) { o.whitespace = WhitespaceMode::ignoreAll; }), "   ", ""},
      {"ignoreLeading", with([](auto& o) { o.whitespace = WhitespaceMode::ignoreLeading; }), "\u00a0 a b ", "a b "},
      {"ignoreTrailing", with([](auto& o) { o.whitespace = WhitespaceMode::ignoreTrailing; }), " a b \u2003", " a b"},
      {"ignoreChanges", with([](auto& o) { o.whitespace = WhitespaceMode::ignoreChanges; }), "  a \t\u3000 b  ", "a b"},
      {"ignoreAll", with([](auto& o) { o.whitespace = WhitespaceMode::ignoreAll; }), " a\u2028b c ", "abc"},
      {"full lower case", with([](auto& o) { o.ignoreCase = true; }), "ÄBC İ", "äbc i\u0307"},
  };
  for (const auto& c : cases) EXPECT_EQ(keys_of({c.line}, c.options)[0], c.key) << c.what;
}

TEST(LineKeys, BlockCommentCarriesToNextLinesOfItsSideOnly) {
  auto o = with([](auto& o) { o.ignoreComments = true; });
  // The text after the closing marker keeps its leading space, since whitespace is exact by
  // default.
  EXPECT_EQ(keys_of({"start /* open", "middle", "end */ tail", "after"}, o),
            (std::vector<std::string>{"start", "", " tail", "after"}));
  // In diff_texts each side has its own flag: an unclosed comment on the left leaves the right alone.
  auto r = diff_texts("a /* x\nb\n", "a\nb\n", o);
  // The left "b" is hidden by the comment and gets an empty key, so the right "b" finds no equal
  // and must land in a hunk. Rows without right text compare unequal to "b" and do not count.
  bool b_in_hunk = false;
  for (const auto& row : r.rows) b_in_hunk |= row.rightText == "b" && row.hunkId.has_value();
  EXPECT_TRUE(b_in_hunk);
}

TEST(LineKeys, PatternSelection) {
  // 40 patterns: the 3rd blank, the 5th invalid. Patterns 1, 2, 4..33 are tried; 34..40 never are.
  std::vector<std::string> p;
  // The closing x keeps one pattern from matching inside another's text: p3x does not occur in
  // p33x.
  for (int i = 1; i <= 40; ++i) p.push_back("p" + std::to_string(i) + "x");
  p[2] = "  ";
  p[4] = "(";
  // The blank one takes no place, but the invalid one does: 1, 2 and 4 to 33 make 32 tries, less
  // the broken fifth gives 31.
  EXPECT_EQ(compile_unimportant_rules(p).size(), 31u);
  TextDiffOptions o;
  o.unimportantRegexes = p;
  // p33x and p2x are cut out and their spaces stay. p34x lies past the limit, and p5x remains
  // because its pattern was overwritten above.
  EXPECT_EQ(keys_of({"p33x p34x p2x p5x"}, o)[0], " p34x  p5x");
  // A 1025-byte pattern is skipped without counting; a 1024-byte one is used.
  std::vector<std::string> longs{std::string(1025, 'a'), std::string(1024, 'b')};
  EXPECT_EQ(compile_unimportant_rules(longs).size(), 1u);
  // Nesting deeper than 64 groups and programs over the size limit are dropped.
  EXPECT_EQ(compile_unimportant_rules({std::string(65, '(') + "a" + std::string(65, ')')}).size(), 0u);
  EXPECT_EQ(compile_unimportant_rules({std::string(64, '(') + "a" + std::string(64, ')')}).size(), 1u);
  EXPECT_EQ(compile_unimportant_rules({"\\pL{200}"}).size(), 0u);
  // A higher repeat count than the one refused above still passes, so the limit is on the compiled
  // size and not on the count.
  EXPECT_EQ(compile_unimportant_rules({"[a-z]{1000}"}).size(), 1u);
}

// Every line of the Unicode word-break test file.
TEST(WordPieces, UnicodeTestFile) {
  std::ifstream in("/usr/share/unicode/auxiliary/WordBreakTest.txt");
  // A missing file fails the test instead of skipping it.
  ASSERT_TRUE(in) << "unicode-data's WordBreakTest.txt is missing";
  std::string line;
  int checked = 0;
  while (std::getline(in, line)) {
    line = line.substr(0, line.find('#'));
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    std::istringstream ss(line);
    std::string tok;
    std::string text;
    std::vector<std::string> expected;
    std::string piece;
    while (ss >> tok) {
      // "÷" marks a break and "×" the lack of one, so code points gather in piece until the next
      // "÷". The one that opens a line finds piece empty and adds nothing.
      if (tok == "÷" || tok == "×") {
        if (tok == "÷" && !piece.empty()) {
          expected.push_back(piece);
          piece.clear();
        }
        continue;
      }
      char32_t c = static_cast<char32_t>(std::stoul(tok, nullptr, 16));
      std::string u;
      // Encodes the code point as UTF-8 by hand: 0x308 gives 0xC0 | 0xC and 0x80 | 0x08, the bytes
      // CC 88.
      if (c < 0x80) u += char(c);
      else if (c < 0x800) u += char(0xC0 | (c >> 6)), u += char(0x80 | (c & 0x3F));
      else if (c < 0x10000)
        u += char(0xE0 | (c >> 12)), u += char(0x80 | ((c >> 6) & 0x3F)), u += char(0x80 | (c & 0x3F));
      else
        u += char(0xF0 | (c >> 18)), u += char(0x80 | ((c >> 12) & 0x3F)), u += char(0x80 | ((c >> 6) & 0x3F)),
            u += char(0x80 | (c & 0x3F));
      piece += u;
      text += u;
    }
    if (!piece.empty()) expected.push_back(piece);
    auto got = split_word_pieces(text);
    std::vector<std::string> got_s(got.begin(), got.end());
    EXPECT_EQ(got_s, expected) << line;
    ++checked;
  }
  // Without a minimum count, an empty or shortened file would pass with little or nothing
  // compared.
  EXPECT_GT(checked, 1800);
}
