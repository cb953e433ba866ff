/*
 * Runs whole documents through the one extraction entry point, which picks a reader by file name
 * and, for old Word and PowerPoint names, also by content. Input comes from fixture files and from
 * small archives and compound files built in memory, so that single records can be damaged or left
 * out. Expected texts are compared after the common clean-up and the character cap. Messages are
 * compared in full, so a change of wording has to be made here too.
 */
#include <gtest/gtest.h>

#include "document_test_util.hpp"
#include "paravonix/core/document.hpp"
#include "paravonix/core/file_kind.hpp"

using namespace paravonix::core;
using namespace doctest_util;

namespace {

// Appended after the cut, so a capped text is longer than the cap by this notice.
const char* const kTruncation = "\n\n[截断：提取文本超过 800 万字符 / truncated at 8,000,000 characters]";

// The result has two layers: the outer one is empty when the name is no document name, and the
// inner one holds the document or an error. On failure an empty document is returned and the test
// goes on, so the caller's own comparison may fail as well.
ExtractedDocument extract_ok(std::string_view name, const Bytes& bytes) {
  auto r = extract_document_text(name, bytes, {});
  EXPECT_TRUE(r.has_value()) << name;
  if (!r) return {};
  EXPECT_TRUE(r->has_value()) << name << ": " << (r->has_value() ? "" : (*r).error().message);
  return r->has_value() ? **r : ExtractedDocument{};
}

CoreError extract_err(std::string_view name, const Bytes& bytes) {
  auto r = extract_document_text(name, bytes, {});
  // An unknown name becomes an error that no expected message equals, so the comparison fails
  // cleanly and the empty result is not dereferenced.
  if (!r) return CoreError::internal("<no kind>");
  return error_of(*r);
}

// The body shared by the fixtures made from word_source.fodt.
const std::string kWordBody =
    "Quarterly Report\nHello world, this is the first paragraph.\n"
    "Second paragraph with kept text and three   spaces.\nComment here.\na\tb\nc\td\n"
    "中文段落：你好，世界。\nLast line.";

// Puts the body part first and leaves the others in the order given, so a test can store them out
// of order and check that the reader sorts them.
Bytes docx_with(std::vector<ZipItem> extra, const char* body = "<w:p><w:t>Body</w:t></w:p>") {
  extra.insert(extra.begin(), {"word/document.xml", to_bytes(body)});
  return make_zip(extra);
}

// The text goes in unescaped, so it must not contain markup characters. The slide tests use the
// same Word-style paragraph, which works because the readers go by local tag names and not by
// prefixes.
Bytes xml_part(const char* text) { return to_bytes(std::string("<w:p><w:t>") + text + "</w:t></w:p>"); }

}  // namespace

TEST(DocumentKinds, NamesDecideAndUnknownNamesAreNotHandled) {
  // Case is ignored, both kinds of slash separate folders, and a name that is nothing but the
  // extension still counts.
  const std::pair<const char*, const char*> kinds[] = {
      {"a.DOCX", "docx"}, {"a.docm", "docx"}, {"a.dotx", "docx"}, {"a.dotm", "docx"}, {"a.doc", "doc"},
      {"a.dot", "doc"},   {"a.odt", "odt"},   {"a.ott", "odt"},   {"a.pptx", "pptx"}, {"a.pptm", "pptx"},
      {"a.potx", "pptx"}, {"a.ppt", "ppt"},   {"a.pps", "ppt"},   {"a.pot", "ppt"},   {"a.odp", "odp"},
      {"a.otp", "odp"},   {"x/y.Rtf", "rtf"}, {"C:\\d\\a.pdf", "pdf"}, {"dir/.docx", "docx"}};
  for (auto [name, kind] : kinds) {
    EXPECT_EQ(document_kind_of_name(name).value_or("-"), kind) << name;
    EXPECT_EQ(is_document_name(name).value_or("-"), kind) << name;  // the text reader routes by this one
  }
  // No dot, nothing after the last dot, and an extension on a folder: only the end of the last
  // path component decides.
  EXPECT_FALSE(document_kind_of_name("docx"));
  EXPECT_FALSE(document_kind_of_name("a.docx."));
  EXPECT_FALSE(document_kind_of_name("a.docx/readme"));
  const Bytes docx = read_fixture("word.docx");
  // These are the bytes of a real DOCX, so an empty outer result shows that the content is not
  // consulted when the name is unknown.
  EXPECT_FALSE(extract_document_text("word.txt", docx, {}).has_value());
  EXPECT_EQ(extract_ok("word.docx", docx).source_format, "docx");
}

