// Workbook cells formatted as dates and times read as the ISO texts of the ODS reader, in both date systems,
// against the CSV twin and against LibreOffice's own reading of the same files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "lib/workbook_dates.hpp"
#include "paravonix/table/table_load.hpp"
#include "temp_dir.hpp"

using namespace paravonix::table;
using namespace paravonix::table::detail;

namespace {

const std::filesystem::path kData = PARAVONIX_TEST_DATA;

LoadedTable load(const std::filesystem::path& p) {
  auto t = load_table_file(p, std::nullopt, std::nullopt, true);
  EXPECT_TRUE(t) << p << ": " << (t ? "" : t.error().message);
  return t ? *t : LoadedTable{};
}

}  // namespace

TEST(TableDates, WorkbooksOfEveryFormatAndDateSystemEqualTheCsv) {
  const LoadedTable twin = load(kData / "dates.csv");
  ASSERT_EQ(twin.rows.size(), 8u);
  for (const char* name : {"dates.ods", "dates.xlsx", "dates.xls", "dates.xlsb", "dates1904.xlsx", "dates1904.xls",
                           "dates1904.xlsb"}) {
    SCOPED_TRACE(name);
    const LoadedTable t = load(kData / name);
    EXPECT_EQ(t.headers, twin.headers);
    EXPECT_EQ(t.rows, twin.rows);
  }
}

// LibreOffice reads the XLSB files (written by make_dates.py, not by LibreOffice) and writes their cells as
// ODS: its answer is ours.
TEST(TableDates, LibreOfficeReadsTheXlsbFilesAsWeDo) {
  TempDir d;
  const std::string out = d.dir.string();
  std::string cmd = "cd '" + out + "' && soffice -env:UserInstallation=file://" + out +
                    "/profile --headless --convert-to ods --outdir '" + out + "'";
  for (const char* name : {"dates.xlsb", "dates1904.xlsb"}) {
    const auto copy = d.dir / (std::string("peer-") + name);
    std::filesystem::copy_file(kData / name, copy);
    cmd += " '" + copy.string() + "'";
  }
  ASSERT_EQ(std::system((cmd + " >/dev/null 2>&1").c_str()), 0);
  const LoadedTable twin = load(kData / "dates.csv");
  for (const char* name : {"peer-dates.ods", "peer-dates1904.ods"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(load(d.dir / name).rows, twin.rows);
  }
}

TEST(TableDates, FormatCodes) {
  using K = NumberFormatKind;
  const std::pair<const char*, K> cases[] = {
      {"General", K::number},           {"0.00", K::number},
      {"#,##0 \"days\"", K::number},    {"0.00E+00", K::number},
      {"[Red]0.00;[Blue]-0.00", K::number}, {"\\d\\a\\y 0", K::number},
      {"@", K::number},                 {"_(* #,##0_)", K::number},
      {"yyyy-mm-dd", K::date},          {"YYYY\\-MM\\-DD", K::date},
      {"d/m/yy h:mm", K::date},         {"[$-409]mmmm d, yyyy", K::date},
      {"mm", K::date},                  {"m", K::date},
      {"[Red]dd.mm.yyyy", K::date},     {"yyyy\"年\"m\"月\"d\"日\"", K::date},
      {"h:mm", K::time},                {"hh:mm:ss.0", K::time},
      {"mm:ss", K::time},               {"h:mm AM/PM", K::time},
      {"[h]:mm", K::time},              {"[mm]:ss", K::time},
      {"[ss]", K::time},                {"[$-F400]h:mm:ss AM/PM", K::time},
      {"\"h\"0", K::number},            {"[h]:mm \"on\" d", K::time},
  };
  for (const auto& [code, want] : cases) EXPECT_EQ(format_code_kind(code), want) << code;
  EXPECT_EQ(builtin_format_kind(0), K::number);
  EXPECT_EQ(builtin_format_kind(14), K::date);
  EXPECT_EQ(builtin_format_kind(22), K::date);
  EXPECT_EQ(builtin_format_kind(20), K::time);
  EXPECT_EQ(builtin_format_kind(46), K::time);
  EXPECT_EQ(builtin_format_kind(57), K::date);
  EXPECT_EQ(builtin_format_kind(49), K::number);
}

TEST(TableDates, SerialNumbers) {
  const std::tuple<double, bool, const char*> cases[] = {
      // The 1900 system counts a 1900-02-29; the days before it are one later than a plain count.
      {0, false, "1899-12-31"},   {1, false, "1900-01-01"},         {59, false, "1900-02-28"},
      {60, false, "1900-02-29"},  {61, false, "1900-03-01"},        {60.5, false, "1900-02-29T12:00:00"},
      {45292, false, "2024-01-01"}, {2958465.99999, false, "9999-12-31T23:59:59.136"},
      {0, true, "1904-01-01"},    {43830, true, "2024-01-01"},      {1.25, true, "1904-01-02T06:00:00"},
      // A time a millisecond short of midnight is rounded to the next day, never to 24:00:00.
      {45292.99999999999, false, "2024-01-02"},
  };
  for (const auto& [serial, d1904, want] : cases) {
    auto t = serial_date_text(serial, d1904);
    ASSERT_TRUE(t) << serial;
    EXPECT_EQ(*t, want) << serial << (d1904 ? " (1904)" : "");
  }
  // Outside the calendar a date cell stays its number.
  for (double bad : {-1.0, 2958466.0, std::nan("")}) EXPECT_FALSE(serial_date_text(bad, false)) << bad;
  EXPECT_FALSE(serial_date_text(2958466.0 - 1462, true));
  EXPECT_EQ(serial_duration_text(0.5), "PT12H00M00S");
  EXPECT_EQ(serial_duration_text(0), "PT00H00M00S");
  EXPECT_EQ(serial_duration_text(100.5), "PT2412H00M00S");
  EXPECT_EQ(serial_duration_text(-0.25), "-PT06H00M00S");
  BookStyles styles;
  styles.xf = {NumberFormatKind::number, NumberFormatKind::date, NumberFormatKind::time};
  EXPECT_EQ(styles.number(34197, 0).kind, SheetCell::Kind::floating);
  EXPECT_EQ(styles.number(34197, 1).text, "1993-08-16");
  EXPECT_EQ(styles.number(-5, 1).kind, SheetCell::Kind::floating);
  EXPECT_EQ(styles.number(0.5, 2).text, "PT12H00M00S");
  // A style index past the book's styles formats nothing.
  EXPECT_EQ(styles.number(34197, 7).kind, SheetCell::Kind::floating);
}
