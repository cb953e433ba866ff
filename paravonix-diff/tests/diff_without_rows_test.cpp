/*
 * Compares the row-free diff with the full one on texts that mix replaced, moved, blank, indented
 * and added lines. Both run under three sets of options.
 */
#include <gtest/gtest.h>

#include "paravonix/diff/text_diff.hpp"

namespace pd = paravonix::diff;
namespace pj = paravonix::core::json;

// The summary form must count exactly what the full diff counts, under any options.
TEST(DiffWithoutRows, SameHunksAndCountsAsTheFullDiff) {
  const std::string a = "a\nb\nc\nd\ne\nf\ng\nh\n  x\n\nmoved 1\nmoved 2\nmoved 3\n";
  const std::string b = "moved 1\nmoved 2\nmoved 3\na\nB\nc\nd\nE\nf\ng\nx\nextra\n";
  pd::TextDiffOptions plain, loose, moved;
  loose.whitespace = pd::WhitespaceMode::ignoreAll;
  loose.ignoreCase = true;
  loose.ignoreBlankLines = true;
  moved.detectMoved = true;
  for (const auto& o : {plain, loose, moved}) {
    pd::TextDiffResult full = pd::diff_texts(a, b, o);
    const pd::TextDiffResult summary = pd::diff_texts_without_rows(a, b, o);
    EXPECT_TRUE(summary.rows.empty());
    // Once the rows are cleared, equal JSON means that all the other serialized fields agree.
    full.rows.clear();
    EXPECT_EQ(pj::to_json(summary), pj::to_json(full));
  }
}