TEST(DocumentCleanup, NormalizeAndHelpers) {
  // Blanks at a line's end go, but indentation stays except at the start of the whole text, as the
  // tab before y shows. Runs of blank lines shrink to two: five line feeds become three.
  const std::pair<const char*, const char*> cases[] = {
      {"a\r\nb\rc", "a\nb\nc"},
      {"a\n\n\n\n\nb", "a\n\n\nb"},
      {"  x  \n\ty\u3000\n", "x\n\ty"},
      {" \t\u00A0\n\u2028 ", ""},
      {"\n\nlead\n", "lead"},
      {"keep  inner  spaces", "keep  inner  spaces"},
  };
  for (auto [in, want] : cases) {
    EXPECT_EQ(normalize_extracted_text(in), want) << in;
    // Running the clean-up on its own output must change nothing.
    EXPECT_EQ(normalize_extracted_text(want), want) << "idempotent: " << want;
  }
  // A byte order mark can turn up again after blanks, so the skipping has to alternate between the
  // two and not handle one mark only at the front.
  const Bytes b = to_bytes("\xEF\xBB\xBF \r\n\t\f\xEF\xBB\xBF<html>");
  EXPECT_EQ(to_string(Bytes(skip_leading_bom_and_blanks(b).begin(), skip_leading_bom_and_blanks(b).end())), "<html>");
  EXPECT_TRUE(starts_with_ignore_ascii_case("<!DOCTYPE html>", "<!doctype"));
  EXPECT_FALSE(starts_with_ignore_ascii_case("<!DOC", "<!doctype"));
  EXPECT_TRUE(contains_ignore_ascii_case("xx<W:WordDocument>", "<w:worddocument"));
  EXPECT_FALSE(contains_ignore_ascii_case("\xC3\xA9", "\xC3\x89"));  // only ASCII letters fold
}

TEST(DocumentCleanup, CharacterCapCutsAndSays) {
  // Exactly 8,000,000 characters must pass without the notice. The escape added in the second
  // document makes one more, and then the first 8,000,000 stay and the notice follows.
  const std::string exact(8'000'000, 'x');
  const Bytes rtfExact = to_bytes("{\\rtf1 " + exact + "}");
  EXPECT_EQ(extract_ok("a.rtf", rtfExact).text, exact);
  const Bytes rtfOver = to_bytes("{\\rtf1 " + exact + "\\u20013?}");
  EXPECT_EQ(extract_ok("a.rtf", rtfOver).text, exact + kTruncation);
  // Multi-byte characters count as one each.
  const std::string cjk = [] {
    std::string s;
    for (int i = 0; i < 8'000'001; ++i) s += "\u4E2D";
    return s;
  }();
  const Bytes cjkRtf = to_bytes("{\\rtf1\\ansicpg65001 " + cjk + "}");
  const auto doc = extract_ok("a.rtf", cjkRtf);
  // Each character takes three bytes, so 24,000,000 bytes remain before the notice. A cap counted
  // in bytes would keep only a third of that, and could also cut through a character.
  EXPECT_EQ(doc.text.size(), 3u * 8'000'000 + std::string(kTruncation).size());
}

