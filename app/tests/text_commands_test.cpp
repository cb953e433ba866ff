/*
 * Exercises the text commands through the command table, and some of the functions behind them
 * directly: reading, saving, Git paths, session kinds and windows over large files. Each test
 * works in its own temporary folder, which doubles as a Git repository where one is needed. Saves
 * are checked three ways, by the reply, by the bytes on disk and by the own-write record in the
 * shared state.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "commands/registry.hpp"
#include "commands/text_commands.hpp"
#include "paravonix/app/own_writes.hpp"
#include "paravonix/core/process.hpp"
#include "state_test_util.hpp"

namespace pa = paravonix::app;
namespace core = paravonix::core;
namespace fs = std::filesystem;

namespace {
struct TextCmd : ::testing::Test {
  pvtest::TempDir dir;
  pa::AppState state;
  pa::CommandTable table;
  void SetUp() override {
    pa::register_text_commands(table);
    // The commands get a pointer to this fixture's state, so what a test sets in the preferences
    // or the policy is seen by the next call.
    table.set_state_provider([this] { return &state; });
    state.workspace_dir = dir.path() / "ws";
  }
  pa::CommandReply call(const char* name, const std::string& args) { return table.call_json(name, args); }
  std::string q(const fs::path& p) const { return core::json::to_json(p.string()); }
  void git(const std::vector<std::string>& args) {
    core::ProcessSpec s;
    s.program = "git";
    s.cwd = dir.path();
    // The identity is given on the command line so that a commit works on a machine without any
    // Git configuration.
    s.args = {"-c", "user.name=t", "-c", "user.email=t@example.com"};
    s.args.insert(s.args.end(), args.begin(), args.end());
    auto r = core::run_process(s);
    // A fatal check in a helper leaves just the helper; the calling test is marked as failed but
    // runs on.
    ASSERT_TRUE(r && r->exit_code == 0);
  }
};
}  // namespace

TEST_F(TextCmd, SizeLimitFromPreferencesAndPolicy) {
  struct Case {
    std::uint32_t prefs;
    std::optional<std::uint32_t> policy;
    std::uint64_t mb;
  } cases[] = {{8, std::nullopt, 16}, {1000, std::nullopt, 512}, {200, 100, 100}, {50, 100, 50}, {64, 8, 8}};
  // The preference is clamped to 16..512 first and capped by the policy afterwards: 200 under 100
  // gives 100, 50 under 100 stays 50, and 64 under 8 gives 8, below the lower bound of the clamp.
  for (const auto& c : cases) {
    (*state.store.write())->preferences.maxTextFileMb = c.prefs;
    state.policy.maxTextFileMb = c.policy;
    EXPECT_EQ(pa::text_size_limit(state), c.mb * 1048576u) << c.prefs;
  }
}

TEST_F(TextCmd, ReadSaveAndReadOnlyVirtualPaths) {
  pvtest::spit(dir.path() / "a.txt", "x\r\ny");
  auto r = call("read_text_file_cmd", R"({"path": )" + q(dir.path() / "a.txt") + "}");
  ASSERT_TRUE(r.ok) << r.text;
  auto doc = core::json::from_json<core::json::Value>(*core::json::parse(r.text));
  // The content comes back with LF ends; the original CRLF survives in lineEnding alone, which a
  // later save needs to restore it.
  EXPECT_EQ((*doc)["content"], "x\ny");
  EXPECT_EQ((*doc)["lineEnding"], "CRLF");
  EXPECT_TRUE((*doc)["modifiedMs"].is_number());

  r = call("save_text_file_cmd", R"({"path": )" + q(dir.path() / "b.txt") +
                                     R"(, "content": "a\nb", "encoding": "UTF-16 LE", "lineEnding": "CR", "withBom": true})");
  ASSERT_TRUE(r.ok) << r.text;
  // Eight bytes: two for the mark and two for each of "a", the line end and "b". The LF sent
  // becomes the CR asked for.
  EXPECT_EQ(r.text, R"({"path":)" + q(dir.path() / "b.txt") +
                        R"(,"byteSize":8,"lineCount":2,"encoding":"UTF-16 LE","hasBom":true,"lineEnding":"CR"})");
  // The length is explicit because the text holds zero bytes. The literal is split after \xFE
  // because "a" is a hex digit and would be read as part of the escape.
  EXPECT_EQ(pvtest::slurp(dir.path() / "b.txt"), std::string("\xFF\xFE" "a\0\r\0b\0", 8));
  // The save is the program's own write: the watcher must not report it back.
  EXPECT_TRUE(pa::is_own_write(**state.file_watch->ownWrites->lock(), (dir.path() / "b.txt").string(), std::nullopt,
                               std::chrono::steady_clock::now()));

  const std::string refused =
      "权限受限: 无法直接覆盖只读虚拟路径（Git 历史版本或压缩包条目），请使用另存为 / Cannot overwrite read-only virtual path";
  // The second path is wrapped in blanks and quotes; it must be recognised as an archive entry all
  // the same.
  for (std::string p : {"git::/r::WORKING_TREE::a.txt", " \"/x/a.zip!/e.txt\" "}) {
    r = call("save_text_file_cmd", R"({"path": )" + core::json::to_json(p) +
                                       R"(, "content": "", "encoding": "", "lineEnding": "", "withBom": false})");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, refused) << p;
  }
  // A path with a ".." part is refused as well; just the kind of error is pinned here.
  r = call("save_text_file_cmd", R"({"path": "/x/../y.txt", "content": "", "encoding": "", "lineEnding": "", "withBom": false})");
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.text.starts_with("权限受限: ")) << r.text;

  // The leading blank and the backslash don't hide the remote scheme: the profile id p1 is still
  // extracted, and no such profile is configured.
  r = call("read_text_file_cmd", R"({"path": " remote://p1/docs\\notes.txt"})");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text, "未找到远程连接配置 (p1)，请先在「远程连接」中配置 / Remote profile not found");
}

TEST_F(TextCmd, GitPathsWithAndWithoutOverride) {
  git({"init", "-q", "-b", "main"});
  pvtest::spit(dir.path() / "g.txt", "\xD6\xD0\xCE\xC4\n");
  git({"add", "g.txt"});
  git({"commit", "-q", "-m", "c"});
  const std::string root = dir.path().string();
  // The four GB18030 bytes of the committed file come back as six bytes of UTF-8, and a document
  // at a commit is read-only.
  auto doc = pa::read_local_text_document("git::" + root + "::HEAD::g.txt", std::nullopt, std::string("GB18030"), 0);
  ASSERT_TRUE(doc) << doc.error().message;
  EXPECT_EQ(doc->content, "\xE4\xB8\xAD\xE6\x96\x87\n");
  EXPECT_EQ(doc->encoding, "GB18030");
  EXPECT_TRUE(doc->readOnly);
  EXPECT_EQ(doc->fileName, "g.txt");
  // The working tree is a real file and stays writable. The file has five bytes, an odd number for
  // UTF-16, yet the read succeeds and reports the encoding asked for.
  auto wt = pa::read_local_text_document("git::" + root + "::WORKING_TREE::g.txt", std::nullopt, std::string("UTF-16 LE"), 0);
  ASSERT_TRUE(wt);
  EXPECT_FALSE(wt->readOnly);
  EXPECT_EQ(wt->encoding, "UTF-16 LE");
  // Blanks only: as without an override.
  auto plain = pa::read_local_text_document("git::" + root + "::HEAD::g.txt", std::nullopt, std::string("  "), 0);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->path, "git::" + root + "::HEAD::g.txt");
}

TEST_F(TextCmd, GitPathsOutsideARepositoryOrAtUnknownReferencesFailWhateverTheOverride) {
  git({"init", "-q", "-b", "main"});
  pvtest::spit(dir.path() / "g.txt", "g\n");
  git({"add", "g.txt"});
  git({"commit", "-q", "-m", "c"});
  fs::create_directories(dir.path() / "plain");
  // A second temporary folder is needed: Git searches the parent folders too, so a folder inside
  // the first one would count as part of its repository.
  pvtest::TempDir outside;
  const std::string root = dir.path().string(), none = (dir.path() / "no-such-folder").string();
  struct Case {
    std::string path;
    core::CoreError error;
  } cases[] = {
      {"git::" + outside.path().string() + "::HEAD::a.txt",
       core::CoreError::invalid_input("不是有效的 Git 仓库 / Not a Git repository: fatal: not a git repository (or any "
                                      "of the parent directories): .git")},
      {"git::" + none + "::HEAD::a.txt", core::CoreError::not_found(none)},
      {"git::" + root + "::deadbeef::g.txt", core::CoreError::not_found("无效的 Git 引用 / Invalid Git ref: deadbeef")},
      {"git::" + root + "::HEAD~99999999999999999999::g.txt",
       core::CoreError::not_found("无效的 Git 引用 / Invalid Git ref: HEAD~99999999999999999999")},
  };
  // The whole error is compared, not a part of its text. The last reference asks for a distance of
  // twenty digits, more than 64 bits can hold, and must end as an unknown reference like any
  // other.
  for (const auto& c : cases) {
    for (std::optional<std::string> override : {std::optional<std::string>(), std::optional<std::string>("utf-8")}) {
      auto doc = pa::read_local_text_document(c.path, std::nullopt, override, 0);
      ASSERT_FALSE(doc) << c.path << " " << override.value_or("-");
      EXPECT_EQ(doc.error(), c.error) << c.path << " " << override.value_or("-");
    }
  }
  // Only a file absent at a known reference reads as the empty document.
  for (std::optional<std::string> override : {std::optional<std::string>(), std::optional<std::string>("utf-8")}) {
    auto absent = pa::read_local_text_document("git::" + root + "::HEAD::absent.txt", std::nullopt, override, 0);
    ASSERT_TRUE(absent) << absent.error().message;
    EXPECT_EQ(absent->content, "");
  }
}

TEST_F(TextCmd, SessionKindAndLargeWindows) {
  // One picture is enough to choose the picture compare, and the extension is matched without
  // regard to case.
  auto r = call("detect_session_kind_cmd", R"({"leftPath": "a.PNG", "rightPath": "b.txt", "basePath": null})");
  EXPECT_EQ(r.text, "\"pictureCompare\"");
  // An empty base path still counts as given, unlike null, and so selects the merge.
  r = call("detect_session_kind_cmd", R"({"leftPath": "a", "rightPath": "b", "basePath": ""})");
  EXPECT_EQ(r.text, "\"textMerge\"");
  std::string lines;
  for (int i = 1; i <= 2500; ++i) lines += std::to_string(i) + "\n";
  pvtest::spit(dir.path() / "l.txt", lines);
  pvtest::spit(dir.path() / "m.txt", lines + "x\n");
  const std::string pair = R"("leftPath": )" + q(dir.path() / "l.txt") + R"(, "rightPath": )" + q(dir.path() / "m.txt");
  r = call("find_next_large_text_diff_window_cmd", "{" + pair + R"(, "fromWindow": 0, "linesPerWindow": null})");
  EXPECT_EQ(r.text, "1");
  // The search begins after the given window, so starting from the differing window itself finds
  // nothing more.
  r = call("find_next_large_text_diff_window_cmd", "{" + pair + R"(, "fromWindow": 1, "linesPerWindow": null})");
  EXPECT_EQ(r.text, "null");
  r = call("read_large_text_window_cmd",
           "{" + pair + R"(, "windowIndex": 1, "linesPerWindow": null, "leftEncoding": null, "rightEncoding": null})");
  ASSERT_TRUE(r.ok) << r.text;
  auto v = *core::json::parse(r.text);
  // Window indexes count from 0 but line numbers from 1: 1 * 2000 + 1 is 2001.
  EXPECT_EQ(v["leftStartLine"], 2001);
  EXPECT_EQ(v["rightContent"].get<std::string>().substr(0, 5), "2001\n");
}
