/*
 * Feeds small documents to the JSON, XML and line formatters and compares the exact output or
 * error text. Calls go either through format_structured_text, which picks the formatter from a
 * kind name, or straight to format_json and format_xml. The helpers ok and err unwrap the returned
 * std::expected and record a failure when it holds the wrong alternative. Two tests use python3
 * and xmllint as outside references and are skipped where those are not installed.
 */
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "paravonix/diff/transform.hpp"
#include "peer_util.hpp"

namespace pd = paravonix::diff;

namespace {

using pvpeer::have;

// The streamed r.error() is evaluated only when the expectation fails, so it is never called on a
// value. The placeholder return lets the caller's comparison fail normally instead of
// dereferencing an empty result.
std::string ok(std::expected<std::string, std::string> r) {
  EXPECT_TRUE(r) << r.error();
  return r ? *r : std::string("<error>");
}

std::string err(std::expected<std::string, std::string> r) {
  EXPECT_FALSE(r) << *r;
  return r ? std::string("<ok>") : r.error();
}

// Opens everything before closing it: nested(2, "[", "]") gives "[[]]".
std::string nested(int depth, const char* open, const char* close) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += open;
  for (int i = 0; i < depth; ++i) s += close;
  return s;
}

// The process id keeps parallel test processes apart. The temporary stream closes at the end of
// its statement, so the content is written out before the path is returned. Callers remove the
// file, and reusing a name overwrites it.
std::filesystem::path temp_file(const std::string& name, const std::string& content) {
  const auto p = std::filesystem::temp_directory_path() / ("pvx-transform-" + std::to_string(::getpid()) + name);
  std::ofstream(p, std::ios::binary) << content;
  return p;
}

}  // namespace

TEST(TransformKinds, CleaningAndUnknownKinds) {
  // The kind is trimmed, including the ideographic space U+3000, and lower-cased before lookup.
  // Error texts therefore show the cleaned name.
  EXPECT_EQ(ok(pd::format_structured_text("b\na\n", " Lines-Sort\t", false)), "a\nb\n");
  EXPECT_EQ(ok(pd::format_structured_text("{\"b\":1,\"a\":2}", "\xE3\x80\x80JSON-SORT", false)),
            "{\n  \"a\": 2,\n  \"b\": 1\n}");
  EXPECT_EQ(err(pd::format_structured_text("x", " yaml ", false)), "Unsupported format kind: yaml");
  // Only ASCII letters are lower-cased.
  EXPECT_EQ(err(pd::format_structured_text("x", "JSON\xC3\x89", false)), "Unsupported format kind: json\xC3\x89");
}

TEST(TransformJson, OrderKeepingAndSorted) {
  // The repeated key "b" separates the two modes: keeping order writes both members, while sorting
  // keeps only the last value, so 1.50 disappears. Sorting is by bytes, which puts "B" before "a".
  // The string holding a comma and a bracket must not be taken for structure.
  const std::string doc = "\xEF\xBB\xBF\xEF\xBB\xBF {\"b\": 1.50, \"B\":[], \"a\":{}, \"b\" : \"x\\\"y,[\", \"n\":[{}]}\n";
  EXPECT_EQ(ok(pd::format_json(doc, false)),
            "{\n  \"b\": 1.50,\n  \"B\": [],\n  \"a\": {},\n  \"b\": \"x\\\"y,[\",\n  \"n\": [\n    {}\n  ]\n}");
  EXPECT_EQ(ok(pd::format_json(doc, true)),
            "{\n  \"B\": [],\n  \"a\": {},\n  \"b\": \"x\\\"y,[\",\n  \"n\": [\n    {}\n  ]\n}");
  EXPECT_EQ(ok(pd::format_json("[{}]", false)), "[\n  {}\n]");
  // 127 levels is the deepest nesting accepted; the next test shows 128 refused.
  EXPECT_TRUE(pd::format_json(nested(127, "[", "]"), false));
  EXPECT_TRUE(pd::format_json(nested(127, "[", "]"), true));
}