TEST(DocumentDispatch, DocNamesSniffTheirContent) {
  // ZIP under .doc: DOCX with extras whatever the options say; note and format stay "doc".
  const Bytes docx = read_fixture("word.docx");
  // Extras are switched off, yet the comment section must appear, because the .doc route always
  // reads an embedded DOCX with them.
  auto r = extract_document_text("legacy.doc", docx, {.include_extras = false});
  ASSERT_TRUE(r && *r);
  EXPECT_EQ((*r)->source_format, "doc");
  EXPECT_EQ((*r)->extraction_note, "Word 97-2003 (.doc) 正文（不含页眉页脚、批注与图片） / Legacy Word (.doc) body text; "
                                   "headers, footers, comments, and images are not included");
  EXPECT_NE((*r)->text.find("--- Comments ---\nA reviewer note"), std::string::npos);

  // The byte order mark, the empty lines and the upper-case doctype must all be tolerated before
  // the content is recognised as HTML.
  const Bytes html = to_bytes("\xEF\xBB\xBF\n\n<!DOCTYPE HTML>\n<html><body><p>From the web</p></body></html>");
  EXPECT_EQ(extract_ok("page.doc", html).text, "From the web");

  // Flat Word XML whose walker text is empty falls back to the HTML reading.
  const Bytes emptyXml = to_bytes("<?xml version=\"1.0\"?><w:wordDocument><w:t/></w:wordDocument><p>html</p>");
  EXPECT_EQ(extract_ok("flat.doc", emptyXml).text, "html");

  // The same bytes give two results: under .doc the leading blanks are skipped before the type is
  // guessed, while the .rtf route wants the signature at the very start.
  const Bytes rtf = to_bytes("\r\n  {\\rtf1 Hello}");
  EXPECT_EQ(extract_ok("x.doc", rtf).text, "Hello");
  EXPECT_EQ(extract_err("x.rtf", rtf), CoreError::parse("不是有效的 RTF / Not a valid RTF document"));

  // Content that matches no known start goes on to the compound file reader, so it is that
  // reader's error the user sees.
  const Bytes junk = to_bytes("neither of these formats");
  EXPECT_EQ(extract_err("x.doc", junk), CoreError::parse("不是有效的 OLE2/CFBF 复合文档 / Not a valid OLE2/CFBF compound file"));
}

TEST(DocumentFixtures, TextOfFilesMadeByLibreOffice) {
  const auto docx = extract_ok("word.docx", read_fixture("word.docx"));
  // The order is fixed: body, headers, footers, comments, each section set off by a blank line and
  // its own heading.
  EXPECT_EQ(docx.text, kWordBody + "\n\n--- Headers ---\nHeader line\n\n--- Footers ---\nFooter line"
                                   "\n\n--- Comments ---\nA reviewer note");
  EXPECT_EQ(docx.extraction_note, "Word 正文（已提取表格、页眉页脚与批注，按接受修订处理，不含图片） / Word body "
                                  "(tables, headers/footers & comments included; revisions accepted; images excluded)");
  auto plain = extract_document_text("word.docx", read_fixture("word.docx"), {.include_extras = false});
  EXPECT_EQ((*plain)->text, kWordBody);

  // .doc keeps deleted text (its revision marks are not read), as antiword shows it too.
  auto withDeleted = [](std::string s) {
    // The first "with " is the one before "kept", and the new text has no blank at its end, so the
    // expected line reads "with removed wordskept text". The deleted run touches the next word in
    // the fixture's raw text.
    return s.replace(s.find("with "), 5, "with removed words");
  };
  EXPECT_EQ(extract_ok("word.doc", read_fixture("word.doc")).text, withDeleted(kWordBody));

  const auto odt = extract_ok("word.odt", read_fixture("word.odt"));
  EXPECT_EQ(odt.extraction_note, "ODT 正文（不含图片） / ODT body text; images are not included");
  // Only the start and the end are compared for ODT, so the text in between is not pinned by this
  // test.
  EXPECT_TRUE(odt.text.starts_with("Quarterly Report\nHello world, this is the first paragraph.\n"
                                   "Second paragraph with kept text and three   spaces.\n"));
  EXPECT_TRUE(odt.text.ends_with("a\tb\nc\td\n中文段落：你好，世界。\nLast line.")) << odt.text;

  const auto pptx = extract_ok("slides.pptx", read_fixture("slides.pptx"));
  // Notes follow their own slide under a marker, and the second slide, which has none, gets no
  // marker line. In the old PPT format the slides get numbered headings instead and notes are left
  // out. In ODP the notes come out as plain lines.
  EXPECT_EQ(pptx.text, "First slide title\nPoint one\n[Notes] Speaker note one\nSecond slide 你好\n"
                       "Third slide\n[Notes] Note three");
  EXPECT_EQ(extract_ok("slides.ppt", read_fixture("slides.ppt")).text,
            "--- Slide 1 ---\nFirst slide title\nPoint one\n\n--- Slide 2 ---\nSecond slide 你好\n\n"
            "--- Slide 3 ---\nThird slide");
  EXPECT_EQ(extract_ok("slides.odp", read_fixture("slides.odp")).text,
            "First slide title\nPoint one\nSpeaker note one\nSecond slide 你好\nThird slide\nNote three");
  // A PPTX saved under a .ppt name is read as PPTX, notes included.
  EXPECT_EQ(extract_ok("renamed.ppt", read_fixture("slides.pptx")).text, pptx.text);

  const auto html = extract_ok("word.doc", read_fixture("word.html"));
  // The HTML, flat XML and RTF exports are checked only for key passages, not for their whole
  // text.
  EXPECT_TRUE(html.text.find("Hello world, this is the first paragraph.") != std::string::npos) << html.text;
  const auto xml2003 = extract_ok("word.doc", read_fixture("word2003.xml"));
  EXPECT_TRUE(xml2003.text.starts_with("Quarterly Report\nHello world")) << xml2003.text;

  const auto rtf = extract_ok("word.rtf", read_fixture("word.rtf"));
  EXPECT_TRUE(rtf.text.starts_with("Quarterly Report\nHello world, this is the first paragraph.\n")) << rtf.text;
  EXPECT_NE(rtf.text.find("中文段落：你好，世界。\nLast line."), std::string::npos);
  EXPECT_EQ(extract_ok("cp936.rtf", read_fixture("cp936.rtf")).text, "你好，世界。中文 RTF\nLine two");
}

