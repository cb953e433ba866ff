/*
 * Checks how compare options are read from JSON and how compare results are written and read back.
 * Options are tested for their defaults, for the alternative spellings accepted and for the exact
 * error texts. One sample result with awkward values is written, read and compared with the
 * original, then multiplied to check that a large answer has the same bytes as one from the plain
 * JSON writer. The last test feeds the reader incomplete or out-of-range results, then one that
 * leaves out what may be absent.
 */
#include <gtest/gtest.h>

#include "paravonix/fs/compare_records.hpp"

using namespace paravonix::fs;
namespace pj = paravonix::core::json;

namespace {

// The result has two layers: the expected carries a reader error, and the optional inside is empty
// when no options were given. That is why callers dereference twice to reach the fields.
std::expected<std::optional<FolderCompareOptions>, std::string> opts(const char* json) {
  auto v = pj::parse(json);
  EXPECT_TRUE(v) << json;
  return folder_compare_options_deserialize(&*v);
}

TEST(FolderCompareOptions, Defaults) {
  // Both a null pointer and a JSON null read successfully as "no options", which is not an error.
  EXPECT_FALSE(*folder_compare_options_deserialize(nullptr));
  EXPECT_FALSE(*opts("null"));
  const auto empty = **opts("{}");
  EXPECT_EQ(empty.criteria, CompareCriteria::binary);
  EXPECT_EQ(empty.timestampToleranceSecs, 2);
  EXPECT_TRUE(empty.excludeMasks.empty());
  EXPECT_FALSE(empty.maxDepth);
  // The default masks appear only when options are absent altogether. An empty object is a choice
  // of its own and excludes nothing, as the next check shows.
  EXPECT_EQ(options_or_default(std::nullopt).excludeMasks,
            (std::vector<std::string>{".git", ".DS_Store", "Thumbs.db"}));
  EXPECT_TRUE(options_or_default(empty).excludeMasks.empty());
  // An array fills the fields in declaration order, criteria first and tolerance second, and may
  // stop early.
  const auto arr = **opts(R"(["sha256", 0])");
  EXPECT_EQ(arr.criteria, CompareCriteria::sha256);
  EXPECT_EQ(arr.timestampToleranceSecs, 0);
  // An enum may also be written as a map with one key and a null value. The unknown key is
  // ignored, and a negative tolerance is accepted at this stage.
  EXPECT_EQ((**opts(R"({"criteria":{"crc32":null},"timestampToleranceSecs":-5,"maxDepth":null,"zzz":[1]})")).criteria,
            CompareCriteria::crc32);
  EXPECT_EQ(*(**opts(R"({"maxDepth":3})")).maxDepth, 3u);
}

// The texts are compared in full, so rewording a reader message breaks this test. Names are
// case-sensitive, and each message states both what was found and what was expected.
TEST(FolderCompareOptions, Refusals) {
  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {R"({"criteria":"SHA256"})",
       "unknown variant `SHA256`, expected one of `timestampSize`, `binary`, `crc32`, `sha256`, `rulesBased`"},
      {R"({"timestampToleranceSecs":2.5})", "invalid type: floating point `2.5`, expected i64"},
      {R"({"timestampToleranceSecs":"2"})", "invalid type: string \"2\", expected i64"},
      {R"(["binary",2,[],[],false,false,null,{},false,0])", "invalid length 10, expected fewer elements in array"},
      {R"("x")", "invalid type: string \"x\", expected struct FolderCompareOptions"},
      {R"({"criteria":{"a":null,"b":null}})", "invalid value: map, expected map with a single key"},
      {R"({"maxDepth":-1})", "invalid value: integer `-1`, expected usize"},
  };
  for (const auto& c : cases) {
    auto r = opts(c.json);
    ASSERT_FALSE(r) << c.json;
    EXPECT_EQ(r.error(), c.error) << c.json;
  }
  // In the map form the value must be null, as this variant carries no data.
  EXPECT_FALSE(opts(R"({"criteria":{"crc32":1}})"));
  // Even a whole number is refused when it is written as a floating point value; the reader does
  // not round or convert.
  EXPECT_FALSE(opts(R"({"timestampToleranceSecs":2.0})"));
}

// The values are picked to strain the format: a quote and a backslash that need escaping, a time
// before 1970, the largest 32-bit checksum and non-ASCII text. One entry has only a left side and
// the other only a right, so both absent forms are written.
FolderCompareResult sample() {
  FolderCompareResult r;
  r.leftRoot = "/l";
  r.rightRoot = "/r \"q\"";
  FolderEntryNode a;
  a.relPath = "a\\b.txt";
  a.name = a.relPath;
  a.status = FolderEntryStatus::renamed;
  a.left = SideFileMeta{"/l/a\\b.txt", 7, -3, false, false, 4294967295u, std::nullopt, {}};
  a.pairedRelPath = "x";
  a.detail = "重命名/移动 → x";
  FolderEntryNode b;
  b.relPath = "d";
  b.name = "d";
  b.isDir = true;
  b.right = SideFileMeta{"/r/d", 0, 0, true, false, std::nullopt, std::nullopt, {}};
  b.diffChildCount = 3;
  r.entries = {a, b};
  r.stats.totalItems = 9;
  r.stats.elapsedMs = 12;
  return r;
}

