/*
 * Edits go through save_table_cell_edits into real files, and the result is judged by bytes rather
 * than by reparsing with the same library. A test writes its input into a TempDir, passes an
 * optional delimiter, a header flag and a list of {row, column, value}, then checks the returned
 * count and the file. Rows count from 1 and skip the header when the flag is true; columns count
 * from 0. A refused save must leave the file as it was. The tests shell out to iconv, sed, tr, cmp
 * and /usr/bin/python3, so these must be installed.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "paravonix/table/table_edit.hpp"
#include "temp_dir.hpp"

using namespace paravonix::table;
using paravonix::core::CoreErrorKind;

namespace {

// Writes `utf8` to `name` in `encoding` with iconv (and a mark / line endings as asked by `post`).
std::filesystem::path encoded(const TempDir& d, const std::string& name, const std::string& utf8,
                              const std::string& encoding, const std::string& post = "cat") {
  // The UTF-8 source stays beside the result under its own name. `post` runs after iconv and so
  // sees bytes of the target encoding: the sed that adds CR suits UTF-8, but on UTF-16 it would
  // insert a lone byte and break the pairs.
  auto src = d.write(name + ".utf8", utf8);
  return d.sh(name, "iconv -f UTF-8 -t " + encoding + " '" + src.string() + "' | " + post);
}

}  // namespace

// The expected file comes from the edited text sent through the same pipeline as the input, so
// byte equality proves that encoding, mark and line endings survived together.
TEST(TableEdit, RoundTripsKeepEncodingMarkAndLineEndings) {
  TempDir d;
  // Long enough for the charset guess to place the legacy encodings.
  const std::string jp = "名前,住所,備考\n山田太郎,東京都千代田区,こんにちは世界\n鈴木花子,大阪府大阪市,ありがとうございます\n";
  const std::string jp_edit = "名前,住所,備考\n山田太郎,東京都新宿区,こんにちは世界\n鈴木花子,大阪府大阪市,ありがとうございます\n";
  const std::string zh = "名称,地址,备注\n张三,北京市海淀区,你好世界欢迎光临\n李四,上海市浦东新区,谢谢大家的支持\n";
  const std::string zh_edit = "名称,地址,备注\n张三,北京市朝阳区,你好世界欢迎光临\n李四,上海市浦东新区,谢谢大家的支持\n";
  struct Case {
    std::string name, before, after, encoding, post;
    // Counted from 0, so 1 is the second column, the address.
    std::uint64_t column = 1;
    std::string value;
  };
  // The octal escapes are expanded by the shell's printf: 377 376 is FF FE, the UTF-16LE mark, and
  // 357 273 277 is EF BB BF, the UTF-8 one. The last case cuts one byte, the final LF, from both
  // texts, so a save that added a line end would show.
  const Case cases[] = {
      {"sjis.csv", jp, jp_edit, "SHIFT_JIS", "cat", 1, "東京都新宿区"},
      {"gb.csv", zh, zh_edit, "GB18030", "cat", 1, "北京市朝阳区"},
      {"u16.csv", zh, zh_edit, "UTF-16LE", "(printf '\\377\\376'; cat)", 1, "北京市朝阳区"},
      {"bom.csv", zh, zh_edit, "UTF-8", "(printf '\\357\\273\\277'; cat)", 1, "北京市朝阳区"},
      {"crlf.csv", zh, zh_edit, "UTF-8", "sed 's/$/\\r/'", 1, "北京市朝阳区"},
      {"cr.csv", zh, zh_edit, "UTF-8", "tr '\\n' '\\r'", 1, "北京市朝阳区"},
      {"nofinal.csv", zh.substr(0, zh.size() - 1), zh_edit.substr(0, zh_edit.size() - 1), "UTF-8", "cat", 1,
       "北京市朝阳区"},
  };
  for (const auto& c : cases) {
    auto file = encoded(d, c.name, c.before, c.encoding, c.post);
    auto want = encoded(d, c.name + ".want", c.after, c.encoding, c.post);
    // With the header flag set, row 1 is the first record below the header line.
    auto n = save_table_cell_edits(file.string(), std::nullopt, true, {{1, c.column, c.value}});
    ASSERT_TRUE(n) << c.name << ": " << n.error().message;
    EXPECT_EQ(*n, 1u) << c.name;
    // cmp exits with 0 when the files are identical; without -s it also prints the first differing
    // offset, which helps in a failing log.
    EXPECT_EQ(std::system(("cmp '" + file.string() + "' '" + want.string() + "'").c_str()), 0) << c.name;
  }
}

// U+1F600 has no Shift_JIS code. The save must fail and name the encoding rather than write a
// substitute character.
TEST(TableEdit, TextTheEncodingCannotHoldIsRefused) {
  TempDir d;
  const std::string jp = "名前,住所,備考\n山田太郎,東京都千代田区,こんにちは世界\n鈴木花子,大阪府大阪市,ありがとうございます\n";
  auto file = encoded(d, "sjis.csv", jp, "SHIFT_JIS");
  const std::string before = slurp(file);
  auto n = save_table_cell_edits(file.string(), std::nullopt, true, {{1, 2, "smile \U0001F600"}});
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().kind, CoreErrorKind::InvalidInput);
  EXPECT_EQ(n.error().message, "编辑内容无法以文件编码 Shift_JIS 保存 / The text is not representable in Shift_JIS");
  EXPECT_EQ(slurp(file), before);
}

TEST(TableEdit, DialectAndRowAddressing) {
  TempDir d;
  auto f = d.write("t.txt", "h1;h2\n\"a\";b\n\nc;d\n\"\"\n");
  // No delimiter is given, so the semicolon is found from the text. The blank line takes no row
  // number: c;d is row 2 and the lone "" is row 3. The repeated edit of row 2 counts once, and the
  // edit of row 3 sets the empty value it already has, so the count is 2.
  auto n = save_table_cell_edits(f.string(), std::nullopt, true,
                                 {{1, 1, "x;\"y\""}, {2, 3, "z"}, {2, 3, "z"}, {3, 0, ""}});
  ASSERT_TRUE(n) << n.error().message;
  EXPECT_EQ(*n, 2u);
  // Only the edited fields change: the needless quotes, the blank line and the "" record stay.
  EXPECT_EQ(slurp(f), "h1;h2\n\"a\";\"x;\"\"y\"\"\"\n\nc;d;;z\n\"\"\n");

  // Without a header the first line is row 1. The file has no final line end and must not gain
  // one.
  auto no_header = d.write("n.csv", "a,b\nc,d");
  ASSERT_TRUE(save_table_cell_edits(no_header.string(), std::nullopt, false, {{1, 0, "A"}}));
  EXPECT_EQ(slurp(no_header), "A,b\nc,d");
}

// Edits are applied as a unit: one bad edit in the list stops the whole save.
TEST(TableEdit, FailuresWriteNothing) {
  TempDir d;
  auto f = d.write("t.csv", "h\n1\n2\n");
  // Taken before the first call, to be compared after both the failures and the save that changes
  // nothing.
  struct stat before {};
  ::stat(f.c_str(), &before);
  // The first case puts a valid edit ahead of the one for row 3, which the two data rows do not
  // reach, so writing as edits are met would leave an x behind. Column 16384 is the first one
  // refused.
  const std::pair<std::vector<TableCellEdit>, std::string> cases[] = {
      {{{1, 0, "x"}, {3, 0, "y"}}, "行 3 不存在，文件可能已在外部修改 / Row 3 not found; the file may have changed outside"},
      {{{0, 0, "x"}}, "行号必须从 1 开始 / rowNo must be >= 1"},
      {{{1, 16384, "x"}}, "列索引超出上限 16384 / Column 16384 out of bounds"},
  };
  for (const auto& [edits, msg] : cases) {
    auto n = save_table_cell_edits(f.string(), std::nullopt, true, edits);
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().message, msg);
  }
  EXPECT_EQ(slurp(f), "h\n1\n2\n");
  // Setting a cell to its present text succeeds with a count of 0.
  auto same = save_table_cell_edits(f.string(), std::nullopt, true, {{1, 0, "1"}});
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, 0u);
  struct stat after {};
  ::stat(f.c_str(), &after);
  // Two checks are needed: writing in place would keep the inode but move the time, while
  // replacing the file by a rename would change the inode.
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
  EXPECT_EQ(before.st_ino, after.st_ino);
  // 16383 is the highest column accepted.
  ASSERT_TRUE(save_table_cell_edits(f.string(), std::nullopt, true, {{1, 16383, ""}, {1, 0, "9"}}));

  // The extension is matched without regard to case, and it is checked even when there are no
  // edits to save.
  for (const char* name : {"DATA.XLSX", "table.Json"}) {
    auto p = d.write(name, "x");
    auto r = save_table_cell_edits(p.string(), std::nullopt, true, {});
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().message, "仅支持将编辑保存回 CSV / TSV 文本表格 (Only CSV/TSV files can be saved)");
  }
  auto missing = save_table_cell_edits((d.dir / "gone.csv").string(), std::nullopt, true, {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, CoreErrorKind::NotFound);
  auto bad_delim = save_table_cell_edits(f.string(), std::string("ab"), true, {{1, 0, "x"}});
  ASSERT_FALSE(bad_delim);
  EXPECT_EQ(bad_delim.error().kind, CoreErrorKind::InvalidInput);
}

// A save changes the bytes of the edited fields only; python's csv module reads every value back.
TEST(TableEdit, UntouchedBytesStayAndValuesReadBack) {
  TempDir d;
  // The head and tail mix CR LF, LF and bare CR with blank lines, a quoted line break and no final
  // line end. The edited field sits between them, so a save that normalises anything outside it
  // fails the comparison.
  const std::string head = "id,name,note\r\n\r\n\"1\",\"two\r\nlines\",x\n\n2,b,";
  const std::string tail = "\r3,c,\"q\"\"\"\r\n\n4,d,e";
  struct Case {
    std::string before_field, value, written;
  };
  // Quotes are written when the new value needs them, not because the old one had them: a quoted y
  // becomes a bare z. An empty value stays bare here, since the record has other fields.
  const Case cases[] = {
      {"y", "new\nline", "\"new\nline\""},  // its own LF, not the file's CR LF
      {"y", "a,\"b\"", "\"a,\"\"b\"\"\""},
      {"y", "", ""},
      {"\"y\"", "z", "z"},
  };
  for (const auto& c : cases) {
    auto f = d.write("t.csv", head + c.before_field + tail);
    auto want = d.write("want.csv", head + c.written + tail);
    // The blank lines and the break inside quotes do not count as records, so the record that
    // starts with 2 is row 2.
    auto n = save_table_cell_edits(f.string(), std::nullopt, true, {{2, 2, c.value}});
    ASSERT_TRUE(n) << n.error().message;
    EXPECT_EQ(*n, 1u);
    EXPECT_EQ(std::system(("cmp -s '" + f.string() + "' '" + want.string() + "'").c_str()), 0) << c.value;
    // Opening with newline='' hands csv the raw line ends. Dropping blank records leaves five, the
    // header among them, so r[2][2] is the edited cell and r[1][1] the untouched multi-line one.
    const std::string py = "import csv,sys; r=[x for x in csv.reader(open(sys.argv[1],newline='')) if x]; "
                           "sys.exit(0 if r[2][2]==sys.argv[2] and len(r)==5 and r[1][1]=='two\\r\\nlines' else 1)";
    // The value travels in single quotes so that its newline and double quotes reach python
    // intact; a new case value must not contain a single quote.
    EXPECT_EQ(std::system(("/usr/bin/python3 -c \"" + py + "\" '" + f.string() + "' '" + c.value + "'").c_str()), 0)
        << c.value;
  }
  // A record that grows, and one lone field emptied (it must not become a blank line).
  auto g = d.write("g.csv", "h\r\nx\r\na,b\r\n");
  auto n = save_table_cell_edits(g.string(), std::nullopt, true, {{1, 0, ""}, {2, 3, "z"}});
  ASSERT_TRUE(n) << n.error().message;
  EXPECT_EQ(slurp(g), "h\r\n\"\"\r\na,b,,z\r\n");

  // A quote left open at the end of the file is closed before fields are added after it.
  auto o = d.write("o.csv", "h\n\"a\nb");
  // Without the added closing quote, the comma and z would be read as more text of the open field.
  ASSERT_TRUE(save_table_cell_edits(o.string(), std::nullopt, true, {{1, 1, "z"}}));
  EXPECT_EQ(slurp(o), "h\n\"a\nb\",z");

  // UTF-16 with mixed line breaks: the same bytes apart from the field.
  auto u = encoded(d, "u.csv", "a,b\r\n1,2\n\n3,4\r", "UTF-16LE", "(printf '\\377\\376'; cat)");
  auto uw = encoded(d, "uw.csv", "a,b\r\n1,2\n\n3,四\r", "UTF-16LE", "(printf '\\377\\376'; cat)");
  // Row 2 is 3,4, since the empty line between the LFs is not counted.
  ASSERT_TRUE(save_table_cell_edits(u.string(), std::nullopt, true, {{2, 1, "四"}}));
  EXPECT_EQ(std::system(("cmp -s '" + u.string() + "' '" + uw.string() + "'").c_str()), 0);
}

TEST(TableEdit, ValuesThatCannotReadBackAreRefused) {
  TempDir d;
  const std::string text = "a,b\r\n1,2\r\n";
  auto f = d.write("t.csv", text);
  // A lone LF inside a value is accepted elsewhere in these tests, but a CR is refused wherever it
  // stands. The valid edit ahead of it must not be saved either.
  for (const std::string v : {"x\ry", "x\r\ny", "\r"}) {
    auto n = save_table_cell_edits(f.string(), std::nullopt, true, {{1, 0, "ok"}, {1, 1, v}});
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().kind, CoreErrorKind::InvalidInput);
    EXPECT_NE(n.error().message.find("carriage return"), std::string::npos) << n.error().message;
  }
  // A leading U+FEFF at the file's start is quoted, or it would read back as a byte-order mark.
  auto m = d.write("m.csv", "a,b\n");
  ASSERT_TRUE(save_table_cell_edits(m.string(), std::nullopt, false, {{1, 0, "\xEF\xBB\xBFx"}}));
  EXPECT_EQ(slurp(m), "\"\xEF\xBB\xBFx\",b\n");
  // The byte FF can never occur in UTF-8, so the value is not text.
  auto bad = save_table_cell_edits(f.string(), std::nullopt, true, {{1, 1, "\xff"}});
  ASSERT_FALSE(bad);
  // Covers the refused saves above as well, since they used the same file.
  EXPECT_EQ(slurp(f), text);
  // Opening a FIFO to read normally waits for a writer, so a save that missed this check would
  // hang the test instead of failing it.
  auto fifo = d.dir / "p.csv";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto p = save_table_cell_edits(fifo.string(), std::nullopt, true, {{1, 0, "x"}});
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().message, "不是普通文件 / Not a regular file: " + fifo.string());
}

// Many edits at once: an empty last field's own splice and the columns appended after it share one offset, and
// must land in that order whatever the sort does with ties. Read back cell by cell with python's csv module.
TEST(TableEdit, ManyEditsLandInTheirOwnCells) {
  TempDir d;
  struct Case {
    const char* name;
    std::string eol, value;
  };
  const Case cases[] = {{"lf", "\n", "v"}, {"bare-cr", "\r", "a longer value, with a comma"}, {"crlf", "\r\n", "w"}};
  for (const auto& c : cases) {
    // Row 1 ends in an empty field, the one whose splice shares an offset with the appended
    // columns.
    std::string text = "k," + c.eol;
    for (int r = 2; r <= 17; ++r) text += "r" + std::to_string(r) + ",x" + c.eol;
    auto f = d.write(std::string(c.name) + ".csv", text);
    std::vector<TableCellEdit> edits;
    for (std::uint64_t r = 2; r <= 17; ++r) edits.push_back({r, 1, c.value + std::to_string(r)});
    // Row 1 is edited last in the list though it comes first in the file, so the edits do not
    // arrive in file order. The first edit fills the empty field at offset 2 and the second
    // appends columns 2 and 3 at the same place.
    edits.push_back({1, 1, "y"});
    edits.push_back({1, 3, "z"});
    auto n = save_table_cell_edits(f.string(), std::nullopt, false, edits);
    ASSERT_TRUE(n) << n.error().message;
    // Sixteen edits for rows 2 to 17 and two for row 1.
    EXPECT_EQ(*n, 18u) << c.name;
    const std::string now = slurp(f);
    EXPECT_TRUE(now.starts_with("k,y,,z" + c.eol)) << c.name << ": " << now.substr(0, 20);
    // Every cell as the edits left it.
    std::string want = "[['k','y','','z']";
    for (int r = 2; r <= 17; ++r) want += ",['r" + std::to_string(r) + "','" + c.value + std::to_string(r) + "']";
    want += "]";
    // print returns None, so on a mismatch the expression prints what was read and then yields
    // exit status 1.
    const std::string py = "import csv,sys; r=list(csv.reader(open(sys.argv[1],newline=''))); sys.exit(0 if r==" +
                           want + " else print(r) or 1)";
    EXPECT_EQ(std::system(("/usr/bin/python3 -c \"" + py + "\" '" + f.string() + "'").c_str()), 0) << c.name;
  }
}