TEST(DocxReader, SectionsAppearOnlyWithText) {
  const Bytes none = docx_with({});
  EXPECT_EQ(extract_ok("a.docx", none).text, "Body");
  // Part names match whatever their case or slash direction. Headers come out in name order
  // although header2 is stored first, and footer10 precedes footer2, so the numbers are not
  // compared as numbers here. An empty header adds nothing, and headers.txt is not taken for a
  // header.
  const Bytes parts = docx_with({{"word/header2.xml", xml_part("B")},
                                 {"word/header1.xml", xml_part("A")},
                                 {"word/header3.xml", to_bytes("<w:p/>")},
                                 {"Word\\Footer10.xml", xml_part("F10")},
                                 {"word/footer2.xml", xml_part("F2")},
                                 {"word/headers.txt", xml_part("not a part")}});
  EXPECT_EQ(extract_ok("a.docx", parts).text,
            "Body\n\n--- Headers ---\nA\nB\n\n--- Footers ---\nF10\nF2");
  // With an empty body the section must start the text directly, without the blank line that
  // otherwise separates it.
  const Bytes onlyComment = docx_with({{"word/comments.xml", xml_part("Note")}}, "<w:body/>");
  EXPECT_EQ(extract_ok("a.docx", onlyComment).text, "--- Comments ---\nNote");
  const Bytes missing = make_zip({{"word/other.xml", xml_part("x")}});
  EXPECT_EQ(extract_err("a.docx", missing),
            CoreError::parse("压缩包中缺少 word/document.xml / Office package is missing word/document.xml"));
}

TEST(DocReader, PiecesFieldsAndMarks) {
  // One 0x07 ends a cell and gives a tab; two in a row end the table row and give a line feed.
  // 0x13, 0x14 and 0x15 open, divide and close a field: only the part after the divider is shown,
  // so a field without one vanishes. A lone surrogate is dropped. The literals are split because a
  // hex escape would otherwise swallow following letters such as the c of cell or the b of
  // breaking.
  const std::pair<std::u16string, const char*> cases[] = {
      {u"cell a\x07" u"cell b\x07\x07" u"next\r", "cell a\tcell b\nnext"},
      {u"see \x13 HYPERLINK \"x\" \x14" u"the link\x15 here\r", "see the link here"},
      {u"no \x13 PAGE \x15separator\r", "no separator"},
      {u"line\x0Bpage\x0C" u"para\r\nnext", "line\npage\npara\nnext"},
      {u"non\x1E" u"breaking opt\x1Fional\x01", "non-breaking optional"},
      {u"pair \xD83D\xDE00 lone \xD800!", "pair \U0001F600 lone !"},
  };
  for (const auto& [text, want] : cases) {
    const Bytes d = make_doc({.text = text});
    EXPECT_EQ(extract_ok("a.doc", d).text, want);
  }
  // In the eight-bit form each character is one byte of a Windows code page, where 0x80 is the
  // euro sign and not a control character.
  const Bytes eightBit = make_doc({.text = u"caf\xE9 \x80", .compressed = true});
  EXPECT_EQ(extract_ok("a.doc", eightBit).text, "café €");
  // A length of zero in the header wins over the text that is stored, and the result is an empty
  // document without an error.
  const Bytes empty = make_doc({.text = u"ignored", .ccpOverride = 0});
  EXPECT_EQ(extract_ok("a.doc", empty).text, "");
}

