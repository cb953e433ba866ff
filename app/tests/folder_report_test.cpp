/*
 * Checks the HTML page and the CSV text made from a folder comparison. The records are declared
 * here with just the fields the writers read, and since the header cannot know these types, the
 * writers have to be templates that go by member name. One sample result with awkward names, times
 * and missing sides feeds both formats. The CSV is also read back by Python's csv module, to show
 * that another parser sees the same fields.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "cli/folder_report.hpp"

namespace pa = paravonix::app;

namespace fr {
namespace pj = paravonix::core::json;
// The fields the writers read, named as the folder compare's records name them.
PARAVONIX_ENUM(Status, same, diff, leftNewer, rightNewer, leftOrphan, rightOrphan, renamed, error);
// modifiedMs counts milliseconds from the Unix epoch; zero or less means no known time and leaves
// the CSV cell empty.
struct Side {
  std::uint64_t size = 0;
  std::int64_t modifiedMs = 0;
  bool isDir = false;
};
// sample() fills this by position, so the order of the members must stay as it is. An empty left
// or right means the entry does not exist on that side.
struct Entry {
  std::string relPath, name;
  std::uint64_t depth = 0;
  bool isDir = false, isArchive = false;
  Status status = Status::same;
  std::optional<Side> left, right;
  std::optional<std::string> detail, pairedRelPath;
};
struct Stats {
  std::uint64_t sameFiles = 0, diffFiles = 0, leftNewerFiles = 0, rightNewerFiles = 0, leftOrphanFiles = 0,
                rightOrphanFiles = 0, renamedFiles = 0;
};
struct Result {
  std::string leftRoot, rightRoot;
  std::vector<Entry> entries;
  Stats stats;
};
}  // namespace fr

namespace {
// The seven counters get the values 1 to 7, so a total built from the wrong ones shows up. The
// roots contain & and < to test escaping.
fr::Result sample() {
  fr::Result r{"/l&", "/r<", {}, {1, 2, 3, 4, 5, 6, 7}};
  r.entries.push_back({"src", "src", 0, true, false, fr::Status::same, fr::Side{0, 5, true}, fr::Side{0, 5, true}, {}, {}});
  // The name already contains the text &amp; and must come out as &amp;amp; in HTML, but unchanged
  // in CSV.
  r.entries.push_back({"src/a&amp;.txt", "a&amp;.txt", 1, false, false, fr::Status::rightOrphan, std::nullopt,
                       fr::Side{1048576, 1709647629000, false}, {}, {}});
  // A rename is two entries with one side each. The one on the right points back to the old path,
  // the one on the left forward to the new.
  r.entries.push_back({"new.txt", "new.txt", 0, false, false, fr::Status::renamed, std::nullopt, fr::Side{2, 1, false},
                       {}, std::string("old/a.txt")});
  r.entries.push_back({"gone.txt", "gone.txt", 0, false, false, fr::Status::renamed, fr::Side{2, 0, false},
                       std::nullopt, {}, std::string("x.txt")});
  // The path starts with = and holds a comma and quotes; the detail hides its minus behind spaces.
  // The times 0 and -5 must both print as nothing.
  r.entries.push_back({"=bad,\"q\".zip", "=bad", 0, false, true, fr::Status::error, fr::Side{3, 0, false},
                       fr::Side{3, -5, false}, std::string("  -denied, \"x\""), {}});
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
  // Depth 0 is indented 10px and depth 1 28px, so a level adds 18px. A folder shows a dash for its
  // size, a missing side an empty cell, and an error row takes the class of a difference.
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

  // Without entries the table body is still written, and Arabic turns the page right to left.
  fr::Result empty;
  const std::string e = pa::render_folder_diff_html("t", empty, "ar");
  EXPECT_NE(e.find("dir=\"rtl\""), std::string::npos);
  EXPECT_NE(e.find("<tbody></tbody>"), std::string::npos);
}

TEST(FolderReport, CsvFieldsGuardsAndTimes) {
  // The guard comes before the quoting: =bad,"q".zip first gets an apostrophe, then the whole
  // field is quoted and its inner quotes doubled.
  EXPECT_EQ(pa::write_folder_diff_csv(sample().entries),
            "Relative Path,Type,Status,Left Size,Left Modified,Right Size,Right Modified,Detail\n"
            "src,dir,same,,,,,\n"
            "src/a&amp;.txt,file,rightOrphan,,,1048576,2024-03-05 14:07:09 UTC,\n"
            "new.txt,file,renamed,,,2,1970-01-01 00:00:00 UTC,\n"
            "gone.txt,file,renamed,2,,,,\n"
            "\"'=bad,\"\"q\"\".zip\",archive,error,3,,3,,\"'  -denied, \"\"x\"\"\"\n");
  EXPECT_EQ(pa::write_folder_diff_csv(std::vector<fr::Entry>{}),
            "Relative Path,Type,Status,Left Size,Left Modified,Right Size,Right Modified,Detail\n");
  // The apostrophe keeps a spreadsheet from reading the field as a formula. Leading spaces are
  // skipped in the search for a risky character, a tab counts as one itself, and blank fields stay
  // as they are. A line break only needs quotes.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"-5", "'-5"}, {"  @x", "'  @x"}, {"\tt", "'\tt"}, {"   ", "   "}, {"", ""}, {"a\nb", "\"a\nb\""},
               {"plain", "plain"}};
  for (const auto& c : cases) EXPECT_EQ(pa::escape_folder_csv_field(c.in), c.out) << c.in;
  EXPECT_EQ(pa::folder_csv_time(0), "");
  EXPECT_EQ(pa::folder_csv_time(-1), "");
  EXPECT_EQ(pa::folder_csv_time(1000), "1970-01-01 00:00:01 UTC");
  // A time too far in the future to be written as a date gives an empty field.
  EXPECT_EQ(pa::folder_csv_time(INT64_MAX), "");
}

TEST(FolderReport, CsvReadByPython) {
  const std::string csv = pa::write_folder_diff_csv(sample().entries);
  const std::string file = ::testing::TempDir() + "pv_folder.csv";
  FILE* f = std::fopen(file.c_str(), "wb");
  ASSERT_TRUE(f);
  std::fwrite(csv.data(), 1, csv.size(), f);
  std::fclose(f);
  // The script sits in single quotes for the shell, so it must not contain any. Row 0 is the
  // header, which makes row 5 the last sample entry, the one with the awkward path and detail.
  const std::string cmd = "/usr/bin/python3 -c 'import csv,sys; rows=list(csv.reader(open(sys.argv[1], newline=\"\"))); "
                          "assert all(len(r)==8 for r in rows), rows; print(rows[5][0], rows[5][7])' " + file;
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_TRUE(p);
  char buf[256] = {};
  // One byte is left free, and the output is read to its end before pclose collects the exit
  // status.
  const std::size_t n = std::fread(buf, 1, sizeof buf - 1, p);
  EXPECT_EQ(pclose(p), 0);
  // Python removes the CSV quoting but keeps the apostrophes, which are part of the data.
  EXPECT_EQ(std::string(buf, n), "'=bad,\"q\".zip '  -denied, \"x\"\n");
}
