/*
 * Runs the git commands through the command table against a real repository made afresh for each
 * test, with one commit holding a.txt. The tests change the working tree, send JSON arguments and
 * compare the reply with files on disk, with expected record text or with git's own diff. State
 * shared with the commands matters in two places: a checkout must note its write for the file
 * watcher, and the HTML export falls back on the saved locale.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "commands/registry.hpp"
#include "paravonix/app/own_writes.hpp"
#include "state_test_util.hpp"

namespace pa = paravonix::app;
namespace core = paravonix::core;
namespace fs = std::filesystem;

namespace {
// SetUp creates the file watch state as well, because the checkout test looks for the recorded
// write in it. The commit gets its identity on the command line and so needs no git configuration
// on the machine.
struct GitCmd : ::testing::Test {
  pvtest::TempDir dir;
  pa::AppState state;
  pa::CommandTable table;
  void SetUp() override {
    pa::register_git_commands(table);
    state.file_watch = pa::make_file_watch_state();
    table.set_state_provider([this] { return &state; });
    pvtest::spit(dir.path() / "a.txt", "one\n");
    sh("git init -q -b main && git add a.txt && git -c user.name=T -c user.email=t@e commit -q -m one");
  }
  void sh(const std::string& script) {
    // The cd affects only the shell started here, not the test process.
    ASSERT_EQ(std::system(("cd '" + dir.path().string() + "' && " + script).c_str()), 0) << script;
  }
  pa::CommandReply call(const char* name, const std::string& args) { return table.call_json(name, args); }
  std::string q(const std::string& s) const { return core::json::to_json(s); }
  // Already quoted as JSON, ready to be spliced into the arguments.
  std::string repo() const { return q(dir.path().string()); }
};
}  // namespace

TEST_F(GitCmd, CheckoutRecordsTheOwnWriteAndRestoresTheFile) {
  pvtest::spit(dir.path() / "a.txt", "edited\n");
  auto r = call("checkout_git_file_cmd", "{\"repoRoot\":" + repo() + ",\"sourceRef\":\"HEAD\",\"relPath\":\"a.txt\"}");
  ASSERT_TRUE(r.ok) << r.text;
  // A command without a result answers with JSON null.
  EXPECT_EQ(r.text, "null");
  EXPECT_EQ(pvtest::slurp(dir.path() / "a.txt"), "one\n");
  auto guard = state.file_watch->ownWrites->lock();
  ASSERT_TRUE(guard);
  // Own writes are kept under their normalized path, so the lookup has to normalize in the same
  // way.
  EXPECT_TRUE((*guard)->exact.contains(pa::normalize_watch_path(dir.path() / "a.txt")));
}

TEST_F(GitCmd, ErrorsCarryTheKindLabelAndResultsTheirRecords) {
  // The path would leave the repository; it is refused with the label of the error kind in front
  // of the message.
  auto bad = call("stage_git_file_cmd", "{\"repoRoot\":" + repo() + ",\"relPath\":\"../x\"}");
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.text, std::string(core::core_error_label(core::CoreErrorKind::PermissionDenied)) +
                          ": 拒绝非法路径组件 / Unsafe path component rejected: ../x");
  auto blank = call("compare_git_refs_cmd", "{\"repoRoot\":\"  \",\"leftRef\":\"HEAD\",\"rightRef\":\"WORKING_TREE\"}");
  EXPECT_FALSE(blank.ok);
  pvtest::spit(dir.path() / "u.txt", "u\n");
  auto cmp = call("compare_git_refs_cmd", "{\"repoRoot\":" + repo() + ",\"leftRef\":\"HEAD\",\"rightRef\":\"WORKING_TREE\"}");
  ASSERT_TRUE(cmp.ok) << cmp.text;
  // u.txt was never added to git, yet a comparison with the working tree lists it as added with
  // its one line. a.txt is unchanged and stays out.
  EXPECT_NE(cmp.text.find(R"("files":[{"path":"u.txt","oldPath":null,"status":"added","additions":1,"deletions":0,"isBinary":false}])"),
            std::string::npos)
      << cmp.text;
  EXPECT_NE(cmp.text.find(R"("mergeBase":null,"requestedLeftRef":null})"), std::string::npos);
  auto search = call("search_git_commits_cmd", "{\"repoRoot\":" + repo() + ",\"query\":\"one\"}");
  ASSERT_TRUE(search.ok) << search.text;
  EXPECT_NE(search.text.find("\"subject\":\"one\""), std::string::npos);
  auto doc = call("read_git_file_content_cmd", "{\"repoRoot\":" + repo() + ",\"gitRef\":\"HEAD\",\"relPath\":\"a.txt\"}");
  ASSERT_TRUE(doc.ok) << doc.text;
  EXPECT_NE(doc.text.find("\"content\":\"one\\n\""), std::string::npos);
}

TEST_F(GitCmd, HtmlExportRendersTheResultItIsGiven) {
  pvtest::spit(dir.path() / "u.txt", "u\n");
  auto cmp = call("compare_git_refs_cmd", "{\"repoRoot\":" + repo() + ",\"leftRef\":\"HEAD\",\"rightRef\":\"WORKING_TREE\"}");
  ASSERT_TRUE(cmp.ok) << cmp.text;
  // Sent back as the page holds it: unknown fields ignored, the two optional ones may be missing.
  std::string sent = cmp.text;
  // Replaces everything from mergeBase to the end, closing brace included, so the new text has to
  // close the object itself. If the reply no longer ended this way, find would return npos and
  // replace would throw.
  sent.replace(sent.find(R"(,"mergeBase":null,"requestedLeftRef":null})"), std::string::npos, R"(,"extra":1})");
  auto page = call("export_git_diff_html_cmd", "{\"repoRoot\":" + repo() + ",\"result\":" + sent + ",\"locale\":\"fr-FR\"}");
  ASSERT_TRUE(page.ok) << page.text;
  // The page comes back as a JSON string. Decoding it lets the checks use plain quotes, while the
  // later check on the raw reply has to look for escaped ones.
  auto html = core::json::from_json<std::string>(*core::json::parse(page.text));
  ASSERT_TRUE(html);
  EXPECT_NE(html->find("lang=\"fr\""), std::string::npos);
  EXPECT_NE(html->find("u.txt"), std::string::npos);
  // No locale: the saved preference decides.
  (*state.store.write())->preferences.locale = "zh-CN";
  // What write() returned is a temporary and gone by the end of the statement above, so it is not
  // held during this call.
  page = call("export_git_diff_html_cmd", "{\"repoRoot\":" + repo() + ",\"result\":" + cmp.text + "}");
  ASSERT_TRUE(page.ok) << page.text;
  EXPECT_NE(page.text.find("lang=\\\"zh-CN\\\""), std::string::npos);
  auto bad = call("export_git_diff_html_cmd", "{\"repoRoot\":\"  \",\"result\":" + cmp.text + "}");
  EXPECT_FALSE(bad.ok);
  // Only the two optional fields may be absent; here the others are missing too, and the error
  // names the argument and the command.
  auto missing = call("export_git_diff_html_cmd", "{\"repoRoot\":" + repo() + ",\"result\":{\"repoRoot\":\"x\"}}");
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.text.find("invalid args `result` for command `export_git_diff_html_cmd`"), std::string::npos)
      << missing.text;
}

TEST_F(GitCmd, SavedPatchHoldsGitsBytesWhereTheShownOneHasText) {
  // E9 followed by a newline is not valid UTF-8, so this line cannot pass through a JSON string
  // unchanged.
  pvtest::spit(dir.path() / "a.txt", "one\ncaf\xe9\n");
  const fs::path out = dir.path() / "out.patch";
  auto saved = call("save_git_diff_patch_cmd", "{\"repoRoot\":" + repo() +
                                                   ",\"leftRef\":\"HEAD\",\"rightRef\":\"WORKING_TREE\",\"path\":" +
                                                   q(out.string()) + "}");
  ASSERT_TRUE(saved.ok) << saved.text;
  EXPECT_EQ(saved.text, q(out.string()));
  // Read before the file is removed, as the later comparison needs its bytes.
  const std::string bytes = pvtest::slurp(out);
  EXPECT_NE(bytes.find("+caf\xe9\n"), std::string::npos) << bytes;
  fs::remove(out);
  // git writes the same diff by itself. The stash then returns a.txt to its committed state, and
  // applying the patch both shows that it is usable and brings back the edit the next export
  // needs. Untracked files such as expected.patch are not stashed.
  sh("git diff --no-ext-diff -M > expected.patch && git stash -q && git apply expected.patch");
  EXPECT_EQ(pvtest::slurp(dir.path() / "expected.patch"), bytes);
  // The shown patch is text: the byte that is no UTF-8 reads as U+FFFD.
  auto shown = call("export_git_diff_patch_cmd", "{\"repoRoot\":" + repo() +
                                                     ",\"leftRef\":\"HEAD\",\"rightRef\":\"WORKING_TREE\"}");
  ASSERT_TRUE(shown.ok) << shown.text;
  EXPECT_NE(shown.text.find("caf\uFFFD"), std::string::npos) << shown.text;
}