TEST(DocReader, HeaderAndPieceTableErrors) {
  // Each call changes one field of an otherwise normal fixture, so the message can be traced to
  // that field.
  auto err = [](DocFixture layout) {
    const Bytes d = make_doc(layout);
    return extract_err("a.doc", d).message;
  };
  EXPECT_EQ(err({.text = u"x", .ident = 0xA5DC}),
            "不支持 Word 6.0/95 旧版格式，请另存为 .docx / Word 6.0/95 format is not supported; please save as .docx");
  EXPECT_EQ(err({.text = u"x", .ident = 0x1234}), "不是有效的 Word 97-2003 (.doc) 文档 / Not a valid Word 97-2003 (.doc) document");
  // Encryption is reported before the table stream is looked for.
  EXPECT_EQ(err({.text = u"x", .flags = 0x0100}), "加密 Word (.doc) 文档，无法提取正文 / Encrypted Word (.doc) document cannot be extracted");
  // Each entry ends the walk at another point. A 0x01 entry carries a two-byte length: with 9
  // announced and one byte present it is out of bounds, while length 0 is stepped over and the
  // walk then ends without a piece table. After 0x02 the longer length field must be complete, and
  // the size must also fit a whole table, which 5 does not. Any other leading byte is corrupt.
  const std::pair<Bytes, const char*> clx[] = {
      {{0x01, 0x05}, "Word (.doc) Clx Prc 结构被截断 / Truncated Word (.doc) Clx Prc entry"},
      {{0x01, 0x09, 0x00, 0xAA}, "Word (.doc) Clx Prc 超出边界 / Word (.doc) Clx Prc out of bounds"},
      {{0x01, 0x00, 0x00}, "Word (.doc) 中缺少文本片表 (Pcdt) / Missing piece table (Pcdt) in Word (.doc)"},
      {{0x02, 0x01, 0x00}, "Word (.doc) Clx Pcdt 结构被截断 / Truncated Word (.doc) Clx Pcdt header"},
      {{0x02, 0x05, 0, 0, 0, 1, 2, 3, 4, 5}, "Word (.doc) PlcPcd 文本片表格式无效 / Invalid Word (.doc) PlcPcd piece table"},
      {{0x07}, "Word (.doc) Clx 文本表结构损坏 / Corrupt Word (.doc) Clx structure"},
  };
  for (const auto& [bytes, want] : clx) EXPECT_EQ(err({.text = u"x", .clxOverride = bytes}), want);
  // These bytes are all zero, so the identifier would be wrong as well. The message shows that the
  // length is checked first.
  Bytes shortFib = make_cfb({{"WordDocument", Bytes(425, 0)}});
  EXPECT_EQ(extract_err("a.doc", shortFib).message, "Word (.doc) FIB 文件头不完整 / Word (.doc) FIB header is truncated");
  // Long enough and with a valid identifier, but there is no second stream. With the flags left at
  // zero the reader asks for the stream called 0Table.
  const Bytes noTable = make_cfb({{"WordDocument", [] { Bytes b(600, 0); set16(b, 0, 0xA5EC); return b; }()}});
  EXPECT_EQ(extract_err("a.doc", noTable).message, "OLE2 容器中缺少 0Table 流 / OLE2 container is missing the 0Table stream");
}

