// Every writer of edited or patched text: a UTF-8 file with bytes that are not UTF-8 keeps them outside the changed
// lines, as GNU patch and git merge-file do, and a changed line whose U+FFFD stood for such bytes writes nothing.
#include <gtest/gtest.h>

#include <filesystem>

#include "cli_process_util.hpp"
#include "commands/registry.hpp"
#include "paravonix/core/encoding.hpp"
#include "paravonix/core/json.hpp"
#include "state_test_util.hpp"

namespace pa = paravonix::app;
namespace core = paravonix::core;
namespace fs = std::filesystem;

namespace {

// 200 lines of a Japanese catalogue; line 151 has a Latin-1 "é" in a comment, line 10 another one.
std::string catalogue(int changed_line = 0, const std::string& as = "") {
  std::string s;
  for (int i = 1; i <= 200; ++i) {
    if (i == changed_line) s += as + "\n";
    else if (i == 151) s += "# caf\xE9 au lait\n";
    else if (i == 10) s += "品番 10 caf\xE9\n";
    else s += "品番 " + std::to_string(i) + " 商品カタログ\n";
  }
  return s;
}

struct KeptBytes : ::testing::Test {
  pvtest::TempDir tmp;
  fs::path d;
  pa::AppState state;
  pa::CommandTable table;
  void SetUp() override {
    d = fs::canonical(tmp.path());
    pa::register_text_commands(table);
    pa::register_table_commands(table);
    table.set_state_provider([this] { return &state; });
    state.workspace_dir = d / "ws";
  }
  core::ProcessOutput sh(const std::string& cmd) { return pvtest::run_shell(d, cmd, {{"LC_ALL", "C"}}); }
  core::ProcessOutput pv(const std::vector<std::string>& args) { return pvtest::run_paravonix(d, args); }
  std::string q(const fs::path& p) const { return core::json::to_json(p.string()); }
  std::string save_args(const fs::path& path, const std::string& content, const std::string& extra = "") const {
    return R"({"path": )" + q(path) + R"(, "content": )" + core::json::to_json(content) +
           R"(, "encoding": "UTF-8", "lineEnding": "LF", "withBom": false)" + extra + "}";
  }
};

// The U+FFFD the page shows for each stray byte.
std::string shown(std::string s) {
  for (std::size_t at; (at = s.find('\xE9')) != std::string::npos;) s.replace(at, 1, "\xEF\xBF\xBD");
  return s;
}

}  // namespace

