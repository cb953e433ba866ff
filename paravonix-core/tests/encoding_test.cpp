#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "paravonix/core/encoding.hpp"
#include "paravonix/core/text_document.hpp"

using namespace paravonix::core;

namespace {

std::string slurp(const std::string& name) {
  std::ifstream f(std::string(PARAVONIX_TEST_DATA) + "/encoding/" + name, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s += static_cast<char>(c);
  return s;
}

}  // namespace

TEST(EncodingLabels, SystemTableThenStandardLookup) {
  struct Case {
    const char* label;
    const char* name;
    bool bom;
  } cases[] = {
      {" utf-8 bom ", "UTF-8", true},   {"utf8-bom", "UTF-8", true},       {"utf8", "UTF-8", false},
      {"gbk", "GB18030", false},        {"GB2312", "GB18030", false},      {"x-gbk", "GBK", false},
      {"utf-16 le", "UTF-16 LE", false}, {"utf-16", "UTF-16LE", false},    {"UTF-16BE", "UTF-16 BE", false},
      {"latin1", "Windows-1252", false}, {"ascii", "windows-1252", false}, {"sjis", "Shift_JIS", false},
      {"\u3000cp1251\u00a0", "windows-1251", false}, {"iso-2022-kr", "replacement", false},
      {"", "UTF-8", false},             {"no-such", "UTF-8", false},       {"iso8859-2", "ISO-8859-2", false},
  };
  for (const auto& c : cases) {
    ResolvedEncoding r = parse_encoding_label(c.label);
    EXPECT_EQ(r.display_name, c.name) << c.label;
    EXPECT_EQ(r.wants_bom, c.bom) << c.label;
  }
}

TEST(EncodingDecode, BomsAndLineEndings) {
  DecodedText d = detect_and_decode_text("", std::nullopt);
  EXPECT_EQ(d.content, "");
  EXPECT_EQ(d.encoding, "UTF-8");
  EXPECT_FALSE(d.has_bom);
  EXPECT_EQ(d.line_ending, LineEndingStyle::LF);

  d = detect_and_decode_text("\xEF\xBB\xBF", std::nullopt);
  EXPECT_EQ(d.content, "");
  EXPECT_TRUE(d.has_bom);

  std::string le = bytes({0xFF, 0xFE, 0x41, 0, 0x0D, 0, 0x0A, 0, 0x42, 0});
  d = detect_and_decode_text(le, std::nullopt);
  EXPECT_EQ(d.content, "A\r\nB");
  EXPECT_EQ(d.encoding, "UTF-16 LE");
  EXPECT_TRUE(d.has_bom);
  EXPECT_EQ(d.line_ending, LineEndingStyle::CRLF);
  d = decode_text(le, std::nullopt);
  EXPECT_EQ(d.content, "A\nB");
  EXPECT_EQ(d.line_ending, LineEndingStyle::CRLF);

  d = decode_text("a\r\nb\nc", std::nullopt);
  EXPECT_EQ(d.line_ending, LineEndingStyle::MIXED);
  EXPECT_EQ(d.content, "a\nb\nc");
  d = decode_text("a\r\r\n", std::nullopt);
  EXPECT_EQ(d.line_ending, LineEndingStyle::MIXED);
  EXPECT_EQ(d.content, "a\n\n");
  d = decode_text("a\rb\r", std::nullopt);
  EXPECT_EQ(d.line_ending, LineEndingStyle::CR);
  EXPECT_EQ(d.content, "a\nb\n");

  // Large texts are looked at in pieces: a pair across a piece's edge is still one CRLF.
  constexpr std::size_t kEdge = 8u << 20;
  struct Big {
    std::size_t at;
    const char* brk;
    LineEndingStyle want;
  };
  for (const Big& c : {Big{kEdge - 1, "\r\n", LineEndingStyle::CRLF}, Big{kEdge - 1, "\r", LineEndingStyle::CR},
                       Big{kEdge, "\n", LineEndingStyle::LF}, Big{3 * kEdge - 1, "\r\n", LineEndingStyle::CRLF}}) {
    std::string big(3 * kEdge + 5, 'a');
    big.replace(c.at, std::strlen(c.brk), c.brk);
    big.replace(10, 2, "\r\n");
    if (c.want == LineEndingStyle::CR) big[10] = 'a', big[11] = '\r';
    if (c.want == LineEndingStyle::LF) big[10] = 'a', big[11] = '\n';
    EXPECT_EQ(classify_line_endings(big), c.want) << c.at;
    EXPECT_EQ(count_lf_lines(big), 1u + (c.want != LineEndingStyle::CR) * 2) << c.at;
  }

  d = detect_and_decode_text("abc", " utf-8 bom ");
  EXPECT_EQ(d.encoding, "UTF-8");
  EXPECT_TRUE(d.has_bom);
  EXPECT_EQ(d.content, "abc");

  // The label's display name stays although the mark wins the decoding.
  d = detect_and_decode_text("\xEF\xBB\xBF\xE4\xB8\xAD", "GBK");
  EXPECT_EQ(d.encoding, "GB18030");
  EXPECT_FALSE(d.has_bom);
  EXPECT_EQ(d.content, "\xE4\xB8\xAD");

  d = detect_and_decode_text(bytes({0xFF, 0xFE, 0x41, 0}), "utf-16");
  EXPECT_EQ(d.encoding, "UTF-16LE");
  EXPECT_TRUE(d.has_bom);
  EXPECT_EQ(d.content, "A");

  d = detect_and_decode_text("abc", "iso-2022-kr");
  EXPECT_EQ(d.content, "\xEF\xBF\xBD");
  EXPECT_EQ(detect_and_decode_text("", "iso-2022-kr").content, "");
}

TEST(EncodingDecode, EmptyLabelMeansUtf8NotTheGuess) {
  std::string sjis = slurp("ja.sjis");
  DecodedText d = detect_and_decode_text(sjis, std::string_view(""));
  EXPECT_EQ(d.encoding, "UTF-8");
  EXPECT_NE(d.content.find("\xEF\xBF\xBD"), std::string::npos);
  d = detect_and_decode_text(sjis, std::nullopt);
  EXPECT_EQ(d.encoding, "Shift_JIS");
  EXPECT_EQ(d.content, slurp("ja.txt"));
}

TEST(EncodingDecode, MalformedSequencesBecomeReplacement) {
  struct Case {
    const char* label;
    std::string in;
    std::string out;
  } cases[] = {
      {"utf-8", "a\xF0\x9F\x98", "a\xEF\xBF\xBD"},                       // truncated sequence: one U+FFFD
      {"utf-8", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate: each byte
      {"utf-8", "\xC0\xAF" "b", "\xEF\xBF\xBD\xEF\xBF\xBD" "b"},
      {"utf-16le", bytes({0x3D, 0xD8, 0x41, 0x00}), "\xEF\xBF\xBD" "A"},   // lone lead surrogate
      {"utf-16le", bytes({0x41, 0x00, 0x42}), "A\xEF\xBF\xBD"},            // odd byte at the end
      {"shift_jis", "\x81 ", "\xEF\xBF\xBD "},                             // ASCII trail is read again
      {"gb18030", "\x81\x30\x81", "\xEF\xBF\xBD"},                         // cut four-byte form
      {"gb18030", "\x81\x30" "A", "\xEF\xBF\xBD" "0A"},
      {"gb18030", "\x84\x31\xA5\x30", "\xEF\xBF\xBD"},                     // beyond the ranges
      {"gb18030", "\x90\x30\x81\x30", "\xF0\x90\x80\x80"},                 // U+10000
      {"gb18030", "\x80", "\xE2\x82\xAC"},
      {"big5", "\x88\x62", "\xC3\x8A\xCC\x84"},                             // two code points
      {"euc-jp", "\x8F\xA2\xAF", "\xCB\x98"},                               // JIS X 0212
      {"iso-2022-jp", "\x1B$B" "F|" "\x1B(B" "a", "\xE6\x97\xA5" "a"},
      {"iso-2022-jp", "\x1B(J\\~", "\xC2\xA5\xE2\x80\xBE"},
      {"iso-2022-jp", "\x1B$B\x1B(B", "\xEF\xBF\xBD"},  // two switches in a row without output
      {"iso-2022-jp", "\x1B" "A", "\xEF\xBF\xBD" "A"},
      {"windows-874", "\xDB", "\xEF\xBF\xBD"},
      {"x-user-defined", "a\x80", "a\xEF\x9E\x80"},
  };
  for (const auto& c : cases) {
    const Encoding* e = encoding_for_label(c.label);
    ASSERT_NE(e, nullptr) << c.label;
    EXPECT_EQ(decode_without_bom(*e, c.in), c.out) << c.label;
  }
}

// Files made by iconv decode to the original text and save back byte for byte.
TEST(EncodingPeer, IconvFixturesRoundTrip) {
  struct Case {
    const char* file;
    const char* text;
    const char* encoding;  // what the guess reports
    const char* save_label;
    bool bom;
    const char* label = nullptr;  // where the guess cannot tell the encoding from a close relative
  } cases[] = {
      {"ja.sjis", "ja.txt", "Shift_JIS", "Shift_JIS", false},
      {"ja.eucjp", "ja.txt", "EUC-JP", "EUC-JP", false},
      {"ja2.iso2022jp", "ja2.txt", "ISO-2022-JP", "ISO-2022-JP", false, "iso-2022-jp"},
      {"zh.gb18030", "zh.txt", "GB18030", "GB18030", false},
      {"zh_tw.big5", "zh_tw.txt", "Big5", "Big5", false},
      {"ru.cp1251", "ru.txt", "windows-1251", "windows-1251", false},
      {"cs.iso88592", "cs.txt", "ISO-8859-2", "ISO-8859-2", false, "latin2"},
      {"ko.euckr", "ko.txt", "EUC-KR", "EUC-KR", false},
      {"ru.utf16bom", "ru.txt", "UTF-16 LE", "UTF-16LE", true},
  };
  for (const auto& c : cases) {
    std::string raw = slurp(c.file), text = slurp(c.text);
    DecodedText d = decode_text(raw, c.label ? std::optional<std::string_view>(c.label) : std::nullopt);
    EXPECT_EQ(d.content, text) << c.file;
    EXPECT_EQ(d.encoding, c.encoding) << c.file;
    EXPECT_EQ(d.has_bom, c.bom) << c.file;
    EXPECT_EQ(encode_text_for_save(d.content, c.save_label, "LF", d.has_bom), raw) << c.file;
  }
  // UTF-16 without a mark needs its label.
  std::string raw = slurp("cs.utf16le");
  DecodedText d = decode_text(raw, std::string_view("UTF-16 LE"));
  EXPECT_EQ(d.content, slurp("cs.txt"));
  EXPECT_FALSE(d.has_bom);
  EXPECT_EQ(encode_text_for_save(d.content, "UTF-16 LE", "LF", false), raw);
}

TEST(EncodingGuess, NeverReplacementAndLatinFallback) {
  EXPECT_EQ(encoding_canonical_name(guess_encoding("caf\xE9 cr\xE8me")), "windows-1252");
  const Encoding& e = guess_encoding("\xFF\xFF\xFF\x01\x02");
  EXPECT_NE(&e, &replacement_encoding());
  // UTF-8 cut inside its last character (a truncated file) stays UTF-8; ASCII with a stray lead byte
  // is no UTF-8 evidence.
  const std::pair<std::string, std::string_view> cut[] = {
      {"caf\xC3\xA9 \xE4\xB8", "UTF-8"},
      {"caf\xC3\xA9 \xF0\x9F\x98", "UTF-8"},
      {"caf\xC3\xA9 \xC3", "UTF-8"},
      {"hello world \xC3", "windows-1252"},
  };
  for (const auto& [in, want] : cut) EXPECT_EQ(encoding_canonical_name(guess_encoding(in)), want) << in;
  DecodedText d = detect_and_decode_text("caf\xC3\xA9 \xE4\xB8", std::nullopt);
  EXPECT_EQ(d.content, "caf\u00e9 \uFFFD");
  EXPECT_EQ(d.encoding, "UTF-8");
}

TEST(EncodingSave, StylesMarksAndReferences) {
  EXPECT_EQ(encode_text_for_save("A\nB", "UTF-16 BE", "CRLF", true),
            bytes({0xFE, 0xFF, 0, 0x41, 0, 0x0D, 0, 0x0A, 0, 0x42}));
  EXPECT_EQ(encode_text_for_save("\u00e9\u20ac", "Windows-1252", "LF", false), "\xE9\x80");
  EXPECT_EQ(encode_text_for_save("\u00e9\u20ac", "ISO-8859-2", "LF", false), "\xE9&#8364;");
  EXPECT_EQ(encode_text_for_save("a\r\nb\rc\n", "UTF-8 BOM", "CRLF", false), "a\r\nb\r\nc\r\n");
  EXPECT_EQ(encode_text_for_save("a\nb", "GB18030", "CR", true), "a\rb");
  EXPECT_EQ(encode_text_for_save("x", "iso-2022-kr", "LF", true), "x");
  EXPECT_EQ(encode_text_for_save("\U0001F600", "utf-16le", "LF", false), bytes({0x3D, 0xD8, 0x00, 0xDE}));
  // Unmappable characters inside a JIS X 0208 run go out as references in ASCII mode.
  EXPECT_EQ(encode_html(*encoding_for_label("iso-2022-jp"), "\u65e5\u00e9"), "\x1B$BF|\x1B(B&#233;");
  EXPECT_EQ(encode_html(*encoding_for_label("gbk"), "\u20ac\U00010000"), "\x80&#65536;");
  EXPECT_EQ(encode_html(*encoding_for_label("gb18030"), "\U00010000\u20ac"), "\x90\x30\x81\x30\xA2\xE3");
  EXPECT_EQ(encode_html(*encoding_for_label("big5"), "\u5341"), "\xA4\x51");
  EXPECT_EQ(encode_html(*encoding_for_label("shift_jis"), "\u2212\u00a5"), "\x81\x7C\x5C");
}

TEST(EncodingLineEndings, Labels) {
  EXPECT_EQ(parse_line_ending(" windows "), LineEndingStyle::CRLF);
  EXPECT_EQ(parse_line_ending("crlf"), LineEndingStyle::CRLF);
  EXPECT_EQ(parse_line_ending("mac"), LineEndingStyle::CR);
  EXPECT_EQ(parse_line_ending("MIXED"), LineEndingStyle::LF);
  EXPECT_EQ(parse_line_ending(""), LineEndingStyle::LF);
  EXPECT_EQ(line_ending_name(LineEndingStyle::MIXED), "MIXED");
}

TEST(EncodingDecode, LargeInputsAreCheckedInPiecesAlike) {
  std::string big;
  while (big.size() < (20u << 20)) big += "caf\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80 ";
  EXPECT_TRUE(is_valid_utf8(big));
  for (std::size_t at : {std::size_t(4u << 20), std::size_t(8u << 20) + 1, big.size() - 2}) {
    std::string bad = big;
    bad[at] = '\xC3';  // a lead byte cut short, right at or near a piece boundary
    bad[at + 1] = 'x';
    EXPECT_FALSE(is_valid_utf8(bad)) << at;
  }
  EXPECT_FALSE(is_valid_utf8(big + "\xF0\x9F"));  // ends inside a character
}

TEST(EncodingKeepLines, UnchangedLinesKeepTheirBytesAndEnds) {
  struct Case {
    const char* what;
    std::vector<std::string> originals;
    std::string text;  // the new text, LF
    const char* encoding;
    const char* eol;
    bool bom;
    std::string expected;  // empty: refused
    std::uint64_t refused_line = 0;
  } cases[] = {
      {"stray byte kept, other line changed", {"a\xE9\nb\nc\n"}, "a\xEF\xBF\xBD\nB\nc\n", "UTF-8", "LF", false,
       "a\xE9\nB\nc\n"},
      {"CR LF kept with its label", {"a\xE9\r\nb\r\nc"}, "a\xEF\xBF\xBD\nb\nx\nc", "UTF-8", "CRLF", false,
       "a\xE9\r\nb\r\nx\r\nc"},
      {"another style asked: ends follow it", {"a\xE9\r\nb\r\n"}, "a\xEF\xBF\xBD\nb\n", "UTF-8", "LF", false,
       "a\xE9\nb\n"},
      {"mixed ends kept, a new line ends as the one before", {"a\r\nb\nc\r\n"}, "a\nnew\nb\nc\n", "UTF-8", "MIXED",
       false, "a\r\nnew\r\nb\nc\r\n"},
      {"last line end dropped by the edit", {"a\xE9\nb\n"}, "a\xEF\xBF\xBD\nb", "UTF-8", "LF", false, "a\xE9\nb"},
      {"UTF-16 LE lone surrogate kept", {bytes({0xFF, 0xFE, 'a', 0, 0x00, 0xD8, '\n', 0, 'b', 0, '\n', 0})},
       "a\xEF\xBF\xBD\nc\n", "UTF-16 LE", "LF", true,
       bytes({0xFF, 0xFE, 'a', 0, 0x00, 0xD8, '\n', 0, 'c', 0, '\n', 0})},
      {"Shift_JIS invalid byte kept", {"x\xA0\ny\n"}, "x\xEF\xBF\xBD\nz\n", "Shift_JIS", "LF", false, "x\xA0\nz\n"},
      {"the second file lends a line", {"a\nb\n", "q\xE9\n"}, "a\nq\xEF\xBF\xBD\nb\n", "UTF-8", "LF", false,
       "a\nq\xE9\nb\n"},
      {"a real U+FFFD is no invalid byte", {"a\xEF\xBF\xBD\n"}, "a\xEF\xBF\xBD!\n", "UTF-8", "LF", false,
       "a\xEF\xBF\xBD!\n"},
      {"changed line with U+FFFD refused", {"a\nb\xE9\n"}, "a\nb\xEF\xBF\xBD!\n", "UTF-8", "LF", false, "", 2},
      // In GB18030 the stray byte pairs with the next one, so the line no longer reads as the page shows it.
      {"switched encoding refused", {"品番 日本語のカタログです\nx\xE9\xE3\x81\x82\n"},
       "品番 日本語のカタログです\nx\xEF\xBF\xBDあ\n", "GB18030", "LF", false, "", 2},
      {"a line reading the same in the new encoding keeps its bytes", {"a\xE9\nb\n"}, "a\xEF\xBF\xBD\nc\n",
       "GB18030", "LF", false, "a\xE9\nc\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::string_view> o(c.originals.begin(), c.originals.end());
    auto r = encode_keeping_lines(c.text, o, c.encoding, c.eol, c.bom);
    if (c.expected.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().line, c.refused_line);
      EXPECT_EQ(r.error().encoding, "UTF-8");
      // Confirmed, the changed line is written as the text holds it.
      auto forced = encode_keeping_lines(c.text, o, c.encoding, c.eol, c.bom, true);
      ASSERT_TRUE(forced);
      EXPECT_NE(forced->find(encode_text_for_save("\xEF\xBF\xBD", c.encoding, "LF", false)), std::string::npos);
    } else {
      ASSERT_TRUE(r) << r.error().line;
      EXPECT_EQ(*r, c.expected);
    }
  }
  EXPECT_EQ(kept_lines_refusal_text({7, "UTF-8"}).find("[PARAVONIX_INVALID_BYTES]"), 0u);
}

// The writer says where each line comes from: named lines keep their bytes without being looked for; a line that
// no longer reads as the one named is new text with that line's end; new text in a file of mixed ends takes its own
// end, that of the line it replaces or the one above, in a file of one style that style.
TEST(EncodingKeepLines, WritersSayWhereLinesComeFrom) {
  using O = LineOrigin;
  const std::string mixed = "a\r\nb\nc\xE9\r\nd\n", other = "x\r\ny\n";
  struct Case {
    const char* what;
    std::string text;
    std::vector<O> origins;
    std::string eol;
    std::string expected;
  } cases[] = {
      {"lines named keep bytes and ends", "a\nb\nc\xEF\xBF\xBD\nd\n", {O::kept(0, 0), O::kept(0, 1), O::kept(0, 2), O::kept(0, 3)},
       "MIXED", mixed},
      {"a line of the other file keeps its end", "a\nx\nd\n", {O::kept(0, 0), O::kept(1, 0), O::kept(0, 3)}, "MIXED",
       "a\r\nx\r\nd\n"},
      {"new text with its own end, then one in place of a line", "N\nM\nd\n",
       {O::fresh(LineEnd::crlf), O::fresh(), O::kept(0, 3)}, "MIXED", "N\r\nM\nd\n"},
      {"a named line that reads otherwise takes that line's end", "a\nB\nd\n", {O::kept(0, 0), O::kept(0, 1), O::kept(0, 3)},
       "MIXED", "a\r\nB\nd\n"},
      {"one style written: new text's own end gives way", "a\nN\n", {O::kept(0, 0), O::fresh(LineEnd::crlf)}, "LF",
       "a\nN\n"},
      {"lines not covered are matched", "a\nb\nz\n", {O::kept(0, 0)}, "MIXED", "a\r\nb\nz\r\n"},
      // A line typed in place of another, or two unmatched ones for two, keeps the end of the one it replaces;
      // lines beyond those replaced take the end above.
      {"a typed line in place of one", "a\nb\nC\nd\n", {O::kept(0, 0), O::kept(0, 1), O::fresh(), O::kept(0, 3)},
       "MIXED", "a\r\nb\nC\r\nd\n"},
      {"two unmatched lines for two", "A\nB\nc\xEF\xBF\xBD\nd\n", {}, "MIXED", "A\r\nB\nc\xE9\r\nd\n"},
      {"three for two: the third takes the end above", "a\nB\nC\nE\nd\n", {}, "MIXED", "a\r\nB\nC\r\nE\r\nd\n"},
      {"one for two", "a\nB\nd\n", {}, "MIXED", "a\r\nB\nd\n"},
      {"the last lines replaced", "a\nb\nC\nD\n", {}, "MIXED", "a\r\nb\nC\r\nD\n"},
      {"between lines of different files: the end above", "a\nx\nQ\nd\n",
       {O::kept(0, 0), O::kept(1, 0), O::fresh(), O::kept(0, 3)}, "MIXED", "a\r\nx\r\nQ\r\nd\n"},
  };
  const std::string_view originals[] = {mixed, other};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LineEndingStyle written{};
    auto r = encode_keeping_lines(c.text, originals, "UTF-8", c.eol, false, false, c.origins, &written);
    ASSERT_TRUE(r) << r.error().line;
    EXPECT_EQ(*r, c.expected);
    EXPECT_EQ(written, classify_line_endings(c.expected));
  }
  // New text with U+FFFD where the file has invalid bytes is refused, whatever the writer says of it.
  auto refused = encode_keeping_lines("a\nq\xEF\xBF\xBD\n", originals, "UTF-8", "MIXED", false, false,
                                      std::vector<O>{O::kept(0, 0), O::fresh()});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().line, 2u);
}

