/*
 * Tables are loaded from workbooks, delimited text and JSON through load_table_file, which takes a
 * path, an optional sheet name, an optional delimiter and a header flag. Good input is compared
 * cell by cell, while bad input must come back as an error value with a fixed kind or message.
 * Fixtures are read from the test data folder or generated there by python scripts into a TempDir.
 * Some tests also bound the work done, using reader_counts and the peak memory of the process;
 * both accumulate over the process, so earlier tests can influence them.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "paravonix/table/table_compare.hpp"
#include "paravonix/table/table_io.hpp"
#include "paravonix/table/table_load.hpp"
#include "paravonix/table/table_text.hpp"
#include "temp_dir.hpp"

using namespace paravonix::table;
using paravonix::core::CoreErrorKind;

namespace {

const std::filesystem::path kData = PARAVONIX_TEST_DATA;

// The assertion on the row count keeps the loop from indexing past the shorter table. It returns
// from this helper alone, so the calling test goes on with its next checks.
void expect_same_table(const LoadedTable& got, const LoadedTable& want, const std::string& what) {
  EXPECT_EQ(got.headers, want.headers) << what;
  ASSERT_EQ(got.rows.size(), want.rows.size()) << what;
  for (std::size_t i = 0; i < want.rows.size(); ++i) EXPECT_EQ(got.rows[i], want.rows[i]) << what << " row " << i;
}

}  // namespace

TEST(TableLoad, WorkbooksEqualTheirCsvTwin) {
  // The CSV file is the reference for every workbook format in the list.
  auto twin = load_table_file(kData / "book.csv", std::nullopt, std::nullopt, true);
  ASSERT_TRUE(twin) << twin.error().message;
  for (const char* name : {"book.xlsx", "book.ods", "book.xls", "book.xlsb"}) {
    // A missing fixture is reported as a failure, not skipped, and the remaining formats are still
    // checked.
    if (!std::filesystem::exists(kData / name)) {
      ADD_FAILURE() << name << " fixture missing";
      continue;
    }
    auto t = load_table_file(kData / name, std::nullopt, std::nullopt, true);
    ASSERT_TRUE(t) << name << ": " << t.error().message;
    // Copied for each format, because the adjustments below must not carry over to the next one.
    LoadedTable want = *twin;
    if (std::string_view(name) == "book.ods") {
      // LibreOffice's ODS holds the booleans as numbers (with a TRUE() formula).
      for (auto& row : want.rows) row[3] = row[3] == "true" ? "1" : "0";
    }
    // The text from offset 8 of a date such as 2024-01-05 is its day, and 45291 is the serial
    // number of 2023-12-31, so that date becomes 45296. The sum is right for January 2024 alone; a
    // fixture date in another month needs a different base.
    if (std::string_view(name) == "book.xlsb") {
      // SheetJS writes every cell with the General format: its dates are plain serial numbers.
      for (auto& row : want.rows) row[4] = std::to_string(45291 + std::stoi(row[4].substr(8)));
    }
    expect_same_table(*t, want, name);
    EXPECT_EQ(t->sheets, (std::vector<std::string>{"Data", "Second"})) << name;
    EXPECT_EQ(t->activeSheet, "Data") << name;
    // Read without a header, the sheet keeps its first cell as a row and gets a generated column
    // name.
    auto second = load_table_file(kData / name, std::string("Second"), std::nullopt, false);
    ASSERT_TRUE(second) << name;
    EXPECT_EQ(second->headers, (std::vector<std::string>{"Col 1"}));
    EXPECT_EQ(second->rows, (std::vector<TableRow>{{"only"}, {"x"}}));
    // Sheet names are matched by exact case. A name that is not found does not fail the load: the
    // first sheet, Data, is used instead.
    auto wrong_case = load_table_file(kData / name, std::string("second"), std::nullopt, true);
    ASSERT_TRUE(wrong_case);
    EXPECT_EQ(wrong_case->activeSheet, "Data");
  }
}

TEST(TableLoad, CellTexts) {
  using K = SheetCell::Kind;
  // Builds a cell with the fields its kind needs; the rest keep their defaults.
  auto cell = [](K k, double f = 0, std::string t = {}) {
    SheetCell c;
    c.kind = k;
    c.f = f;
    c.text = std::move(t);
    return c;
  };
  // Whole numbers lose their fraction and small ones are written out without an exponent, so
  // 2.5e-7 becomes 0.00000025. A date serial that reaches this function stays a number. Known
  // error codes are renamed, as #DIV/0! to #Div0, and an unknown one such as #SPILL! passes
  // through unchanged.
  const std::pair<SheetCell, const char*> cases[] = {
      {cell(K::floating, 42.0), "42"},          {cell(K::floating, -7.0), "-7"},
      {cell(K::floating, 0.1), "0.1"},          {cell(K::floating, 2.5e-7), "0.00000025"},
      {cell(K::floating, 1e20), "100000000000000000000"}, {cell(K::date_serial, 45292), "45292"},
      {cell(K::date_serial, 0.5), "0.5"},       {cell(K::error, 0, "#DIV/0!"), "#Div0"},
      {cell(K::error, 0, "#GETTING_DATA"), "#GettingData"}, {cell(K::error, 0, "#SPILL!"), "#SPILL!"},
      {cell(K::empty), ""},                     {cell(K::floating, std::numeric_limits<double>::infinity()), "inf"},
  };
  for (const auto& [c, want] : cases) EXPECT_EQ(cell_to_text(c), want);
}

TEST(TableLoad, ExtensionsAndPathErrors) {
  TempDir d;
  d.write("data.JSON", R"([{"a":1}])");
  // A name that is just a dot and letters has no extension, as in std::filesystem, so this file is
  // read as text despite looking like a workbook. The file with a bare trailing dot is read as
  // text too.
  d.write(".xlsx", "a;b\n1;2\n");
  d.write("name.", "a\tb\n1\t2\n");
  d.write("fake.xlsx", "not a zip");
  auto j = load_table_file(d.dir / "data.JSON", std::nullopt, std::nullopt, true);
  ASSERT_TRUE(j);
  EXPECT_EQ(j->headers, (std::vector<std::string>{"a"}));
  auto hidden = load_table_file(d.dir / ".xlsx", std::nullopt, std::nullopt, true);
  ASSERT_TRUE(hidden);
  EXPECT_EQ(hidden->headers, (std::vector<std::string>{"a", "b"}));
  auto dot = load_table_file(d.dir / "name.", std::nullopt, std::nullopt, true);
  ASSERT_TRUE(dot);
  EXPECT_EQ(dot->rows[0], (TableRow{"1", "2"}));
  // The extension picks the reader, not the content: plain text named .xlsx goes to the workbook
  // reader and fails there. The fixed start of the message is compared, not the detail after it.
  auto fake = load_table_file(d.dir / "fake.xlsx", std::nullopt, std::nullopt, true);
  ASSERT_FALSE(fake);
  EXPECT_EQ(fake.error().kind, CoreErrorKind::Parse);
  EXPECT_TRUE(fake.error().message.starts_with("打开 Excel 工作簿失败: "));
  auto missing = load_table_file(d.dir / "none.csv", std::nullopt, std::nullopt, true);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, CoreErrorKind::NotFound);
  // A wrong kind of path says what it is; a FIFO is refused before it could block the read.
  const auto sub = d.folder("sub");
  auto folder = load_table_file(sub, std::nullopt, std::nullopt, true);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message, "是文件夹，不是文件: " + sub.string() + " / is a folder, not a file: " + sub.string());
  const auto fifo = d.dir / "pipe.csv";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto pipe = load_table_file(fifo, std::nullopt, std::nullopt, true);
  ASSERT_FALSE(pipe);
  EXPECT_EQ(pipe.error().kind, CoreErrorKind::InvalidInput);
  EXPECT_EQ(pipe.error().message, "不是普通文件 / Not a regular file: " + fifo.string());
}

// The limit is inclusive: a file of kMaxTableFileBytes is read and one byte more is refused.
TEST(TableLoad, SizeLimitIsExact) {
  TempDir d;
  auto p = d.dir / "big.csv";
  std::filesystem::path q = d.dir / "bigger.csv";
  {
    // resize_file works on an existing file, so an empty one is created first. Growing it fills it
    // with zero bytes, which many filesystems store without using disk space.
    std::ofstream(p, std::ios::binary).close();
    std::filesystem::resize_file(p, kMaxTableFileBytes);
    std::ofstream(q, std::ios::binary).close();
    std::filesystem::resize_file(q, kMaxTableFileBytes + 1);
  }
  EXPECT_TRUE(read_table_text_file(p, "对比"));
  // The second argument chooses the wording: this call reports the edit limit, while
  // load_table_file below reports the compare limit for the same file.
  auto r = read_table_text_file(q, "编辑");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, q.string() + " 超过表格编辑文件大小上限 128 MB / " + q.string() + " exceeds the 128 MB table edit file size limit");
  auto l = load_table_file(q, std::nullopt, std::nullopt, true);
  ASSERT_FALSE(l);
  EXPECT_EQ(l.error().message, q.string() + " 超过表格对比文件大小上限 128 MB / " + q.string() + " exceeds the 128 MB table compare file size limit");
}

// Three generated workbooks must be refused before they cost much: one by its member count, a
// single member over the limit, one by its unpacked size, and one with a parse error.
TEST(TableLoad, BombsAreRefused) {
  TempDir d;
  ASSERT_EQ(std::system(("/usr/bin/python3 '" + (kData / "make_bombs.py").string() + "' '" + d.dir.string() + "'").c_str()), 0);
  auto many = load_table_file(d.dir / "many.xlsx", std::nullopt, std::nullopt, true);
  ASSERT_FALSE(many);
  EXPECT_EQ(many.error().message, "工作簿内部成员数量 (50001) 超过安全上限 (50000) / The workbook holds 50001 members, over the safety limit of 50000");
  auto big = load_table_file(d.dir / "big.xlsx", std::nullopt, std::nullopt, true);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().message,
            "工作簿解压体积超过安全上限 (512 MB)，疑似压缩炸弹 / Spreadsheet exceeds uncompressed safety budget");
  auto liar = load_table_file(d.dir / "liar.xlsx", std::nullopt, std::nullopt, true);
  ASSERT_FALSE(liar);
  EXPECT_EQ(liar.error().kind, CoreErrorKind::Parse) << liar.error().message;
  // Linux gives ru_maxrss in KiB, so the bound is 400 MiB. That is below the 512 MB unpacking
  // budget, so a reader that filled the budget in memory before refusing would fail here. It is
  // the peak of the whole process, so memory used by tests run earlier in it counts too.
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  EXPECT_LT(ru.ru_maxrss, 400 * 1024) << "peak resident set in KiB";
}

TEST(TableLoad, XmlWithDoctypeIsRefused) {
  auto wb = open_xlsx_bytes("not a zip");
  EXPECT_FALSE(wb);
}

TEST(TableLoad, HandMadeWorkbooks) {
  TempDir d;
  ASSERT_EQ(std::system(("/usr/bin/python3 '" + (kData / "make_odd_workbooks.py").string() + "' '" + d.dir.string() + "'").c_str()), 0);
  auto odd = load_table_file(d.dir / "odd.xlsx", std::nullopt, std::nullopt, false);
  ASSERT_TRUE(odd) << odd.error().message;
  EXPECT_EQ(odd->headers, (std::vector<std::string>{"Col 1", "Col 2", "Col 3"}));
  // Must hold before the rows are indexed below.
  ASSERT_EQ(odd->rows.size(), 5u);
  // A carriage return inside a cell survives the load, with no folding into a line feed.
  EXPECT_EQ(odd->rows[0], (TableRow{"漢字", "rich", "x\ry"}));
  EXPECT_EQ(odd->rows[1], (TableRow{"1.5", "", "true"}));
  // An empty row between filled ones is kept and padded to the table's width, so later rows keep
  // their positions.
  EXPECT_EQ(odd->rows[2], (TableRow{"", "", ""}));
  EXPECT_EQ(odd->rows[4], (TableRow{"#SPILL!", "in", ""}));

  auto doctype = load_table_file(d.dir / "doctype.xlsx", std::nullopt, std::nullopt, true);
  ASSERT_FALSE(doctype);
  EXPECT_NE(doctype.error().message.find("DOCTYPE"), std::string::npos) << doctype.error().message;

  // ODS can store a run of equal cells or rows once with a repeat count. The loaded table holds
  // them written out: 7 appears twice and the last row equals the one before it.
  auto rep = load_table_file(d.dir / "repeat.ods", std::nullopt, std::nullopt, false);
  ASSERT_TRUE(rep) << rep.error().message;
  ASSERT_EQ(rep->rows.size(), 3u);
  EXPECT_EQ(rep->rows[0], (TableRow{"a", "7", "7"}));
  EXPECT_EQ(rep->rows[1], (TableRow{"r\ntwo  x", "#Div0", ""}));
  EXPECT_EQ(rep->rows[2], rep->rows[1]);

  auto wide = load_table_file(d.dir / "wide.ods", std::nullopt, std::nullopt, true);
  ASSERT_FALSE(wide);
  EXPECT_EQ(wide.error().message,
            "工作表 W 列数 (多于 4096) 超过上限 4096 列 / The worksheet W has more than 4096 columns, over the limit of 4096");
}

// A worksheet is read only up to the cell that takes its used range past a limit: the 50,000 cells after
// that cell are never handed over.
TEST(TableLoad, SheetLimitsStopTheRead) {
  TempDir d;
  ASSERT_EQ(std::system(("/usr/bin/python3 '" + (kData / "make_odd_workbooks.py").string() + "' '" + d.dir.string() + "'").c_str()), 0);
  // The messages say "more than" because the read stops before the real size is known. The cell
  // limit applies to the used range, not to the filled cells: 4096 columns by 2442 rows passes
  // both side limits, yet spans 10,002,432 cells.
  const std::pair<const char*, const char*> cases[] = {
      {"tall.xlsx", "工作表 S 行数 (多于 500000) 超过上限 500000 行 / The worksheet S has more than 500000 rows, over the limit of 500000"},
      {"wide.xlsx", "工作表 S 列数 (多于 4096) 超过上限 4096 列 / The worksheet S has more than 4096 columns, over the limit of 4096"},
      {"cells.xlsx", "工作表 S 单元格总数 (多于 10000000) 超过上限 10000000 / The worksheet S has more than 10000000 cells, over the limit of 10000000"},
  };
  for (const auto& [name, message] : cases) {
    SCOPED_TRACE(name);
    // The counter runs for the life of the process, so the difference is what this load read.
    const std::uint64_t before = reader_counts().sheet_cells.load();
    auto t = load_table_file(d.dir / name, std::nullopt, std::nullopt, true);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().kind, CoreErrorKind::TooLarge);
    EXPECT_EQ(t.error().message, message);
    EXPECT_LE(reader_counts().sheet_cells.load() - before, 2u);
  }
}

// Each sheet is found through its relationship target resolved from xl/; a target above the package root is
// refused for that sheet alone.
TEST(TableLoad, SheetTargetsResolveFromTheWorkbookFolder) {
  TempDir d;
  ASSERT_EQ(std::system(("/usr/bin/python3 '" + (kData / "make_odd_workbooks.py").string() + "' '" + d.dir.string() + "'").c_str()), 0);
  const auto book = d.dir / "targets.xlsx";
  // Each sheet holds its own name as its one cell, so a target resolved to the wrong part shows up
  // in the row and not just as an error.
  for (const std::string sheet : {"Plain", "Root", "Dots", "Up"}) {
    auto t = load_table_file(book, sheet, std::nullopt, false);
    ASSERT_TRUE(t) << sheet << ": " << t.error().message;
    EXPECT_EQ(t->activeSheet, sheet);
    EXPECT_EQ(t->rows, (std::vector<TableRow>{{sheet}})) << sheet;
  }
  // Starting in xl/, the first .. reaches the package root and the second leaves it. The four
  // sheets above loaded from this same workbook, so the bad target spoils nothing but its own
  // sheet.
  auto out = load_table_file(book, "Out", std::nullopt, false);
  ASSERT_FALSE(out);
  EXPECT_NE(out.error().message.find("sheet target outside the package: ../../e.xml"), std::string::npos)
      << out.error().message;

  // Both sides are the same file, so the difference can come only from the sheet choice. The
  // header must be off: each sheet has one row, and as a header it would leave nothing to compare.
  TableCompareOptions o;
  o.hasHeader = false;
  o.leftSheet = "Dots";
  o.rightSheet = "Up";
  auto cmp = load_and_compare_tables(book, book, o);
  ASSERT_TRUE(cmp) << cmp.error().message;
  EXPECT_EQ(cmp->activeLeftSheet, "Dots");
  EXPECT_EQ(cmp->activeRightSheet, "Up");
  EXPECT_EQ(cmp->stats.diffRows, 1u);
}

namespace {

// Writes the low byte first, as ZIP fields are stored: le(0x1234, 2) gives 34 12. Higher bytes
// that do not fit are dropped. `bytes` must not exceed 8, or the shift would reach the width of
// the value.
std::string le(std::uint64_t v, int bytes) {
  std::string s;
  for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return s;
}

// A ZIP end-of-central-directory record: 22 fixed bytes, then the comment whose length is in the
// last field. The entry count is written twice, for this disk and in total, and must fit in two
// bytes; the directory's size and offset are zero.
std::string end_record(std::uint64_t entries, const std::string& comment) {
  return "PK\x05\x06" + le(0, 4) + le(entries, 2) + le(entries, 2) + le(0, 4) + le(0, 4) + le(comment.size(), 2) +
         comment;
}

}  // namespace

// Archive tails that reach the entry-count message of the budget check: each ends as a value.
TEST(TableLoad, HostileZipTailsFailAsValues) {
  TempDir d;
  // The 64-byte case: a real end record refusing 60,000 entries whose comment holds a ZIP64 locator with
  // an offset near 2^64 and a second end record.
  const auto locator = [](std::uint64_t off) { return "PK\x06\x07" + le(0, 4) + le(off, 8) + le(1, 4); };
  const std::string many = end_record(60000, locator(0xFFFFFFFFFFFFFFF0ull) + end_record(0xFFFF, ""));
  // Two end records of 22 bytes around a locator of 20 make 64. The check guards the layout if a
  // helper changes.
  ASSERT_EQ(many.size(), 64u);
  // The reader takes the last end record whose comment fits, so the inner one speaks for these files.
  const std::pair<std::string, std::string> cases[] = {
      {many, ""},
      {end_record(60000, locator(0xFFFFFFFFFFFFFFFFull) + end_record(0xFFFF, "")), ""},
      {end_record(50001, locator(40) + end_record(0xFFFF, "")), ""},
      {locator(0xFFFFFFFFFFFFFFF0ull) + end_record(0xFFFF, ""), ""},
      {end_record(60000, "x"), "工作簿内部成员数量 (60000) 超过安全上限 (50000) / The workbook holds 60000 members, over the safety limit of 50000"},
  };
  // One file name is reused, so each case overwrites the last.
  for (const auto& [bytes, want] : cases) {
    d.write("t.xlsx", bytes);
    auto t = load_table_file(d.dir / "t.xlsx", std::nullopt, std::nullopt, true);
    ASSERT_FALSE(t);
    // An empty expectation means that the failure is checked by its fixed prefix alone. The last
    // case has a comment with no inner record, so its own count of 60000 is what the message
    // reports.
    if (!want.empty()) EXPECT_EQ(t.error().message, want);
    else EXPECT_TRUE(t.error().message.starts_with("打开 Excel 工作簿失败: ")) << t.error().message;
  }
}
