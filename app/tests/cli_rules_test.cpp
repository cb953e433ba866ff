/*
 * Checks three steps that turn command line words into settings: rule words into compare options,
 * a report path or format word into a report format, and a path as typed into an absolute one. The
 * three return a value or an error text, and the tests pin both, mostly down to the exact wording.
 * The path test moves the whole process into a temporary folder and must move it back before it
 * ends.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "cli/cli_rules.hpp"
#include "state_test_util.hpp"

namespace pa = paravonix::app;
namespace pd = paravonix::diff;
namespace fs = std::filesystem;

TEST(CliRules, WordsSetTheirFields) {
  // Names are matched without regard to case, with _ read as -, but a value keeps its spelling, as
  // ^Foo_Bar shows. The split is at the first =, so regex=X=Y yields X=Y; 1.5e1 is 15, and "0+ 2"
  // gives columns 0 and 2. A word with no name before the = is passed over.
  auto r = pa::parse_cli_rules({"IGNORE_CASE", "ignore-ws-change", " patience ", "strict-eol", "unimportant=^Foo_Bar",
                                "regex=X=Y", "crc", "tolerance=1.5e1", "ignore-alpha", "keys=0+ 2", "=ignored",
                                "ignore-blank", "ignore-comments", "ignore-numbers"});
  ASSERT_TRUE(r) << r.error();
  const auto& t = r->textOptions;
  EXPECT_TRUE(t.ignoreCase);
  EXPECT_EQ(t.whitespace, pd::WhitespaceMode::ignoreChanges);
  EXPECT_EQ(t.algorithm, pd::DiffAlgorithm::patience);
  EXPECT_FALSE(t.ignoreLineEndings);
  EXPECT_EQ(t.unimportantRegexes, (std::vector<std::string>{"^Foo_Bar", "X=Y"}));
  EXPECT_EQ(r->criterion, pa::CliCriterion::crc32);
  EXPECT_EQ(r->tolerance, 15.0);
  EXPECT_TRUE(r->ignoreAlpha);
  EXPECT_EQ(r->keyColumns, (std::vector<std::uint64_t>{0, 2}));
  EXPECT_TRUE(t.ignoreBlankLines && t.ignoreComments && t.ignoreNumbers);

  // Words of one group overwrite each other in the order given: ignore-leading-ws replaces
  // ignore-ws, and rules replaces sha.
  auto later = pa::parse_cli_rules({"ignore-ws", "ignore-leading-ws", "strict-eol", "ignore-eol", "sha", "rules"});
  ASSERT_TRUE(later);
  EXPECT_EQ(later->textOptions.whitespace, pd::WhitespaceMode::ignoreLeading);
  EXPECT_TRUE(later->textOptions.ignoreLineEndings);
  EXPECT_EQ(later->criterion, pa::CliCriterion::rulesBased);

  auto defaults = pa::parse_cli_rules({});
  ASSERT_TRUE(defaults);
  EXPECT_TRUE(defaults->textOptions.ignoreLineEndings);
  EXPECT_FALSE(defaults->criterion);
  EXPECT_TRUE(pa::parse_cli_rules({"tolerance=INF"}).has_value());
  EXPECT_TRUE(pa::parse_cli_rules({"tolerance=nan"}).has_value());
}

TEST(CliRules, Errors) {
  struct Case {
    const char* rule;
    const char* error;
  } cases[] = {
      {"bogus", "unknown rule 'bogus'"},
      {"Bogus_Word=1", "unknown rule 'bogus-word'"},
      {"unimportant", "rule 'unimportant=<regex>' needs a value"},
      {"regex", "rule 'unimportant=<regex>' needs a value"},
      {"tolerance", "rule 'tolerance=<number>' needs a value"},
      {"tolerance=abc", "invalid tolerance 'abc'"},
      {"tolerance=0x10", "invalid tolerance '0x10'"},
      {"key", "rule 'key=<col>[+<col>]' needs a value"},
      {"key=1+x", "invalid key column 'x'"},
      {"key=1+", "invalid key column ''"},
      {"keys=-1", "invalid key column '-1'"},
  };
  // The valid ignore-case in front shows that one bad word fails the whole list.
  for (const auto& c : cases) EXPECT_EQ(pa::parse_cli_rules({"ignore-case", c.rule}).error(), c.error) << c.rule;
}

TEST(CliRules, ReportFormats) {
  using F = pa::ReportFormat;
  // Just the last path component is searched for an extension, so dir.html/out has none.
  struct Case {
    const char* path;
    std::optional<F> format;
  } cases[] = {{"-", F::patch}, {"a/b.HTML", F::html}, {"x.htm", F::html}, {"x.diff", F::patch}, {"x.txt", F::patch},
               {"r.Csv", F::csv}, {"dir.html/out", std::nullopt}, {"x.pdf", std::nullopt}};
  for (const auto& c : cases) {
    auto f = pa::report_format_for_path(c.path);
    if (c.format) EXPECT_EQ(f, *c.format) << c.path;
    else EXPECT_FALSE(f) << c.path;
  }
  EXPECT_EQ(pa::report_format_for_path("x.PDF").error(),
            "unsupported report extension '.pdf' (expected .html, .patch/.diff or .csv)");
  EXPECT_EQ(pa::report_format_for_path("noext").error(),
            "unsupported report extension '.' (expected .html, .patch/.diff or .csv)");
  EXPECT_EQ(*pa::choose_report_format(std::string("HTML"), std::string("out.dat")), F::html);
  EXPECT_EQ(pa::choose_report_format(std::string("pdf"), std::nullopt).error(),
            "unsupported report extension '.pdf' (expected .html, .patch/.diff or .csv)");
  EXPECT_EQ(*pa::choose_report_format(std::nullopt, std::string("o.csv")), F::csv);
  // Success with nothing chosen: the outer * opens the result, and the format inside is empty.
  EXPECT_EQ(*pa::choose_report_format(std::nullopt, std::nullopt), std::nullopt);
}

TEST(CliRules, ResolvePaths) {
  pvtest::TempDir dir;
  const fs::path old = fs::current_path();
  fs::current_path(dir.path());
  // Read back rather than taken from dir, because the system may report the folder under another
  // spelling when a link leads to it.
  const std::string cwd = fs::current_path().string();
  EXPECT_EQ(pa::resolve_cli_path("b.txt")->string(), cwd + "/b.txt");
  EXPECT_EQ(pa::resolve_cli_path("  \"a/./c/../b.txt\"  ")->string(), cwd + "/a/b.txt");
  EXPECT_EQ(pa::resolve_cli_path("/x//y/../z")->string(), "/x/z");
  // A server's path is refused, not read as a local path of that spelling.
  EXPECT_EQ(pa::resolve_cli_path(" remote://p1/ ").error(),
            "命令行不能打开远程路径，请在窗口中打开: remote://p1/ / Remote paths cannot be opened from the command line; open them in the window: remote://p1/");
  EXPECT_EQ(pa::resolve_cli_path("\"\"").error(), "路径不能为空 / Path cannot be empty");
  EXPECT_EQ(pa::resolve_cli_path("   ").error(), "路径不能为空 / Path cannot be empty");
  // Climbing above the root leaves a ".." that the path check refuses; so does a "\" separated one.
  EXPECT_TRUE(pa::resolve_cli_path("/../etc/passwd").error().find("Traversal path rejected") != std::string::npos);
  EXPECT_TRUE(pa::resolve_cli_path("a\\..\\b.txt").error().find("Traversal path rejected") != std::string::npos);
  // "\" is a name character on Linux: kept inside the name.
  EXPECT_EQ(pa::resolve_cli_path("a\\b.txt")->string(), cwd + "/a\\b.txt");
  // Needs a home folder to expand ~, so it is left out where HOME is unset or empty.
  if (const char* home = std::getenv("HOME"); home && *home) {
    EXPECT_EQ(pa::resolve_cli_path("~/q")->string(), std::string(home) + "/q");
  }
  fs::current_path(old);
}
