/*
 * Checks the file commands by their reply text, the files on disk, the Trash, the audit log and
 * the record of the app's own writes. The FileOpsCmd tests call the command table in this process
 * with a fake Trash, while the FileOpsInvoke tests start the paravonix-invoke program, pass JSON
 * on its standard input and compare with real tools. Folder sync and folder merge run in two
 * steps: a first command returns a plan, and a second carries out the items or plan it is handed.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "commands/registry.hpp"
#include "paravonix/app/own_writes.hpp"
#include "paravonix/core/audit_log.hpp"
#include "paravonix/core/process.hpp"
#include "paravonix/fs/folder_sync.hpp"
#include "paravonix/platform/trash.hpp"
#include "state_test_util.hpp"

namespace pa = paravonix::app;
namespace core = paravonix::core;
namespace fs = std::filesystem;

namespace {

// Removes the paths for real, so a deleted file is gone from disk whichever way it went, and
// `moved` is what tells a move to the Trash from a deletion for good. Removal errors are dropped
// and the answer is success.
struct FakeTrash : paravonix::platform::Trash {
  std::vector<fs::path> moved;
  std::expected<void, std::string> move_to_trash(std::span<const fs::path> paths) override {
    for (const auto& p : paths) {
      moved.push_back(p);
      std::error_code ec;
      fs::remove_all(p, ec);
    }
    return {};
  }
};

struct FileOpsCmd : ::testing::Test {
  pvtest::TempDir dir;
  pa::AppState state;
  pa::CommandTable table;
  std::shared_ptr<FakeTrash> fake = std::make_shared<FakeTrash>();
  // The Trash that set_trash replaced. It is process-wide, so TearDown puts it back for the tests
  // that follow.
  std::shared_ptr<paravonix::platform::Trash> old;
  void SetUp() override {
    pa::register_file_ops_commands(table);
    // The table gets a pointer to this fixture's state, so what a test changes in `state` is what
    // the next command sees.
    table.set_state_provider([this] { return &state; });
    state.workspace_dir = dir.path() / "ws";
    // audit() reads the log that the commands write under workspace_dir, so logging has to be on
    // before the first call.
    state.policy.enableAuditLog = true;
    old = paravonix::platform::set_trash(fake);
  }
  void TearDown() override { paravonix::platform::set_trash(old); }
  pa::CommandReply call(const char* name, const std::string& args) { return table.call_json(name, args); }
  // The path as a quoted and escaped JSON string, ready to be pasted into the arguments or
  // compared with a reply that is a path.
  std::string q(const fs::path& p) const { return core::json::to_json(p.string()); }
  void set_permanent_pref(bool on) { (**state.store.write()).preferences.permanentDelete = on; }
  std::string audit() { return pvtest::slurp(core::audit_log_path(state.workspace_dir, std::nullopt)); }
  // Whether a command recorded the path as written by the app itself. The set holds normalized
  // paths, so the lookup must normalize too; a lock that is not obtained counts as no.
  bool own(const fs::path& p) {
    auto g = state.file_watch->ownWrites->lock();
    return g && (**g).exact.contains(pa::normalize_watch_path(p));
  }
};

}  // namespace

// A deletion is for good when the preference is on and the request does not say false. With the
// preference on, an absent `permanent` deletes for good and "false" goes to the Trash; with it
// off, even "true" goes to the Trash.
TEST_F(FileOpsCmd, DeleteNeedsBothPreferenceAndRequestForGood) {
  struct Case {
    bool pref;
    const char* permanent;  // JSON or nullptr for absent
    bool to_trash;
  } cases[] = {{false, "true", true}, {false, nullptr, true}, {true, nullptr, false}, {true, "false", true},
               {true, "true", false}};
  int n = 0;
  for (const auto& c : cases) {
    set_permanent_pref(c.pref);
    // A new name for each case, f0 to f4, so that own(p) cannot be satisfied by the record of an
    // earlier case.
    const fs::path p = dir.path() / ("f" + std::to_string(n++));
    pvtest::spit(p, "x");
    // Emptied so that the count below is this case's alone.
    fake->moved.clear();
    std::string args = R"({"target":)" + q(p) + (c.permanent ? std::string(R"(,"permanent":)") + c.permanent : "") + "}";
    auto r = call("delete_path_cmd", args);
    ASSERT_TRUE(r.ok) << r.text;
    // The answer says what was done, which the window words: a request for good under the preference off is
    // still a move to the Trash.
    EXPECT_EQ(r.text, c.to_trash ? R"({"permanent":false})" : R"({"permanent":true})") << args;
    EXPECT_FALSE(fs::exists(p));
    EXPECT_EQ(fake->moved.size(), c.to_trash ? 1u : 0u) << args;
    EXPECT_NE(audit().find(std::string("permanent=") + (c.to_trash ? "false" : "true")), std::string::npos);
    EXPECT_TRUE(own(p));
  }
  // A missing target is nothing to delete: success, with its audit line.
  auto r = call("delete_path_cmd", R"({"target":)" + q(dir.path() / "none") + "}");
  EXPECT_TRUE(r.ok) << r.text;
  r = call("delete_path_cmd", R"({"target":"remote://prof/x"})");
  EXPECT_EQ(r.text, "未找到远程连接配置 (prof)，请先在「远程连接」中配置 / Remote profile not found");
  r = call("copy_path_cmd", R"({"src":"remote://p2/x","dst":"/tmp/y"})");
  EXPECT_EQ(r.text, "未找到远程连接配置 (p2)，请先在「远程连接」中配置 / Remote profile not found");
}

// The steps build on each other: a.txt is renamed to b.txt, and the folder "new" made here is
// later the name conflict and then the source of the copy.
TEST_F(FileOpsCmd, TouchCreateRenameCopy) {
  const fs::path f = dir.path() / "a.txt";
  pvtest::spit(f, "abc");
  ::chmod(f.c_str(), 0444);
  // -86400000 ms is -86400 s, one day before 1970, so negative times must survive. The file is
  // read-only, and touching it must neither fail nor change its mode.
  auto r = call("touch_path_cmd", R"({"target":)" + q(f) + R"(,"timestampMs":-86400000})");
  ASSERT_TRUE(r.ok) << r.text;
  struct stat st {};
  ::stat(f.c_str(), &st);
  EXPECT_EQ(st.st_mtim.tv_sec, -86400);
  EXPECT_EQ(st.st_mode & 0777, 0444u);
  // About 3,170 years before 1970. A time this far out is not an error: the file gets time 0.
  r = call("touch_path_cmd", R"({"target":)" + q(f) + R"(,"timestampMs":-99999999999999})");
  ASSERT_TRUE(r.ok) << r.text;
  ::stat(f.c_str(), &st);
  EXPECT_EQ(st.st_mtim.tv_sec, 0);
  r = call("touch_path_cmd", R"({"target":)" + q(dir.path() / "none") + "}");
  const std::string none = (dir.path() / "none").string();
  EXPECT_EQ(r.text, "文件或目录不存在: " + none + " / File or folder not found: " + none);
  // A folder exists, so it does not get the "not found" answer, but touching it still fails, with
  // an IO error.
  r = call("touch_path_cmd", R"({"target":)" + q(dir.path()) + "}");
  EXPECT_TRUE(!r.ok && r.text.starts_with("IO 错误: ")) << r.text;

  // Blanks around the name are cut off, so the folder is "new" and the reply is its full path.
  r = call("create_dir_path_cmd", R"({"parent":)" + q(dir.path()) + R"(,"dirName":"  new  "})");
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.text, q(dir.path() / "new"));
  EXPECT_TRUE(fs::is_directory(dir.path() / "new"));
  // An existing folder of that name is an error, not a quiet success.
  r = call("create_dir_path_cmd", R"({"parent":)" + q(dir.path()) + R"(,"dirName":"new"})");
  EXPECT_EQ(r.text, "输入参数无效: 目标路径已存在: " + (dir.path() / "new").string() + " / The target path already exists: " +
                        (dir.path() / "new").string());
  r = call("create_dir_path_cmd", R"({"parent":)" + q(f) + R"(,"dirName":"x"})");
  EXPECT_EQ(r.text, "输入参数无效: 父路径不是文件夹: " + f.string() + " / The parent path is not a folder: " + f.string());

  // A file's own name is no conflict, although the target path exists: the reply is the unchanged
  // path.
  r = call("rename_path_cmd", R"({"src":)" + q(f) + R"(,"newName":"a.txt"})");
  EXPECT_EQ(r.text, q(f));
  // The folder made above holds this name, and a rename must not replace what is there.
  r = call("rename_path_cmd", R"({"src":)" + q(f) + R"(,"newName":"new"})");
  EXPECT_EQ(r.text, "输入参数无效: 目标路径已存在: " + (dir.path() / "new").string() + " / The target path already exists: " +
                        (dir.path() / "new").string());
  r = call("rename_path_cmd", R"({"src":)" + q(f) + R"(,"newName":"b.txt"})");
  EXPECT_EQ(r.text, q(dir.path() / "b.txt"));
  EXPECT_TRUE(own(dir.path() / "b.txt"));

  // A copy answers with the number of bytes copied: one file of 5 bytes gives "5" for the whole
  // folder.
  pvtest::spit(dir.path() / "new/one", "12345");
  r = call("copy_path_cmd", R"({"src":)" + q(dir.path() / "new") + R"(,"dst":)" + q(dir.path() / "copy") + "}");
  EXPECT_EQ(r.text, "5");
  // Copying a file onto itself copies nothing, so the answer is 0 and not the 3 bytes that b.txt
  // holds.
  r = call("copy_path_cmd", R"({"src":)" + q(dir.path() / "b.txt") + R"(,"dst":)" + q(dir.path() / "b.txt") + "}");
  EXPECT_EQ(r.text, "0");
}

// A PNG as `base64 -w 76` writes it, and as a data URL, comes back byte for byte; bad payloads touch nothing.
TEST_F(FileOpsCmd, WriteBinaryFileFromBase64) {
  const std::string bytes = pvtest::slurp(fs::path(PARAVONIX_SOURCE_ROOT) / "fuzz/corpus/image_png_fuzz/rgb16-interlaced.png");
  // More than 100 bytes become at least 136 Base64 characters, so wrapping at 76 is sure to put a
  // line break inside the payload.
  ASSERT_GT(bytes.size(), 100u);
  pvtest::spit(dir.path() / "src.png", bytes);
  core::ProcessSpec spec;
  spec.program = "base64";
  spec.args = {"-w", "76", (dir.path() / "src.png").string()};
  auto b64 = core::run_process(spec);
  ASSERT_TRUE(b64 && b64->exit_code == 0);
  // Neither "new" nor "new/dir" exists yet; the command has to create the parent folders.
  const fs::path out = dir.path() / "new/dir/out.png";
  auto r = call("write_binary_file_cmd", R"({"path":)" + q(out) + R"(,"base64Content":)" + core::json::to_json(b64->out) + "}");
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.text, q(out));
  EXPECT_EQ(pvtest::slurp(out), bytes);
  EXPECT_TRUE(own(out));
  // The blank before "data:" is part of the case: the prefix must be recognized after it and the
  // line breaks still accepted.
  r = call("write_binary_file_cmd", R"({"path":)" + q(out) + R"(,"base64Content":)" +
                                        core::json::to_json(" data:image/png;base64," + b64->out) + "}");
  EXPECT_TRUE(r.ok) << r.text;

  // Known content in the target, so that a bad payload which truncated or replaced the file would
  // show at the end of the loop.
  pvtest::spit(out, "old");
  // An upper-case DATA: or a prefix without ";base64" is not taken as a data URL, so the whole
  // text is decoded and fails at the colon, which is symbol 58 at offset 4. The long payload would
  // decode to 89,478,496 / 4 * 3 = 67,108,872 bytes, 8 more than 64 MB (67,108,864).
  struct Bad {
    std::string payload;
    std::string text;
  } bad[] = {
      {"DATA:image/png;base64,aGk=", "输入参数无效: 无效的 Base64 数据 / Invalid Base64 payload: Invalid symbol 58, offset 4."},
      {"data:image/png,aGk=", "输入参数无效: 无效的 Base64 数据 / Invalid Base64 payload: Invalid symbol 58, offset 4."},
      {"aGk", "输入参数无效: 无效的 Base64 数据 / Invalid Base64 payload: Invalid input length: 3"},
      {std::string(89'478'496, 'A'), "文件过大: 二进制内容超过大小上限 (64 MB) / Binary payload exceeds size limit"},
  };
  for (const auto& b : bad) {
    r = call("write_binary_file_cmd", R"({"path":)" + q(out) + R"(,"base64Content":)" + core::json::to_json(b.payload) + "}");
    EXPECT_FALSE(r.ok);
    // The text is cut to 30 characters because the last payload would put 89 million into a
    // failure message.
    EXPECT_EQ(r.text, b.text) << b.payload.substr(0, 30);
  }
  EXPECT_EQ(pvtest::slurp(out), "old");
  // The payload is valid here, so the refusal comes from the path, which points inside a zip
  // archive.
  r = call("write_binary_file_cmd", R"({"path":"/x/a.zip!/e.png","base64Content":"aGk="})");
  EXPECT_EQ(r.text, "权限受限: 无法直接覆盖只读虚拟路径 / Cannot overwrite read-only virtual path");
  // An empty payload is valid and makes an empty file.
  r = call("write_binary_file_cmd", R"({"path":)" + q(dir.path() / "empty") + R"(,"base64Content":""})");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(pvtest::slurp(dir.path() / "empty"), "");
}

namespace {
// Runs a program with extra environment variables and optional standard input, for at most 30 s.
// It returns a value, which ASSERT macros do not allow, so a run that could not be made is
// reported with EXPECT and gives a default output; callers check exit_code where it matters.
core::ProcessOutput run_tool(const std::string& program, std::vector<std::string> args,
                             std::vector<std::pair<std::string, std::string>> env = {},
                             std::optional<std::string> input = std::nullopt) {
  core::ProcessSpec s;
  s.program = program;
  s.args = std::move(args);
  s.env_set = std::move(env);
  s.stdin_data = std::move(input);
  s.time_limit = std::chrono::seconds(30);
  auto r = core::run_process(s);
  EXPECT_TRUE(r) << program;
  return r ? *r : core::ProcessOutput{};
}
}  // namespace

// Through the real paravonix-invoke: the mirror equals rsync's, and its deletions are in the desktop Trash.
TEST(FileOpsInvoke, MirrorEqualsRsyncAndDeletionsReachTrash) {
  pvtest::TempDir dir;
  const fs::path l = dir.path() / "L", r = dir.path() / "R", r2 = dir.path() / "R2";
  pvtest::spit(l / "a.txt", "left a");
  pvtest::spit(l / "sub/b.txt", "b");
  pvtest::spit(r / "a.txt", "right a, older");
  pvtest::spit(r / "old/x.txt", "x");
  pvtest::spit(r / "y.txt", "y");
  // Makes the right copy of a.txt clearly older than the left one, which was written just now.
  run_tool("touch", {"-d", "2001-01-01", (r / "a.txt").string()});
  // R2 is the tree rsync will work on. It has to be copied before the sync changes R, and -a keeps
  // the times, so both tools start from the same state.
  run_tool("cp", {"-a", r.string(), r2.string()});
  fs::create_directories(dir.path() / "home");
  // The desktop Trash lies under XDG_DATA_HOME. Pointing it into the temporary folder keeps the
  // user's own Trash out of the test, and trash-list below needs the same values to look in the
  // same place.
  const std::vector<std::pair<std::string, std::string>> env = {{"XDG_DATA_HOME", (dir.path() / "xdg").string()},
                                                               {"HOME", (dir.path() / "home").string()}};
  const std::string invoke = std::string(PARAVONIX_BIN_DIR) + "/paravonix-invoke";
  auto plan = run_tool(invoke, {"plan_folder_sync_cmd"}, env,
                       R"({"leftRoot":)" + core::json::to_json(l.string()) + R"(,"rightRoot":)" +
                           core::json::to_json(r.string()) + R"(,"preset":"mirrorLeftToRight","options":null})");
  ASSERT_EQ(plan.exit_code, 0) << plan.err;
  auto parsed = core::json::from_json_text<paravonix::fs::SyncPlan>(plan.out);
  ASSERT_TRUE(parsed) << parsed.error();
  // The items are parsed into SyncPlan and written out again, so the run also depends on each
  // field surviving that round trip. A length above 1 means that an item already follows the
  // bracket and a comma is due.
  std::string items = "[";
  for (const auto& i : parsed->items) items += (items.size() > 1 ? "," : "") + core::json::to_json(i);
  items += "]";
  auto exec = run_tool(invoke, {"execute_folder_sync_cmd"}, env,
                       R"({"leftRoot":)" + core::json::to_json(l.string()) + R"(,"rightRoot":)" +
                           core::json::to_json(r.string()) + R"(,"items":)" + items + "}");
  ASSERT_EQ(exec.exit_code, 0) << exec.err;
  EXPECT_NE(exec.out.find(R"("errors":[])"), std::string::npos) << exec.out;
  // The slash after L makes rsync copy the folder's contents and not the folder itself; --delete
  // removes what L does not have.
  run_tool("rsync", {"-a", "--delete", l.string() + "/", r2.string() + "/"});
  auto d = run_tool("diff", {"-r", r.string(), r2.string()});
  EXPECT_EQ(d.exit_code, 0) << d.out;
  auto listed = run_tool("trash-list", {}, env);
  // The line break after the path matters: without it "R/old" would also be found in a line for
  // "R/old/x.txt".
  for (const fs::path& p : {r / "old", r / "y.txt"})
    EXPECT_NE(listed.out.find(p.string() + "\n"), std::string::npos) << p << "\n" << listed.out;
  // The folder went whole, with its file inside it.
  EXPECT_EQ(listed.out.find((r / "old/x.txt").string()), std::string::npos) << listed.out;
  // The count includes what is inside a folder: old, old/x.txt and y.txt make 3, though the Trash
  // has two entries for them.
  EXPECT_NE(exec.out.find(R"("deletedItems":3)"), std::string::npos) << exec.out;
}

TEST(FileOpsInvoke, ThreeWayPlanRoundTripsThroughTheInterface) {
  pvtest::TempDir dir;
  for (const char* side : {"L", "B", "R"}) {
    const std::string s = side;
    pvtest::spit(dir.path() / s / "t.txt", s == "L" ? "L1\n2\n3\n4\n5\n" : s == "R" ? "1\n2\n3\n4\nR5\n" : "1\n2\n3\n4\n5\n");
  }
  const std::vector<std::pair<std::string, std::string>> env = {{"XDG_DATA_HOME", (dir.path() / "xdg").string()}};
  const std::string invoke = std::string(PARAVONIX_BIN_DIR) + "/paravonix-invoke";
  auto q = [&](const char* s) { return core::json::to_json((dir.path() / s).string()); };
  auto plan = run_tool(invoke, {"compare_folders_three_way_cmd"}, env,
                       R"({"leftRoot":)" + q("L") + R"(,"baseRoot":)" + q("B") + R"(,"rightRoot":)" + q("R") +
                           R"(,"options":null})");
  ASSERT_EQ(plan.exit_code, 0) << plan.err;
  // Null options leave permanent deletion off in the plan.
  EXPECT_NE(plan.out.find(R"("permanentDelete":false)"), std::string::npos);
  // The plan's output goes back in unchanged, as the plan argument of the second command.
  auto exec = run_tool(invoke, {"execute_folder_merge_cmd"}, env,
                       R"({"plan":)" + plan.out + R"(,"outputDir":)" + q("out") + "}");
  ASSERT_EQ(exec.exit_code, 0) << exec.err;
  EXPECT_EQ(pvtest::slurp(dir.path() / "out/t.txt"), "L1\n2\n3\n4\nR5\n");
  // A plan that lacks most of its fields must end with exit code 1 and not run with defaults.
  exec = run_tool(invoke, {"execute_folder_merge_cmd"}, env, R"({"plan":{"leftRoot":"a"},"outputDir":"x"})");
  EXPECT_EQ(exec.exit_code, 1);
}

// The Folder merge view's run into the folder that holds its inputs would overwrite the right input's files or
// trash the left input: refused with nothing written or trashed; into a folder inside an input too; into the left
// folder itself allowed.
TEST_F(FileOpsCmd, FolderMergeIntoTheFolderHoldingItsInputsIsRefused) {
  // Merged into o, the left's R/x.txt would land on o/R/x.txt, a file of the right input. Merged
  // into t, the folder L, which base and right have and left lacks, would be deleted as t/L, the
  // left input itself.
  const fs::path o = dir.path() / "o", t = dir.path() / "t";
  pvtest::spit(o / "L/f.txt", "b\n");
  pvtest::spit(o / "L/R/x.txt", "left's\n");
  pvtest::spit(o / "B/f.txt", "b\n");
  pvtest::spit(o / "R/f.txt", "r\n");
  pvtest::spit(o / "R/x.txt", "right's\n");
  pvtest::spit(t / "L/g.txt", "g\n");
  pvtest::spit(t / "B/L/f.txt", "f\n");
  pvtest::spit(t / "R/L/f.txt", "f\n");
  // A second name for o: the check must compare where the output folder really is, not how its
  // path is spelled.
  fs::create_directory_symlink(o, dir.path() / "olink");
  // A snapshot of the test folder, path to content, with "/" for a folder. The workspace is left
  // out because the commands write their audit log there.
  auto tree = [&] {
    std::map<std::string, std::string> m;
    for (const auto& e : fs::recursive_directory_iterator(dir.path()))
      if (!e.path().string().starts_with((dir.path() / "ws").string()))
        m[e.path().string()] = e.is_directory() ? "/" : pvtest::slurp(e.path());
    return m;
  };
  auto plan_of = [&](const fs::path& root) {
    auto plan = call("compare_folders_three_way_cmd", R"({"leftRoot":)" + q(root / "L") + R"(,"baseRoot":)" +
                                                          q(root / "B") + R"(,"rightRoot":)" + q(root / "R") + "}");
    EXPECT_TRUE(plan.ok) << plan.text;
    return plan.text;
  };
  set_permanent_pref(true);
  const std::string plan_o = plan_of(o), plan_t = plan_of(t);
  struct Case {
    const std::string* plan;
    fs::path out;
    std::string message;
  };
  // The third case puts the inputs two levels below the output folder, so looking at its direct
  // children would not be enough. The last names a folder that does not exist yet, inside the
  // right input.
  const std::vector<Case> cases = {
      {&plan_o, o, "The output folder " + o.string() + " contains the input " + (o / "L").string()},
      {&plan_o, dir.path() / "olink", "contains the input " + (o / "L").string()},
      {&plan_o, dir.path(), "contains the input"},
      {&plan_t, t, "The output folder " + t.string() + " contains the input " + (t / "L").string()},
      {&plan_o, o / "R" / "new", "lies inside the input " + (o / "R").string()},
  };
  // Taken after the plans are made, so a difference can come only from the runs below.
  const auto before = tree();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out.string());
    auto r = call("execute_folder_merge_cmd", R"({"plan":)" + *c.plan + R"(,"outputDir":)" + q(c.out) + "}");
    EXPECT_FALSE(r.ok) << r.text;
    EXPECT_NE(r.text.find(c.message), std::string::npos) << r.text;
    EXPECT_EQ(tree(), before);
    EXPECT_TRUE(fake->moved.empty());
  }
  // The same plan as in the refused cases, now with the left input as the output. Left and base
  // agree on f.txt, so the right's "r" wins; x.txt exists only on the right and is added; the
  // right input keeps its own copy.
  auto in_place = call("execute_folder_merge_cmd", R"({"plan":)" + plan_o + R"(,"outputDir":)" + q(o / "L") + "}");
  ASSERT_TRUE(in_place.ok) << in_place.text;
  EXPECT_EQ(pvtest::slurp(o / "L/f.txt"), "r\n");
  EXPECT_EQ(pvtest::slurp(o / "L/x.txt"), "right's\n");
  EXPECT_EQ(pvtest::slurp(o / "R/x.txt"), "right's\n");
}

// In the window, the plan lists what it will not touch as skipped with the reason: a link, and a name that is not
// UTF-8 (its bytes cannot travel in the plan's JSON), each once; nothing is planned to copy them.
TEST_F(FileOpsCmd, PlanSkipsLinksAndNamesThatCannotBeCarried) {
  const fs::path l = dir.path() / "l", r = dir.path() / "r";
  pvtest::spit(l / "real.txt", "x");
  // The byte FF never occurs in UTF-8. In the plan's JSON it appears as U+FFFD, the bytes EF BF
  // BD, which is the name looked up in `skips` below.
  pvtest::spit(l / "bad\xFF.txt", "y");
  fs::create_directories(r);
  // The target is relative to the link's own folder, so the link leads to an existing file and is
  // skipped for being a link, not for being broken.
  fs::create_symlink("real.txt", l / "m");
  auto res = call("plan_folder_sync_cmd",
                  R"({"leftRoot":)" + q(l) + R"(,"rightRoot":)" + q(r) + R"(,"preset":"mirrorLeftToRight"})");
  ASSERT_TRUE(res.ok) << res.text;
  auto v = *core::json::parse(res.text);
  std::map<std::string, std::string> skips;
  for (const auto& it : v["items"])
    if (it["action"] == "skip") {
      // A skipped item must also come disabled.
      EXPECT_EQ(it["enabled"], false);
      skips[it["relPath"].get<std::string>()] = it["reason"].get<std::string>();
    }
  ASSERT_EQ(skips.size(), 2u) << res.text;
  EXPECT_NE(skips["m"].find("Symbolic link not synced"), std::string::npos);
  EXPECT_NE(skips["bad\xEF\xBF\xBD.txt"].find("Name is not valid UTF-8"), std::string::npos);
  // real.txt alone is left to copy.
  EXPECT_EQ(v["copyToRightCount"], 1);
}

// The window's sync refuses two folders that are one or nested, in the plan and in the run, and writes nothing.
TEST_F(FileOpsCmd, SyncRefusesNestedFolders) {
  const fs::path n = dir.path() / "n";
  pvtest::spit(n / "top.txt", "t");
  pvtest::spit(n / "sub/s.txt", "s");
  fs::create_directory_symlink(n, dir.path() / "link");
  // The same folder, the right inside the left, the left inside the right, and a nesting that
  // shows only once the link is resolved.
  const std::vector<std::pair<fs::path, fs::path>> pairs = {
      {n, n}, {n, n / "sub"}, {n / "sub", n}, {dir.path() / "link", n / "sub"}};
  // Written by hand, because the refused plan gives no items to run. It names a file that exists
  // in n, so a run from n to n/sub that was not refused would leave n/sub/top.txt behind.
  const std::string item =
      R"([{"relPath":"top.txt","isDir":false,"action":"copyLeftToRight","enabled":true,"size":1,"reason":""}])";
  for (const auto& [l, r] : pairs) {
    SCOPED_TRACE(l.string() + " and " + r.string());
    auto plan = call("plan_folder_sync_cmd",
                     R"({"leftRoot":)" + q(l) + R"(,"rightRoot":)" + q(r) + R"(,"preset":"twoWayUpdate"})");
    EXPECT_FALSE(plan.ok);
    EXPECT_NE(plan.text.find("Sync folders are the same or one lies inside the other"), std::string::npos) << plan.text;
    auto run = call("execute_folder_sync_cmd",
                    R"({"leftRoot":)" + q(l) + R"(,"rightRoot":)" + q(r) + R"(,"items":)" + item + "}");
    EXPECT_FALSE(run.ok);
    EXPECT_NE(run.text.find("Sync folders are the same or one lies inside the other"), std::string::npos) << run.text;
  }
  EXPECT_FALSE(fs::exists(n / "sub/top.txt"));
  EXPECT_FALSE(fs::exists(n / "sub/sub"));
}

// A run that skipped what it could not read is recorded as partial, as the command line calls it failed.
TEST_F(FileOpsCmd, SyncAuditCountsUnreadableSkips) {
  const fs::path l = dir.path() / "L", r = dir.path() / "R";
  pvtest::spit(l / "a.txt", "a");
  fs::create_directories(r);
  const std::string copy = R"({"relPath":"a.txt","isDir":false,"action":"copyLeftToRight","enabled":true,"size":1,"reason":""})";
  // No folder "locked" exists on disk: the audit count has to come from the item's `unreadable`
  // mark as it was handed in.
  const std::string locked =
      R"({"relPath":"locked","isDir":true,"action":"skip","enabled":false,"size":0,"reason":"cannot read","unreadable":true})";
  for (const auto& [items, word] : std::vector<std::pair<std::string, std::string>>{
           {"[" + copy + "]", R"("ok")"}, {"[" + copy + "," + locked + "]", R"("partial")"}}) {
    auto run = call("execute_folder_sync_cmd", R"({"leftRoot":)" + q(l) + R"(,"rightRoot":)" + q(r) + R"(,"items":)" + items + "}");
    // A partial run still answers ok; the difference shows only in the audit line.
    ASSERT_TRUE(run.ok) << run.text;
    const std::string log = audit();
    // The log grows with each run, so the search starts from the end to reach this run's line. The
    // words looked for stand after the operation's name in it, and their quotes belong to the
    // match.
    const std::string last = log.substr(log.rfind("\"folder_sync\""));
    EXPECT_NE(last.find(word), std::string::npos) << last;
    EXPECT_NE(last.find(word == R"("ok")" ? "unreadable=0" : "unreadable=1"), std::string::npos) << last;
  }
}
