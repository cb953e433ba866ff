/*
 * Runs the commands that write reports, export text and folder compares as HTML or CSV, and save
 * patches, then checks the replies and the bytes on disk. Most tests share a fixture that calls a
 * command table in process; one goes through the paravonix-invoke program, and the patch test
 * builds its own state and table. The folder exports take the JSON reply of a compare as input, so
 * the compare has to run first. Replies are JSON text, so a page or path must be decoded, or the
 * expected value encoded, before comparing.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "commands/registry.hpp"
#include "commands/report_commands.hpp"
#include "paravonix/app/own_writes.hpp"
#include "paravonix/core/text_file.hpp"
#include "state_test_util.hpp"

namespace pa = paravonix::app;
namespace core = paravonix::core;
namespace fs = std::filesystem;

namespace {
constexpr const char* kVirtual =
    "权限受限: 无法直接将报告写入只读虚拟路径（Git 历史版本或压缩包条目） / Cannot write report to read-only virtual path";
constexpr const char* kDocument =
    "权限受限: 不能将报告覆盖写入 Word / PDF / 演示文稿 / RTF 文档原文件，请使用 .html / .csv / .patch / .txt / .md / "
    "Cannot overwrite an Office, PDF, or RTF document with a report";

struct ReportCmd : ::testing::Test {
  pvtest::TempDir dir;
  pa::AppState state;
  pa::CommandTable table;
  void SetUp() override {
    pa::register_report_commands(table);
    table.set_state_provider([this] { return &state; });
  }
  // Both values are escaped as JSON, so blanks and quotes around a path reach the command
  // unchanged; several cases depend on that.
  pa::CommandReply write(const std::string& path, const std::string& content) {
    return table.call_json("write_report_file_cmd",
                           R"({"path": )" + core::json::to_json(path) + R"(, "content": )" + core::json::to_json(content) + "}");
  }
  std::string err(const pa::CommandReply& r) { return *core::json::from_json<std::string>(*core::json::parse(r.text)); }
};
}  // namespace

TEST_F(ReportCmd, WriteRefusesVirtualPathsAndDocuments) {
  // These 4 + 18 = 22 bytes are a ZIP end record with nothing before it, the smallest valid
  // archive. The entry path thus points into a file that really exists.
  pvtest::spit(dir.path() / "a.zip", "PK\x05\x06" + std::string(18, '\0'));
  const std::string zip_entry = (dir.path() / "a.zip").string() + "!/x";
  // The last form is the same archive entry inside quotes and blanks. They must come off before
  // the path is judged, or the entry would slip past the check.
  for (const std::string& p : {std::string("git::/repo::HEAD::a.txt"), zip_entry, "  \"" + zip_entry + "\"  "}) {
    auto r = write(p, "x");
    ASSERT_FALSE(r.ok) << p;
    EXPECT_EQ(r.text, kVirtual) << p;
  }
  // The mixed case shows that the extension is matched whatever its letters' case. None of these
  // files exists beforehand, so the refusal rests on the name alone, and it must not create the
  // file.
  for (const char* name : {"x.DOCX", "r.PDF", "s.pptx", "t.rtf"}) {
    auto r = write((dir.path() / name).string(), "x");
    ASSERT_FALSE(r.ok) << name;
    EXPECT_EQ(r.text, kDocument) << name;
    EXPECT_FALSE(fs::exists(dir.path() / name));
  }
  auto blank = write("  ", "x");
  EXPECT_FALSE(blank.ok);
  EXPECT_TRUE(blank.text.starts_with("输入参数无效: 路径不能为空")) << blank.text;
}

TEST_F(ReportCmd, WriteReplacesWholeAndRecordsTheOwnWrite) {
  for (const char* name : {"r.html", "r.csv", "r.patch", "r.txt", "r.md", "r.json"}) {
    const fs::path target = dir.path() / name;
    // The old content is 1000 bytes and the new one 9, so a write that did not cut the file down
    // would leave a tail of o behind.
    pvtest::spit(target, std::string(1000, 'o'));
    auto r = write("\"" + target.string() + "\"", "中文\r\nx");
    ASSERT_TRUE(r.ok) << r.text;
    // The path was sent in quotes and comes back without them: the reply is the path really
    // written.
    EXPECT_EQ(r.text, core::json::to_json(target.string()));
    EXPECT_EQ(pvtest::slurp(target), "中文\r\nx");
  }
  auto reg = state.file_watch->ownWrites->lock();
  ASSERT_TRUE(reg);
  EXPECT_TRUE((*reg)->exact.contains(pa::normalize_watch_path(dir.path() / "r.html")));
}

TEST_F(ReportCmd, ExportTextPageAndLocaleChoice) {
  // The extra text goes in just before the closing brace, so it has to start with a comma or be
  // empty.
  auto call = [&](const std::string& extra) {
    auto r = table.call_json("export_text_diff_html_cmd",
                             R"({"title": "a vs b", "leftLabel": "<L>", "rightLabel": "R", "left": "x\n", "right": "y\n")" +
                                 extra + "}");
    EXPECT_TRUE(r.ok) << r.text;
    return *core::json::from_json<std::string>(*core::json::parse(r.text));
  };
  EXPECT_NE(call(R"(, "locale": "ar-SA")").find("dir=\"rtl\""), std::string::npos);
  (*state.store.write())->preferences.locale = "ar";
  // A blank locale counts as none given, so the stored preference "ar" decides. The store's write
  // guard is a temporary that ends with the statement above, before the command runs.
  EXPECT_NE(call(R"(, "locale": "  ")").find("dir=\"rtl\""), std::string::npos);
  (*state.store.write())->preferences.locale = "en-US";
  const std::string page = call("");
  EXPECT_NE(page.find("lang=\"en\" dir=\"ltr\""), std::string::npos);
  EXPECT_NE(page.find("<th>&lt;L&gt;</th>"), std::string::npos);
  // Options given as null, or with a switch set to false, must yield the very same page as no
  // options at all.
  EXPECT_EQ(call(R"(, "options": null)"), page);
  EXPECT_EQ(call(R"(, "options": {"ignoreCase": false})"), page);
  EXPECT_FALSE(table.call_json("export_text_diff_html_cmd", R"({"title": "t"})").ok);
}

// The two commands through the real paravonix-invoke.
TEST_F(ReportCmd, ThroughInvoke) {
  const std::string invoke = std::string(PARAVONIX_BIN_DIR) + "/paravonix-invoke";
  // Points the program's data folder into the temporary directory, so the run neither reads nor
  // changes the data of whoever runs the tests.
  const std::string env = "XDG_DATA_HOME=" + pvtest::shell_quote((dir.path() / "xdg").string()) + " LC_ALL=C ";
  int status = 0;
  const std::string page = pvtest::run_capture(
      env + invoke + R"( export_text_diff_html_cmd '{"title":"t","leftLabel":"l","rightLabel":"r","left":"a","right":"b"}')",
      &status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(page.find("<!DOCTYPE html>"), std::string::npos);
  const fs::path target = dir.path() / "out.html";
  const std::string written = pvtest::run_capture(
      env + invoke + " write_report_file_cmd '{\"path\":" + core::json::to_json(target.string()) + ",\"content\":\"<p>\"}'",
      &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(written, core::json::to_json(target.string()) + "\n");
  EXPECT_EQ(pvtest::slurp(target), "<p>");
}

TEST_F(ReportCmd, FolderExportsFromTheCompareResult) {
  pvtest::spit(dir.path() / "L/a.txt", "1\n");
  pvtest::spit(dir.path() / "R/a.txt", "2\n");
  // A spreadsheet would take a name starting with = for a formula. The CSV must therefore put an
  // apostrophe before it, as checked below.
  pvtest::spit(dir.path() / "R/=new.txt", "n\n");
  pa::register_all_commands(table);
  auto cmp = table.call_json("compare_folders_cmd", R"({"leftRoot": )" + core::json::to_json((dir.path() / "L").string()) +
                                                        R"(, "rightRoot": )" + core::json::to_json((dir.path() / "R").string()) + "}");
  ASSERT_TRUE(cmp.ok) << cmp.text;
  auto html = table.call_json("export_folder_diff_html_cmd", R"({"title": "L vs R", "locale": "ar", "result": )" + cmp.text + "}");
  ASSERT_TRUE(html.ok) << html.text;
  const std::string page = *core::json::from_json<std::string>(*core::json::parse(html.text));
  EXPECT_NE(page.find("dir=\"rtl\""), std::string::npos);
  EXPECT_NE(page.find("<tr class=\"rorph\">"), std::string::npos);
  auto csv = table.call_json("export_folder_diff_csv_cmd", R"({"result": )" + cmp.text + "}");
  ASSERT_TRUE(csv.ok) << csv.text;
  const std::string text = *core::json::from_json<std::string>(*core::json::parse(csv.text));
  EXPECT_TRUE(text.starts_with("Relative Path,Type,Status,Left Size,Left Modified,Right Size,Right Modified,Detail\n"));
  // The file exists only on the right, so both left columns are empty, and the right size is 2 for
  // "n\n". The modified time after it varies and is left out of the match.
  EXPECT_NE(text.find("\n'=new.txt,file,rightOrphan,,,2,"), std::string::npos) << text;
  EXPECT_FALSE(table.call_json("export_folder_diff_csv_cmd", R"({"result": {"leftRoot": "x"}})").ok);
}

TEST(SavePatchCmd, UneditedFilesKeepTheirBytesForGnuPatch) {
  if (std::system("command -v patch >/dev/null 2>&1") != 0) GTEST_SKIP() << "patch missing";
  pvtest::TempDir dir;
  pa::AppState state;
  state.file_watch = pa::make_file_watch_state();
  pa::CommandTable table;
  pa::register_patch_commands(table);
  table.set_state_provider([&] { return &state; });
  const fs::path l = dir.path() / "l.txt", r = dir.path() / "r.txt", out = dir.path() / "x.patch";
  // The byte e9 alone is not valid UTF-8, the lines end in CRLF and the last has no line end. A
  // patch built from decoded text would lose at least the first of these.
  const std::string right = "caf\xe9\r\nNEW\r\nthree\r\nfour";
  pvtest::spit(l, "caf\xe9\r\ntwo\r\nthree\r\nfour\r\n");
  pvtest::spit(r, right);
  // The view holds the reader's text of each side.
  auto text = [](const fs::path& p) { return core::read_text_file(p, core::ReadTextOptions{})->content; };
  // Passes the text of both sides along with both file paths. While a side's text still equals
  // what its file reads as, the command can take the file's own bytes.
  auto save = [&](const std::string& right_text) {
    return table.call_json("save_unified_patch_cmd",
                           "{\"path\":" + core::json::to_json(out.string()) + ",\"leftLabel\":\"a/t.txt\",\"rightLabel\":"
                           "\"b/t.txt\",\"left\":" + core::json::to_json(text(l)) + ",\"right\":" +
                           core::json::to_json(right_text) + ",\"contextRadius\":3,\"options\":null,\"leftFile\":" +
                           core::json::to_json(l.string()) + ",\"rightFile\":" + core::json::to_json(r.string()) + "}");
  };
  auto saved = save(text(r));
  ASSERT_TRUE(saved.ok) << saved.text;
  EXPECT_NE(pvtest::slurp(out).find("-two\r\n+NEW\r\n"), std::string::npos) << pvtest::slurp(out);
  fs::copy_file(l, dir.path() / "g.txt");
  // GNU patch applies the result to a copy of the left file, named outright so that the labels in
  // the patch do not matter. The outcome must equal the right file byte for byte, down to the
  // missing last line end.
  ASSERT_EQ(std::system(("cd '" + dir.path().string() + "' && patch -s g.txt x.patch").c_str()), 0);
  EXPECT_EQ(pvtest::slurp(dir.path() / "g.txt"), right);

  // An edited side is the view's text: both sides are then written as text.
  ASSERT_TRUE(save("caf\u00e9\nedited\n").ok);
  // The left file has CRLF and was not edited, yet no CR may appear: one edited side switches both
  // to the view's text.
  EXPECT_EQ(pvtest::slurp(out).find('\r'), std::string::npos) << pvtest::slurp(out);
}
