/*
 * Exercises table comparison on small in-memory tables: how columns and rows pair up, when cells
 * and headers count as equal, and how options and results pass through JSON. Most tests build two
 * tables, compare them through a helper that turns an error into a test failure, and look at row
 * statuses and column indexes. A shared check recounts the statistics from the result's own rows.
 * The last test builds ragged CSV and JSON texts that are tiny but very wide when padded, and
 * expects the comparison to refuse them within a limited address space.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "paravonix/core/json.hpp"
#include "paravonix/table/table_compare.hpp"
#include "paravonix/table/table_text.hpp"

using namespace paravonix::table;

namespace {

// Sets only headers and rows; whatever else the table holds keeps its default.
LoadedTable tbl(std::vector<std::string> headers, std::vector<TableRow> rows) {
  LoadedTable t;
  t.headers = std::move(headers);
  t.rows = std::move(rows);
  return t;
}

// Uses ADD_FAILURE because the ASSERT macros need a function returning void. The test goes on with
// an empty result, so callers should check sizes before indexing into it.
TableCompareResult cmp(const LoadedTable& l, const LoadedTable& r, const TableCompareOptions& o) {
  auto res = compare_tables(l, r, o);
  if (!res) {
    ADD_FAILURE() << res.error().message;
    return {};
  }
  return std::move(*res);
}

std::vector<TableRowStatus> statuses(const TableCompareResult& r) {
  std::vector<TableRowStatus> s;
  for (const auto& row : r.rows) s.push_back(row.status);
  return s;
}

// Recounts the statistics from the rows and compares them with the reported ones. A failed ASSERT
// leaves only this helper, not the calling test.
void check_invariants(const TableCompareResult& r) {
  ASSERT_EQ(r.headers.size(), r.columns.size());
  std::uint64_t same = 0, diff = 0, lo = 0, ro = 0, cells = 0;
  for (std::size_t i = 0; i < r.rows.size(); ++i) {
    const auto& row = r.rows[i];
    EXPECT_EQ(row.rowIndex, i);
    ASSERT_EQ(row.cells.size(), r.columns.size());
    std::uint64_t unequal = 0;
    for (const auto& c : row.cells) unequal += !c.equal;
    switch (row.status) {
      case TableRowStatus::same: ++same; EXPECT_EQ(unequal, 0u); break;
      // Unequal cells add to the total only in rows present on both sides; those of one-sided rows
      // are not part of diffCells.
      case TableRowStatus::diff: ++diff; cells += unequal; EXPECT_GT(unequal, 0u); break;
      case TableRowStatus::leftOnly: ++lo; EXPECT_FALSE(row.rightRowNo); break;
      case TableRowStatus::rightOnly: ++ro; EXPECT_FALSE(row.leftRowNo); break;
    }
  }
  EXPECT_EQ(r.stats.totalRows, r.rows.size());
  EXPECT_EQ(r.stats.sameRows, same);
  EXPECT_EQ(r.stats.diffRows, diff);
  EXPECT_EQ(r.stats.leftOnlyRows, lo);
  EXPECT_EQ(r.stats.rightOnlyRows, ro);
  EXPECT_EQ(r.stats.diffCells, cells);
}

}  // namespace

TEST(TableCompare, OptionsDefaultsAndUnknownKeys) {
  // An unknown key is skipped and repeated key columns are kept as given, whereas a negative or
  // fractional index fails the whole read.
  auto o = paravonix::core::json::from_json_text<TableCompareOptions>(R"({"zzz":1,"keyColumns":[0,0]})");
  ASSERT_TRUE(o);
  EXPECT_TRUE(o->hasHeader);
  EXPECT_FALSE(o->alignByHeader || o->ignoreCase || o->ignoreWhitespace || o->numericTolerance);
  EXPECT_EQ(o->keyColumns, (std::vector<std::uint64_t>{0, 0}));
  EXPECT_FALSE(paravonix::core::json::from_json_text<TableCompareOptions>(R"({"keyColumns":[-1]})"));
  EXPECT_FALSE(paravonix::core::json::from_json_text<TableCompareOptions>(R"({"keyColumns":[1.5]})"));
}

TEST(TableCompare, HeaderAlignment) {
  TableCompareOptions o;
  o.alignByHeader = true;
  // Header names pair without regard to case even though ignoreCase is off: "Id" finds "ID" at
  // right index 1. "Extra" has no partner and follows the left columns.
  auto r = cmp(tbl({"Id", "Name"}, {{"1", "a"}}), tbl({"name", "ID", "Extra"}, {{"a", "1", "x"}}), o);
  check_invariants(r);
  ASSERT_EQ(r.columns.size(), 3u);
  EXPECT_EQ(r.columns[0].rightIndex, 1u);
  EXPECT_EQ(r.columns[1].rightIndex, 0u);
  EXPECT_FALSE(r.columns[2].leftIndex);
  EXPECT_EQ(r.headers[2], "Extra");
  EXPECT_TRUE(r.alignedByHeader);

  // A right column is used once: the first "A" takes "a" and the second stays without a partner.
  auto dup = cmp(tbl({"A", "A"}, {}), tbl({"a"}, {}), o);
  EXPECT_EQ(dup.columns[0].rightIndex, 0u);
  EXPECT_FALSE(dup.columns[1].rightIndex);

  // Blank right header and surplus cells beyond the headers.
  auto surplus = cmp(tbl({"k"}, {{"1", "x"}}), tbl({"k", " "}, {{"1", "", "x"}}), o);
  // The left surplus cell at index 1 does not pair with the blank-headed right column. It pairs
  // with the right surplus cell at index 2, giving a third column.
  ASSERT_EQ(surplus.columns.size(), 3u);
  EXPECT_EQ(surplus.headers[1], "Col 2");
  EXPECT_EQ(surplus.columns[2].leftIndex, 1u);
  EXPECT_EQ(surplus.columns[2].rightIndex, 2u);
  EXPECT_EQ(surplus.headers[2], "Col 3");

  // Without a header row there are no names to align by, so columns fall back to position and "Id"
  // meets "name".
  o.hasHeader = false;
  auto pos = cmp(tbl({"Id", "Name"}, {}), tbl({"name", "ID"}, {}), o);
  EXPECT_FALSE(pos.alignedByHeader);
  EXPECT_EQ(pos.columns[0].rightIndex, 0u);
}

TEST(TableCompare, KeyedPairing) {
  TableCompareOptions o;
  o.keyColumns = {0};
  o.ignoreCase = true;
  // Repeated keys pair in order of occurrence: the first K rows agree on 1, the second differ as 2
  // and 9, and the third has no partner. The right row "only" comes last in the result although it
  // is first in its table.
  auto r = cmp(tbl({"k", "v"}, {{"K", "1"}, {"K", "2"}, {"K", "3"}, {"ABC", "x"}}),
                          tbl({"k", "v"}, {{"only", "r"}, {"k", "1"}, {"k", "9"}, {"abc", "x"}}), o);
  check_invariants(r);
  ASSERT_EQ(r.rows.size(), 5u);
  EXPECT_EQ(statuses(r), (std::vector<TableRowStatus>{TableRowStatus::same, TableRowStatus::diff,
                                                       TableRowStatus::leftOnly, TableRowStatus::same,
                                                       TableRowStatus::rightOnly}));
  // The label shows the key as compared, so with ignoreCase "K" appears as "k".
  EXPECT_EQ(*r.rows[0].keyLabel, "k");
  EXPECT_EQ(*r.rows[3].keyLabel, "abc");
  EXPECT_EQ(*r.rows[4].keyLabel, "only");
  // Row numbers count from 1, unlike rowIndex, which counts from 0.
  EXPECT_EQ(r.rows[4].rightRowNo, 1u);
  EXPECT_TRUE(r.columns[0].isKey);

  o.keyColumns = {0, 1};
  auto two = cmp(tbl({"a", "b"}, {{"1", "x"}}), tbl({"a", "b"}, {{"1", "x"}}), o);
  EXPECT_EQ(*two.rows[0].keyLabel, "1 | x");

  // A key column beyond the table is no error: the rows are compared as if no key had been given.
  o.keyColumns = {5};
  auto out_of_range = cmp(tbl({"a"}, {{"1"}}), tbl({"a"}, {{"1"}}), o);
  EXPECT_FALSE(out_of_range.rows[0].keyLabel);
  EXPECT_FALSE(out_of_range.columns[0].isKey);
}

TEST(TableCompare, SequencePairingAndPositional) {
  TableCompareOptions o;
  // Without keys the equal rows 1 and 4 act as anchors. Between them 2 and 3 face only x, so 2
  // pairs with x as a difference and 3 is left over; 5 follows the last anchor on the right alone.
  auto r = cmp(tbl({"a"}, {{"1"}, {"2"}, {"3"}, {"4"}}), tbl({"a"}, {{"1"}, {"x"}, {"4"}, {"5"}}), o);
  check_invariants(r);
  EXPECT_EQ(statuses(r), (std::vector<TableRowStatus>{TableRowStatus::same, TableRowStatus::diff,
                                                       TableRowStatus::leftOnly, TableRowStatus::same,
                                                       TableRowStatus::rightOnly}));
  // A side with neither headers nor rows is valid input and leaves the other side's rows unpaired.
  auto empty_right = cmp(tbl({"a"}, {{"1"}, {"2"}}), tbl({}, {}), o);
  EXPECT_EQ(statuses(empty_right), (std::vector<TableRowStatus>{TableRowStatus::leftOnly, TableRowStatus::leftOnly}));
  auto empty = cmp(tbl({"a"}, {}), tbl({"a"}, {}), o);
  EXPECT_TRUE(empty.rows.empty());
  EXPECT_EQ(empty.headers, (std::vector<std::string>{"a"}));

  // Large enough that rows pair by position. Only the first pair is equal, and the extra right row
  // at index 10000 has no partner.
  std::vector<TableRow> l(10000, TableRow{"x"}), rr(10001, TableRow{"y"});
  rr[0] = {"x"};
  auto big = cmp(tbl({"a"}, l), tbl({"a"}, rr), o);
  check_invariants(big);
  ASSERT_EQ(big.rows.size(), 10001u);  // by position: row i with row i
  EXPECT_EQ(big.rows[1].leftRowNo, 2u);
  EXPECT_EQ(big.rows[1].rightRowNo, 2u);
  EXPECT_EQ(big.rows[10000].status, TableRowStatus::rightOnly);
}

TEST(TableCompare, CellEquality) {
  struct Case {
    const char *l, *r;
    bool ws, icase;
    std::optional<double> tol;
    bool want;
  };
  // A tolerance, even 0, makes cells that both read as numbers compare by value, so "1.0" equals
  // "1". Texts with thousands separators and "inf" do not read as numbers, and a negative or NaN
  // tolerance does not make different numbers equal. Case folding covers "Ä" but does not expand
  // "ß" to "SS".
  const Case cases[] = {
      {"1.0", "1", false, false, 0.0, true},       {" 1e3", "1000", false, false, 0.0, true},
      {"1,000", "1000", false, false, 1e9, false}, {"inf", "infinity", false, false, 1.0, false},
      {"Straße", "STRASSE", false, true, {}, false}, {"Ä", "ä", false, true, {}, true},
      {" a", "a", true, false, {}, true},          {" a", "a", false, false, {}, false},
      {"1.5", "1.6", false, false, 0.2, true},     {"1.5", "1.6", false, false, -1.0, false},
      {"1", "2", false, false, std::numeric_limits<double>::quiet_NaN(), false},
  };
  for (const auto& c : cases) {
    TableCompareOptions o;
    o.ignoreWhitespace = c.ws;
    o.ignoreCase = c.icase;
    o.numericTolerance = c.tol;
    EXPECT_EQ(table_cells_equal(c.l, c.r, o), c.want) << c.l << " vs " << c.r;
  }
  TableCompareOptions o;
  o.ignoreWhitespace = true;
  auto r = cmp(tbl({"a"}, {{" a"}}), tbl({"a"}, {{"a"}}), o);
  // The option affects only the comparison; the result still carries the cell's original text.
  EXPECT_EQ(*r.rows[0].cells[0].left, " a");
  EXPECT_EQ(r.rows[0].status, TableRowStatus::same);
  // Index 9 lies past the table and has no effect, while ignoring column 0 makes the rows 1 and 2
  // the same.
  o.ignoredColumns = {0, 9};
  auto ign = cmp(tbl({"a"}, {{"1"}}), tbl({"a"}, {{"2"}}), o);
  EXPECT_TRUE(ign.columns[0].ignored);
  EXPECT_EQ(ign.rows[0].status, TableRowStatus::same);
}

// Each case states how many header names differ and the expected flag for each result column,
// under one set of options.
TEST(TableCompare, HeaderRowIsCompared) {
  struct Case {
    const char* what;
    LoadedTable left, right;
    TableCompareOptions options;
    std::uint64_t diffHeaders;
    std::vector<bool> headerEqual;
  };
  TableCompareOptions none, nocase, noheader, ignored, aligned;
  nocase.ignoreCase = true;
  noheader.hasHeader = false;
  ignored.ignoredColumns = {1};
  aligned.alignByHeader = true;
  const auto ab = tbl({"a", "b"}, {{"1", "2"}});
  // Both sides hold the data row 1, 2 in each case, so where columns pair by position only the
  // headers can make the results differ.
  std::vector<Case> cases = {
      {"same", ab, ab, none, 0, {true, true}},
      {"a name", ab, tbl({"a", "c"}, {{"1", "2"}}), none, 1, {true, false}},
      {"a column more", ab, tbl({"a", "b", "c"}, {{"1", "2"}}), none, 1, {true, true, false}},
      // Cells past a header row read as empty headers, as cells past a short row read as empty cells.
      {"an empty name past the row", tbl({"a", "b", ""}, {{"1", "2"}}), ab, none, 0, {true, true, true}},
      {"case", ab, tbl({"A", "b"}, {{"1", "2"}}), none, 1, {false, true}},
      {"case ignored", ab, tbl({"A", "b"}, {{"1", "2"}}), nocase, 0, {true, true}},
      {"no header row", ab, tbl({"a", "c"}, {{"1", "2"}}), noheader, 0, {true, true}},
      {"ignored column", ab, tbl({"a", "c"}, {{"1", "2"}}), ignored, 0, {true, true}},
      // Paired by name, each unpaired name is a column of its own side.
      {"by header", ab, tbl({"a", "c"}, {{"1", "2"}}), aligned, 2, {true, false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = cmp(c.left, c.right, c.options);
    check_invariants(r);
    EXPECT_EQ(r.stats.diffHeaders, c.diffHeaders);
    // A header difference alone is enough to make two tables not identical, even when stats count
    // no differing cells.
    EXPECT_EQ(table_result_identical(r.stats), c.diffHeaders == 0);
    // Has to be fatal, since the loop below indexes headerEqual by the result's column count.
    ASSERT_EQ(r.columns.size(), c.headerEqual.size());
    for (std::size_t i = 0; i < r.columns.size(); ++i) EXPECT_EQ(r.columns[i].headerEqual, c.headerEqual[i]) << i;
  }
  // The column keeps the left name; the right one travels beside it.
  auto r = cmp(ab, tbl({"a", "c"}, {{"1", "2"}}), none);
  EXPECT_EQ(r.headers[1], "b");
  EXPECT_EQ(r.columns[1].leftHeader, "b");
  EXPECT_EQ(r.columns[1].rightHeader, "c");
  // With no header row neither side has a name to show, so both fields are absent instead of
  // empty.
  r = cmp(ab, tbl({"a", "c"}, {{"1", "2"}}), noheader);
  EXPECT_FALSE(r.columns[1].leftHeader);
  EXPECT_FALSE(r.columns[1].rightHeader);
}

TEST(TableCompare, ResultJsonRoundTrip) {
  TableCompareOptions o;
  // The right table lacks a column and has one more row, so the result contains absent values,
  // which must be written as null and not left out.
  auto r = cmp(tbl({"a", "b"}, {{"1", "2"}}), tbl({"a"}, {{"1"}, {"3"}}), o);
  std::string j = paravonix::core::json::to_json(r);
  EXPECT_NE(j.find(R"("activeLeftSheet":null)"), std::string::npos);
  EXPECT_NE(j.find(R"("left":null)"), std::string::npos);
  auto back = paravonix::core::json::from_json_text<TableCompareResult>(j);
  ASSERT_TRUE(back);
  // Comparing the second text with the first covers the fields written without needing an equality
  // operator on the result.
  EXPECT_EQ(paravonix::core::json::to_json(*back), j);
  // The status "odd" is none of the four row statuses.
  auto bad = paravonix::core::json::from_json_text<TableCompareResult>(
      R"({"headers":[],"leftSheets":[],"rightSheets":[],"rows":[{"rowIndex":0,"status":"odd","cells":[]}],"stats":{"totalRows":0,"sameRows":0,"diffRows":0,"leftOnlyRows":0,"rightOnlyRows":0,"diffCells":0}})");
  EXPECT_FALSE(bad);
  // A result written before the header fields existed reads back with equal headers.
  auto old = paravonix::core::json::from_json_text<TableCompareResult>(
      R"({"headers":["a"],"columns":[{"name":"a","ignored":false,"isKey":false}],"leftSheets":[],"rightSheets":[],"rows":[],"stats":{"totalRows":0,"sameRows":0,"diffRows":0,"leftOnlyRows":0,"rightOnlyRows":0,"diffCells":0}})");
  ASSERT_TRUE(old) << old.error();
  EXPECT_TRUE(old->columns[0].headerEqual);
  EXPECT_EQ(old->stats.diffHeaders, 0u);
}

namespace {

// One row as wide as the column cap and `rows` rows of one cell: a few kB that pad to millions of cells.
std::string ragged_csv(std::size_t width, std::size_t rows) {
  // A row of width cells needs width - 1 commas. For 4096 by 2440 that is 4096 bytes for the first
  // line and 2 for each further one, 8976 in all.
  std::string t(width - 1, ',');
  t += "\n";
  for (std::size_t i = 0; i < rows; ++i) t += "x\n";
  return t;
}

// The first object names the columns "0", "1" and so on, and the empty objects after it contribute
// rows without any cells.
std::string ragged_json(std::size_t width, std::size_t rows) {
  std::string t = "[{";
  for (std::size_t i = 0; i < width; ++i) t += (i ? ",\"" : "\"") + std::to_string(i) + "\":0";
  t += "}";
  for (std::size_t i = 0; i < rows; ++i) t += ",{}";
  return t + "]";
}

// Reads the process's current virtual size. The label "VmSize:" is 7 characters long, stoull skips
// the blanks and stops before the unit, and the factor turns kB into bytes. Returns 0 if the line
// is not found.
std::uint64_t address_space_bytes() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.starts_with("VmSize:")) return std::stoull(line.substr(7)) * 1024;
  return 0;
}

}  // namespace

TEST(TableCompare, PaddedAnswersAreBounded) {
  // Padded to full width, the result would be 2440 × 4096 = 9994240 cells, far above the bound of
  // 1000000.
  const std::string csv = ragged_csv(4096, 2440), json = ragged_json(4096, 2440);
  ASSERT_LT(csv.size(), 9000u);
  ASSERT_LT(json.size(), 45000u);
  // In a child with 256 MiB of address space beyond what it already has: both end with the error.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The limit is set in the child so that the test process keeps its own. The child leaves through
  // _exit, which skips the exit handlers and stream flushing inherited from the parent, and its
  // code names the step that failed.
  if (pid == 0) {
    // RLIMIT_AS counts what is already mapped, so the allowance is added to the present size.
    const rlim_t lim = address_space_bytes() + (256u << 20);
    struct rlimit rl {lim, lim};
    if (::setrlimit(RLIMIT_AS, &rl) != 0) ::_exit(3);
    try {
      for (bool is_json : {false, true}) {
        auto l = parse_table_text(is_json ? json : csv, is_json, std::nullopt, !is_json);
        auto r = parse_table_text(is_json ? json : csv, is_json, std::nullopt, !is_json);
        if (!l || !r) ::_exit(4);
        auto res = compare_tables(*l, *r, TableCompareOptions{});
        // Success and any other error kind both count as failure; running out of memory would
        // throw and end in code 6 instead.
        if (res || res.error().kind != paravonix::core::CoreErrorKind::TooLarge) ::_exit(5);
      }
    } catch (...) {
      ::_exit(6);
    }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // A child killed by a signal has no exit code, so this is checked before reading one.
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);

  auto l = parse_table_text(csv, false, std::nullopt, true);
  ASSERT_TRUE(l);
  auto res = compare_tables(*l, *l, TableCompareOptions{});
  ASSERT_FALSE(res);
  // Each side holds 4096 header cells and 2440 single cells, 6536 together, which makes 13072 for
  // the two. The row count in the message leaves out the header line.
  EXPECT_EQ(res.error().message,
            "表格对比结果 2440 行 × 4096 列超过上限 1000000 个单元格（两侧表格共 13072 个单元格，短行按最宽的行补齐） / "
            "Table compare result of 2440 rows × 4096 columns exceeds 1000000 cells (the two tables hold 13072 cells; "
            "short rows are padded to the widest)");
  // Keyed and positional pairing are bounded the same way.
  TableCompareOptions keyed;
  // All rows share the key "x", so they pair by occurrence and the result would be just as wide.
  keyed.keyColumns = {0};
  EXPECT_FALSE(compare_tables(*l, *l, keyed));
  LoadedTable big = *l;
  // Adds one-cell rows until both sides have 20001, more than the size that already pairs by
  // position above.
  big.rows.resize(20001, TableRow{"x"});
  EXPECT_FALSE(compare_tables(big, big, TableCompareOptions{}));

  // Within the bound a ragged answer keeps one cell per column in every row.
  auto small = parse_table_text(ragged_csv(100, 2000), false, std::nullopt, true);
  // 2000 rows of 100 columns make 200000 cells, so this one is accepted, and check_invariants
  // confirms that short rows were padded to the full width.
  ASSERT_TRUE(small);
  auto ok = compare_tables(*small, *small, TableCompareOptions{});
  ASSERT_TRUE(ok) << ok.error().message;
  check_invariants(*ok);
  EXPECT_EQ(ok->stats.sameRows, 2000u);
  // A dense table's answer may be as large as the cells the two tables hold.
  LoadedTable dense = tbl({"a", "b"}, std::vector<TableRow>(300'000, TableRow{"1", "2"}));
  // The tables differ only in the last of 300000 rows, so exactly one differing row must remain.
  LoadedTable other = dense;
  other.rows.back() = {"1", "3"};
  auto d = compare_tables(dense, other, TableCompareOptions{});
  ASSERT_TRUE(d);
  EXPECT_EQ(d->stats.diffRows, 1u);
}