TEST(TransformJson, InvalidDocuments) {
  struct Case {
    std::string text, starts;
  };
  const std::vector<Case> cases = {
      {"", "Invalid JSON: parse error at line 1, column 1"},
      {"{\"a\":1} x", "Invalid JSON: parse error at line 1, column 9"},
      {"{\"a\":1,}", "Invalid JSON: parse error at line 1, column 8"},
      {"[1,\n 2,\n ]", "Invalid JSON: parse error at line 3, column 2"},
      {nested(128, "[", "]"), "Invalid JSON: recursion limit exceeded at line 1, column 128"},
      {"{\"a\":\n" + nested(127, "[", "]") + "}", "Invalid JSON: recursion limit exceeded at line 2, column 127"},
      {"[1, -1e400]", "Invalid JSON: number overflow parsing '-1e400' at line 1, column 10"},
      {"[1,\n  1e999]", "Invalid JSON: number overflow parsing '1e999' at line 2, column 7"},
  };
  for (const auto& c : cases) {
    // Both modes must report the same position and reason.
    for (bool sorted : {false, true}) {
      const std::string e = err(pd::format_json(c.text, sorted));
      EXPECT_TRUE(e.starts_with(c.starts)) << e;
    }
  }
}

TEST(TransformJson, SortedMatchesPython) {
  if (!have("python3")) GTEST_SKIP() << "python3 not found";
  // The integers reach the unsigned and signed 64-bit limits. A fraction such as 1.50 would not
  // match, because format_json keeps its digits and Python writes 1.5.
  const std::vector<std::string> docs = {
      R"({"z": [1, -2, 0, 18446744073709551615, -9223372036854775808], "a": {"y": "\u00e9\u4e2d\ud83d\ude00", "x": "\u0001\t\n\"\\/"}, "M": []})",
      R"([{"k": {}}, [], "", "\u007f\u2028", 12, {"b": 1, "a": 2, "b": 3}])",
      R"("only a string")",
  };
  for (const auto& d : docs) {
    const auto in = temp_file(".json", d);
    const std::string expected = pvpeer::capture(
        "python3 -c 'import json,sys; sys.stdout.write(json.dumps(json.load(open(sys.argv[1], encoding=\"utf-8\")), "
        "indent=2, sort_keys=True, ensure_ascii=False))' " +
        in.string());
    std::filesystem::remove(in);
    EXPECT_EQ(ok(pd::format_json(d, true)), expected) << d;
  }
}

TEST(TransformXml, Layout) {
  struct Case {
    std::string in, out;
  };
  // Text mixed with elements stays inline, but the case with a comment is broken into lines. Text
  // containing a newline gets its own indented line, while its later lines keep their original
  // start. A ">" inside quotes does not end a tag, and stray closing tags never push the indent
  // below zero.
  const std::vector<Case> cases = {
      {"", ""},
      {" \n\t", ""},
      {"\xEF\xBB\xBF", ""},
      {"<a><b>x</b></a>", "<a>\n  <b>x</b>\n</a>"},
      {"<a>\n  <b/>\n  <c></c>\n</a>", "<a>\n  <b/>\n  <c></c>\n</a>"},
      {"<p>Hello <b>big</b> world</p>", "<p>Hello <b>big</b> world</p>"},
      {"<p>Hi <b>x</b>  <!-- c --></p>", "<p>\n  Hi\n  <b>x</b>\n  <!-- c -->\n</p>"},
      {"<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY e \"a>b\">]><r a='1>2'><![CDATA[<x>]]></r>",
       "<?xml version=\"1.0\"?>\n<!DOCTYPE r [<!ENTITY e \"a>b\">]>\n<r a='1>2'><![CDATA[<x>]]></r>"},
      {"<r><t>line1\nline2</t><u>v</u></r>", "<r>\n  <t>\n    line1\nline2\n  </t>\n  <u>v</u>\n</r>"},
      {"</x></y><a>", "</x>\n</y>\n<a>"},
  };
  for (const auto& c : cases) EXPECT_EQ(ok(pd::format_xml(c.in)), c.out) << c.in;
}