TEST_F(KeptBytes, PatchAndMergeOnTheCommandLineMatchGnuPatchAndGitMergeFile) {
  pvtest::spit(d / "orig.txt", catalogue());
  pvtest::spit(d / "line4.txt", catalogue(4, "品番 4 改訂"));
  pvtest::spit(d / "line181.txt", catalogue(181, "品番 181 改訂"));
  pvtest::spit(d / "line10.txt", catalogue(10, "品番 10 caf\xE9 改訂"));
  // Mixed line ends: every third line CR LF; the change sits in an LF stretch.
  std::string mixed, mixed_new;
  for (int i = 1; i <= 30; ++i) {
    const std::string end = i % 3 ? "\n" : "\r\n";
    mixed += "line " + std::to_string(i) + end;
    mixed_new += (i == 5 ? std::string("line 5 changed") : "line " + std::to_string(i)) + end;
  }
  pvtest::spit(d / "mixed.txt", mixed);
  pvtest::spit(d / "mixed_new.txt", mixed_new);
  ASSERT_EQ(sh("diff -u orig.txt line4.txt > l4.patch; diff -u orig.txt line10.txt > l10.patch;"
               "diff -u mixed.txt mixed_new.txt > mixed.patch; test -s l4.patch && test -s mixed.patch")
                .exit_code,
            0);

  struct Case {
    const char* what;
    const char* input;
    std::vector<std::string> args;  // "T" is the copy of the input under test
    std::string peer;               // makes "peer.txt" from a copy "P" of the input
    int code;
  } cases[] = {
      {"patch touching line 4", "orig.txt", {"--apply-patch", "l4.patch", "T"}, "patch -s P l4.patch", 0},
      {"patch keeps mixed ends", "mixed.txt", {"--apply-patch", "mixed.patch", "T"}, "patch -s P mixed.patch", 0},
      {"merge of two changes", "line4.txt", {"--merge", "T", "orig.txt", "line181.txt", "--output", "T"},
       "git merge-file P orig.txt line181.txt", 0},
      {"patch changing the stray byte's line", "orig.txt", {"--apply-patch", "l10.patch", "T"}, "", 2},
      {"its dry run", "orig.txt", {"--apply-patch", "l10.patch", "T", "--dry-run"}, "", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::copy_file(d / c.input, d / "T", fs::copy_options::overwrite_existing);
    std::vector<std::string> args = c.args;
    for (auto& a : args)
      if (a == "T") a = (d / "T").string();
    const auto r = pv(args);
    EXPECT_EQ(r.exit_code, c.code) << r.out << r.err;
    if (c.code == 0) {
      fs::copy_file(d / c.input, d / "P", fs::copy_options::overwrite_existing);
      ASSERT_EQ(sh(c.peer).exit_code, 0);
      EXPECT_EQ(pvtest::slurp(d / "T"), pvtest::slurp(d / "P"));
    } else {
      EXPECT_NE(r.err.find("Line 10 holds"), std::string::npos) << r.err;
      EXPECT_EQ(pvtest::slurp(d / "T"), pvtest::slurp(d / c.input));
    }
  }
}

TEST_F(KeptBytes, WindowSavesKeepUnchangedLinesAndAskBeforeReplacingInvalidBytes) {
  const std::string input = catalogue();
  struct Case {
    const char* what;
    std::string content;     // as the page holds it
    std::string extra;       // further arguments
    const char* save_to;     // relative to the folder
    bool ok;
    std::string expected;    // the file written, when ok
  } cases[] = {
      {"one line changed", shown(catalogue(4, "品番 4 改訂")), "", "t.txt", true, catalogue(4, "品番 4 改訂")},
      {"patch view's save to another file", shown(catalogue(4, "品番 4 改訂")),
       R"(, "keepBytesOf": )" + q(d / "t.txt"), "out.txt", true, catalogue(4, "品番 4 改訂")},
      {"stray byte's line changed", shown(catalogue(10, "品番 10 caf\xE9 改訂")), "", "t.txt", false, ""},
      {"stray byte's line changed, confirmed", shown(catalogue(10, "品番 10 caf\xE9 改訂")),
       R"(, "allowInvalidBytes": true)", "t.txt", true, shown(catalogue(10, "品番 10 caf\xE9 改訂"))},
  };
  // Confirmed, only the changed line gets U+FFFD's bytes: line 151 keeps its own.
  {
    std::string& e = cases[3].expected;
    const std::string l151 = "# caf\xEF\xBF\xBD au lait\n";
    e.replace(e.find(l151), l151.size(), "# caf\xE9 au lait\n");
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    pvtest::spit(d / "t.txt", input);
    fs::remove(d / "out.txt");
    const auto r = table.call_json("save_text_file_cmd", save_args(d / c.save_to, c.content, c.extra));
    EXPECT_EQ(r.ok, c.ok) << r.text;
    if (c.ok) {
      EXPECT_EQ(pvtest::slurp(d / c.save_to), c.expected);
    } else {
      EXPECT_TRUE(r.text.find("[PARAVONIX_INVALID_BYTES]") != std::string::npos &&
                  r.text.find("Line 10 holds") != std::string::npos)
          << r.text;
      EXPECT_EQ(pvtest::slurp(d / "t.txt"), input);
    }
  }

  // The page is told how many bytes show as U+FFFD.
  pvtest::spit(d / "t.txt", input);
  const auto doc = table.call_json("read_text_file_cmd", R"({"path": )" + q(d / "t.txt") + "}");
  ASSERT_TRUE(doc.ok) << doc.text;
  EXPECT_EQ((*core::json::parse(doc.text))["invalidByteCount"], 2);
}

TEST_F(KeptBytes, TableCellEditKeepsStrayBytesAndRefusesToReplaceThem) {
  const std::string csv = "名前,メモ\n一番,caf\xE9\n二番,説明\n三番,追加\n";
  struct Case {
    const char* what;
    std::string edits;
    bool ok;
    std::string expected;
  } cases[] = {
      {"another row", R"([{"rowNo": 3, "column": 1, "value": "変更"}])", true,
       "名前,メモ\n一番,caf\xE9\n二番,説明\n三番,変更\n"},
      {"same row, other cell", R"([{"rowNo": 1, "column": 0, "value": "壱"}])", true,
       "名前,メモ\n壱,caf\xE9\n二番,説明\n三番,追加\n"},
      {"the stray byte's cell", R"([{"rowNo": 1, "column": 1, "value": "caf\uFFFD!"}])", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    pvtest::spit(d / "t.csv", csv);
    const auto r = table.call_json("save_table_cell_edits_cmd", R"({"path": )" + q(d / "t.csv") +
                                                                   R"(, "hasHeader": true, "edits": )" + c.edits + "}");
    EXPECT_EQ(r.ok, c.ok) << r.text;
    EXPECT_EQ(pvtest::slurp(d / "t.csv"), c.ok ? c.expected : csv);
    if (!c.ok) {
      EXPECT_NE(r.text.find("[PARAVONIX_INVALID_BYTES]"), std::string::npos) << r.text;
    }
  }
}

// A file of mixed line ends: lines the patch adds or changes keep the patch's bytes, and a merged file keeps each
// input's lines and ends, byte for byte as GNU patch and git merge-file write them.
TEST_F(KeptBytes, MixedEndsThroughPatchAndMergeMatchThePeers) {
  struct PatchCase {
    const char* what;
    std::string old_text, new_text;  // the patch is `diff -u` of the two
    std::string target;              // empty: the old text
    bool reverse;
  } patches[] = {
      {"CR LF line changed after an LF line, a line added at the end", "l1\r\nl2\nl3\r\nl4\n",
       "l1\r\nl2\nl3 x\r\nl4\nnew\n", "", false},
      {"CR LF lines added in an LF stretch", "a\nb\nc\r\nd\ne\n", "a\nb\nB1\r\nB2\r\nc\r\nd\ne\n", "", false},
      {"ends swapped on changed lines, the first line changed", "a\r\nb\nc\r\nd\n", "A\nb\r\nc\r\nd\n", "", false},
      {"stray byte kept, the change elsewhere", "caf\xE9\r\nb\nc\r\nd\n", "caf\xE9\r\nb2\r\nc\r\nd\n", "", false},
      {"last line without an end gains lines", "a\r\nb\nc", "a\r\nb\nc\r\nd\n", "", false},
      {"found three lines lower", "a\r\nb\nc\r\nd\n", "a\r\nb X\nc\r\nd\n", "x\r\ny\nz\r\na\r\nb\nc\r\nd\n", false},
      {"reversed", "l1\r\nl2\nl3\r\nl4\n", "l1\r\nl2\nl3 x\r\nl4\nnew\n", "l1\r\nl2\nl3 x\r\nl4\nnew\n", true},
  };
  for (const auto& c : patches) {
    SCOPED_TRACE(c.what);
    pvtest::spit(d / "old.txt", c.old_text);
    pvtest::spit(d / "new.txt", c.new_text);
    ASSERT_EQ(sh("diff -u old.txt new.txt > c.patch; test $? = 1").exit_code, 0);
    const std::string target = c.target.empty() ? c.old_text : c.target;
    pvtest::spit(d / "T", target);
    pvtest::spit(d / "P", target);
    std::vector<std::string> args = {"--apply-patch", (d / "c.patch").string(), (d / "T").string()};
    if (c.reverse) args.push_back("--reverse");
    const auto r = pv(args);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    ASSERT_EQ(sh(c.reverse ? "patch -s -R P c.patch" : "patch -s P c.patch").exit_code, 0);
    EXPECT_EQ(pvtest::slurp(d / "T"), pvtest::slurp(d / "P"));
    // The patch view's save of the same result (the page holds it decoded, here as UTF-8) writes the same bytes.
    pvtest::spit(d / "V", target);
    std::string view_args = save_args(d / "V", core::decode_text(pvtest::slurp(d / "P"), "UTF-8").content,
                                 R"(, "patchPath": )" + q(d / "c.patch") + R"(, "patchOptions": {"reverse": )" +
                                     (c.reverse ? "true" : "false") + "}");
    view_args.replace(view_args.find(R"("LF")"), 4, R"("MIXED")");
    const auto saved = table.call_json("save_text_file_cmd", view_args);
    ASSERT_TRUE(saved.ok) << saved.text;
    EXPECT_EQ(pvtest::slurp(d / "V"), pvtest::slurp(d / "P"));
  }

  struct MergeCase {
    const char* what;
    std::string left, base, right;
  } merges[] = {
      {"each side changes a line, a stray byte between", "a\r\nb X\r\nc\xE9\nd\ne\r\n", "a\r\nb\r\nc\xE9\nd\ne\r\n",
       "a\r\nb\r\nc\xE9\nd\nR1\r\nR2\ne\r\n"},
      {"a conflict after CR LF lines: markers end in CR LF", "a\r\nb\r\nL\r\nz\n", "a\r\nb\r\nc\nz\n",
       "a\r\nb\r\nR\nz\n"},
      {"a conflict after an LF line: markers end in LF", "a\r\nb\nL\r\nz\n", "a\r\nb\nc\nz\n", "a\r\nb\nR\r\nz\n"},
  };
  for (const auto& c : merges) {
    SCOPED_TRACE(c.what);
    pvtest::spit(d / "left.txt", c.left);
    pvtest::spit(d / "base.txt", c.base);
    pvtest::spit(d / "right.txt", c.right);
    const auto r = pv({"--merge", (d / "left.txt").string(), (d / "base.txt").string(), (d / "right.txt").string(),
                       "--output", (d / "T").string()});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    ASSERT_LE(sh("git merge-file -L OURS -L base -L THEIRS -p left.txt base.txt right.txt > P").exit_code, 1);
    EXPECT_EQ(pvtest::slurp(d / "T"), pvtest::slurp(d / "P"));
  }
}

// The window's save says where each line comes from: lines copied from the other pane keep that file's bytes and
// ends, a typed line after such a copy takes the end above it, and a caller that says nothing gets its lines matched.
TEST_F(KeptBytes, WindowSaveOfCopiedLinesKeepsTheirSourcesEnds) {
  const std::string left = "a\nb\r\nc\nd\r\n", right = "a\nX\r\nY\nd\r\n";
  struct Case {
    const char* what;
    std::string content;  // as the page holds it
    std::string runs;     // the lineRuns argument, or empty
    std::string expected;
  } cases[] = {
      {"a hunk copied from the right", "a\nX\nY\nd\n", "[0,0,1, 1,1,2, 0,3,1]", "a\nX\r\nY\nd\r\n"},
      {"a typed line after it", "a\nX\nY!\nd\n", "[0,0,1, 1,1,1, -1,0,1, 0,3,1]", "a\nX\r\nY!\r\nd\r\n"},
      {"no runs: lines matched", "a\nb\nc\nd\nz\n", "", "a\nb\r\nc\nd\r\nz\r\n"},
      {"a run naming a line that reads otherwise", "a\nB\nc\nd\n", "[0,0,4]", "a\nB\r\nc\nd\r\n"},
      {"runs past the text's end are ignored", "a\nb\n", "[0,0,1000000000000]", "a\nb\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    pvtest::spit(d / "l.txt", left);
    pvtest::spit(d / "r.txt", right);
    std::string extra = R"(, "otherBytesOf": )" + q(d / "r.txt");
    if (!c.runs.empty()) extra += R"(, "lineRuns": )" + c.runs;
    std::string args = save_args(d / "l.txt", c.content, extra);
    args.replace(args.find(R"("LF")"), 4, R"("MIXED")");
    const auto r = table.call_json("save_text_file_cmd", args);
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(pvtest::slurp(d / "l.txt"), c.expected);
  }
}

// The bench's save: 2,000 lines edited in place in a 200,000-line file with a stray byte and every third line CR LF.
// Whether the page says the edited lines are typed, names the lines they replace, or says nothing, each keeps its
// own end, every other byte stays, and the reply says the ends are mixed.
TEST_F(KeptBytes, LinesEditedInPlaceKeepTheirOwnEnds) {
  constexpr int kLines = 200'000;
  std::vector<bool> edited(kLines);
  for (int k = 0, at = 7; k < 2'000; ++k, at = (at + 99'991) % kLines) edited[static_cast<std::size_t>(at)] = at != 100;
  std::string file, want, content;
  std::vector<std::int64_t> typed, named;
  auto run = [](std::vector<std::int64_t>& runs, std::int64_t f, std::int64_t line) {
    const std::size_t n = runs.size();
    if (n && runs[n - 3] == f && (f < 0 || runs[n - 2] + runs[n - 1] == line)) ++runs[n - 1];
    else runs.insert(runs.end(), {f, f < 0 ? 0 : line, 1});
  };
  for (int i = 0; i < kLines; ++i) {
    std::string line = "row " + std::to_string(i) + (i % 7 ? " some text to make it longer" : " 商品カタログの説明");
    if (i == 100) line.replace(1, 1, "\xE9");
    const std::string end = i % 3 == 2 ? "\r\n" : "\n";
    const bool e = edited[static_cast<std::size_t>(i)];
    file += line + end;
    want += (e ? line + " edited" : line) + end;
    content += (e ? line + " edited" : shown(line)) + "\n";
    run(typed, e ? -1 : 0, i);
    run(named, 0, i);
  }
  auto text = [](const std::vector<std::int64_t>& v) {
    std::string s;
    for (auto x : v) s += (s.empty() ? "[" : ",") + std::to_string(x);
    return s + "]";
  };
  for (const std::string& runs : {text(typed), text(named), std::string()}) {
    SCOPED_TRACE(runs.empty() ? "no runs" : runs.substr(0, 40));
    pvtest::spit(d / "big.txt", file);
    std::string args = save_args(d / "big.txt", content, runs.empty() ? "" : R"(, "lineRuns": )" + runs);
    args.replace(args.find(R"("LF")"), 4, R"("MIXED")");
    const auto r = table.call_json("save_text_file_cmd", args);
    ASSERT_TRUE(r.ok) << r.text.substr(0, 300);
    EXPECT_EQ((*core::json::parse(r.text))["lineEnding"], "MIXED");
    const std::string got = pvtest::slurp(d / "big.txt");
    ASSERT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);
  }
}
