/*
 * Feeds word lists to the command line parser and to the headless entry point within this process,
 * and checks the filled options, the error texts, the exit codes and what lands in the two output
 * strings. No comparison takes place: the headless tests pass a lambda as the runner, so the
 * outcome is fixed and the text and code made from it are what is judged. The locale steers the
 * wording of errors, hence LC_ALL is set before the runs that depend on it and unset at the end.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "cli/cli_options.hpp"

namespace pa = paravonix::app;
using Args = std::vector<std::string>;

TEST(CliOptions, ParsesValuesListsAndFlags) {
  // Repeated --rules add up, and ';' separates words as ',' does; blanks are trimmed and an empty
  // piece is dropped, so " a, ,b " gives a and b. The value in --merge=no does not turn that flag
  // off, and +3 reads as 3.
  auto o = pa::parse_cli_options({"--rules", "ignore-case", "--rules=patience;ignore-ws", "--include", " a, ,b ",
                                  "-o", "r.html", "--report=", "x", "-k", "text", "--merge=no", "--fuzz", "+3",
                                  "-q", "/?", "-x", "-", "-psn_0_1", "-o=y", "--", "--help"});
  ASSERT_TRUE(o) << o.error();
  EXPECT_EQ(o->rules, (Args{"ignore-case", "patience", "ignore-ws"}));
  EXPECT_EQ(o->include, (Args{"a", "b"}));
  EXPECT_EQ(o->report, "");  // a later text option replaces the earlier one
  EXPECT_EQ(o->kind, "text");
  EXPECT_TRUE(o->merge);
  EXPECT_EQ(o->fuzz, 3u);
  EXPECT_TRUE(o->quiet);
  EXPECT_TRUE(o->help);
  // -x and -o=y count as paths, while -psn_0_1 vanishes without an error. help is true because of
  // /?; the --help after -- is just another path.
  EXPECT_EQ(o->positional, (Args{"x", "-x", "-", "-o=y", "--help"}));
}

TEST(CliOptions, ErrorTexts) {
  // An error beats an earlier --help, and a short option is named by its long form.
  // 18446744073709551616 is 2^64, one above the largest 64-bit value, so it is refused rather than
  // wrapped to 0.
  const std::vector<std::pair<Args, std::string>> cases{
      {{"--help", "--bogus"}, "unknown option '--bogus'"},
      {{"--bogus=1"}, "unknown option '--bogus'"},
      {{"a", "--report"}, "missing value for --report"},
      {{"-o"}, "missing value for --report"},
      {{"-r"}, "missing value for --rules"},
      {{"--fuzz", "x"}, "invalid --fuzz 'x'"},
      {{"--fuzz", "-1"}, "invalid --fuzz '-1'"},
      {{"--fuzz=18446744073709551616"}, "invalid --fuzz '18446744073709551616'"},
      {{"--x"}, "unknown option '--x'"},
  };
  for (const auto& [args, msg] : cases) {
    auto o = pa::parse_cli_options(args);
    // ASSERT, not EXPECT: reading error() of a result that holds a value is undefined.
    ASSERT_FALSE(o) << msg;
    EXPECT_EQ(o.error(), msg);
  }
}

TEST(CliOptions, HelpTextLinesAndVersion) {
  const std::string& h = pa::cli_help_text();
  EXPECT_TRUE(h.starts_with("Paravonix command line\n\nGUI:\n"));
  EXPECT_NE(h.find("\n  --quiet, -q             print nothing (except output written to '-')\n"), std::string::npos);
  EXPECT_NE(h.find("\n  Paravonix --sync update-lr --exclude \"node_modules,target\" src/ dst/\n"), std::string::npos);
  EXPECT_TRUE(h.ends_with("--output merged.rs --conflict-policy fail\n"));
  EXPECT_NE(h.find("key=<col>[+<col>] (columns counted from 0)"), std::string::npos);
  // A line added to or taken from the help text changes this count.
  EXPECT_EQ(std::count(h.begin(), h.end(), '\n'), 38);
  EXPECT_EQ(pa::cli_version_text(), "Paravonix 1.5.0");
}

TEST(CliOptions, RunHeadlessStreamsAndExitCodes) {
  auto differ = [](std::optional<std::string> output) {
    return [output](const pa::CliOptions&) -> std::expected<pa::CliRunOutcome, std::string> {
      return pa::CliRunOutcome{"2 hunks", output, false, {}};
    };
  };
  std::string out, err;
  // A parse error is printed even with -q among the words, and the runner is not asked.
  EXPECT_EQ(pa::run_headless_to({"--bogus", "-q"}, differ(std::nullopt), out, err), 2);
  EXPECT_EQ(err, "Paravonix: unknown option '--bogus'\n\n" + pa::cli_help_text());
  EXPECT_EQ(out, "");

  out.clear(), err.clear();
  EXPECT_EQ(pa::run_headless_to({"--version", "--help"}, differ(std::nullopt), out, err), 0);
  EXPECT_EQ(out, pa::cli_help_text());

  out.clear(), err.clear();
  // A null runner is enough here, because the version is answered before a comparison is needed.
  EXPECT_EQ(pa::run_headless_to({"-V"}, nullptr, out, err), 0);
  EXPECT_EQ(out, "Paravonix 1.5.0\n");

  out.clear(), err.clear();
  EXPECT_EQ(pa::run_headless_to({"--exit-code", "--quiet", "a", "b"}, differ(std::nullopt), out, err), 1);
  EXPECT_EQ(out + err, "");
  EXPECT_EQ(pa::run_headless_to({"--report", "r.html", "a", "b"}, differ("r.html"), out, err), 0);
  EXPECT_EQ(out, "Paravonix: different 2 hunks -> r.html\n");

  out.clear(), err.clear();
  // With the report on standard output the summary moves to standard error and drops the arrow, so
  // a pipe gets the report alone.
  EXPECT_EQ(pa::run_headless_to({"--report", "-", "a", "b"}, differ("-"), out, err), 0);
  EXPECT_EQ(err, "Paravonix: different 2 hunks\n");
  EXPECT_EQ(out, "");

  out.clear(), err.clear();
  auto failing = [](const pa::CliOptions&) -> std::expected<pa::CliRunOutcome, std::string> {
    return std::unexpected(std::string("boom"));
  };
  EXPECT_EQ(pa::run_headless_to({"--report", "x", "a", "b"}, failing, out, err), 2);
  EXPECT_EQ(err, "Paravonix error: boom\n");

  // A run that left its work undone exits 1 without --exit-code too, quiet or not.
  auto undone = [](const pa::CliOptions&) -> std::expected<pa::CliRunOutcome, std::string> {
    pa::CliRunOutcome o{"1 rejected; nothing written", std::nullopt, false, {}};
    o.failed = true;
    return o;
  };
  out.clear(), err.clear();
  EXPECT_EQ(pa::run_headless_to({"--apply-patch", "p", "t"}, undone, out, err), 1);
  EXPECT_EQ(out, "Paravonix: different 1 rejected; nothing written\n");
  EXPECT_EQ(pa::run_headless_to({"--apply-patch", "-q", "p", "t"}, undone, out, err), 1);

  // An error of many lines: each line is shown in the locale's language, its indent kept.
  ::setenv("LC_ALL", "C.UTF-8", 1);
  auto items = [](const pa::CliOptions&) -> std::expected<pa::CliRunOutcome, std::string> {
    return std::unexpected(std::string("sync completed with errors: 2 item(s) failed\n  删除 a: IO 错误: Busy\n"
                                       "  安全拦截 b: 权限受限: 拒绝 / Refused: b"));
  };
  out.clear(), err.clear();
  EXPECT_EQ(pa::run_headless_to({"--sync", "lr", "l", "r"}, items, out, err), 2);
  EXPECT_EQ(err, "Paravonix error: sync completed with errors: 2 item(s) failed\n  Delete a: I/O error: Busy\n"
                 "  Blocked b: Refused: b\n");
  ::setenv("LC_ALL", "zh_CN.UTF-8", 1);
  err.clear();
  EXPECT_EQ(pa::run_headless_to({"--sync", "lr", "l", "r"}, items, out, err), 2);
  EXPECT_EQ(err, "Paravonix error: sync completed with errors: 2 item(s) failed\n  删除 a: IO 错误: Busy\n"
                 "  安全拦截 b: 权限受限: 拒绝\n");

  // Whatever a runner's texts quote, no control byte reaches the terminal raw: an error that is no item list is one
  // line whatever line feeds it holds; the summary, the details and the output name are escaped the same way.
  ::setenv("LC_ALL", "C.UTF-8", 1);
  // dryRun merely picks which of the two results is returned, the error or the outcome. The bytes
  // \302\233 are U+009B in UTF-8, a control character that terminals may take as the start of a
  // sequence, and \xff is no UTF-8; both come out as octal. An output name that needed escaping is
  // also put in quotes.
  auto hostile = [](const pa::CliOptions& o) -> std::expected<pa::CliRunOutcome, std::string> {
    if (o.dryRun) return std::unexpected(std::string("文件或目录不存在: /x\r\033[2K\nParavonix: identical"));
    pa::CliRunOutcome r;
    r.summary = "[sync] a\033]52;c;eA==\a";
    r.details = {"copy L->R  b\177\302\233", "skip \xff"};
    r.output = "out\rdir";
    r.identical = true;
    return r;
  };
  out.clear(), err.clear();
  EXPECT_EQ(pa::run_headless_to({"--sync", "lr", "--dry-run", "l", "r"}, hostile, out, err), 2);
  EXPECT_EQ(err, "Paravonix error: File or folder not found: /x\\r\\033[2K\\nParavonix: identical\n");
  err.clear();
  EXPECT_EQ(pa::run_headless_to({"--sync", "lr", "l", "r"}, hostile, out, err), 0);
  EXPECT_EQ(out, "copy L->R  b\\177\\302\\233\nskip \\377\n"
                 "Paravonix: identical [sync] a\\033]52;c;eA==\\a -> \"out\\rdir\"\n");
  ::unsetenv("LC_ALL");
}

TEST(CliOptions, HeadlessInvocationTest) {
  EXPECT_FALSE(pa::is_headless_invocation({"--kind", "text", "a.txt", "b.txt"}));
  EXPECT_FALSE(pa::is_headless_invocation({"--", "--report", "x"}));
  EXPECT_TRUE(pa::is_headless_invocation({"--report=out.html", "a", "b"}));
  EXPECT_TRUE(pa::is_headless_invocation({"a", "/?"}));
  EXPECT_FALSE(pa::is_headless_invocation({"--reports"}));
}
