/*
 * Checks the import of WinMerge filters and projects and of Beyond Compare session files into
 * sessions, mask presets and warnings. import_external_text gets a file name and its text and
 * picks the importer, which the result names in sourceFormat. The importers rest on small text
 * scanners for entities, attributes, elements and filter expressions, and the last test feeds
 * those directly. Input with nothing to import yields a warning and empty lists, so the tests
 * check the list sizes before they index.
 */
#include "paravonix/core/import_compat.hpp"

#include <gtest/gtest.h>

#include "store_test_util.hpp"

using namespace paravonix::core;

namespace {
// PARAVONIX_TEST_DATA has to be defined by the build as a string, the folder that holds
// import_compat.
std::string fixture(const char* name) { return pvtest::slurp(std::string(PARAVONIX_TEST_DATA) + "/import_compat/" + name); }
using Masks = std::vector<std::string>;
}  // namespace

TEST(ImportWinMerge, FilterFile) {
  auto r = import_external_text("Team.FLT", fixture("Team.FLT"));
  EXPECT_EQ(r.sourceFormat, "winmerge-filter");
  EXPECT_TRUE(r.sessions.empty());
  EXPECT_TRUE(r.warnings.empty());
  ASSERT_EQ(r.presets.size(), 1u);
  EXPECT_EQ(r.presets[0].name, "WinMerge: Web");
  EXPECT_EQ(r.presets[0].includeMasks, (Masks{"*.cs", "obj"}));
  EXPECT_TRUE(r.presets[0].excludeMasks.empty());

  // With def: INCLUDE the f: and d: rules name what is left out, so they land in excludeMasks. The
  // regular expressions are reduced to masks: \.bak$ loses its escape and its anchor and becomes
  // .bak.
  auto inc = import_winmerge_file("x.flt.flt", "def: INCLUDE\nf: \\.bak$\nd: ^\\.git$\n");
  ASSERT_EQ(inc.presets.size(), 1u);
  // With no name: line the preset is named after the file, and the .flt ending is removed as often
  // as it occurs: x.flt.flt gives x.
  EXPECT_EQ(inc.presets[0].name, "WinMerge: x");
  EXPECT_EQ(inc.presets[0].excludeMasks, (Masks{".bak", ".git"}));

  // Neither rule leaves a mask: ^$ is empty once the anchors are gone, and the d: line holds
  // nothing but a comment. A name alone makes no preset.
  auto none = import_winmerge_file("empty.flt", "name: Nothing\nf: ^$\nd: ## only a comment\n");
  EXPECT_TRUE(none.presets.empty());
  EXPECT_EQ(none.warnings, (Masks{"未在 .flt 文件中解析出有效 f:/d: 规则 / No f:/d: filter patterns parsed"}));
}

TEST(ImportWinMerge, ProjectFile) {
  auto r = import_external_text("sources.WinMerge", fixture("sources.WinMerge"));
  EXPECT_EQ(r.sourceFormat, "winmerge-project");
  ASSERT_EQ(r.sessions.size(), 1u);
  const auto& s = r.sessions[0];
  EXPECT_EQ(s.name, "sources");
  EXPECT_EQ(s.kind, SessionKind::folderCompare);
  EXPECT_EQ(s.leftPath, "C:\\work\\app-v1\\");
  EXPECT_EQ(s.folder, "WinMerge 导入");
  EXPECT_EQ(s.notes, "Imported from .WinMerge project");
  EXPECT_FALSE(s.basePath);
  EXPECT_FALSE(s.outputPath);
  EXPECT_EQ(s.id.size(), 36u);
  ASSERT_EQ(r.presets.size(), 1u);
  EXPECT_EQ(r.presets[0].name, "WinMerge: sources");
  EXPECT_EQ(r.presets[0].includeMasks, (Masks{"*.cpp", "*.h"}));
  EXPECT_EQ(r.presets[0].excludeMasks, (Masks{"*.obj"}));

  // One project text with the session expected from it; an empty base means that no middle path
  // may be reported.
  struct Case {
    std::string text;
    SessionKind kind;
    std::optional<std::string> base;
  };
  // The paths choose the kind: file.txt on the left makes a text comparison, two bare names a
  // folder comparison, and a middle path a text merge. A self-closed or blank middle counts as
  // absent, so it neither sets basePath nor turns the session into a merge.
  for (const auto& c : {Case{"<project><left>/a/file.txt</left><right>/b</right></project>", SessionKind::textCompare, {}},
                        Case{"<project><left>/a</left><right>/b</right><middle>/m.txt</middle></project>",
                             SessionKind::textMerge, "/m.txt"},
                        Case{"<project><left>/a</left><right>/b</right><middle /></project>", SessionKind::folderCompare, {}},
                        Case{"<project><left>/a</left><middle>  </middle><right>/b</right></project>",
                             SessionKind::folderCompare, {}}}) {
    auto p = import_winmerge_file("p.winmerge", c.text);
    ASSERT_EQ(p.sessions.size(), 1u) << c.text;
    EXPECT_EQ(p.sessions[0].kind, c.kind) << c.text;
    EXPECT_EQ(p.sessions[0].basePath, c.base) << c.text;
    EXPECT_TRUE(p.presets.empty()) << c.text;
  }
  // The filter *.* lets everything through, so it yields no mask and therefore no preset.
  EXPECT_TRUE(import_winmerge_file("p.WinMerge", "<project><left>/a</left><filter>*.*</filter></project>").presets.empty());
  // A file of no known format goes to the WinMerge project importer, so sourceFormat alone does
  // not show that something was recognised; the warning does.
  auto unknown = import_external_text("notes.txt", "hello world");
  EXPECT_EQ(unknown.sourceFormat, "winmerge-project");
  EXPECT_EQ(unknown.warnings, (Masks{"未在 WinMerge 文件中识别到路径或过滤规则 / No paths or filters found in WinMerge file"}));
  // "def:" anywhere makes it a filter file.
  EXPECT_EQ(import_winmerge_file("p.WinMerge", "<project><left>def:</left></project>").sourceFormat, "winmerge-filter");
}

