/*
 * Feeds hand-filled result records to the functions that turn a hex, picture or git compare into
 * command line output, and checks the exact text that comes back. Each record goes in with its
 * names or range and an optional report format. The outcome holds a one-line summary, an identical
 * flag and, when a format was asked for, the report body. Picture and git outcomes come wrapped,
 * so a refused format or a failed patch arrives as an error text instead. Whole strings are
 * compared, so a change of wording, column order, decimals or line ends shows up here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "cli/cli_kind_reports.hpp"

namespace pa = paravonix::app;

namespace {
// The fields the outcomes read, as the engines' records carry them.
struct Range {
  std::uint64_t startOffset = 0, length = 0;
};
// The outcome functions accept these locally defined types, so they go by field names. The tests
// fill them by position, so a field moved or inserted here shifts the values in the braces below.
struct HexSummary {
  std::uint64_t leftSize = 0, rightSize = 0, diffBytes = 0;
  std::vector<Range> diffRanges;
  bool truncatedRanges = false;
};
struct Meta {
  std::uint32_t width = 0, height = 0;
  std::string sha256, dataUrl;
};
// Percentages run from 0 to 100, not 0 to 1: 3 of 12 pixels is stored as 25.0.
struct Stats {
  std::uint64_t totalPixels = 0, mismatchedPixels = 0;
  double mismatchPercent = 0;
  std::uint8_t maxChannelDelta = 0;
  bool identical = false;
};
struct Picture {
  Meta left, right;
  std::string diffDataUrl;
  Stats stats;
};
}  // namespace

TEST(CliKindReports, Hex) {
  using F = pa::ReportFormat;
  // The second offset needs ten hex digits, past 32 bits. It proves that the eight-digit padding
  // seen in 0x00000000 is a minimum width and cuts nothing off. The five differing bytes are the
  // two range lengths, 1 + 4.
  HexSummary s{10, 12, 5, {{0, 1}, {0x1234567890, 4}}, true};
  auto o = pa::cli_hex_outcome(s, "/a", "/b", F::patch);
  EXPECT_EQ(o.summary, "5 differing byte(s) in 2 range(s) (truncated); sizes 10 / 12");
  EXPECT_FALSE(o.identical);
  EXPECT_EQ(*o.content, "--- /a\n+++ /b\nBinary files differ: " + o.summary + "\n@ 0x00000000 +1\n@ 0x1234567890 +4\n");
  EXPECT_EQ(*pa::cli_hex_outcome(s, "/a", "/b", F::csv).content,
            "offset_hex,offset,length\r\n0x00000000,0,1\r\n0x1234567890,78187493520,4\r\n");
  const std::string html = *pa::cli_hex_outcome(s, "/a", "/b", F::html).content;
  EXPECT_NE(html.find("<title>Paravonix Hex Report: /a \u21c4 /b</title>"), std::string::npos);
  EXPECT_NE(html.find("<th>Offset (hex)</th><th>Offset</th><th>Length</th>"), std::string::npos);

  // For an identical pair a requested patch is present but empty, while no requested format means
  // no content at all. Callers can tell the two apart.
  HexSummary same{7, 7, 0, {}, false};
  auto id = pa::cli_hex_outcome(same, "/a", "/b", F::patch);
  EXPECT_TRUE(id.identical);
  EXPECT_EQ(*id.content, "");
  EXPECT_EQ(pa::cli_hex_outcome(same, "/a", "/b", std::nullopt).content, std::nullopt);
  // Same bytes but different sizes (one is a prefix) is no identical pair.
  EXPECT_FALSE(pa::cli_hex_outcome(HexSummary{7, 9, 0, {}, false}, "/a", "/b", std::nullopt).identical);
}

TEST(CliKindReports, Picture) {
  using F = pa::ReportFormat;
  // The quote and the angle bracket in the left data URL must come out escaped, or the value would
  // end the src attribute early in the HTML check below.
  Picture p{{4, 3, "aa", "data:image/png;base64,L\"<"}, {4, 2, "bb", "data:R"}, "data:D", {12, 3, 25.0, 200, false}};
  auto o = pa::cli_picture_outcome(p, "/l.png", "/r.png", F::csv);
  ASSERT_TRUE(o);
  // The summary prints the percentage with three decimals and the CSV with four, so 25.0 reads
  // 25.000% here and 25.0000 there.
  EXPECT_EQ(o->summary, "4x3 vs 4x2: 3 of 12 pixel(s) differ (25.000%), max channel delta 200");
  EXPECT_EQ(*o->content,
            "left,right,left_size,right_size,mismatched_pixels,total_pixels,mismatch_percent,identical\r\n"
            "/l.png,/r.png,4x3,4x2,3,12,25.0000,false\r\n");
  auto html = pa::cli_picture_outcome(p, "/l.png", "/r.png", F::html);
  ASSERT_TRUE(html);
  EXPECT_NE(html->content->find("<td class=\"mono\">aa</td><td class=\"mono\">bb</td>"), std::string::npos);
  EXPECT_NE(html->content->find("<img alt=\"left\" style=\"max-width:32%\" src=\"data:image/png;base64,L&quot;&lt;\">"
                                "<img alt=\"right\" style=\"max-width:32%\" src=\"data:R\"><img alt=\"diff\" "
                                "style=\"max-width:32%\" src=\"data:D\"></div></body></html>"),
            std::string::npos);
  EXPECT_EQ(pa::cli_picture_outcome(p, "/l", "/r", F::patch).error(),
            "picture compare cannot produce a .patch report (use .html or .csv)");

  // Fractions are cut, not rounded (7.9 gives 7), and the result is held to 0..255. NaN compares
  // false with both bounds, so a plain range check would let it through to an integer conversion
  // that C++ leaves undefined.
  for (auto [in, out] : std::vector<std::pair<std::optional<double>, int>>{
           {std::nullopt, 0}, {-3.0, 0}, {7.9, 7}, {300.0, 255}, {std::numeric_limits<double>::quiet_NaN(), 0},
           {std::numeric_limits<double>::infinity(), 255}})
    EXPECT_EQ(pa::cli_picture_tolerance(in), out);
}

namespace gk {
namespace pj = paravonix::core::json;
// The CSV writes the enumerator's own name, as in "added" and "renamed", so renaming one changes
// the report.
PARAVONIX_ENUM(Status, added, modified, deleted, renamed, typeChanged);
struct File {
  std::string path;
  std::optional<std::string> oldPath;
  Status status = Status::modified;
  std::uint64_t additions = 0, deletions = 0;
  bool isBinary = false;
};
struct Stats {
  std::uint64_t totalFiles = 0, added = 0, modified = 0, deleted = 0, renamed = 0, typeChanged = 0;
  std::uint64_t totalAdditions = 0, totalDeletions = 0;
};
struct Result {
  std::vector<File> files;
  Stats stats;
};
}  // namespace gk

TEST(CliKindReports, GitRangesAndOutputs) {
  // The first path is the repository. A single argument after it is split at the dots and trimmed;
  // an empty left end becomes HEAD and an empty or absent right end WORKING_TREE, so "v1..." still
  // counts as three-dot. With two arguments each is taken whole, dots included, and further ones
  // are ignored.
  struct Case {
    std::vector<std::string> paths;
    const char *left, *right;
    bool threeDot;
  } cases[] = {
      {{"repo", "a...b"}, "a", "b", true},
      {{"repo", " main .. topic "}, "main", "topic", false},
      {{"repo", "..main"}, "HEAD", "main", false},
      {{"repo", "main"}, "main", "WORKING_TREE", false},
      {{"repo", "v1..."}, "v1", "WORKING_TREE", true},
      {{"repo", " x ", " y ", "ignored"}, "x", "y", false},
      {{"repo", "a...b", "c"}, "a...b", "c", false},
  };
  for (const auto& c : cases) {
    const auto g = pa::cli_git_range(c.paths);
    EXPECT_EQ(g.left, c.left) << c.paths[1];
    EXPECT_EQ(g.right, c.right) << c.paths[1];
    EXPECT_EQ(g.threeDot, c.threeDot) << c.paths[1];
  }

  // The totals agree with the files: 3 + 1 additions and 0 + 2 deletions. The comma in the first
  // path forces CSV quoting, and the old path starting with "=" must gain an apostrophe so that a
  // spreadsheet does not run it as a formula.
  gk::Result r{{{"a,b.txt", std::nullopt, gk::Status::added, 3, 0, false}, {"new", std::string("=old"), gk::Status::renamed, 1, 2, true}},
               {2, 1, 0, 0, 1, 0, 4, 2}};
  const auto html = [](const gk::Result&) { return std::string("<page>"); };
  const auto patch = [](const gk::Result&) -> std::expected<std::string, std::string> { return std::string("--- a\n"); };
  const auto range = pa::cli_git_range({"repo", "a...b"});
  auto csv = pa::cli_git_outcome(r, range, pa::ReportFormat::csv, html, patch);
  ASSERT_TRUE(csv);
  EXPECT_EQ(csv->summary, "a...b: 2 file(s) changed (+4 / -2), 1 added, 0 modified, 0 deleted, 1 renamed");
  EXPECT_FALSE(csv->identical);
  EXPECT_EQ(*csv->content,
            "status,path,old_path,additions,deletions,binary\r\nadded,\"a,b.txt\",,3,0,false\r\n"
            "renamed,new,'=old,1,2,true\r\n");
  EXPECT_EQ(*pa::cli_git_outcome(r, range, pa::ReportFormat::html, html, patch)->content, "<page>");
  // Only the patch producer can fail, and its error text must come through unchanged.
  const auto failing = [](const gk::Result&) -> std::expected<std::string, std::string> { return std::unexpected(std::string("git failed")); };
  EXPECT_EQ(pa::cli_git_outcome(r, range, pa::ReportFormat::patch, html, failing).error(), "git failed");
  gk::Result none;
  EXPECT_TRUE(pa::cli_git_outcome(none, pa::cli_git_range({"r", "x..y"}), std::nullopt, html, patch)->identical);
}
