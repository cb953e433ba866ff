#include <gtest/gtest.h>

#include "paravonix/table/table_text.hpp"

using namespace paravonix::table;
using paravonix::core::CoreErrorKind;

TEST(TableText, DetectsTheDelimiterFromTheFirstLine) {
  const std::pair<const char*, char> cases[] = {
      {"a;b;c\n1,2", ';'}, {"x\ty,z", ','}, {"a\tb\tc,d", '\t'}, {"", ','}, {"a|b|c", ','}, {"a;b\r\nc", ';'},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(*resolve_csv_delimiter(text, std::nullopt), want) << text;
  for (const char* d : {",", "|", ":", "\\t", "tab", "\t"}) EXPECT_TRUE(resolve_csv_delimiter("", std::string(d))) << d;
  EXPECT_EQ(*resolve_csv_delimiter("", std::string("\\t")), '\t');
  auto bad = resolve_csv_delimiter("", std::string("TAB"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message,
            "自定义分隔符必须是单个 ASCII 字符 / Custom delimiter must be a single ASCII byte, got \"TAB\"");
  EXPECT_FALSE(resolve_csv_delimiter("", std::string(", ")));
}

TEST(TableText, ReadsTheDialect) {
  auto t = parse_table_text("name,age\nbob,3,x\n\n\"multi\nline\",\"q\"\"uote\"tail\na,b,\r\nc\rd", false, std::nullopt, true);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->headers, (std::vector<std::string>{"name", "age"}));
  ASSERT_EQ(t->rows.size(), 5u);
  EXPECT_EQ(t->rows[0], (TableRow{"bob", "3", "x"}));
  EXPECT_EQ(t->rows[1], (TableRow{"multi\nline", "q\"uotetail"}));
  EXPECT_EQ(t->rows[2], (TableRow{"a", "b", ""}));
  EXPECT_EQ(t->rows[3], (TableRow{"c"}));
  EXPECT_EQ(t->rows[4], (TableRow{"d"}));
  auto open = parse_table_text("a,\"never closed\nx", false, std::nullopt, false);
  ASSERT_TRUE(open);
  EXPECT_EQ(open->rows[0], (TableRow{"a", "never closed\nx"}));
  EXPECT_EQ(open->headers, (std::vector<std::string>{"Col 1", "Col 2"}));
}

TEST(TableText, RecordAndFieldLimits) {
  std::string rows;
  for (int i = 0; i < 500001; ++i) rows += "1\n";
  EXPECT_TRUE(parse_table_text(rows, false, std::nullopt, true));
  auto without = parse_table_text(rows, false, std::nullopt, false);
  ASSERT_FALSE(without);
  EXPECT_EQ(without.error().message, "表格行数超过上限 500000 行 / Table exceeds 500000 rows");
  std::string wide(4095, ',');
  EXPECT_TRUE(parse_table_text(wide, false, std::nullopt, true));
  auto too_wide = parse_table_text(wide + ",", false, std::nullopt, true);
  ASSERT_FALSE(too_wide);
  EXPECT_EQ(too_wide.error().message, "表格列数 (4097) 超过上限 4096 列 / Table has 4097 columns, over the limit of 4096");
}

TEST(TableText, JsonTables) {
  auto t = parse_table_text(R"([{"b":1,"a":2},{"c":3,"a":4},{"x":{"y":1,"x":2},"a":1.0},null,"s"])", true, std::nullopt, true);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->headers, (std::vector<std::string>{"a", "b", "c", "x"}));
  ASSERT_EQ(t->rows.size(), 3u);
  // Object rows end at their last key: the cells after it read as empty.
  EXPECT_EQ(t->rows[0], (TableRow{"2", "1"}));
  EXPECT_EQ(t->rows[1], (TableRow{"4", "", "3"}));
  EXPECT_EQ(t->rows[2], (TableRow{"1.0", "", "", R"({"x":2,"y":1})"}));
  auto arrays = parse_table_text("[[1,2],[3,null]]", true, std::nullopt, true);
  ASSERT_TRUE(arrays);
  EXPECT_EQ(arrays->headers, (std::vector<std::string>{"Col 1", "Col 2"}));
  EXPECT_EQ(arrays->rows[1], (TableRow{"3", ""}));
  auto none = parse_table_text(R"([1,"x",null])", true, std::nullopt, true);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->headers.empty() && none->rows.empty());
  auto obj = parse_table_text(R"({"a":1})", true, std::nullopt, true);
  ASSERT_FALSE(obj);
  EXPECT_EQ(obj.error().kind, CoreErrorKind::Parse);
  EXPECT_EQ(obj.error().message, "JSON 表格数据必须是数组格式 [...] / JSON table data must be an array [...]");
  auto bad = parse_table_text("[1,", true, std::nullopt, true);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message.starts_with("JSON 解析失败: "));
}
