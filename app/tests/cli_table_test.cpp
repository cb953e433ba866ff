// The table compare of the command line and of the window's command on real tables: distro-info's release
// table, tzdata's country table and LibreOffice's own XLSX and ODS files of them; header rows, every sheet of a
// workbook, key columns.
#include <gtest/gtest.h>

#include <filesystem>

#include "cli_process_util.hpp"
#include "commands/registry.hpp"
#include "paravonix/core/json.hpp"
#include "state_test_util.hpp"

namespace pa = paravonix::app;
namespace core = paravonix::core;
namespace fs = std::filesystem;

namespace {

// A Debian data file, or a few lines of the same form where the package is missing.
std::string data_file(const char* path, std::string_view alike) {
  // Tests may count only on text both sources hold, such as the `codename` title and the `Andorra`
  // row, because either one can be the input.
  return fs::exists(path) ? pvtest::slurp(path) : std::string(alike);
}

// The first line holding `from`, with `from` replaced by `to` there.
std::string edit_first(std::string text, std::string_view from, std::string_view to) {
  auto at = text.find(from);
  // Text without `from` comes back unchanged, so a pair made from it would be equal and fail the
  // exit code 1 expectation.
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Each test gets its own scratch folder; `put`, `get`, `run` and `convert` all work on names
// relative to it, so a file written by one is found by the others under the same short name.
struct CliTable : ::testing::Test {
  pvtest::TempDir tmp;
  fs::path d;
  // Links in the path are resolved because the key column test expects full paths under `d` in
  // error texts, although it passes relative names.
  void SetUp() override { d = fs::canonical(tmp.path()); }

  core::ProcessOutput run(std::vector<std::string> args) { return pvtest::run_paravonix(d, std::move(args)); }
  core::ProcessOutput sh(const std::string& cmd) { return pvtest::run_shell(d, cmd); }
  void put(const std::string& rel, std::string_view bytes) { pvtest::spit(d / rel, bytes); }
  std::string get(const std::string& rel) { return pvtest::slurp(d / rel); }
  // LibreOffice's own conversion of each file into `ext`, beside it; false when it made none.
  bool convert(const std::string& ext, const std::vector<std::string>& files) {
    if (!pvtest::have_program("soffice")) return false;
    // HOME and the LibreOffice profile both lie in the scratch folder, so the conversion neither
    // reads nor changes the user's own profile and doesn't meet an instance already running on it.
    std::string cmd = "HOME='" + d.string() + "' soffice --headless -env:UserInstallation=file://" + d.string() +
                      "/lo --convert-to " + ext + " --outdir '" + d.string() + "'";
    for (const auto& f : files) cmd += " '" + f + "'";
    sh(cmd + " >/dev/null 2>&1");
    // The shell's exit code is ignored; success means that every expected output exists, for
    // example `debian.xlsx` for `debian.csv`.
    for (const auto& f : files)
      if (!fs::exists(d / fs::path(f).replace_extension(ext))) return false;
    return true;
  }
  // The first CSV row of a report, read by python's csv module.
  std::string csv_rows(const std::string& rel) {
    // All rows come back as one line of JSON, with the line feed that `print` adds; exact
    // comparisons must include it. `newline=""` leaves line ends to the csv module, as it
    // requires.
    return sh("/usr/bin/python3 -c 'import csv,json; print(json.dumps(list(csv.reader(open(\"" + rel +
              "\", newline=\"\")))))'")
        .out;
  }
};

constexpr std::string_view kDebianAlike =
    "version,codename,series,created,release,eol\n"
    "1.1,Buzz,buzz,1993-08-16,1996-06-17,1997-06-05\n"
    "1.2,Rex,rex,1996-06-17,1996-12-12,1998-06-05\n"
    "1.3,Bo,bo,1996-12-12,1997-06-05,1999-03-09\n";

// The leading `#` lines have to be here too, so that the filter in the header test has something
// to drop when the package is missing.
constexpr std::string_view kIsoAlike =
    "# ISO 3166 alpha-2 country codes\n#\nAD\tAndorra\nAE\tUnited Arab Emirates\nAF\tAfghanistan\n";

}  // namespace

// Every pair has equal body rows and exactly one differing column name. That one difference must
// show in the exit code, the summary, the CSV report, the HTML report and the JSON of the window's
// command.
TEST_F(CliTable, AHeaderThatDiffersIsADifference) {
  const std::string debian = data_file("/usr/share/distro-info/debian.csv", kDebianAlike);
  put("debian.csv", debian);
  // The first `codename` stands in the header row, so the body stays the same.
  put("debian2.csv", edit_first(debian, "codename", "code_name"));
  // The body of the country table has no header: its first country is read as one.
  const std::string tab = data_file("/usr/share/zoneinfo/iso3166.tab", kIsoAlike);
  std::string iso;
  // A line keeps its line feed, and a last line without one takes the whole rest. It is therefore
  // never empty, each pass shortens `rest`, and the loop ends.
  for (std::string_view rest = tab; !rest.empty();) {
    const auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl == std::string_view::npos ? rest.size() : nl + 1);
    rest.remove_prefix(line.size());
    // Were the `#` lines kept, the first of them would be the first row, and the edit of Andorra
    // below would change a body cell instead of a column name.
    if (!line.starts_with('#')) iso += line;
  }
  put("iso.tsv", iso);
  put("iso2.tsv", edit_first(iso, "Andorra", "Andorra la Vella"));
  put("ab.csv", "a,b\n1,2\n");
  put("ac.csv", "a,c\n1,2\n");
  // The body row has two cells under three titles, so the extra column differs in its header
  // alone.
  put("abc.csv", "a,b,c\n1,2\n");
  put("ab.tsv", "a\tb\n1\t2\n");
  put("ac.tsv", "a\tc\n1\t2\n");

