/*
 * Text is turned into tables in memory, with no files: resolve_csv_delimiter picks the separator
 * and parse_table_text reads CSV or JSON, chosen by its second argument. The tests fix the
 * accepted dialect, the exact row, column and cell limits, and how early a read stops once a limit
 * is passed. That last part relies on reader_counts, whose totals grow over the whole process.
 */
#include <gtest/gtest.h>

#include "paravonix/table/table_text.hpp"

using namespace paravonix::table;
using paravonix::core::CoreErrorKind;

// The separator seen most often in the first line wins. One tab against one comma gives the comma,
// two tabs against one comma give the tab, and no candidate gives the comma. Pipes are accepted
// when asked for but not guessed.
TEST(TableText, DetectsTheDelimiterFromTheFirstLine) {
  const std::pair<const char*, char> cases[] = {
      {"a;b;c\n1,2", ';'}, {"x\ty,z", ','}, {"a\tb\tc,d", '\t'}, {"", ','}, {"a|b|c", ','}, {"a;b\r\nc", ';'},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(*resolve_csv_delimiter(text, std::nullopt), want) << text;
  for (const char* d : {",", "|", ":", "\\t", "tab", "\t"}) EXPECT_TRUE(resolve_csv_delimiter("", std::string(d))) << d;
  EXPECT_EQ(*resolve_csv_delimiter("", std::string("\\t")), '\t');
  // The word for a tab is accepted in lower case alone; in capitals it is just three characters.
  auto bad = resolve_csv_delimiter("", std::string("TAB"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message,
            "自定义分隔符必须是单个 ASCII 字符 / Custom delimiter must be a single ASCII byte, got \"TAB\"");
  EXPECT_FALSE(resolve_csv_delimiter("", std::string(", ")));
}

TEST(TableText, ReadsTheDialect) {
  // Records keep their own lengths: bob has three fields under two headers. The blank line is
  // skipped, text after a closing quote joins the field, a trailing comma adds an empty field, and
  // CR LF, LF and bare CR all end a record.
  auto t = parse_table_text("name,age\nbob,3,x\n\n\"multi\nline\",\"q\"\"uote\"tail\na,b,\r\nc\rd", false, std::nullopt, true);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->headers, (std::vector<std::string>{"name", "age"}));
  ASSERT_EQ(t->rows.size(), 5u);
  EXPECT_EQ(t->rows[0], (TableRow{"bob", "3", "x"}));
  EXPECT_EQ(t->rows[1], (TableRow{"multi\nline", "q\"uotetail"}));
  EXPECT_EQ(t->rows[2], (TableRow{"a", "b", ""}));
  EXPECT_EQ(t->rows[3], (TableRow{"c"}));
  EXPECT_EQ(t->rows[4], (TableRow{"d"}));
  // A quote that is never closed takes the rest of the text, line break included, and is not an
  // error.
  auto open = parse_table_text("a,\"never closed\nx", false, std::nullopt, false);
  ASSERT_TRUE(open);
  EXPECT_EQ(open->rows[0], (TableRow{"a", "never closed\nx"}));
  EXPECT_EQ(open->headers, (std::vector<std::string>{"Col 1", "Col 2"}));
}

TEST(TableText, RecordAndFieldLimits) {
  std::string rows;
  // 500,001 records fit when the first is the header, and are one too many when it is not.
  for (int i = 0; i < 500001; ++i) rows += "1\n";
  EXPECT_TRUE(parse_table_text(rows, false, std::nullopt, true));
  auto without = parse_table_text(rows, false, std::nullopt, false);
  ASSERT_FALSE(without);
  EXPECT_EQ(without.error().message, "表格行数超过上限 500000 行 / Table exceeds 500000 rows");
  // 4095 commas separate 4096 empty fields, exactly the limit; one more comma passes it.
  std::string wide(4095, ',');
  EXPECT_TRUE(parse_table_text(wide, false, std::nullopt, true));
  auto too_wide = parse_table_text(wide + ",", false, std::nullopt, true);
  ASSERT_FALSE(too_wide);
  EXPECT_EQ(too_wide.error().message,
            "表格列数 (多于 4096) 超过上限 4096 列 / Table has more than 4096 columns, over the limit of 4096");
}

// A limit passed ends the read where it is passed: what the readers split stays near the limit, however much
// text follows.
TEST(TableText, LimitsStopTheRead) {
  // One object with 4097 keys, one over the column limit.
  const std::string keys = [] {
    std::string s = "{";
    for (int k = 0; k < 4097; ++k) s += (k ? ",\"k" : "\"k") + std::to_string(k) + "\":0";
    return s + "}";
  }();
  // Cutting at the last comma drops the last key.
  const std::string wide_object = keys.substr(0, keys.rfind(',')) + "}";  // 4096 keys
  auto repeat = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  struct Case {
    const char* what;
    std::string text;
    bool json;
    std::string message;
    std::uint64_t most;  // fields or values (the top-level array one of them) split at most
  };
  // Bounds follow from where the limit falls. 4096 columns by 2441 elements is 9,998,336 cells and
  // still fits; element 2442 makes 10,002,432. By then the reader has seen the outer array, 2442
  // elements and 4096 values. For records, 500,002 is the header, 500,000 rows and the one too
  // many.
  const Case cases[] = {
      {"one record of 2,000,001 fields", std::string(2'000'000, ','), false,
       "表格列数 (多于 4096) 超过上限 4096 列 / Table has more than 4096 columns, over the limit of 4096", 4097},
      {"one record past the limit, then 500,000 more", std::string(4096, ',') + repeat("\n1", 500'000), false,
       "表格列数 (多于 4096) 超过上限 4096 列 / Table has more than 4096 columns, over the limit of 4096", 4097},
      {"1,000,000 records", repeat("1\n", 1'000'000), false, "表格行数超过上限 500000 行 / Table exceeds 500000 rows",
       500'002},
      {"4,097 keys, then 400,000 elements", "[" + keys + repeat(",{\"a\":1}", 400'000) + "]", true,
       "JSON 表格列数超过上限 4096 列 / JSON table exceeds 4096 columns", 4098},
      {"4,096 keys times 2,442 elements, then 400,000 more", "[" + wide_object + repeat(",{}", 402'441) + "]", true,
       "JSON 表格单元格总数 (多于 10000000) 超过上限 10000000 / JSON table has more than 10000000 cells, over the limit of 10000000",
       1 + 4096 + 2442},
      {"an inner array of 1,000,000 items", "[[" + repeat("0,", 999'999) + "0]]", true,
       "JSON 表格列数 (多于 4096) 超过上限 4096 列 / JSON table has more than 4096 columns, over the limit of 4096", 4099},
      {"600,000 elements", "[" + repeat("1,", 599'999) + "1]", true,
       "JSON 表格行数超过上限 500000 行 / JSON table exceeds 500000 rows", 500'002},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A reference, so the second load below sees the count after parsing.
    auto& counter = c.json ? reader_counts().json_values : reader_counts().csv_fields;
    const std::uint64_t before = counter.load();
    auto t = parse_table_text(c.text, c.json, std::nullopt, true);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().kind, CoreErrorKind::TooLarge);
    EXPECT_EQ(t.error().message, c.message);
    EXPECT_LE(counter.load() - before, c.most);
  }
  // Within the limits the same texts load: the walk that checks them agrees with the parser.
  auto ok = parse_table_text("[" + wide_object + repeat(",{}", 2'000) + ",[" + repeat("0,", 4'095) + "0]]", true,
                             std::nullopt, true);
  // The wide object, 2,000 empty ones and an array of 4096 items make 2,002 rows, about 8.2
  // million cells.
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(ok->headers.size(), 4096u);
  EXPECT_EQ(ok->rows.size(), 2'002u);
  auto escaped = parse_table_text(R"([{"a":1,"\u0061":2,"b\"c":3}])", true, std::nullopt, true);
  ASSERT_TRUE(escaped);
  EXPECT_EQ(escaped->headers, (std::vector<std::string>{"a", "b\"c"}));
}

TEST(TableText, JsonTables) {
  // Columns are the sorted union of the object keys, not the order of first appearance. The null
  // and the string give no row. The number 1.0 keeps its spelling, and a nested object becomes
  // compact JSON with sorted keys.
  auto t = parse_table_text(R"([{"b":1,"a":2},{"c":3,"a":4},{"x":{"y":1,"x":2},"a":1.0},null,"s"])", true, std::nullopt, true);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->headers, (std::vector<std::string>{"a", "b", "c", "x"}));
  ASSERT_EQ(t->rows.size(), 3u);
  // Object rows end at their last key: the cells after it read as empty.
  EXPECT_EQ(t->rows[0], (TableRow{"2", "1"}));
  EXPECT_EQ(t->rows[1], (TableRow{"4", "", "3"}));
  EXPECT_EQ(t->rows[2], (TableRow{"1.0", "", "", R"({"x":2,"y":1})"}));
  // Arrays carry no names, so the columns get generated ones even with the header flag set, and
  // null reads as an empty cell.
  auto arrays = parse_table_text("[[1,2],[3,null]]", true, std::nullopt, true);
  ASSERT_TRUE(arrays);
  EXPECT_EQ(arrays->headers, (std::vector<std::string>{"Col 1", "Col 2"}));
  EXPECT_EQ(arrays->rows[1], (TableRow{"3", ""}));
  // An array with neither objects nor arrays in it is an empty table, not an error.
  auto none = parse_table_text(R"([1,"x",null])", true, std::nullopt, true);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->headers.empty() && none->rows.empty());
  auto obj = parse_table_text(R"({"a":1})", true, std::nullopt, true);
  ASSERT_FALSE(obj);
  EXPECT_EQ(obj.error().kind, CoreErrorKind::Parse);
  EXPECT_EQ(obj.error().message, "JSON 表格数据必须是数组格式 [...] / JSON table data must be an array [...]");
  // Cut-off JSON is reported as a parse failure, unlike the open CSV quote, which is accepted.
  auto bad = parse_table_text("[1,", true, std::nullopt, true);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message.starts_with("JSON 解析失败: "));
}
