/*
 * Drives read_text_file and save_text_file against real files: bytes go to disk, come back as a
 * record, and text is written out in a named encoding and line ending. Reads are compared with
 * literal values, with decode_text and with exact errors. Saves are judged by the bytes left on
 * disk as well as by the returned stats, because a refused save must leave the old file as it was.
 * The tests share only two small option builders, so their order does not matter.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "paravonix/core/encoding.hpp"
#include "paravonix/core/file_io.hpp"
#include "paravonix/core/text_file.hpp"
#include "temp_dir.hpp"

using namespace paravonix::core;
namespace fs = std::filesystem;

namespace {

ReadTextOptions limit(std::uint64_t n) {
  ReadTextOptions o;
  o.max_bytes = n;
  return o;
}
ReadTextOptions label(std::string l) {
  ReadTextOptions o;
  o.encoding_override = std::move(l);
  return o;
}

}  // namespace

TEST(TextFileRead, RecordFieldsAndLimits) {
  TempDir t;
  auto doc = read_text_file(t.write("a.txt", "a\r\nb"), {});
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->content, "a\nb");
  EXPECT_EQ(doc->lineEnding, "CRLF");
  EXPECT_EQ(doc->lineCount, 2u);
  EXPECT_EQ(doc->byteSize, 4u);
  EXPECT_EQ(doc->fileName, "a.txt");
  EXPECT_FALSE(doc->readOnly);
  EXPECT_TRUE(doc->modifiedMs.has_value());
  EXPECT_EQ(doc->language, "plaintext");

  // An empty file has 0 lines, yet "a\n" below has 2: the count is line breaks plus one, except
  // when there is no text at all.
  doc = read_text_file(t.write("e.rs", ""), {});
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->lineCount, 0u);
  EXPECT_EQ(doc->encoding, "UTF-8");
  EXPECT_EQ(doc->language, "rust");
  EXPECT_EQ(read_text_file(t.write("n.txt", "a\n"), {})->lineCount, 2u);
  // a name that is no UTF-8 is no name to show, and no document either
  auto odd = read_text_file(t.write("\xFF.pdf", "plain"), {});
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->fileName, "");
  EXPECT_EQ(odd->content, "plain");

  // The length 3 is passed because a plain literal would end at the NUL. Binary content is flagged
  // but still returned whole.
  auto bin = read_text_file(t.write("z.dat", std::string("a\0b", 3)), {});
  ASSERT_TRUE(bin);
  EXPECT_TRUE(bin->isBinary);
  EXPECT_EQ(bin->content, std::string("a\0b", 3));

  fs::path ro = t.write("ro.txt", "x");
  ::chmod(ro.c_str(), 0444);
  EXPECT_TRUE(read_text_file(ro, {})->readOnly);

  auto missing = read_text_file(t.dir / "missing.txt", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), CoreError::not_found((t.dir / "missing.txt").string()));
  // A dangling link has nothing behind it; what exists but is no regular file says so, and a FIFO never blocks.
  fs::path dangling = t.dir / "dangling.txt", loop_a = t.dir / "loop_a", loop_b = t.dir / "loop_b";
  fs::path fifo = t.dir / "fifo.txt";
  fs::create_symlink(t.dir / "nowhere", dangling);
  // Two links that point at each other exist but lead nowhere. They are reported as no regular
  // file, unlike the dangling link, which counts as missing.
  fs::create_symlink(loop_b, loop_a);
  fs::create_symlink(loop_a, loop_b);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(read_text_file(dangling, {}).error(), CoreError::not_found(dangling.string()));
  // A folder is named for what it is, not reported missing.
  EXPECT_EQ(read_text_file(t.dir, {}).error(), folder_not_file_error(t.dir));
  EXPECT_EQ(display_core_error(read_text_file(t.dir, {}).error()),
            "输入参数无效: 是文件夹，不是文件: " + t.dir.string() + " / is a folder, not a file: " + t.dir.string());
  for (const fs::path& p : {fifo, loop_a, fs::path("/dev/null")}) {
    auto r = read_text_file(p, {});
    ASSERT_FALSE(r) << p;
    EXPECT_EQ(r.error(), CoreError::invalid_input("不是普通文件 / Not a regular file: " + p.string()));
    EXPECT_EQ(display_core_error(r.error()), "输入参数无效: 不是普通文件 / Not a regular file: " + p.string());
  }
}

TEST(TextFileRead, SizeLimitIsClampedAndExact) {
  TempDir t;
  fs::path p = t.dir / "big.txt";
  {
    std::ofstream f(p, std::ios::binary);
    // Seeking to the limit minus one and writing one byte gives exactly kMinTextLimit bytes
    // without building that text in memory.
    f.seekp(static_cast<std::streamoff>(kMinTextLimit) - 1);
    f.put('x');
  }
  EXPECT_TRUE(read_text_file(p, limit(1)));  // raised to 16 MiB: exactly at the limit
  // One byte more and the same request fails. The message names 16MB, the limit in force, not the
  // 1 byte asked for.
  fs::resize_file(p, kMinTextLimit + 1);
  auto r = read_text_file(p, limit(1));
  ASSERT_FALSE(r);
  EXPECT_EQ(display_core_error(r.error()),
            "文件过大: " + p.string() + " 超过文本对比上限 16MB，请调大偏好设置上限或改用十六进制比较 / exceeds 16MB text limit");
  EXPECT_TRUE(read_text_file(p, limit(std::uint64_t(1) << 40)));
}

TEST(TextFileRead, OverrideAndDocuments) {
  TempDir t;
  // D6 D0 is the GBK form of U+4E2D, in UTF-8 E4 B8 AD. The record reports GB18030, so a caller
  // does not get its own label back.
  auto doc = read_text_file(t.write("g.txt", "\xD6\xD0"), label("gbk"));
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->content, "\xE4\xB8\xAD");
  EXPECT_EQ(doc->encoding, "GB18030");
  doc = read_text_file(t.write("e.txt", "abc"), label(""));
  EXPECT_EQ(doc->encoding, "UTF-8");
  // The file reader decodes exactly as decode_text does, a second mark included.
  struct Same {
    std::string bytes;
    std::optional<std::string> label;
  };
  // The literals are split before "A" because a hex escape takes every hex digit that follows,
  // which would make \xBFA one oversized escape. The last case holds FF, a byte that is never
  // valid in UTF-8.
  for (const Same& c : {Same{"\xEF\xBB\xBF\xEF\xBB\xBF" "A", std::nullopt}, Same{"\xEF\xBB\xBF\xEF\xBB\xBF" "A", "utf-8"},
                        Same{"\xEF\xBB\xBF" "A\r\n", std::nullopt}, Same{"A\xFF", "UTF-8"}}) {
    ReadTextOptions o;
    o.encoding_override = c.label;
    auto r = read_text_file(t.write("same.txt", c.bytes), o);
    ASSERT_TRUE(r);
    std::optional<std::string_view> l;
    if (c.label) l = *c.label;
    DecodedText want = decode_text(c.bytes, l);
    EXPECT_EQ(r->content, want.content) << c.bytes;
    EXPECT_EQ(r->hasBom, want.has_bom) << c.bytes;
    EXPECT_EQ(r->lineEnding, line_ending_name(want.line_ending)) << c.bytes;
  }
  EXPECT_EQ(read_text_file(t.write("bb.txt", "\xEF\xBB\xBF\xEF\xBB\xBF" "A"), {})->content, "A");
  // A document name is extracted, never decoded.
  auto d = read_text_file(t.write("x.RTF", "{\\rtf1 Hello}"), {});
  // The extension matches in upper case too. The record is read-only although the file's mode was
  // not changed, and byteSize is the 13 bytes on disk, not the length of the extracted text.
  ASSERT_TRUE(d);
  EXPECT_EQ(d->sourceFormat, "rtf");
  EXPECT_TRUE(d->readOnly);
  EXPECT_EQ(d->language, "plaintext");
  EXPECT_EQ(d->byteSize, 13u);
}

TEST(TextFileSave, BytesAndStatsOfWhatWasWritten) {
  TempDir t;
  fs::path p = t.dir / "s.txt";
  // The last argument outranks the label: with false, even "UTF-8 BOM" writes no mark and is
  // reported as plain UTF-8. The three characters become four bytes because LF goes out as CRLF.
  auto s = save_text_file(p, "a\nb", "UTF-8 BOM", "CRLF", false);
  ASSERT_TRUE(s);
  EXPECT_EQ(slurp(p), "a\r\nb");
  EXPECT_EQ(s->byteSize, 4u);
  EXPECT_EQ(s->lineCount, 2u);
  EXPECT_EQ(s->encoding, "UTF-8");
  EXPECT_FALSE(s->hasBom);
  EXPECT_EQ(s->lineEnding, "CRLF");

  // MIXED names no single ending to write, so the text's LF goes out unchanged and the stats say
  // LF.
  s = save_text_file(p, "\xE4\xB8\xAD\n", "GB18030", "MIXED", true);
  ASSERT_TRUE(s);
  EXPECT_EQ(slurp(p), "\xD6\xD0\n");
  EXPECT_FALSE(s->hasBom);  // GB18030 writes no mark
  EXPECT_EQ(s->lineEnding, "LF");
  EXPECT_EQ(s->lineCount, 2u);

  s = save_text_file(p, "", "UTF-8", "LF", true);
  EXPECT_EQ(slurp(p), "\xEF\xBB\xBF");
  EXPECT_TRUE(s->hasBom);
  EXPECT_EQ(s->lineCount, 0u);
  EXPECT_EQ(save_text_file(p, "a\r\nb\rc", "UTF-8", "LF", false)->lineCount, 3u);

  fs::path pdf = t.write("x.pdf", "orig");
  auto refused = save_text_file(pdf, "text", "UTF-8", "LF", false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, CoreErrorKind::PermissionDenied);
  EXPECT_EQ(slurp(pdf), "orig");
}

TEST(TextFileSave, RefusesCharactersTheEncodingCannotHold) {
  TempDir t;
  fs::path p = t.write("keep.txt", "before");
  struct Case {
    const char* text;
    const char* label;
    const char* error;  // nullptr: saved
  } cases[] = {
      {"a\xF0\x9F\x98\x80\xE4\xB8\xAD", "shift_jis",
       "编码 Shift_JIS 无法表示字符 U+1F600（第 1 行），未保存 / Encoding Shift_JIS cannot represent U+1F600 (line 1); "
       "nothing was saved"},
      {"x\ny\r\nz\xE2\x82\xAC", "iso-8859-2",
       "编码 ISO-8859-2 无法表示字符 U+20AC（第 3 行），未保存 / Encoding ISO-8859-2 cannot represent U+20AC (line 3); "
       "nothing was saved"},
      {"\xED\x95\x9C", "windows-1252",
       "编码 Windows-1252 无法表示字符 U+D55C（第 1 行），未保存 / Encoding Windows-1252 cannot represent U+D55C (line "
       "1); nothing was saved"},
      {"a\rb\x1B", "iso-2022-jp",
       "编码 ISO-2022-JP 无法表示字符 U+001B（第 2 行），未保存 / Encoding ISO-2022-JP cannot represent U+001B (line 2); "
       "nothing was saved"},
      {"\xC3\xA9", "x-user-defined",
       "编码 x-user-defined 无法表示字符 U+00E9（第 1 行），未保存 / Encoding x-user-defined cannot represent U+00E9 "
       "(line 1); nothing was saved"},
      {"\xF0\x9F\x98\x80\xE4\xB8\xAD", "gb18030", nullptr},
      {"\xEF\xBD\xB1", "iso-2022-jp",  // half-width katakana go out as full-width ones
       "编码 ISO-2022-JP 无法原样保存字符 U+FF71（第 1 行），读回会变成 U+30A2，未保存 / Encoding ISO-2022-JP cannot "
       "keep U+FF71 (line 1): it would read back as U+30A2; nothing was saved"},
      {"&#1; \xC2\xA5", "iso-2022-jp", nullptr},
      {"\xF0\x9F\x98\x80", "utf-16be", nullptr},
      {"a&#128512;b", "windows-1252", nullptr},  // a reference the user typed is text like any other
  };
  for (const auto& c : cases) {
    auto r = save_text_file(p, c.text, c.label, "LF", false);
    if (!c.error) {
      EXPECT_TRUE(r) << c.label << ": " << (r ? "" : r.error().message);
      // A successful save replaced the file, so the known text is put back; the next refusal is
      // checked against it.
      t.write("keep.txt", "before");
      continue;
    }
    ASSERT_FALSE(r) << c.label;
    EXPECT_EQ(r.error(), CoreError::invalid_input(c.error));
    EXPECT_EQ(slurp(p), "before") << c.label;
  }
}

// The Japanese encoders write the yen sign and the overline as the ASCII bytes of the backslash and the tilde, and
// the minus sign as the full-width hyphen-minus: such a save would change the text, so it is refused like an
// unmappable character. ISO-2022-JP has the JIS Roman set for the first two.
TEST(TextFileSave, RefusesCharactersThatWouldReadBackAsOthers) {
  TempDir t;
  const std::string yen = "price \xC2\xA5" "100", overline = "a\nb \xE2\x80\xBE", minus = "\xE2\x88\x92" "5";
  // This text must pass everywhere: it holds U+FF0D and U+FFE5, full-width relatives of the
  // refused minus and yen signs, which all three encodings carry both ways.
  const std::string japanese = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE6\x96\x87\n\xEF\xBC\x8D\xEF\xBF\xA5\n";
  struct Case {
    std::string text;
    const char* label;
    // For the yen sign in EUC-JP, U+00A5 would come back as U+005C, so that row has refused 0xA5
    // and as 0x5C. With refused 0 the other two numbers are not looked at.
    std::uint32_t refused;  // the character named, 0: saved
    std::uint32_t as;
    std::uint64_t line;
  } cases[] = {
      {yen, "EUC-JP", 0xA5, 0x5C, 1},        {yen, "Shift_JIS", 0xA5, 0x5C, 1},        {yen, "ISO-2022-JP", 0, 0, 0},
      {overline, "EUC-JP", 0x203E, 0x7E, 2}, {overline, "Shift_JIS", 0x203E, 0x7E, 2}, {overline, "ISO-2022-JP", 0, 0, 0},
      {minus, "EUC-JP", 0x2212, 0xFF0D, 1},  {minus, "Shift_JIS", 0x2212, 0xFF0D, 1},  {minus, "ISO-2022-JP", 0x2212, 0xFF0D, 1},
      {japanese, "EUC-JP", 0, 0, 0},         {japanese, "Shift_JIS", 0, 0, 0},         {japanese, "ISO-2022-JP", 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.label) + ": " + c.text);
    fs::path p = t.write("j.txt", "before");
    auto r = save_text_file(p, c.text, c.label, "LF", false);
    if (!c.refused) {
      ASSERT_TRUE(r) << r.error().message;
      // The file is read under the label it was saved with, so detection cannot pick another
      // encoding, and the text must return unchanged.
      ReadTextOptions o;
      o.encoding_override = c.label;
      EXPECT_EQ(read_text_file(p, o)->content, c.text);
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, CoreErrorKind::InvalidInput);
    EXPECT_NE(r.error().message.find(fmt::format("cannot keep U+{:04X} (line {}): it would read back as U+{:04X}",
                                                 c.refused, c.line, c.as)),
              std::string::npos)
        << r.error().message;
    EXPECT_EQ(slurp(p), "before");
  }
}

// One exact string pins names, order and defaults, so adding or moving a field shows up here. An
// absent modifiedMs is written as null, not left out.
TEST(TextFileRecord, JsonFieldsInOrderWithNullTime) {
  TextFileDocument d;
  d.path = "/a";
  EXPECT_EQ(paravonix::core::json::to_json(d),
            R"({"path":"/a","fileName":"","content":"","encoding":"UTF-8","hasBom":false,"lineEnding":"LF",)"
            R"("byteSize":0,"lineCount":0,"language":"plaintext","isBinary":false,"readOnly":false,)"
            R"("modifiedMs":null,"sourceFormat":"","extractionNote":""})");
  EXPECT_EQ(display_core_error(CoreError::too_large("压缩包条目体积超过 64 MB 限制 / Archive entry exceeds 64 MB limit")),
            "文件过大: 压缩包条目体积超过 64 MB 限制 / Archive entry exceeds 64 MB limit");
}

TEST(TextFileRead, LargeFileArrivesWhole) {
  TempDir t;
  std::string body;
  // The body ends just past 40 MiB plus 12345 bytes, which the default options must admit. The
  // running number varies the line length, so CRLF pairs and the two-byte é fall at shifting
  // offsets.
  for (int i = 0; body.size() < (40u << 20) + 12345; ++i) body += std::to_string(i) + " caf\xC3\xA9\r\n";
  auto doc = read_text_file(t.write("big.txt", body), {});
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->byteSize, body.size());
  std::string lf;
  for (char c : body)
    if (c != '\r') lf += c;
  EXPECT_EQ(doc->content, lf);
  EXPECT_EQ(doc->lineEnding, "CRLF");
}
