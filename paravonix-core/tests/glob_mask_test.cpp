/*
 * Checks glob matching on two levels. compile_glob turns one pattern into a matcher, and a table
 * pins down how it reads stars, classes, braces and slashes. compile_mask_set takes a list of
 * masks, expands a mask into one or more patterns, and accepts a path when one of them matches.
 * Both return a result that tests false when nothing usable comes out. Backslashes are read as
 * slashes in patterns and, for mask sets, in candidates too.
 */
#include "paravonix/core/glob_mask.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace paravonix::core;

namespace {

// One row of the syntax table; match is the expected answer for the whole candidate, not for a
// part of it.
struct GlobCase {
  const char* pattern;
  const char* candidate;
  bool match;
};

TEST(GlobPattern, Syntax) {
  const GlobCase cases[] = {
      {"*.txt", "a.txt", true},
      {"*.txt", "docs/a.txt", true},  // "*" crosses "/"
      {"*.TXT", "a.txt", false},      // case-sensitive
      {"a?c", "abc", true},
      {"a?c", "a/c", true},  // "?" crosses "/"
      {"a?c", "ac", false},
      {"a?c", "a\xC3\xA9" "c", true},  // one character, two bytes
      {"[a-c]x", "bx", true},
      {"[a-c]x", "dx", false},
      {"[!a-c]x", "dx", true},
      {"[^a-c]x", "ax", false},
      {"[]]", "]", true},
      {"[a-]", "-", true},
      {"x[/]y", "x/y", true},
      {"{a,b}.txt", "b.txt", true},
      {"{a,b}.txt", "c.txt", false},
      {"{a,}.txt", "a.txt", true},
      {"{a,}.txt", ".txt", false},  // the empty choice is ignored
      {"{a,{b,c}d}", "cd", true},
      {"{a,{b,c}d}", "c", false},
      {"a,b", "a,b", true},  // comma outside braces is a character
      {"a}b", "a}b", true},
      {"**/x", "x", true},
      {"**/x", "a/b/x", true},
      {"**/x", "ax", false},
      {"x/**", "x/a", true},
      {"x/**", "x/a/b", true},
      {"x/**", "x", false},
      {"a/**/b", "a/b", true},
      {"a/**/b", "a/x/y/b", true},
      {"a/**/b", "ab", false},
      {"**", "", true},
      {"**", "a/b/c", true},
      {"a**b", "a/x/b", true},  // not a component: a plain star
      {"a\\b", "a/b", true},   // "\" in the pattern is "/"
      {"src/*.txt", "src/x/a.txt", true},
      {"src/*.txt", "lib/src/a.txt", false},
      {"**/*.log", "a/b.log", true},
      {"**/*.log", "b.log", true},
      {"**/n/**", "n/a", true},
      {"**/n/**", "x/n/a", true},
      {"**/n/**", "xn/a", false},
      {"**/n/**", "x/n", false},
      {"pre*", "pre/fix", true},
      {"*a*b?[cd]", "zzazzbxd", true},
      {"*a*b?[cd]", "zzazzbx", false},
  };
  for (const auto& c : cases) {
    auto g = compile_glob(c.pattern);
    // A pattern that does not compile ends the test here, because g is dereferenced next. A wrong
    // match only reports, and the remaining rows still run.
    ASSERT_TRUE(g) << c.pattern;
    EXPECT_EQ(g->matches(c.candidate), c.match) << c.pattern << " vs " << c.candidate;
  }
}

TEST(GlobPattern, InvalidPatterns) {
  const std::string deep(40, '{');
  for (const std::string p : {"[abc", "[z-a]", "{a,b", "x[", deep.c_str()}) {
    EXPECT_FALSE(compile_glob(p)) << p;
  }
  // Nesting as such is allowed: twenty balanced pairs compile even though the innermost one is
  // empty.
  EXPECT_TRUE(compile_glob(std::string(20, '{') + std::string(20, '}')));
}

TEST(GlobPattern, LongCandidateStaysLinear) {
  // Backtracking matchers take exponential time here.
  auto g = compile_glob("*a*a*a*a*a*a*a*a*a*b");
  ASSERT_TRUE(g);
  // The candidate has no b, so every way of sharing the letters among the stars fails, and a
  // backtracking matcher would try them all before saying so.
  EXPECT_FALSE(g->matches(std::string(5000, 'a')));
}

std::optional<MaskSet> masks(std::vector<std::string> list) { return compile_mask_set(list); }

TEST(MaskSet, Compile) {
  // No set comes back when no mask survives: an empty list, blank masks only, or masks that are
  // all invalid.
  EXPECT_FALSE(masks({}));
  EXPECT_FALSE(masks({"", "  ", "\t\xE3\x80\x80"}));  // ideographic space is white space too
  EXPECT_FALSE(masks({"[abc"}));
  // An invalid mask is dropped and does not spoil the valid ones beside it.
  auto one = masks({"[abc", "*.o"});
  ASSERT_TRUE(one);
  EXPECT_TRUE(one->matches("x/y.o"));

  auto bin = masks({" bin "});
  ASSERT_TRUE(bin);
  // size() counts compiled patterns, not masks. A bare name, trimmed first, gives three, which
  // together take bin at the top, at any depth, and everything below it.
  EXPECT_EQ(bin->size(), 3u);
  for (const char* p : {"bin", "tools/bin", "tools/bin/x/y", "a/bin"}) EXPECT_TRUE(bin->matches(p)) << p;
  for (const char* p : {"binx", "xbin", "bin2/a"}) EXPECT_FALSE(bin->matches(p)) << p;

  // A name with a star gives two patterns, and a mask with "/" gives one, which stays anchored at
  // the root: build/out does not match x/build/out.
  EXPECT_EQ(masks({"*.log"})->size(), 2u);
  auto nested = masks({"build/out"});
  EXPECT_EQ(nested->size(), 1u);
  EXPECT_TRUE(nested->matches("build/out"));
  EXPECT_FALSE(nested->matches("x/build/out"));

  // The "/" test does not see "\": both variants are added and "\" still reads as "/".
  auto back = masks({"a\\b"});
  EXPECT_EQ(back->size(), 3u);
  for (const char* p : {"a/b", "x/a/b", "x/a/b/c", "x\\a\\b"}) EXPECT_TRUE(back->matches(p)) << p;
}

TEST(MaskSet, CandidateFolding) {
  auto set = masks({"a/*.txt"});
  // The mask has a slash and the candidate a backslash, so the candidate must be folded before it
  // is matched.
  EXPECT_TRUE(set->matches("a\\b.txt"));
  auto bad = masks({"?.txt"});
  EXPECT_TRUE(bad->matches("\xFF.txt"));  // one U+FFFD
  // EF BF BD is U+FFFD in UTF-8. It matches the raw byte FF because the invalid byte is replaced
  // before matching.
  auto repl = masks({"\xEF\xBF\xBD.txt"});
  EXPECT_TRUE(repl->matches("\xFF.txt"));
}

TEST(MaskSet, DefaultExcludes) {
  auto set = masks({".git", ".DS_Store", "Thumbs.db"});
  for (const char* p : {".git", "sub/.git", "sub/.git/objects/ab", ".DS_Store", "x/Thumbs.db"})
    EXPECT_TRUE(set->matches(p)) << p;
  // Names are compared as whole path components, so .git takes neither .gitignore nor .github.
  for (const char* p : {".gitignore", "a.git", "sub/.github/x"}) EXPECT_FALSE(set->matches(p)) << p;
}

}  // namespace