TEST(TransformXml, Errors) {
  struct Case {
    std::string in, message;
  };
  // Blank input is accepted above, yet text without a tag is an error. In "<a b='>" the quote is
  // still open, so the ">" does not close the tag.
  const std::vector<Case> cases = {
      {"plain text", "Invalid XML: no XML tags found"},
      {"<a><!-- x</a>", "Invalid XML: unclosed comment"},
      {"<a><![CDATA[x</a>", "Invalid XML: unclosed CDATA section"},
      {"<?xml version='1.0'", "Invalid XML: unclosed processing instruction"},
      {"<!DOCTYPE a [ <!ENTITY x 'y'> ", "Invalid XML: unclosed declaration"},
      {"<a b='>", "Invalid XML: unclosed tag"},
      {nested(257, "<e>", "</e>"), "XML nesting depth exceeds safety limit (256)"},
  };
  for (const auto& c : cases) EXPECT_EQ(err(pd::format_xml(c.in)), c.message) << c.in;
  EXPECT_TRUE(pd::format_xml(nested(256, "<e>", "</e>")));
}

TEST(TransformXml, OutputStaysWellFormed) {
  if (!have("xmllint")) GTEST_SKIP() << "xmllint not found";
  const std::string doc =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- top --><root xmlns:x=\"urn:x\"><x:item id=\"1\" "
      "note='a &gt; b'>text &amp; more<sub/></x:item><empty></empty><m>one\ntwo</m><![CDATA[ <raw> ]]>"
      "<deep><d1><d2>v</d2></d1></deep><?pi data?></root>";
  // An XML declaration is valid only at the very start of a document, so the formatter must put
  // nothing before it.
  const auto in = temp_file(".xml", ok(pd::format_xml(doc)));
  EXPECT_EQ(std::system(("xmllint --noout " + in.string() + " 2>/dev/null").c_str()), 0);
  std::filesystem::remove(in);
}

TEST(TransformLines, SortUniqueAndTrim) {
  struct Case {
    std::string kind, in, out;
    bool sortKeys = false;
  };
  // CRLF becomes LF, and a final newline is kept only if the input had one. For the line kinds
  // sortKeys acts like the unique variants. Case-insensitive ties are ordered by bytes, so "b",
  // "B", "a" sorts to "a", "B", "b", and removing duplicates keeps "B". Trimming leaves leading
  // spaces alone.
  const std::vector<Case> cases = {
      {"lines-sort", "", ""},
      {"lines-sort", "b\r\na\r\n", "a\nb\n"},
      {"lines-sort", "b\na\n\n", "\na\nb\n"},
      {"lines-sort", "b\na\nb", "a\nb\nb"},
      {"lines-sort", "b\na\nb", "a\nb", true},
      {"lines-sort-unique", "b\na\nb\n", "a\nb\n"},
      {"lines-sort-ci", "b\nB\na", "a\nB\nb"},
      {"lines-sort-ci-unique", "b\nB\na", "a\nB"},
      {"lines-sort-ci", "b\nB\na", "a\nB", true},
      {"lines-sort-ci", "\xC3\xA9\n\xC3\x89\ne\nf", "e\nf\n\xC3\x89\n\xC3\xA9"},
      {"trim-trailing", "", ""},
      {"trim-trailing", "a  \t\r\nb\xE3\x80\x80\n  c \n", "a\nb\n  c\n"},
      {"trim-trailing", "x\r", "x"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ok(pd::format_structured_text(c.in, c.kind, c.sortKeys)), c.out) << c.kind << " " << c.in;
}