  struct Case {
    std::string left, right;
    // Empty on the side that has no such column, as on the left of `ab.csv` / `abc.csv`.
    std::string leftName, rightName;  // of the column whose names differ
  };
  std::vector<Case> cases = {
      {"ab.csv", "ac.csv", "b", "c"},
      {"ab.csv", "abc.csv", "", "c"},  // one column more
      {"ab.tsv", "ac.tsv", "b", "c"},
      {"debian.csv", "debian2.csv", "codename", "code_name"},
      {"iso.tsv", "iso2.tsv", "Andorra", "Andorra la Vella"},
  };
  const bool xlsx = convert("xlsx", {"debian.csv", "debian2.csv"});
  const bool ods = convert("ods", {"debian.csv", "debian2.csv"});
  if (xlsx) cases.push_back({"debian.xlsx", "debian2.xlsx", "codename", "code_name"});
  if (ods) cases.push_back({"debian.ods", "debian2.ods", "codename", "code_name"});
  // Not fatal: the CSV and TSV pairs still run, and the test fails in the end.
  if (!xlsx || !ods) ADD_FAILURE() << "LibreOffice made no XLSX or ODS";

  pa::CommandTable table;
  pa::register_table_commands(table);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.left + " / " + c.right);
    // A file against itself must give 0, which shows that the 1 below comes from the changed name.
    EXPECT_EQ(run({"--exit-code", c.left, c.left}).exit_code, 0);
    auto r = run({"--exit-code", c.left, c.right});
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_TRUE(r.out.starts_with("Paravonix: different [table] ")) << r.out;
    EXPECT_TRUE(r.out.ends_with(", 1 header name(s) different\n")) << r.out;

    // Without `--exit-code` a run that finds differences still ends with 0, so anything else here
    // means that the report failed.
    ASSERT_EQ(run({"--report", "o.csv", c.left, c.right}).exit_code, 0);
    auto header = core::json::parse(csv_rows("o.csv"));
    ASSERT_TRUE(header && header->is_array() && !header->empty());
    // Row 0 holds the titles, two for each table column. For `ab.csv` / `abc.csv` the last pair is
    // " (L)" and "c (R)", the missing name being empty.
    const auto names = (*header)[0].get<std::vector<std::string>>();
    EXPECT_NE(std::find(names.begin(), names.end(), c.leftName + " (L)"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), c.rightName + " (R)"), names.end());

    ASSERT_EQ(run({"--report", "o.html", c.left, c.right}).exit_code, 0);
    EXPECT_NE(get("o.html").find("<th class=\"c\"><del>" + c.leftName + "</del><ins>" + c.rightName + "</ins></th>"),
              std::string::npos);

    // The command is called inside the test process, which doesn't run in `d`, so it needs full
    // paths; `to_json` quotes and escapes them.
    auto cmd = table.call_json("compare_table_files_cmd",
                               R"({"leftPath":)" + core::json::to_json((d / c.left).string()) + R"(,"rightPath":)" +
                                   core::json::to_json((d / c.right).string()) + "}");
    ASSERT_TRUE(cmd.ok) << cmd.text;
    // The match spans neighbouring fields and the closing brace, so it depends on the field order:
    // `headerEqual` has to follow `rightHeader` and come last.
    EXPECT_NE(cmd.text.find(R"("rightHeader":)" + core::json::to_json(c.rightName) + R"(,"headerEqual":false})"),
              std::string::npos);
    // The closing brace keeps a count such as 10 from matching.
    EXPECT_NE(cmd.text.find(R"("diffHeaders":1})"), std::string::npos);
  }
}