TEST(DocReader, StoppingAtTheCapStillSaysTheTextWasCut) {
  // 8,000,010 characters, a third of them field codes: the reader stops at 8,000,000 raw
  // characters, and far fewer remain visible, yet the result must say it is incomplete.
  std::u16string text;
  // Each round adds 17 characters, of which 8 stay visible, the word and its line end. What
  // remains is therefore under 4 million characters, and its length alone cannot reveal the cut.
  // The reader has to pass on the fact that it stopped early.
  text.reserve(8'000'010);
  while (text.size() < 8'000'000) text += u"\x13 CODE \x14visible\x15\r";
  text += u"0123456789";
  const Bytes d = make_doc({.text = text, .compressed = true});
  const auto doc = extract_ok("big.doc", d);
  EXPECT_TRUE(doc.text.ends_with(kTruncation));
  EXPECT_LT(doc.text.size(), 8'000'000u);
}

TEST(PptxReader, SlidesInNumberOrderWithNotes) {
  // Slides are sorted by number, so 10 follows 2 and 3, unlike the footers above. The digits must
  // run right up to the extension, which rules out slide.xml and slide1a.xml. Slide 3 has no text
  // but its notes still appear, and slide 4, with neither, leaves no empty line.
  const Bytes z = make_zip({{"ppt/slides/slide10.xml", xml_part("ten")},
                            {"ppt/slides/slide2.xml", xml_part("two")},
                            {"PPT\\Slides\\Slide1.XML", xml_part("one")},
                            {"ppt/slides/slide.xml", xml_part("no digits")},
                            {"ppt/slides/slide1a.xml", xml_part("not a slide")},
                            {"ppt/slides/slide3.xml", to_bytes("<p:sp/>")},
                            {"ppt/notesSlides/notesSlide3.xml", xml_part("only notes")},
                            {"ppt/slides/slide4.xml", to_bytes("<p:sp/>")},
                            {"ppt/notesSlides/notesSlide2.xml", xml_part("note two")}});
  EXPECT_EQ(extract_ok("a.pptx", z).text, "one\ntwo\n[Notes] note two\n[Notes] only notes\nten");
  auto noNotes = extract_document_text("a.pptx", z, {.include_extras = false});
  EXPECT_EQ((*noNotes)->text, "one\ntwo\nten");
  // Having no slide part at all is an error, but one blank slide is a valid presentation with
  // empty text.
  const Bytes none = make_zip({{"ppt/presentation.xml", xml_part("x")}});
  EXPECT_EQ(extract_err("a.pptx", none), CoreError::parse("演示文稿中没有幻灯片正文 / Presentation has no slide text"));
  const Bytes blank = make_zip({{"ppt/slides/slide1.xml", to_bytes("<p:sp/>")}});
  EXPECT_EQ(extract_ok("a.pptx", blank).text, "");
}