TEST(FolderCompareResult, WritesAndReadsBack) {
  const auto r = sample();
  const std::string text = folder_compare_result_serialize(r);
  EXPECT_EQ(text.find(' '), text.find(" \\\"q"));  // compact: the only blank is inside a string
  EXPECT_NE(text.find(R"("pairedRelPath":"x")"), std::string::npos);
  // The search starts at the second entry, which has no paired path, so the field must be left out
  // there. An absent side or checksum is instead written as null, as the next two checks show.
  EXPECT_EQ(text.find("pairedRelPath", text.find(R"("relPath":"d")")), std::string::npos);
  EXPECT_NE(text.find(R"("left":null)"), std::string::npos);
  EXPECT_NE(text.find(R"("crc32":null)"), std::string::npos);
  auto back = folder_compare_result_deserialize(*pj::parse(text));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, r);
}

// A large answer is written in slices: byte for byte what one writer gives, roots that spell the field included.
TEST(FolderCompareResult, LargeAnswerIsTheOneWritersBytes) {
  const auto one = sample();
  FolderCompareResult r = one;
  r.leftRoot = "/l \"entries\":[] x";
  r.rightRoot = "\"entries\":[]";
  r.entries.clear();
  for (std::size_t i = 0; i < 10'001; ++i) {
    // Alternating the two sample entries puts both shapes throughout the list; the number added to
    // the path and the depth make each row distinct, so a lost, repeated or swapped row would
    // show.
    FolderEntryNode n = one.entries[i % 2];
    n.relPath += std::to_string(i);
    n.depth = i;
    r.entries.push_back(std::move(n));
  }
  const std::string text = folder_compare_result_serialize(r);
  // The generic writer serves as the reference. Reading the text back would not reveal a
  // difference in spacing or field order.
  EXPECT_EQ(text, pj::to_json(r));
  auto back = folder_compare_result_deserialize(*pj::parse(text));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, r);
}

// The fields a row does not aim at are valid or may be left out, so the message can be tied to one
// cause. 4294967296 is one more than the largest u32. The array form of a side must have all 7
// elements, although the object form may leave out its checksums.
TEST(FolderCompareResult, ReaderMessages) {
  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {R"({"leftRoot":"","rightRoot":"","leftIsArchive":false,"rightIsArchive":false,"entries":[]})",
       "missing field `stats`"},
      {R"({"leftRoot":"","rightRoot":"","leftIsArchive":false,"rightIsArchive":false,"stats":{},
           "entries":[{"relPath":"a","parentRel":"","depth":0,"isDir":false,"isArchive":false}]})",
       "missing field `name`"},
      {R"({"leftRoot":"","rightRoot":"","leftIsArchive":false,"rightIsArchive":false,"stats":{},
           "entries":[{"relPath":"a","name":"a","parentRel":"","depth":0,"isDir":false,"isArchive":false}]})",
       "missing field `status`"},
      {R"({"leftRoot":"","rightRoot":"","leftIsArchive":false,"rightIsArchive":false,"stats":{},
           "entries":[{"relPath":"a","name":"a","parentRel":"","depth":0,"isDir":false,"isArchive":false,
           "status":"same","left":{"fullPath":"x","size":1,"modifiedMs":1,"isDir":false,"isArchiveEntry":false,
           "crc32":4294967296}}]})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"leftRoot":"","rightRoot":"","leftIsArchive":false,"rightIsArchive":false,"stats":{},
           "entries":[{"relPath":"a","name":"a","parentRel":"","depth":0,"isDir":false,"isArchive":false,
           "status":"same","left":["x",1,1,false,false]}]})",
       "invalid length 5, expected struct SideFileMeta with 7 elements"},
  };
  for (const auto& c : cases) {
    auto r = folder_compare_result_deserialize(*pj::parse(c.json));
    ASSERT_FALSE(r) << c.json;
    EXPECT_EQ(r.error(), c.error);
  }
  // Absent optional fields read as empty, a status may use the map form, and an empty stats object
  // equals default stats.
  auto ok = folder_compare_result_deserialize(*pj::parse(
      R"({"leftRoot":"","rightRoot":"","leftIsArchive":false,"rightIsArchive":false,"stats":{},
          "entries":[{"relPath":"a","name":"a","parentRel":"","depth":0,"isDir":false,"isArchive":false,
          "status":{"same":null},"right":{"fullPath":"x","size":1,"modifiedMs":1,"isDir":false,"isArchiveEntry":false}}]})"));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_FALSE(ok->entries[0].left);
  EXPECT_FALSE(ok->entries[0].right->crc32);
  EXPECT_FALSE(ok->entries[0].contentDiff);
  EXPECT_EQ(ok->stats, FolderCompareStats{});
}

}  // namespace
