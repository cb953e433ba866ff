/*
 * Feeds short markup strings to the tag scanner, the entity decoder and the Word XML and HTML text
 * readers, and compares the exact text that comes back. Damaged input stands beside well-formed
 * input: text read before an unterminated comment, CDATA section or tag must survive, and what
 * follows it is dropped. The walker's raw output is compared first, with its trailing tabs and
 * line feeds, while the two extract functions return trimmed text.
 */
#include <gtest/gtest.h>

#include "paravonix/core/document.hpp"
#include "paravonix/core/document_markup.hpp"

using namespace paravonix::core;

TEST(MarkupScan, TagsNamesAndReferences) {
  auto t = scan_tag("<a title='x>y' b=\"'\">rest");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->content, "a title='x>y' b=\"'\"");
  EXPECT_EQ(t->rest, "rest");
  // The quote is never closed, so the closing bracket belongs to the attribute value and there is
  // no complete tag.
  EXPECT_FALSE(scan_tag("<a b='>"));
  EXPECT_EQ(tag_local_name("w:t xml:space=\"preserve\""), "t");
  EXPECT_EQ(tag_local_name("/text:p"), "p");
  EXPECT_EQ(tag_local_name("br/"), "br");
  const auto p = parse_tag("  /w:p  ");
  EXPECT_TRUE(p.is_end);
  EXPECT_EQ(p.local_name, "p");
  EXPECT_TRUE(parse_tag("w:br/").self_closing);

  // Decoding is a single pass: the ampersand produced from the first reference does not start a
  // new one. References that cannot be resolved stay as written, namely unknown names, surrogates,
  // values above 0x10FFFF, numbers too large to hold and overlong names.
  const std::pair<const char*, const char*> refs[] = {
      {"&amp;lt;", "&lt;"},          {"&#x4E2D;", "\u4E2D"},         {"&#20013;", "\u4E2D"},
      {"&#xD800;", "&#xD800;"},      {"&nbsp;", "&nbsp;"},           {"a & b", "a & b"},
      {"&quot;&apos;&gt;", "\"'>"},  {"&#x110000;", "&#x110000;"},   {"&#99999999999;", "&#99999999999;"},
      {"&abcdefghijklmnop;", "&abcdefghijklmnop;"}};
  for (auto [in, want] : refs) EXPECT_EQ(decode_markup_entities(in), want) << in;
}

TEST(OfficeXmlWalker, ParagraphsTablesRevisionsAndBreaks) {
  struct Case {
    const char* xml;
    const char* want;
  };
  // A cell ends with a tab and a row with a line feed, and the paragraph end inside a cell adds
  // nothing, hence the tab before each row's line feed. Deleted text is skipped together with its
  // nested paragraph, and the fallback branch is skipped so that a text box is not read twice.
  const Case cases[] = {
      {"<w:p><w:r><w:t>Hello</w:t></w:r><w:r><w:t xml:space=\"preserve\"> world</w:t></w:r></w:p>", "Hello world\n"},
      {"<w:tbl><w:tr><w:tc><w:p><w:t>a</w:t></w:p></w:tc><w:tc><w:p><w:t>b</w:t></w:p></w:tc></w:tr>"
       "<w:tr><w:tc><w:p><w:t>c</w:t></w:p></w:tc><w:tc><w:p><w:t>d</w:t></w:p></w:tc></w:tr></w:tbl>",
       "a\tb\t\nc\td\t\n"},
      {"<w:p><w:ins><w:t>new</w:t></w:ins><w:del><w:t>old</w:t><w:p></w:p></w:del></w:p>", "new\n"},
      {"<mc:AlternateContent><mc:Choice><w:t>box</w:t></mc:Choice><mc:Fallback><w:t>box</w:t></mc:Fallback>"
       "</mc:AlternateContent>", "box"},
      {"<w:t>a</w:t><w:br/><w:t>b</w:t><w:cr/><w:t>c</w:t><w:tab/><w:t>d</w:t>", "a\nb\nc\td"},
      {"<w:t/><w:t>x&amp;lt;y</w:t>", "x&lt;y"},
      {"<w:t>a<![CDATA[</w:t>&amp;]]>&amp;</w:t>", "a</w:t>&amp;&"},
      {"\xEF\xBB\xBF<w:t>\xEF\xBB\xBFz\xEF\xBB\xBF</w:t>", "z"},
      {"<w:t>kept</w:t><!-- unterminated <w:t>lost</w:t>", "kept"},
      {"<w:t>kept</w:t><![CDATA[ never closed", "kept"},
      {"<w:t>kept</w:t><w:p", "kept"},
      {"<w:t>no end tag, the rest is text", "no end tag, the rest is text"},
      {"<w:t>in</w:t>out of t<![CDATA[cdata outside t]]>", "in"},
  };
  for (const auto& c : cases) EXPECT_EQ(office_xml_text(c.xml), c.want) << c.xml;
  EXPECT_EQ(extract_word_xml_text("<w:wordDocument><w:body><w:p><w:t> A </w:t></w:p></w:body></w:wordDocument>"), "A");
}

TEST(HtmlText, VisibleTextAsABrowserWouldCopyIt) {
  struct Case {
    const char* html;
    const char* want;
  };
  // The named no-break space folds like an ordinary blank, but the numeric form stays as U+00A0.
  // Indentation inside pre is kept, except at the very start, where the whole result is trimmed.
  // CDATA text keeps its double space, unlike normal text.
  const Case cases[] = {
      {"<html><head><title>T</title><style>p{}</style><script>var x;</script></head><body><p>Body</p></body></html>",
       "Body"},
      {"<p>One</p><p>Two  <br>three</p>", "One\nTwo\nthree"},
      {"<table><tr><td>a</td><td>b</td></tr></table>", "a\tb"},
      {"<div>x</div>   \n  spaced    out\n words", "x\nspaced out words"},
      {"<pre>  keep\n   this</pre>after", "keep\n   this\nafter"},
      {"a&nbsp;&nbsp;b&#xA0;c &euro; &mdash;&copy;", "a b\u00A0c &euro; \u2014\u00A9"},
      {"before<!-- never closed <p>hidden</p>", "before"},
      {"<p>a</p><![CDATA[ never closed", "a"},
      {"<P>Upper</P><O:P>x</O:P><P/>y", "Upper\nx\ny"},
      {"<noscript>n</noscript><template>t</template><xml>x</xml>shown<![CDATA[ raw  cdata ]]>", "shown raw  cdata"},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_html_text(c.html), c.want) << c.html;
}