TEST(PptReader, SlideListThenDrawnTextWithoutNotesOrMasters) {
  // A deck with a single slide gets no numbered heading.
  const Bytes one = ppt_file({ppt_container(4080, {ppt_record(0, 1011, Bytes(20, 0)), ppt_text8("Only slide")})});
  EXPECT_EQ(extract_ok("a.ppt", one).text, "Only slide");

  // Within the list each 1011 record opens a new slide, and the text records up to the next one
  // belong to it. Blank text is dropped, and 0x0D and 0x0B both become line feeds. The list with
  // the extra argument 1 and the containers 1016 and 1008 must add nothing. Text found in a
  // drawing comes last, after a blank line and without a heading.
  const Bytes deck = ppt_file({ppt_container(
      1000, {ppt_container(4080, {ppt_record(0, 1011, {}), ppt_text8("Title one"), ppt_text16(u"Body\rline"),
                                  ppt_record(0, 1011, {}), ppt_text16(u"\x4F60\x597D"), ppt_record(0, 1011, {}),
                                  ppt_text8("   "), ppt_text8("Third\x0Bslide")}),
             ppt_container(4080, {ppt_text8("master list text")}, 1),
             ppt_container(1016, {ppt_text8("master text")}),
             ppt_container(1008, {ppt_text8("notes text")}),
             ppt_container(1006, {ppt_record(0x000F, 1036, ppt_record(0x000F, 0xF00D, ppt_text8("Drawn box")))})})});
  EXPECT_EQ(extract_ok("a.ppt", deck).text,
            "--- Slide 1 ---\nTitle one\nBody\nline\n\n--- Slide 2 ---\n你好\n\n--- Slide 3 ---\nThird\nslide\n\n"
            "Drawn box");

  // After 33 wraps the text lies deeper than the reader follows. The deep branch is left out
  // without an error and reading goes on with its neighbour, so one over-nested record does not
  // cost the rest of the deck.
  Bytes nested = ppt_text8("too deep");
  for (int i = 0; i < 33; ++i) nested = ppt_container(1000, {nested});
  const Bytes deep = ppt_file({nested, ppt_container(1000, {ppt_text8("shallow")})});
  EXPECT_EQ(extract_ok("a.ppt", deep).text, "shallow");

  // A slide without any text is an error here, whereas a blank PPTX slide gives an empty document.
  const Bytes pictures = ppt_file({ppt_container(1006, {ppt_record(0, 4000, {})})});
  EXPECT_EQ(extract_err("a.ppt", pictures),
            CoreError::parse("演示文稿 (.ppt) 中没有可提取的幻灯片正文 / Legacy presentation (.ppt) has no extractable slide text"));
  const Bytes noStream = make_cfb({{"Other", Bytes(10, 1)}});
  EXPECT_EQ(extract_err("a.ppt", noStream).message,
            "OLE2 容器中缺少 PowerPoint Document 流 / OLE2 container is missing the PowerPoint Document stream");
}

TEST(PptReader, StoppingAtTheCapStillSaysTheTextWasCut) {
  // Nine pieces of 1,000,003 characters come to 9,000,027, so the reader passes the cap partway
  // through the list. Clean-up may still shorten what was collected, so only the notice at the end
  // is checked.
  std::vector<Bytes> atoms;
  const std::string chunk(1'000'000, 'p');
  for (int i = 0; i < 9; ++i) atoms.push_back(ppt_text8(chunk + "\r\r\r"));
  const Bytes big = ppt_file({ppt_container(4080, atoms)});
  const auto doc = extract_ok("big.ppt", big);
  EXPECT_TRUE(doc.text.ends_with(kTruncation));
}

TEST(OdfReader, ParagraphsCellsSpacesAndDeletions) {
  // Covers the space element in its three forms: a count of 3 gives three blanks, no count gives
  // one, and 1000 is held to 200 so that a tiny file cannot ask for a huge text. The tracked
  // deletion must not appear. Paragraphs in one cell are joined by a blank and cells by a tab.
  const char* content =
      "<office:document-content><office:font-face-decls><style:font-face style:name=\"Arial\"/></office:font-face-decls>"
      "<office:automatic-styles><style:style style:name=\"P1\"/></office:automatic-styles><office:body><office:text>"
      "<text:tracked-changes><text:changed-region><text:deletion><text:p>gone</text:p></text:deletion>"
      "</text:changed-region></text:tracked-changes>"
      "<text:h>Head</text:h><text:p>a<text:s text:c=\"3\"/>b<text:s/>c<text:s text:c='1000'/>|</text:p>"
      "<text:p>t<text:tab/>u<text:line-break/>v &amp; w</text:p><text:p/>"
      "<table:table><table:table-row><table:table-cell><text:p>x</text:p><text:p>y</text:p></table:table-cell>"
      "<table:table-cell><text:p>z</text:p></table:table-cell></table:table-row></table:table>"
      "</office:text></office:body></office:document-content>";
  const Bytes z = make_zip({{"mimetype", to_bytes("application/vnd.oasis.opendocument.text"), false},
                            {"content.xml", to_bytes(content)}});
  const std::string want = "Head\na   b c" + std::string(200, ' ') + "|\nt\tu\nv & w\n\nx y\tz";
  EXPECT_EQ(extract_ok("a.odt", z).text, want);
  // The .odp name goes through the same package check as .odt, so the message speaks of ODF in
  // general.
  const Bytes missing = make_zip({{"styles.xml", to_bytes("<x/>")}});
  EXPECT_EQ(extract_err("a.odp", missing),
            CoreError::parse("ODF 压缩包中缺少 content.xml / ODF package is missing content.xml"));
}

