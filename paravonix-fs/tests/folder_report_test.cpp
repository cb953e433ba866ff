/*
 * Renders a hand-made compare result as an HTML page and as CSV and checks the exact text of both.
 * sample() supplies one row for each special case, and the tests look for its traces in the
 * output: escaping, indentation, rename arrows, blank fields and the quote mark put before text
 * that a spreadsheet could take for a formula. The CSV is also read back by Python's csv module to
 * show that it parses into the intended fields.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "paravonix/fs/folder_report.hpp"

namespace pa = paravonix::fs;

namespace fr {
using Status = paravonix::fs::FolderEntryStatus;
using Side = paravonix::fs::SideFileMeta;
using Entry = paravonix::fs::FolderEntryNode;
using Result = paravonix::fs::FolderCompareResult;
}  // namespace fr

namespace {
// Takes the time in milliseconds since 1970: 1709647629000 appears in the CSV as 2024-03-05
// 14:07:09 UTC.
fr::Side side(std::uint64_t size, std::int64_t ms, bool dir = false) {
  fr::Side s;
  s.size = size;
  s.modifiedMs = ms;
  s.isDir = dir;
  return s;
}
fr::Entry entry(std::string rel, std::string name, std::uint64_t depth, bool dir, bool archive, fr::Status st,
                std::optional<fr::Side> l, std::optional<fr::Side> r, std::optional<std::string> detail = {},
                std::optional<std::string> paired = {}) {
  fr::Entry e;
  e.relPath = std::move(rel);
  e.name = std::move(name);
  e.depth = depth;
  e.isDir = dir;
  e.isArchive = archive;
  e.status = st;
  e.left = std::move(l);
  e.right = std::move(r);
  e.detail = std::move(detail);
  e.pairedRelPath = std::move(paired);
  return e;
}
// The counters are all different, so a wrong one in the page header would show; they are not meant
// to match the rows added below.
fr::Result sample() {
  fr::Result r;
  r.leftRoot = "/l&";
  r.rightRoot = "/r<";
  r.stats.sameFiles = 1;
  r.stats.diffFiles = 2;
  r.stats.leftNewerFiles = 3;
  r.stats.rightNewerFiles = 4;
  r.stats.leftOrphanFiles = 5;
  r.stats.rightOrphanFiles = 6;
  r.stats.renamedFiles = 7;
  r.entries.push_back(entry("src", "src", 0, true, false, fr::Status::same, side(0, 5, true), side(0, 5, true)));
  // The name already contains "&amp;", which must come out as "&amp;amp;" so that the page shows
  // the name as it is on disk.
  r.entries.push_back(entry("src/a&amp;.txt", "a&amp;.txt", 1, false, false, fr::Status::rightOrphan, std::nullopt,
                            side(1048576, 1709647629000)));
  // A renamed row with only a right side is the new place and names where it came from; the next
  // row, with only a left side, is the old place and names where it went.
  r.entries.push_back(entry("new.txt", "new.txt", 0, false, false, fr::Status::renamed, std::nullopt, side(2, 1), {},
                            std::string("old/a.txt")));
  r.entries.push_back(entry("gone.txt", "gone.txt", 0, false, false, fr::Status::renamed, side(2, 0), std::nullopt, {},
                            std::string("x.txt")));
  // One row gathers the hard cases: a leading "=", a comma and quotes in the path, a detail whose
  // "-" comes after spaces, and times of 0 and below.
  r.entries.push_back(entry("=bad,\"q\".zip", "=bad", 0, false, true, fr::Status::error, side(3, 0), side(3, -5),
                            std::string("  -denied, \"x\"")));
  return r;
}
}  // namespace

TEST(FolderReport, HtmlRowsHeaderAndEscaping) {
  const std::string page = pa::render_folder_diff_html("L vs <R>", sample(), "en-US");
  EXPECT_TRUE(page.starts_with("<!DOCTYPE html>\n<html lang=\"en\" dir=\"ltr\">"));
  EXPECT_NE(page.find("<title>L vs &lt;R&gt;</title>"), std::string::npos);
  EXPECT_NE(page.find(": /l&amp;</span>"), std::string::npos);
  EXPECT_NE(page.find(": /r&lt;</span>"), std::string::npos);
  // diff + left newer + right newer = 2 + 3 + 4.
  EXPECT_NE(page.find(": 9</span>"), std::string::npos);
  // Rows are indented by 10 pixels plus 18 for each level, so depth 0 gives 10 and depth 1 gives
  // 28. The folder shows "-" for its size, a missing side an empty cell, and the error row takes
  // the class "diff".
  for (const char* row : {
           "<tr class=\"same\"><td style=\"padding-left:10px\">\U0001F4C1 src</td><td>-</td><td class=\"st\">",
           "<tr class=\"rorph\"><td style=\"padding-left:28px\">\U0001F4C4 a&amp;amp;.txt</td><td></td>"
           "<td class=\"st\">",
           "</td><td>1048576 B</td></tr>\n",
           "\U0001F4C4 new.txt (\u2190 old/a.txt)</td><td></td>",
           "\U0001F4C4 gone.txt (\u2192 x.txt)</td><td>2 B</td>",
           "<tr class=\"diff\"><td style=\"padding-left:10px\">\U0001F4C4 =bad</td>",
       })
    EXPECT_NE(page.find(row), std::string::npos) << row;
  EXPECT_NE(page.find("tr.rorph td.st{color:#60a5fa;font-weight:600}"), std::string::npos);
  EXPECT_EQ(page.find("<script"), std::string::npos);

  // An empty result must still give a complete table with an empty body, here in a language
  // written from right to left.
  fr::Result empty;
  const std::string e = pa::render_folder_diff_html("t", empty, "ar");
  EXPECT_NE(e.find("dir=\"rtl\""), std::string::npos);
  EXPECT_NE(e.find("<tbody></tbody>"), std::string::npos);
}

TEST(FolderReport, CsvFieldsGuardsAndTimes) {
  // Folder rows leave sizes and times blank although both sides have them. A time of 1 ms is
  // printed as the first second of 1970, while 0 and -5 are treated as unknown and stay blank.
  EXPECT_EQ(pa::write_folder_diff_csv(sample().entries),
            "Relative Path,Type,Status,Left Size,Left Modified,Right Size,Right Modified,Detail\n"
            "src,dir,same,,,,,\n"
            "src/a&amp;.txt,file,rightOrphan,,,1048576,2024-03-05 14:07:09 UTC,\n"
            "new.txt,file,renamed,,,2,1970-01-01 00:00:00 UTC,\n"
            "gone.txt,file,renamed,2,,,,\n"
            "\"'=bad,\"\"q\"\".zip\",archive,error,3,,3,,\"'  -denied, \"\"x\"\"\"\n");
  EXPECT_EQ(pa::write_folder_diff_csv(std::vector<fr::Entry>{}),
            "Relative Path,Type,Status,Left Size,Left Modified,Right Size,Right Modified,Detail\n");
  // The guard looks past leading spaces to the first other character, so "  @x" gets a quote mark
  // in front of the spaces, but a field of spaces alone is left as it is. A line break calls for
  // quoting, not for the guard.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"-5", "'-5"}, {"  @x", "'  @x"}, {"\tt", "'\tt"}, {"   ", "   "}, {"", ""}, {"a\nb", "\"a\nb\""},
               {"plain", "plain"}};
  for (const auto& c : cases) EXPECT_EQ(pa::escape_folder_csv_field(c.in), c.out) << c.in;
  EXPECT_EQ(pa::folder_csv_time(0), "");
  EXPECT_EQ(pa::folder_csv_time(-1), "");
  EXPECT_EQ(pa::folder_csv_time(1000), "1970-01-01 00:00:01 UTC");
  // A time too large to be a calendar date gives a blank field instead of a wrong one.
  EXPECT_EQ(pa::folder_csv_time(INT64_MAX), "");
}

TEST(FolderReport, CsvReadByPython) {
  const std::string csv = pa::write_folder_diff_csv(sample().entries);
  const std::string file = ::testing::TempDir() + "pv_folder.csv";
  FILE* f = std::fopen(file.c_str(), "wb");
  ASSERT_TRUE(f);
  std::fwrite(csv.data(), 1, csv.size(), f);
  std::fclose(f);
  const std::string cmd = "/usr/bin/python3 -c 'import csv,sys; rows=list(csv.reader(open(sys.argv[1], newline=\"\"))); "
                          "assert all(len(r)==8 for r in rows), rows; print(rows[5][0], rows[5][7])' " + file;
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_TRUE(p);
  char buf[256] = {};
  const std::size_t n = std::fread(buf, 1, sizeof buf - 1, p);
  // The exit status is 0 only if the script's own check passed, that each row has 8 fields.
  EXPECT_EQ(pclose(p), 0);
  // Row 0 is the header, so row 5 is the last sample entry. The doubled quotes are single again
  // after parsing, while the guard mark stays part of the value.
  EXPECT_EQ(std::string(buf, n), "'=bad,\"q\".zip '  -denied, \"x\"\n");
}