TEST_F(CliTable, EverySheetOfAWorkbookIsCompared) {
  if (!pvtest::have_program("soffice")) GTEST_SKIP() << "LibreOffice missing";
  // Flat ODS texts, made into real workbooks by LibreOffice.
  auto book = [](const std::vector<std::pair<std::string, std::vector<std::vector<std::string>>>>& sheets) {
    std::string x =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document "
        "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
        "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
        "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" office:version=\"1.2\" "
        "office:mimetype=\"application/vnd.oasis.opendocument.spreadsheet\"><office:body><office:spreadsheet>";
    for (const auto& [name, rows] : sheets) {
      x += "<table:table table:name=\"" + name + "\">";
      for (const auto& row : rows) {
        x += "<table:table-row>";
        for (const auto& cell : row)
          x += "<table:table-cell office:value-type=\"string\"><text:p>" + cell + "</text:p></table:table-cell>";
        x += "</table:table-row>";
      }
      x += "</table:table>";
    }
    return x + "</office:spreadsheet></office:body></office:document>";
  };
  const std::vector<std::vector<std::string>> first = {{"id", "v"}, {"1", "x"}, {"2", "y"}};
  // `a` and `b` differ in one cell of Second, `c` lacks that sheet, and `d` has the sheets of `a`
  // in reverse order plus a Third.
  put("a.fods", book({{"First", first}, {"Second", {{"k"}, {"y"}}}}));
  put("b.fods", book({{"First", first}, {"Second", {{"k"}, {"z"}}}}));
  put("c.fods", book({{"First", first}}));
  put("d.fods", book({{"Second", {{"k"}, {"y"}}}, {"First", first}, {"Third", {{"t"}, {"1"}}}}));
  ASSERT_TRUE(convert("xlsx", {"a.fods", "b.fods", "c.fods", "d.fods"}));
  ASSERT_TRUE(convert("ods", {"a.fods", "b.fods"}));

  struct Case {
    std::string left, right;
    int exit;
    std::string summary;
  };
  // Row counts leave out the headers and add up over the sheets. For `a` / `d`, First gives 2 and
  // Second 1 same row, and Third gives 1 right-only row: 4 in all. A sheet on one side only also
  // counts its column name as different, hence the 1 for `k` or `t`.
  const std::vector<Case> cases = {
      {"a.xlsx", "a.xlsx", 0, "2 sheet(s): 2 same, 0 different; 3 row(s): 3 same, 0 different (0 cell(s)), 0 left-only, 0 right-only"},
      {"a.xlsx", "b.xlsx", 1, "2 sheet(s): 1 same, 1 different (Second); 3 row(s): 2 same, 1 different (1 cell(s)), 0 left-only, 0 right-only"},
      {"a.ods", "b.ods", 1, "2 sheet(s): 1 same, 1 different (Second); 3 row(s): 2 same, 1 different (1 cell(s)), 0 left-only, 0 right-only"},
      {"a.xlsx", "c.xlsx", 1, "2 sheet(s): 1 same, 1 different (Second (left only)); 3 row(s): 2 same, 0 different (0 cell(s)), 1 left-only, 0 right-only, 1 header name(s) different"},
      // Pairs go by name, in the left workbook's order.
      {"a.xlsx", "d.xlsx", 1, "3 sheet(s): 2 same, 1 different (Third (right only)); 4 row(s): 3 same, 0 different (0 cell(s)), 0 left-only, 1 right-only, 1 header name(s) different"},
      // One sheet on each side: compared as it always was.
      {"c.xlsx", "c.xlsx", 0, "2 row(s): 2 same, 0 different (0 cell(s)), 0 left-only, 0 right-only"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.left + " / " + c.right);
    auto r = run({"--exit-code", c.left, c.right});
    EXPECT_EQ(r.exit_code, c.exit) << r.err;
    // The whole output is compared, so an extra line or a changed count fails.
    EXPECT_EQ(r.out, std::string(c.exit ? "Paravonix: different" : "Paravonix: identical") + " [table] " + c.summary + "\n");
  }

  ASSERT_EQ(run({"--report", "o.csv", "a.xlsx", "c.xlsx"}).exit_code, 0);
  // Each sheet has its own title row, led by the sheet name. First has no differing rows and so
  // shows titles only; in Second, `y` is body row 1 on the left, with the right row and value
  // empty.
  EXPECT_EQ(csv_rows("o.csv"),
            "[[\"First\", \"Status\", \"LeftRow\", \"RightRow\", \"Key\", \"id (L)\", \"id (R)\", \"v (L)\", \"v (R)\"], "
            "[\"Second\", \"Status\", \"LeftRow\", \"RightRow\", \"Key\", \"k (L)\", \" (R)\"], "
            "[\"Second\", \"leftOnly\", \"1\", \"\", \"\", \"y\", \"\"]]\n");
  ASSERT_EQ(run({"--report", "o.html", "a.xlsx", "b.xlsx"}).exit_code, 0);
  const std::string page = get("o.html");
  const auto at_first = page.find("<h2>First</h2>"), at_second = page.find("<h2>Second</h2>");
  // Both headings must be found before their order means anything, and the search below starts at
  // the second one, so that the marked cell is known to lie in its section.
  ASSERT_NE(at_first, std::string::npos);
  ASSERT_NE(at_second, std::string::npos);
  EXPECT_LT(at_first, at_second);
  EXPECT_NE(page.find("<del>y</del><ins>z</ins>", at_second), std::string::npos);
  if (pvtest::have_program("tidy")) {
    // tidy ends with 0 only when it has neither warnings nor errors. The option makes it keep
    // empty elements instead of dropping them.
    EXPECT_EQ(sh("tidy -q -e --drop-empty-elements no o.html").exit_code, 0);
  }
}