TEST(ImportBeyondCompare, SessionFile) {
  auto r = import_external_text("BCSessions.xml", fixture("BCSessions.xml"));
  EXPECT_EQ(r.sourceFormat, "beyond-compare-xml");
  EXPECT_TRUE(r.warnings.empty());
  ASSERT_EQ(r.sessions.size(), 4u);
  EXPECT_EQ(r.sessions[0].name, "BC TDirCompareSession");
  EXPECT_EQ(r.sessions[0].leftPath, "/srv/site & old");
  EXPECT_EQ(r.sessions[0].kind, SessionKind::folderCompare);
  EXPECT_EQ(r.sessions[0].folder, "BC 导入 / Beyond Compare");
  EXPECT_EQ(r.sessions[0].notes, "Imported from BCSessions.xml");
  EXPECT_EQ(r.sessions[1].name, "second");
  // An empty right path does not keep a session out of the result.
  EXPECT_EQ(r.sessions[1].rightPath, "");
  EXPECT_EQ(r.sessions[2].name, "Config 中 diff");
  EXPECT_EQ(r.sessions[2].kind, SessionKind::textCompare);
  EXPECT_EQ(r.sessions[3].kind, SessionKind::textMerge);
  EXPECT_EQ(r.sessions[3].basePath, std::optional<std::string>("/m/base.txt"));
  EXPECT_EQ(r.sessions[3].outputPath, std::optional<std::string>("/m/out.txt"));
  ASSERT_EQ(r.presets.size(), 1u);  // the masks-only sync session adds nothing
  EXPECT_EQ(r.presets[0].name, "BC: BC TDirCompareSession");
  EXPECT_EQ(r.presets[0].includeMasks, (Masks{"*.html"}));
  EXPECT_EQ(r.presets[0].excludeMasks, (Masks{"*.tmp"}));

  // A session element without any path yields no session, and the warning is the same as for a
  // file with no session elements.
  auto empty = import_beyond_compare_xml("<BCSessions><TDirCompareSession Value=\"x\"></BCSessions>");
  EXPECT_TRUE(empty.sessions.empty());
  EXPECT_EQ(empty.warnings, (Masks{"未在 XML 中识别到 Beyond Compare 会话节点 / No Beyond Compare session nodes found"}));
}

TEST(ImportScanners, EntitiesAttributesElementsAndExpressions) {
  struct E {
    const char* in;
    const char* out;
  };
  // Decoding is a single pass: &amp;lt; becomes &lt; and is not decoded again. Hexadecimal 4E2D
  // and decimal 20013 are the same character. A plus sign before the digits is accepted, so &#+65;
  // and &#X+41; both give A. Unknown names, surrogates such as D800, values above 10FFFF and
  // negative numbers stay as they were written.
  for (auto c : {E{"&amp;lt;", "&lt;"}, E{"&#x4E2D;&#20013;", "中中"}, E{"&bogus; & x;", "&bogus; & x;"},
                 E{"&#+65;&#X+41;", "AA"}, E{"&#+;&#xD800;&#x110000;&#-1;", "&#+;&#xD800;&#x110000;&#-1;"},
                 E{"&quot;&apos;&gt;", "\"'>"}, E{"a&", "a&"}}) {
    EXPECT_EQ(decode_xml_entities(c.in), c.out) << c.in;
  }
  // The value ends at the same kind of quote that opened it, so a double quote may stand inside
  // single quotes.
  EXPECT_EQ(xml_attribute_value("<Left Value='a\"b'>"), std::optional<std::string>("a\"b"));
  // The attribute name is not checked for what precedes it, so OldValue is taken as Value. The
  // equals sign must follow directly, and a value without its closing quote gives nothing.
  EXPECT_EQ(xml_attribute_value("<X OldValue=\"v\">"), std::optional<std::string>("v"));
  EXPECT_FALSE(xml_attribute_value("<X Value = \"v\">"));
  EXPECT_FALSE(xml_attribute_value("<X Value=\"v>"));
    // The name is matched as a prefix, so a longer element that begins with it is taken.
  EXPECT_EQ(xml_element_text("<leftpane>x</leftpane><left> a &amp; b </left>", "left"),
            std::optional<std::string>("x</leftpane><left> a & b"));
  // A missing end tag gives no value, while a self-closed element gives an empty string, so
  // callers can tell absent from empty. Text that is found is decoded and trimmed.
  EXPECT_EQ(xml_element_text("<left>x", "left"), std::nullopt);
  EXPECT_EQ(xml_element_text("<left> a &amp; b </left>", "left"), std::optional<std::string>("a & b"));
  EXPECT_EQ(xml_element_text("<middle  / >", "middle"), std::optional<std::string>(""));
  auto m = parse_winmerge_filter_expression(" +./src/*.c , .\\.\\*.h;*;*.*; - ./out ;;-");
  EXPECT_EQ(m.include, (Masks{"src/*.c", "*.h"}));
  EXPECT_EQ(m.exclude, (Masks{"out"}));
}
