/*
 * Pins down the order compare_rel_paths gives to relative paths, each passed with a flag saying
 * whether it is a directory. One test checks pairs in both directions, the other sorts a small
 * tree and checks the whole sequence. Together they expect directories before files among
 * siblings, and a directory directly ahead of its contents.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "paravonix/fs/folder_compare.hpp"

using namespace paravonix::fs;

namespace {

struct Case {
  const char* a;
  bool aDir;
  const char* b;
  bool bDir;
  int expect;  // sign of compare_rel_paths(a, b)
};

TEST(CompareRelPaths, Cases) {
  // Letter case only breaks ties: a sorts before B, yet A before a. A parent segment counts as a
  // directory, so x/b/c precedes the file x/a.
  const Case cases[] = {
      {"a", true, "a", false, 0},
      {"z", true, "a", false, -1},
      {"dir/x", false, "a", false, -1},
      {"x/b", false, "x/a", true, 1},
      {"x/b/c", false, "x/a", false, -1},
      {"a", false, "B", false, -1},
      {"B", false, "c", false, -1},
      {"A", false, "a", false, -1},
      {"aB", false, "Ab", false, 1},
      {"_x", false, "a.txt", false, -1},
      {"a.txt", false, "a_txt", false, -1},
      {"a10", false, "a2", false, -1},
      {"\xC3\x89", false, "\xC3\xA9", false, -1},                     // É before é
      {"\xC3\xA9" "a", false, "\xC3\x89" "b", false, -1},             // éa before Éb
      {"Stra\xC3\x9F" "e", false, "STRASSE", false, 1},               // ß above s
      {"\xC4\xB0", false, "i", false, 1},                             // İ lowers to i + U+0307
      {"\xCE\x91\xCE\xA3", false, "\xCE\xB1\xCF\x82", false, 1},      // ΑΣ vs ας: σ above ς
      {"", false, "a", false, -1},
      {"a/", false, "a", false, 1},
      {"/a", false, "a", false, -1},
      {"a//b", false, "a/b", false, -1},
      {"a", false, "a/b", false, -1},
  };
  for (const auto& c : cases) {
    const int r = compare_rel_paths(c.a, c.aDir, c.b, c.bDir);
    // Reduces the result to -1, 0 or 1, since only its sign is checked.
    EXPECT_EQ((r > 0) - (r < 0), c.expect) << c.a << " vs " << c.b;
    // Swapped arguments must flip the sign, which std::stable_sort relies on; a 0 row stays 0.
    const int back = compare_rel_paths(c.b, c.bDir, c.a, c.aDir);
    EXPECT_EQ((back > 0) - (back < 0), -c.expect) << c.b << " vs " << c.a;
  }
}

TEST(CompareRelPaths, TreeOrder) {
  std::vector<std::pair<std::string, bool>> v = {{"a.txt", false}, {"B", true},     {"B/x.txt", false}, {"c", true},
                                                 {"c/d.txt", false}, {"B/A", true}, {"B/A/z", false}};
  std::stable_sort(v.begin(), v.end(),
                   [](const auto& x, const auto& y) { return compare_rel_paths(x.first, x.second, y.first, y.second) < 0; });
  std::vector<std::string> names;
  for (const auto& [p, d] : v) names.push_back(p);
  // a.txt comes last despite its letter, being the only file at the top level; likewise B/A and
  // its z precede B/x.txt.
  EXPECT_EQ(names, (std::vector<std::string>{"B", "B/A", "B/A/z", "B/x.txt", "c", "c/d.txt", "a.txt"}));
}

}  // namespace
