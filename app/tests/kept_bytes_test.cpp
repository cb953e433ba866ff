// Every writer of edited or patched text: a UTF-8 file with bytes that are not UTF-8 keeps them outside the changed
// lines, as GNU patch and git merge-file do, and a changed line whose U+FFFD stood for such bytes writes nothing.
#include <gtest/gtest.h>

#include <filesystem>

#include "cli_process_util.hpp"
#include "commands/registry.hpp"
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
