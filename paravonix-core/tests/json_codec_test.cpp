/*
 * Pins the JSON codec and the time texts to exact strings: what is read, what is refused and with
 * which message, and what is written back. One small enum and two records, registered through
 * macros, stand in for real types and go through `from_json_text` and `to_json`. Error cases
 * compare the whole message, so a changed word, column or field order fails a test. The writer is
 * also driven directly, into a string and into a file descriptor. The pretty form is checked
 * against a Python run, and the tests needing Python or `/dev/full` skip themselves where these
 * are missing.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include <fcntl.h>
#include <unistd.h>

#include "paravonix/core/json.hpp"
#include "paravonix/core/time_text.hpp"

namespace pj = paravonix::core::json;

namespace codec_test {
// The spellings here are the JSON texts, case included, so `TextCompare` is refused while
// `textCompare` reads. The order is the one in which the unknown-variant message lists them.
PARAVONIX_ENUM(Kind, folderCompare, textCompare, sha256);

// Read from an object by name or from an array by position. `crc32` may be missing from an object,
// but an array has to reach it: `["n",null]` reads, `["n"]` fails with length 1.
struct Side {
  std::string name;
  std::optional<std::uint32_t> crc32;
  bool archive = false;
};
// The order of the fields is both the array position of each one and the order in which they are
// written.
PARAVONIX_RECORD(Side, PV_FIELD(name, pj::req), PV_FIELD(crc32, pj::opt), PV_FIELD(archive, pj::def));

// The initial values double as the reading defaults: a text without `fontSize` leaves 13. Adding
// or removing a field changes the element counts quoted in the length messages below.
struct Node {
  std::string relPath;
  Kind kind = Kind::textCompare;
  std::uint16_t fontSize = 13;
  std::int64_t tolerance = 2;
  std::optional<std::uint64_t> depth;
  std::vector<std::string> masks;
  std::optional<Side> left;
  std::optional<std::string> paired;
  pj::Value extra = pj::Value::object();
};
// `depth` holds 64 bits, yet its messages say `usize`, which comes from the extra flag. An empty
// `depth` is written as null, while an empty `paired` is left out of the output altogether.
PARAVONIX_RECORD(Node, PV_FIELD(relPath, pj::req), PV_FIELD(kind, pj::def), PV_FIELD(fontSize, pj::def),
                 PV_FIELD(tolerance, pj::def), PV_FIELD(depth, pj::def | pj::usize), PV_FIELD(masks, pj::def),
                 PV_FIELD(left, pj::def), PV_FIELD(paired, pj::skip), PV_FIELD(extra, pj::def));
}  // namespace codec_test

using codec_test::Kind;
using codec_test::Node;
using codec_test::Side;

// Success becomes the text `<ok>`, so an input that is accepted by mistake shows up as an ordinary
// string mismatch beside the expected message.
static std::string read_error(std::string_view text) {
  auto r = pj::from_json_text<Node>(text);
  return r ? std::string("<ok>") : r.error();
}

// Whole floats such as `1e2` count as the wrong type, while an integer out of range, such as 65536
// for u16, counts as a wrong value. Columns count bytes: `{"relPath":"a"} x` has its stray x at
// column 17, but with the two-byte é in place of a, the next stray character sits at 18. An
// integer past the 64-bit range turns into a floating point number, which is why
// 18446744073709551616 is reported as one.
TEST(JsonCodec, ReadingRulesAndMessages) {
  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {R"({})", "missing field `relPath`"},
      {R"({"relPath":null})", "invalid type: null, expected a string"},
      {R"({"relPath":5})", "invalid type: integer `5`, expected a string"},
      {R"({"relPath":"a","fontSize":13.5})", "invalid type: floating point `13.5`, expected u16"},
      {R"({"relPath":"a","fontSize":2.0})", "invalid type: floating point `2.0`, expected u16"},
      {R"({"relPath":"a","fontSize":1e2})", "invalid type: floating point `100.0`, expected u16"},
      {R"({"relPath":"a","fontSize":65536})", "invalid value: integer `65536`, expected u16"},
      {R"({"relPath":"a","fontSize":-1})", "invalid value: integer `-1`, expected u16"},
      {R"({"relPath":"a","depth":-1})", "invalid value: integer `-1`, expected usize"},
      {R"({"relPath":"a","depth":"x"})", "invalid type: string \"x\", expected usize"},
      {R"({"relPath":"a","tolerance":true})", "invalid type: boolean `true`, expected i64"},
      {R"({"relPath":"a","masks":"x"})", "invalid type: string \"x\", expected a sequence"},
      {R"({"relPath":"a","masks":[1]})", "invalid type: integer `1`, expected a string"},
      {R"({"relPath":"a","kind":"TextCompare"})",
       "unknown variant `TextCompare`, expected one of `folderCompare`, `textCompare`, `sha256`"},
      {R"({"relPath":"a","kind":{"sha256":1}})", "invalid type: integer `1`, expected unit"},
      {R"({"relPath":"a","kind":{"sha256":null,"x":null}})", "invalid value: map, expected map with a single key"},
      {R"({"relPath":"a","kind":3})", "invalid type: integer `3`, expected string or map"},
      {R"({"relPath":"a","left":{}})", "missing field `name`"},
      {R"({"relPath":"a","left":"x"})", "invalid type: string \"x\", expected struct Side"},
      {R"({"relPath":"a","left":{"name":"n","crc32":4294967296}})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"relPath":"a","left":["n"]})", "invalid length 1, expected struct Side with 3 elements"},
      {R"({"relPath":"a","left":["n",null,true,1]})", "invalid length 4, expected fewer elements in array"},
      {R"({"relPath":"a","relPath":"b"})", "duplicate field `relPath`"},
      {R"({"relPath":"a","left":{"name":"x","name":"y"}})", "duplicate field `name`"},
      {R"(["a","sha256",1,2,null,[],null,null,{},9])", "invalid length 10, expected fewer elements in array"},
      {R"([])", "invalid length 0, expected struct Node with 9 elements"},
      // the first malformed value in key order is the one reported
      {R"({"relPath":"a","tolerance":"x","fontSize":"y"})", "invalid type: string \"y\", expected u16"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"relPath":"a"} x)", "trailing characters at line 1 column 17"},
      {R"({"relPath":"a","fontSize":-1e309})", "number out of range at line 1 column 32"},
      {" \n ", "EOF while parsing a value at line 2 column 1"},
      {R"({"relPath":"a","fontSize":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e19`, expected u16"},
      {R"({"relPath":"a","tolerance":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"relPath":"a","kind":{"nope":1}})",
       "unknown variant `nope`, expected one of `folderCompare`, `textCompare`, `sha256`"},
      {R"({"relPath":"a","kind":{}})", "invalid value: map, expected map with a single key"},
      {R"({"relPath":"a","left":["n"],"kind":"x"})",
       "unknown variant `x`, expected one of `folderCompare`, `textCompare`, `sha256`"},
      {R"({"relPath":"a","left":{"name":"n","crc32":-1.5}})", "invalid type: floating point `-1.5`, expected u32"},
      {R"({"relPath":"a","paired":7})", "invalid type: integer `7`, expected a string"},
      {R"({"relPath":"a","masks":null})", "invalid type: null, expected a sequence"},
      {R"({"relPath":"é"} {})", "trailing characters at line 1 column 18"},
      {"{} 12", "trailing characters at line 1 column 4"},
      {"[1]\n  \"abc\"", "trailing characters at line 2 column 3"},
  };
  // The JSON is streamed into the failure, since the message alone would not tell which of the
  // many cases broke.
  for (const auto& c : cases) EXPECT_EQ(read_error(c.json), c.error) << c.json;
}

TEST(JsonCodec, RefusedInput) {
  // invalid UTF-8 and lone surrogates in strings never become texts
  for (const char* bad : {"{\"relPath\":\"a\xFF\"}", "{\"relPath\":\"\xED\xA0\x80\"}",
                          R"({"relPath":"\ud800"})", R"({"relPath":"\udc00x"})", R"({"relPath":"\ud800\u0041"})"})
    EXPECT_FALSE(pj::parse(bad)) << bad;
  // a proper pair is one character
  auto pair = pj::parse(R"("\ud83d\ude00")");
  // Stops here on failure, because the next line dereferences the result.
  ASSERT_TRUE(pair);
  // D83D DE00 combines to U+1F600, which takes four bytes in UTF-8.
  EXPECT_EQ(pair->get<std::string>(), "\xF0\x9F\x98\x80");
  // deep nesting is refused before anything recursive walks it
  std::string ok(127, '['), deep(128, '[');
  // 127 open levels are the most that parse. The 128th bracket is refused on the spot, at column
  // 128, even though that text is never closed.
  ok += std::string(127, ']');
  EXPECT_TRUE(pj::parse(ok));
  EXPECT_EQ(pj::parse(deep).error(), "recursion limit exceeded at line 1 column 128");
  // The prefix is 14 bytes long and opens one level, so the 127th bracket after it is level 128,
  // at column 14 + 127 = 141. The `[{` inside the string must not count as nesting, or the column
  // would come out as 139.
  std::string wide = "{\"a\":\"[{\",\"b\":" + std::string(200000, '[');
  EXPECT_EQ(pj::parse(wide).error(), "recursion limit exceeded at line 1 column 141");
}

TEST(JsonCodec, MessageQuoting) {
  EXPECT_EQ(pj::debug_quoted("a\"b\\c\n\r\t\x01\x7f\u0085\u00e9\u2028"),
            "\"a\\\"b\\\\c\\n\\r\\t\\u{1}\\u{7f}\\u{85}\u00e9\u2028\"");
  EXPECT_EQ(pj::unexpected(pj::Value("x\"y")), "string \"x\\\"y\"");
}

TEST(JsonCodec, AcceptedForms) {
  // Covers the looser forms in one text: a variant as a map with one null value, an unknown key
  // that is skipped, and a two-element array for `left` whose missing third element falls back to
  // its default.
  auto n = pj::from_json_text<Node>(
      R"({"relPath":"a","kind":{"sha256":null},"unknown":[1,{"deep":true}],"extra":{"b":1,"a":2,"b":3},
          "left":["n",null],"depth":null,"tolerance":-5})");
  ASSERT_TRUE(n) << n.error();
  EXPECT_EQ(n->kind, Kind::sha256);
  EXPECT_EQ(n->tolerance, -5);
  EXPECT_FALSE(n->depth);
  ASSERT_TRUE(n->left);
  EXPECT_EQ(n->left->name, "n");
  EXPECT_FALSE(n->left->archive);
  // free values keep the last duplicate and write keys in byte order
  EXPECT_EQ(pj::to_json(n->extra), R"({"a":2,"b":3})");
  // missing optional in an object is none; an array must carry it
  auto s = pj::from_json_text<Side>(R"({"name":"x"})");
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->crc32);
  // Two elements are enough because the seven fields after `kind` can all be left out; they keep
  // their initial values.
  auto arr = pj::from_json_text<Node>(R"(["p","folderCompare"])");
  ASSERT_TRUE(arr) << arr.error();
  EXPECT_EQ(arr->fontSize, 13);
  EXPECT_EQ(arr->kind, Kind::folderCompare);
}

TEST(JsonCodec, WriterOrderNullAndOmitted) {
  Node n;
  n.relPath = "é\"\\\n\x01";
  n.masks = {"*.txt"};
  n.left = Side{"s", 7, true};
  EXPECT_EQ(pj::to_json(n),
            R"({"relPath":"é\"\\\n\u0001","kind":"textCompare","fontSize":13,"tolerance":2,"depth":null,)"
            R"("masks":["*.txt"],"left":{"name":"s","crc32":7,"archive":true},"extra":{}})");
  n.paired = "x";
  EXPECT_NE(pj::to_json(n).find(R"("paired":"x")"), std::string::npos);
  // The round trip is compared as text, which needs no equality operator on `Node` and covers the
  // field order as well.
  auto back = pj::from_json_text<Node>(pj::to_json(n));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(pj::to_json(*back), pj::to_json(n));
  // invalid UTF-8 never reaches the output
  EXPECT_EQ(pj::to_json(std::string("a\xFF" "b")), "\"a\xEF\xBF\xBD" "b\"");
}

TEST(JsonCodec, StreamingWriterToDescriptor) {
  char path[] = "/tmp/pvjsonXXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  {
    // The block ends the writer's life before `close(fd)`. There is no `flush()` call here, so the
    // test relies on the whole array having reached the file by the end of the block.
    pj::Writer w(fd);
    w.begin_array();
    for (int i = 0; i < 200000; ++i) w.unsigned_integer(static_cast<unsigned>(i));
    w.end_array();
  }
  close(fd);
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  std::remove(path);
  auto v = pj::parse(text);
  ASSERT_TRUE(v);
  // Has to hold before the element at index 199999 is touched.
  ASSERT_EQ(v->size(), 200000u);
  EXPECT_EQ((*v)[199999].get<int>(), 199999);
}

// Runs of serialised elements land as if each element had been written in turn, small or large, after other
// elements or first, empty runs skipped.
TEST(JsonCodec, RawElementRuns) {
  const std::string big(3u << 20, 'x');
  const std::string quoted = "\"" + big + "\"";
  for (bool large : {false, true}) {
    const std::string a = large ? quoted : "1", b = "2,3";
    // The views point into `a` and `b`, which outlive both writers. The run `2,3` carries two
    // elements, so a run is not the same as one element.
    const std::vector<std::string_view> runs = {"", a, "", b, ""};
    std::string out;
    pj::Writer w(out);
    w.begin_object();
    w.plain_key("rows");
    w.begin_array();
    // With an element already written, the first non-empty run needs a comma before it; the second
    // writer below starts its array with the runs and must not get one.
    w.integer(0);
    w.raw_elements(runs);
    w.raw_elements({});
    w.integer(4);
    w.end_array();
    w.end_object();
    EXPECT_EQ(out, "{\"rows\":[0," + a + ",2,3,4]}");
    std::string first;
    pj::Writer f(first);
    f.begin_array();
    f.raw_elements(runs);
    f.end_array();
    EXPECT_EQ(first, "[" + a + ",2,3]");
  }
}

TEST(JsonCodec, StreamingWriterReportsAFailedWrite) {
  int fd = ::open("/dev/full", O_WRONLY);
  if (fd < 0) GTEST_SKIP() << "/dev/full missing";
  pj::Writer w(fd);
  w.begin_array();
  // Each string takes 10 characters, two quotes and a comma, about 1.3 MB in all. Writes to
  // `/dev/full` fail for lack of space, and the failure must still be visible in `failed()` after
  // `flush()` has reported it.
  for (int i = 0; i < 100000; ++i) w.string("0123456789");
  w.end_array();
  EXPECT_FALSE(w.flush());
  EXPECT_TRUE(w.failed());
  ::close(fd);
}

// The pretty writer must produce exactly what Python's json.dumps(v, indent=2, ensure_ascii=False) does.
TEST(JsonCodec, PrettyMatchesPython) {
  if (std::system("python3 -c 'import json' >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 missing";
  const char* values[] = {
      R"({"sessions":[],"recents":[{"id":"x","basePath":null,"n":[1,[2,[]],{}]}],"preferences":{"locale":"auto","fontSize":13,"t":-2,"x":true,"y":false}})",
      R"(["中文 / English","tab\tnl\ncr\r\u0001\u001f\u007f","\"q\"\\",{"z":{},"a":[{}]}])",
      R"([0.1,13.5,-2.5,1e16,1e15,0.0001,0.00001,123456789.125,1.7976931348623157e308,5e-324,-0.0,100.0])",
      R"({"b":1,"a":{"d":[null],"c":"\u00e9"}})",
      R"(["\u2028\u2029\u0085\ud83d\ude00\u0000",1e-5,1.5e300,-1e16,-0,-0.0,2.5e-308,[[[]]],{"":{"":null}}])",
      R"([])",
      R"({})",
      R"("plain")",
      R"(18446744073709551615)",
  };
  // `mkdtemp` replaces the X characters in place, so this has to be a writable array.
  char dir[] = "/tmp/pvpyXXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  std::string base = dir;
  for (std::size_t i = 0; i < std::size(values); ++i) {
    auto v = pj::parse(values[i]);
    ASSERT_TRUE(v) << values[i];
    std::string in = base + "/in.json", out = base + "/out.json";
    // The temporary stream is destroyed at the end of this statement, which closes the file before
    // Python opens it.
    std::ofstream(in) << values[i];
    // `sort_keys=True` is needed because parsed values are written in key order, not in the order
    // of the source text; `newline=''` keeps Python from translating line ends.
    std::string cmd = "python3 -c \"import json,sys; v=json.load(open(sys.argv[1],encoding='utf-8')); "
                      "open(sys.argv[2],'w',encoding='utf-8',newline='').write(json.dumps(v, indent=2, "
                      "ensure_ascii=False, sort_keys=True))\" " + in + " " + out;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream o(out);
    std::string expected((std::istreambuf_iterator<char>(o)), {});
    EXPECT_EQ(pj::to_json_pretty(*v), expected) << values[i];
  }
  std::system(("rm -rf " + base).c_str());
}

TEST(JsonCodec, FloatTextsInMessages) {
  const std::pair<double, const char*> cases[] = {{13.5, "13.5"},     {2.0, "2.0"},       {100.0, "100.0"},
                                                  {1e15, "1000000000000000.0"},          {1e16, "1e16"},
                                                  {1e20, "1e20"},     {1.5e20, "1.5e20"}, {0.0001, "0.0001"},
                                                  {0.00001, "0.00001"}, {1e-7, "1e-7"},  {-2.5e-9, "-2.5e-9"}};
  for (auto [v, text] : cases) EXPECT_EQ(pj::message_float_text(v), text) << v;
}

TEST(TimeText, Rfc3339AndStamp) {
  using namespace std::chrono;
  auto t = sys_days{year{2025} / 3 / 1} + 8h + 5min + 9s;
  EXPECT_EQ(paravonix::core::rfc3339_utc(t), "2025-03-01T08:05:09+00:00");
  // Fractions come in groups of three digits, and none at all for whole seconds. 123456700 ns
  // therefore keeps its two trailing zeros instead of shrinking to seven digits.
  EXPECT_EQ(paravonix::core::rfc3339_utc(t + 123ms), "2025-03-01T08:05:09.123+00:00");
  EXPECT_EQ(paravonix::core::rfc3339_utc(t + 123456us), "2025-03-01T08:05:09.123456+00:00");
  EXPECT_EQ(paravonix::core::rfc3339_utc(t + 123456700ns), "2025-03-01T08:05:09.123456700+00:00");
  EXPECT_EQ(paravonix::core::file_stamp_utc(t), "20250301-080509");
}