// Exit code 1 means that the key was accepted and differences were found; 2 means that it was
// refused, with an error naming the table that lacks the column.
TEST_F(CliTable, AKeyColumnMustExistInBothTables) {
  put("four.csv", "id,name,kind,size\n1,a,x,10\n2,b,y,20\n");
  // The rows are swapped and the size of id 1 goes from 10 to 11, so pairing by id and pairing by
  // size give different results.
  put("four2.csv", "id,name,kind,size\n2,b,y,20\n1,a,x,11\n");
  put("three.csv", "id,name,kind\n1,a,x\n");
  const std::string four = (d / "four.csv").string(), three = (d / "three.csv").string();
  struct Case {
    std::string key, right;
    int exit;
    std::string err;
  };
  // With four columns, 3 is the last valid index and 4 the first refused one. In `0+4` only the
  // bad part is named. `key=3` with `three.csv` exists on the left, so the error names the right
  // file.
  const std::vector<Case> cases = {
      {"key=0", "four2.csv", 1, ""},
      {"key=3", "four2.csv", 1, ""},
      {"key=4", "four2.csv", 2, "key column 4 does not exist: " + four + " has 4 column(s), counted from 0 (0 to 3)"},
      {"key=0+4", "four2.csv", 2, "key column 4 does not exist: " + four + " has 4 column(s), counted from 0 (0 to 3)"},
      {"key=5", "four2.csv", 2, "key column 5 does not exist: " + four + " has 4 column(s), counted from 0 (0 to 3)"},
      {"key=3", "three.csv", 2, "key column 3 does not exist: " + three + " has 3 column(s), counted from 0 (0 to 2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key + " " + c.right);
    auto r = run({"--exit-code", "-r", c.key, "four.csv", c.right});
    EXPECT_EQ(r.exit_code, c.exit) << r.out << r.err;
    // An accepted key must leave the error stream empty, even though the tables differ.
    EXPECT_EQ(r.err, c.err.empty() ? "" : "Paravonix error: " + c.err + "\n");
  }
  // Keyed on the id, the moved rows pair and one cell differs.
  EXPECT_EQ(run({"--exit-code", "-r", "key=0", "four.csv", "four2.csv"}).out,
            "Paravonix: different [table] 2 row(s): 1 same, 1 different (1 cell(s)), 0 left-only, 0 right-only\n");
}
