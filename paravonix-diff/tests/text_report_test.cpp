/*
 * Renders side-by-side diffs to HTML and looks for exact fragments of the page, so a change in
 * attribute order or spacing fails here as surely as a wrong class. The row test builds single
 * rows by hand and wraps them in a one-row result, which isolates the choice of cell classes. The
 * later page tests send two texts through diff_texts first and pass its result to
 * render_text_diff_html. Escaping is checked directly on the helper functions, and the last test
 * hands a written page to tidy.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "paravonix/diff/text_report.hpp"

namespace pd = paravonix::diff;

namespace {

// Fills only the sides that the kind has, so a one-sided row leaves the other side's number and
// text unset. The numbers 7 and 12345 differ so that swapped columns would show, and 12345 also
// pins that line numbers are written without digit grouping.
pd::AlignedDiffRow row(pd::DiffRowKind kind, bool leftMoved = false, bool rightMoved = false) {
  pd::AlignedDiffRow r;
  r.kind = kind;
  if (kind != pd::DiffRowKind::rightOnly) {
    r.leftLineNo = 7;
    r.leftText = "L";
  }
  if (kind != pd::DiffRowKind::leftOnly) {
    r.rightLineNo = 12345;
    r.rightText = "R";
  }
  // Id 0 is deliberate: the cases below expect a moved class for it, so a set id must be
  // recognised by its presence and not by being non-zero.
  if (leftMoved) r.leftMovedId = 0;
  if (rightMoved) r.rightMovedId = 1;
  return r;
}

std::string one_row_page(const pd::AlignedDiffRow& r) {
  pd::TextDiffResult res;
  res.rows.push_back(r);
  return pd::render_text_diff_html("t", "l", "r", res, "en-US");
}

}  // namespace

TEST(TextReport, RowClassesFollowKindAndMovedSide) {
  using K = pd::DiffRowKind;
  // A moved id overrides the usual class on its own side only: a changed row moved on the left
  // gives "moved" and then "chg-r". The missing side of a one-sided row still gets an empty number
  // cell and an empty code cell, which keeps four cells per row.
  struct Case {
    pd::AlignedDiffRow r;
    const char* expected;
  } cases[] = {
      {row(K::equal), R"(<tr><td class="ln">7</td><td class="code eq"><pre>L</pre></td><td class="ln">12345</td><td class="code eq"><pre>R</pre></td></tr>)"},
      {row(K::unimportant), R"(<td class="code unimp"><pre>L</pre></td><td class="ln">12345</td><td class="code unimp">)"},
      {row(K::changed), R"(<td class="code chg-l"><pre>L</pre></td><td class="ln">12345</td><td class="code chg-r">)"},
      {row(K::changed, true), R"(<td class="code moved"><pre>L</pre></td><td class="ln">12345</td><td class="code chg-r">)"},
      {row(K::changed, true, true), R"(<td class="code moved"><pre>L</pre></td><td class="ln">12345</td><td class="code moved">)"},
      {row(K::leftOnly), R"(<td class="code del"><pre>L</pre></td><td class="ln"></td><td class="code empty"><pre></pre></td></tr>)"},
      {row(K::leftOnly, true), R"(<td class="code moved"><pre>L</pre></td><td class="ln"></td><td class="code empty">)"},
      {row(K::rightOnly), R"(<tr><td class="ln"></td><td class="code empty"><pre></pre></td><td class="ln">12345</td><td class="code add"><pre>R</pre></td></tr>)"},
      {row(K::rightOnly, false, true), R"(<td class="code moved"><pre>R</pre>)"},
  };
  for (const auto& c : cases) EXPECT_NE(one_row_page(c.r).find(c.expected), std::string::npos) << c.expected;
}

TEST(TextReport, EscapingMarksAndSpans) {
  // The ampersands of the produced entities must not be escaped again: "<" has to give "&lt;", not
  // "&amp;lt;".
  EXPECT_EQ(pd::escape_report_html(R"(<script>"a" & 'b'</script>)"),
            "&lt;script&gt;&quot;a&quot; &amp; &#39;b&#39;&lt;/script&gt;");
  EXPECT_EQ(pd::escape_report_html("tab\there \xe4\xb8\xad"), "tab\there \xe4\xb8\xad");

  // Each span is escaped separately and the mark tags are added around the result, so "b&" becomes
  // "b&amp;" inside an intact mark.
  std::vector<pd::InlineSpan> spans{{"a<", false}, {"b&", true}, {"c", false}};
  EXPECT_EQ(pd::render_intraline_marks(std::string("ignored"), spans, "hl-l"),
            "a&lt;<mark class=\"hl-l\">b&amp;</mark>c");
  // A present but empty span list wins over the plain text.
  EXPECT_EQ(pd::render_intraline_marks(std::string("text"), std::vector<pd::InlineSpan>{}, "hl-r"), "");
  EXPECT_EQ(pd::render_intraline_marks(std::string("x>y"), std::nullopt, "hl-r"), "x&gt;y");
  EXPECT_EQ(pd::render_intraline_marks(std::nullopt, std::nullopt, "hl-r"), "");
}

TEST(TextReport, PageHeaderCountsAndDirection) {
  const auto res = pd::diff_texts("a\nb\nc\n", "a\nB\nc\nd\n", pd::TextDiffOptions{});
  // The title and the two labels together carry the five escaped characters, so a place that skips
  // escaping shows up.
  const std::string page = pd::render_text_diff_html("x <y> \"z\"", "left 'l'", "right&r", res, "en-US");
  EXPECT_TRUE(page.starts_with("<!DOCTYPE html>\n<html lang=\"en\" dir=\"ltr\">"));
  EXPECT_NE(page.find("<meta charset=\"UTF-8\">"), std::string::npos);
  EXPECT_NE(page.find("<title>x &lt;y&gt; &quot;z&quot;</title>"), std::string::npos);
  EXPECT_NE(page.find(" \u2014 x &lt;y&gt; &quot;z&quot;</h1>"), std::string::npos);
  EXPECT_NE(page.find("<th>left &#39;l&#39;</th>"), std::string::npos);
  EXPECT_NE(page.find("<th>right&amp;r</th>"), std::string::npos);
  EXPECT_NE(page.find(": 1</span>"), std::string::npos);
  EXPECT_NE(page.find("<mark class=\"hl-r\">B</mark>"), std::string::npos);
  // The page has to stand alone, without scripts or web references. The inputs contain neither
  // word, so a hit could only come from the template.
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_EQ(page.find("http"), std::string::npos);
  for (const char* rule : {".chg-l,.del{background:rgba(239, 68, 68, 0.14)}", "direction:ltr",
                           "mark.hl-r{background:rgba(16, 185, 129, 0.42);color:#fff;border-radius:2px}"})
    EXPECT_NE(page.find(rule), std::string::npos) << rule;

  // A right-to-left locale turns the page round, but code cells must stay left to right.
  const std::string rtl = pd::render_text_diff_html("t", "l", "r", res, "ar-SA");
  EXPECT_NE(rtl.find("dir=\"rtl\""), std::string::npos);
  EXPECT_NE(rtl.find("td.code pre{margin:0;padding:1px 8px;white-space:pre-wrap;word-break:break-all;line-height:1.5;"
                     "direction:ltr;text-align:left}"),
            std::string::npos);

  pd::TextDiffResult empty;
  const std::string e = pd::render_text_diff_html("t", "l", "r", empty, "en-US");
  EXPECT_NE(e.find("<tbody>\n</tbody>"), std::string::npos);
}

TEST(TextReport, IdenticalTextsAreAllEqualRows) {
  const auto res = pd::diff_texts("one\ntwo", "one\ntwo", pd::TextDiffOptions{});
  const std::string page = pd::render_text_diff_html("t", "l", "r", res, "en-US");
  EXPECT_EQ(page.find("chg-"), page.find("chg-l,"));  // only the stylesheet names them
  std::size_t rows = 0;
  // Header cells are th, so this pattern counts body rows only.
  for (auto p = page.find("<tr><td"); p != std::string::npos; p = page.find("<tr><td", p + 1)) ++rows;
  EXPECT_EQ(rows, 2u);
  EXPECT_NE(page.find("class=\"code eq\"><pre>two</pre>"), std::string::npos);
}

TEST(TextReport, PassesTidy) {
  if (std::system("command -v tidy >/dev/null 2>&1") != 0) GTEST_SKIP() << "tidy not installed";
  const auto res = pd::diff_texts("a\n<b>\nc\n", "a\n<B> & 'x'\nc\nd\n", pd::TextDiffOptions{});
  const std::string page = pd::render_text_diff_html("a.txt vs b.txt", "/x/a.txt", "/x/b.txt", res, "ar-SA");
  const std::string file = ::testing::TempDir() + "pv_text_report.html";
  FILE* f = std::fopen(file.c_str(), "wb");
  ASSERT_TRUE(f);
  std::fwrite(page.data(), 1, page.size(), f);
  // Closing flushes the buffer; tidy would otherwise read a cut page.
  std::fclose(f);
  // Empty code cells of one-sided rows are intended; tidy would only drop them.
  EXPECT_EQ(std::system(("tidy -q -e --drop-empty-elements no " + file + " 2>&1").c_str()), 0);
}