TEST(EncodingKeepLines, InvalidByteCounts) {
  EXPECT_EQ(invalid_byte_count(utf8_encoding(), "a\xE9" "b"), 1u);
  EXPECT_EQ(invalid_byte_count(utf8_encoding(), "\xE3\x81 \xF0\x9F\x98"), 5u);
  EXPECT_EQ(invalid_byte_count(utf8_encoding(), "\xEF\xBF\xBD ok"), 0u);
  EXPECT_EQ(invalid_byte_count(gb18030_encoding(), "\x84\x31\xA4\x37"), 0u);
  EXPECT_EQ(invalid_byte_count(utf16le_encoding(), bytes({0xFD, 0xFF, 0x00, 0xD8})), 1u);
  EXPECT_EQ(detect_and_decode_text("x\xE9 y \xE9", "UTF-8").invalid_bytes, 2u);
  EXPECT_EQ(detect_and_decode_text("plain", std::nullopt).invalid_bytes, 0u);
  // The decoder counts in its own pass what the separate count finds.
  const struct {
    std::string_view label;
    std::string bytes;
  } counted[] = {
      {"UTF-8", "a\xE9 \xE3\x81 \xF0\x9F\x98\x80 \xC0\xAF \xED\xA0\x80 \xF4\x90"},
      {"windows-1252", "a\x81\x8D\x8F\x90\x9D\xE9"},
      {"ISO-8859-8", "a\xA1\xBF\xE0"},
      {"GB18030", "a\x84\x31\xA4\x37\xFF\x81"},
      {"UTF-16LE", std::string("\xFD\xFF\x00\xD8\x41\x00", 6)},
      {"iso-2022-kr", "anything"},
  };
  for (const auto& c : counted) {
    SCOPED_TRACE(c.label);
    const auto d = detect_and_decode_text(c.bytes, c.label);
    EXPECT_EQ(d.invalid_bytes, invalid_byte_count(*parse_encoding_label(c.label).encoding, c.bytes));
    EXPECT_EQ(d.content, decode_without_bom(*parse_encoding_label(c.label).encoding, c.bytes));
  }
  EXPECT_GT(detect_and_decode_text(counted[0].bytes, "UTF-8").invalid_bytes, 5u);
  // UTF-8 copies its valid runs whole and steps only through the bad sequences: the same text and count as the
  // step-by-step decoder, wherever a sequence breaks or the input ends (long ASCII runs cross the 16-byte skips).
  const std::string pieces[] = {"a", std::string(17, 'x'), "\xC3\xA9", "\xE3\x81\x82", "\xF0\x9F\x98\x80", "\xC3",
                                "\xE3\x81", "\xF0\x9F", "\x80", "\xBF", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90",
                                "\xFF", "\xEF\xBF\xBD", "\n"};
  std::uint32_t seed = 20261229;
  for (int round = 0; round < 3000; ++round) {
    std::string b;
    for (int k = 0, n = 1 + round % 40; k < n; ++k) {
      seed = seed * 1664525u + 1013904223u;
      b += pieces[(seed >> 16) % std::size(pieces)];
    }
    const auto d = detect_and_decode_text(b, "UTF-8");
    ASSERT_EQ(d.content, decode_without_bom(utf8_encoding(), b)) << round;
    ASSERT_EQ(d.invalid_bytes, invalid_byte_count(utf8_encoding(), b)) << round;
  }
}