// An empty paragraph is one blank line however the file writes it, and a soft page break (LibreOffice puts one
// where a page ended when it last laid the text out) adds nothing: the ODT forms read alike, and like the DOCX of
// the same text.
TEST(OdfReader, EmptyParagraphsAndSoftPageBreaks) {
  const auto odt = [](const std::string& body) {
    const std::string content = "<office:document-content><office:body><office:text>" + body +
                                "</office:text></office:body></office:document-content>";
    return make_zip({{"mimetype", to_bytes("application/vnd.oasis.opendocument.text"), false},
                     {"content.xml", to_bytes(content)}});
  };
  // The first blank line comes from the varied empty paragraph and the second from the fixed empty
  // heading, or from a second empty paragraph in the DOCX form.
  const std::string want = "one\n\ntwo\nthree\n\nfour";
  for (const std::string empty : {"<text:p/>", "<text:p text:style-name=\"P1\"/>", "<text:p></text:p>",
                                  "<text:p><text:soft-page-break/></text:p>", "<text:soft-page-break/><text:p/>"}) {
    SCOPED_TRACE(empty);
    // One soft break stands between two paragraphs and one inside a word: neither may add a line,
    // a blank or a split, so "th" and "ree" must join.
    const std::string body = "<text:p>one</text:p>" + empty +
                             "<text:p>two</text:p><text:soft-page-break/><text:p>th<text:soft-page-break/>ree</text:p>"
                             "<text:h/><text:p>four</text:p>";
    EXPECT_EQ(extract_ok("a.odt", odt(body)).text, want);
  }
  for (const char* empty : {"<w:p/>", "<w:p></w:p>"}) {
    const std::string body = std::string("<w:document><w:body><w:p><w:r><w:t>one</w:t></w:r></w:p>") + empty +
                             "<w:p><w:r><w:t>two</w:t></w:r></w:p><w:p><w:r><w:t>three</w:t></w:r></w:p><w:p/>"
                             "<w:p><w:r><w:t>four</w:t></w:r></w:p></w:body></w:document>";
    EXPECT_EQ(extract_ok("a.docx", docx_with({}, body.c_str())).text, want) << empty;
  }
  // In a table cell an empty paragraph is a blank, trimmed at the cell's end.
  EXPECT_EQ(extract_ok("a.odt", odt("<table:table><table:table-row><table:table-cell><text:p>x</text:p><text:p/>"
                                    "<text:p>y</text:p><text:p/></table:table-cell></table:table-row></table:table>"))
                .text,
            "x  y");
}

TEST(DocumentFixtures, DocBodyAgreesWithAntiword) {
  // antiword is an independent .doc reader; every plain line it prints must be one of ours.
  const std::string path = std::string(PARAVONIX_TEST_DATA) + "/documents/word.doc";
  // Error output is discarded, so a machine without the tool gives an empty string and the test is
  // skipped, not failed.
  const std::string peer = peer_output("antiword -w 0 '" + path + "' 2>/dev/null");
  if (peer.empty()) GTEST_SKIP() << "antiword not available";
  // The added line feeds let the first and last lines be found as whole lines too, so a match on
  // part of a line does not count.
  const std::string ours = "\n" + extract_ok("word.doc", read_fixture("word.doc")).text + "\n";
  std::size_t checked = 0;
  for (std::size_t at = 0; at < peer.size();) {
    // Without a final line feed the search finds nothing and the limit falls back to the text's
    // size. The position then moves one past the end, which stops the loop.
    const std::size_t nl = std::min(peer.find('\n', at), peer.size());
    // The other tool's line gets the same clean-up as our text, so differences in outer blanks do
    // not matter.
    const std::string line = normalize_extracted_text(peer.substr(at, nl - at));
    at = nl + 1;
    if (line.empty() || line.find('|') != std::string::npos) continue;  // antiword draws tables
    EXPECT_NE(ours.find("\n" + line + "\n"), std::string::npos) << line;
    ++checked;
  }
  // Guards against an empty success: if nearly all lines were skipped as blank or as tables, the
  // loop would have compared next to nothing.
  EXPECT_GE(checked, 5u);
}
