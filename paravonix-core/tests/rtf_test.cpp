/*
 * Feeds small RTF documents to extract_rtf_text and compares the plain text, then checks a real
 * file against the words unrtf finds in it. The rtf helper folds success and failure into one
 * string, so error cases are compared like the others.
 */
#include <gtest/gtest.h>

#include "document_test_util.hpp"
#include "paravonix/core/document.hpp"

using namespace paravonix::core;
using namespace doctest_util;

namespace {

std::string rtf(std::string_view doc) {
  const Bytes b = to_bytes(doc);
  auto r = extract_rtf_text(b);
  return r ? *r : "<error: " + r.error().message + ">";
}

}  // namespace

TEST(RtfText, BodyTextEscapesAndGroups) {
  const std::pair<const char*, const char*> cases[] = {
      {"{\\rtf1 Hello\\par World}", "Hello\nWorld"},
      {"{\\rtf1\\ansi\\ansicpg936 \\'c4\\'e3}", "你"},
      {"{\\rtf1 \\'e9\\'zz\\'80}", "é€"},
      {"{\\rtf1 \\u20320?x}", "你x"},
      {"{\\rtf1\\uc0 \\u20320?x}", "你?x"},
      {"{\\rtf1\\uc2 \\u20320abx}", "你x"},
      {"{\\rtf1 \\u20320\\'3fx}", "你x"},
      {"{\\rtf1 \\u-10179\\u-8704?end}", "\U0001F600end"},
      {"{\\rtf1 \\u55357 {}\\u56832?x}", "x"},  // a brace drops the held high surrogate
      {"{\\rtf1{\\fonttbl{\\f0 Arial;}}Text}", "Text"},
      {"{\\rtf1{\\*\\generator Writer;}{\\header H}{ \\footer F}Body}", "Body"},
      {"{\\rtf1 {\\field{\\*\\fldinst HYPERLINK x}{\\fldrslt Click}}}", "Click"},
      {"{\\rtf1 a\\bin5 {}\\\\}b}", "ab"},
      {"{\\rtf1 a\\tab b\\~c\\_d\\-e}", "a\tb\u00A0c-d-e"},
      {"{\\rtf1 \\{\\}\\\\ x\r\ny\\line z\\row}", "{}\\ xy\nz\n"},
      {"{\\rtf1 {\\uc3 \\u20320abc}\\u20320?d}", "你你d"},
      {"{\\rtf1 unbalanced}}}{{ text", "unbalanced text"},
      {"{\\rtf1 \\'e", ""},
      {"{\\rtf1 x\\", "x"},
      {"{\\rtf1\\ansicpg65001 \\'e4\\'bd\\'a0}", "你"},
      {"{\\rtf1\\ansicpg932 \\'82\\'a0}", "あ"},
      {"{\\rtf1 \\'ef\\'bb\\'bf\\'e4\\'bd\\'a0}", "你"},
  };
  for (auto [in, want] : cases) EXPECT_EQ(rtf(in), want) << in;
}

TEST(RtfText, InvalidPrefixAndLateCodePage) {
  EXPECT_EQ(rtf("{\\RTF1 x}"), "<error: 不是有效的 RTF / Not a valid RTF document>");
  // The signature must be lower case and stand at the very first byte, so even one leading space
  // is refused.
  EXPECT_EQ(rtf(" {\\rtf1 x}"), "<error: 不是有效的 RTF / Not a valid RTF document>");
  // A code page declared after the first 4,096 bytes is not looked at.
  const std::string late = "{\\rtf1 {\\*\\pad " + std::string(4100, 'p') + "}\\ansicpg936 \\'c4\\'e3}";
  // With the declaration out of reach, the two bytes decode singly under the default code page
  // instead of as one Chinese character.
  EXPECT_EQ(rtf(late), "Ä\u00E3");
}

TEST(RtfText, AgreesWithUnrtfOnARealFile) {
  // unrtf is an independent reader; both must see the same words of the LibreOffice file.
  const std::string path = std::string(PARAVONIX_TEST_DATA) + "/documents/word.rtf";
  const std::string peer = peer_output("unrtf --text '" + path + "' 2>/dev/null");
  // Error output is discarded, so a missing tool shows up as empty text and skips the test.
  if (peer.empty()) GTEST_SKIP() << "unrtf not available";
  auto ours = extract_rtf_text(read_fixture("word.rtf"));
  ASSERT_TRUE(ours);
  // Only containment is checked, since the two readers may lay out the text differently.
  for (const char* line : {"Quarterly Report", "Hello world, this is the first paragraph.", "Last line."}) {
    EXPECT_NE(peer.find(line), std::string::npos) << line;
    EXPECT_NE(ours->find(line), std::string::npos) << line;
  }
}
