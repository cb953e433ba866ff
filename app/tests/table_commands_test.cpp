/*
 * Runs the table commands against small CSV texts and sample workbooks, passing JSON in and
 * checking the reply and the files on disk. The fixture binds one application state to the command
 * table, which lets a test look at the own-write record after a save. Replies are also fed
 * onwards: a compare result becomes the input of the HTML export, and its differing rows become
 * the edits of a save.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "commands/registry.hpp"
#include "paravonix/app/own_writes.hpp"
#include "state_test_util.hpp"

namespace pa = paravonix::app;
namespace core = paravonix::core;
namespace fs = std::filesystem;

namespace {
struct TableCmd : ::testing::Test {
  pvtest::TempDir dir;
  pa::AppState state;
  pa::CommandTable table;
  void SetUp() override {
    pa::register_table_commands(table);
    // The table gets a pointer to this fixture's state, so both must live equally long; the
    // declaration order sees to that.
    table.set_state_provider([this] { return &state; });
    state.workspace_dir = dir.path() / "ws";
  }
  pa::CommandReply call(const char* name, const std::string& args) { return table.call_json(name, args); }
  std::string q(const fs::path& p) const { return core::json::to_json(p.string()); }
  // Opened in binary so that line ends reach the disk as given. The temporary stream closes at the
  // end of the statement, before a command reads the file.
  fs::path write(const std::string& name, const std::string& text) {
    std::ofstream(dir.path() / name, std::ios::binary) << text;
    return dir.path() / name;
  }
};
}  // namespace

TEST_F(TableCmd, CompareFilesDefaultsAndErrorOrder) {
  auto a = write("a.csv", "id,v\n1,x\n2,y\n");
  auto b = write("b.csv", "id,v\n1,x\n2,z\n");
  auto r = call("compare_table_files_cmd", R"({"leftPath":)" + q(a) + R"(,"rightPath":)" + q(b) + "}");
  ASSERT_TRUE(r.ok) << r.text;
  // The header line is not counted: two data rows, one equal, and one with a single differing
  // cell.
  EXPECT_NE(r.text.find(R"("stats":{"totalRows":2,"sameRows":1,"diffRows":1,"leftOnlyRows":0,"rightOnlyRows":0,"diffCells":1,"diffHeaders":0})"),
            std::string::npos);
  // Neither file exists and the error names the left one, so the left side is read first. Null
  // options are taken as the defaults.
  r = call("compare_table_files_cmd", R"({"leftPath":)" + q(dir.path() / "none-l.csv") + R"(,"rightPath":)" +
                                          q(dir.path() / "none-r.csv") + R"(,"options":null})");
  ASSERT_FALSE(r.ok);
  EXPECT_NE(r.text.find("none-l.csv"), std::string::npos) << r.text;
  // 4096 commas separate 4097 cells, one more than the limit.
  auto wide = write("wide.csv", std::string(4096, ','));
  r = call("compare_table_files_cmd", R"({"leftPath":)" + q(wide) + R"(,"rightPath":)" + q(a) + "}");
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.text, "文件过大: 表格列数 (多于 4096) 超过上限 4096 列 / Table has more than 4096 columns, over the limit of 4096");
}

TEST_F(TableCmd, CompareTextsParsesLeftFirst) {
  auto r = call("compare_table_texts_cmd", R"({"leftText":"[1,","rightText":"also bad","isJson":true,"options":{"leftSheet":"S"}})");
  ASSERT_FALSE(r.ok);
  EXPECT_TRUE(r.text.starts_with("格式解析失败: JSON 解析失败: ")) << r.text;
  // Plain text has no sheets, so a sheet name in the options is no error: the lists stay empty and
  // the active sheet is null.
  r = call("compare_table_texts_cmd", R"({"leftText":"a;b\n1;2","rightText":"a;b\n1;3","isJson":false,"options":{"leftSheet":"S"}})");
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_NE(r.text.find(R"("leftSheets":[],"rightSheets":[],"activeLeftSheet":null)"), std::string::npos);
}

TEST_F(TableCmd, SaveEditsRecordsOwnWritesAndRefusesVirtualPaths) {
  auto f = write("t.csv", "h\n1\n");
  // Rows count from 1 after the header and columns from 0, so this edit replaces the "1" below
  // "h". The reply "1" matches the one edit sent.
  auto r = call("save_table_cell_edits_cmd", R"({"path":)" + q(f) + R"(,"delimiter":null,"hasHeader":true,"edits":[{"rowNo":1,"column":0,"value":"2"}]})");
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.text, "1");
  EXPECT_EQ(pvtest::slurp(f), "h\n2\n");
  EXPECT_TRUE(pa::is_own_write(**state.file_watch->ownWrites->lock(), f.string(), std::nullopt, std::chrono::steady_clock::now()));
  // The path alone decides: even an empty list of edits is refused for an archive entry.
  r = call("save_table_cell_edits_cmd", R"({"path":"/x/a.zip!/t.csv","delimiter":null,"hasHeader":true,"edits":[]})");
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.text, "权限受限: 无法直接修改只读虚拟路径表格 / Cannot save edits to read-only virtual path");
}

TEST_F(TableCmd, ReportReadsTheResultBack) {
  auto a = write("a.csv", "k\n<1>\n");
  // A file compared with itself has no differing rows, so the export below needs onlyDiffs false
  // to show the cell.
  auto cmp = call("compare_table_files_cmd", R"({"leftPath":)" + q(a) + R"(,"rightPath":)" + q(a) + "}");
  ASSERT_TRUE(cmp.ok);
  // The reply is spliced in unchanged, so the field names the compare writes must be the ones the
  // export reads.
  auto r = call("export_table_diff_html_cmd", R"({"result":)" + cmp.text + R"(,"leftLabel":"L","rightLabel":"R","onlyDiffs":false,"locale":"zh-CN"})");
  ASSERT_TRUE(r.ok) << r.text;
  // The reply is a JSON string and has to be decoded before the markup can be searched.
  auto page = core::json::parse(r.text);
  ASSERT_TRUE(page);
  EXPECT_NE(page->get<std::string>().find("<td>&lt;1&gt;</td>"), std::string::npos);
  EXPECT_NE(page->get<std::string>().find("lang=\"zh-CN\""), std::string::npos);
  r = call("export_table_diff_html_cmd", R"({"result":{"headers":[]},"leftLabel":"L","rightLabel":"R","onlyDiffs":false,"locale":null})");
  ASSERT_FALSE(r.ok);
  EXPECT_NE(r.text.find("missing field `leftSheets`"), std::string::npos) << r.text;
}

// A row copied from a workbook into a CSV carries the workbook's dates as the ISO texts it shows, never
// their serial numbers: the saved CSV equals the workbook's own CSV twin, and the compare then finds nothing.
TEST_F(TableCmd, RowsCopiedFromAWorkbookWriteIsoDates) {
  const fs::path data = fs::path(PARAVONIX_SOURCE_ROOT) / "paravonix-table/tests/data";
  const std::string twin = pvtest::slurp(data / "dates.csv");
  // Each text below must occur in the twin: replace throws when find returns npos.
  std::string edited = twin;
  for (const char* from : {"1993-08-16", "1997-06-05T12:30:00", "PT12H30M00S"})
    edited.replace(edited.find(from), std::string_view(from).size(), "x");
  for (const char* book : {"dates.xlsx", "dates1904.xls", "dates.xlsb"}) {
    SCOPED_TRACE(book);
    // Written anew for each workbook, because the previous round's save turned it back into the
    // twin.
    auto left = write("left.csv", edited);
    const std::string args = R"({"leftPath":)" + q(left) + R"(,"rightPath":)" + q(data / book) + "}";
    auto cmp = call("compare_table_files_cmd", args);
    ASSERT_TRUE(cmp.ok) << cmp.text;
    auto result = core::json::parse(cmp.text);
    ASSERT_TRUE(result);
    std::string edits;
    int diff_rows = 0;
    for (const auto& row : (*result)["rows"]) {
      if (row["status"] != "diff") continue;
      ++diff_rows;
      const auto& cells = row["cells"];
      // Each cell of a differing row is sent, the equal ones too, as when a whole row is copied.
      // dump() keeps the JSON quoting of the values, and the position in the array serves as the
      // column number.
      for (std::size_t c = 0; c < cells.size(); ++c)
        edits += std::string(edits.empty() ? "" : ",") + R"({"rowNo":)" + row["leftRowNo"].dump() +
                 R"(,"column":)" + std::to_string(c) + R"(,"value":)" + cells[c]["right"].dump() + "}";
    }
    // The three replaced texts stand in three different rows.
    EXPECT_EQ(diff_rows, 3);
    auto saved = call("save_table_cell_edits_cmd",
                      R"({"path":)" + q(left) + R"(,"delimiter":null,"hasHeader":true,"edits":[)" + edits + "]}");
    ASSERT_TRUE(saved.ok) << saved.text;
    // A serial number in place of an ISO text would show here as a byte difference.
    EXPECT_EQ(pvtest::slurp(left), twin);
    cmp = call("compare_table_files_cmd", args);
    ASSERT_TRUE(cmp.ok);
    EXPECT_NE(cmp.text.find(R"("sameRows":8,"diffRows":0)"), std::string::npos) << cmp.text;
  }
}
