/*
 * Exercises the folder commands on real files: comparing two roots, computing checksums and
 * finding duplicates. Some calls go through an in-process command table, which gives quick access
 * to exact error texts; others start the real paravonix-invoke and check its exit code, stdout and
 * stderr. Arguments are JSON text put together by hand, so wrong types and missing keys can be
 * sent as well. Checksums are compared with those of sha256sum and Python instead of with the
 * program's own code.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>

#include "commands/registry.hpp"
#include "paravonix/core/process.hpp"
#include "paravonix/fs/compare_records.hpp"
#include "state_test_util.hpp"

namespace pa = paravonix::app;
namespace core = paravonix::core;
namespace fs = std::filesystem;

namespace {

// SetUp has to register the commands and the state provider before call() is used. The provider
// hands out the address of state, a member that lives as long as the table.
struct FolderCmd : ::testing::Test {
  pvtest::TempDir dir;
  pa::AppState state;
  pa::CommandTable table;
  void SetUp() override {
    pa::register_folder_commands(table);
    table.set_state_provider([this] { return &state; });
    state.workspace_dir = dir.path() / "ws";
  }
  pa::CommandReply call(const char* name, const std::string& args) { return table.call_json(name, args); }
  // The result is a complete JSON string with its quotes, so it is spliced into the argument text
  // as it is.
  std::string q(const fs::path& p) const { return core::json::to_json(p.string()); }

  // The real paravonix-invoke, against a workspace of this test's own.
  core::ProcessOutput invoke(const std::string& name, const std::string& args) {
    core::ProcessSpec s;
    s.program = std::string(PARAVONIX_BIN_DIR) + "/paravonix-invoke";
    s.args = {name, args};
    s.env_set = {{"XDG_DATA_HOME", (dir.path() / "xdg").string()}};
    s.time_limit = std::chrono::seconds(20);
    auto r = core::run_process(s);
    EXPECT_TRUE(r);
    // ASSERT macros need a function returning void, so a failed start is recorded with EXPECT and
    // an empty output lets the caller go on.
    return r ? *r : core::ProcessOutput{};
  }
  // Returns stdout unchanged, final newline included; callers cut it off or add one to the other
  // side.
  std::string tool(const std::string& program, std::vector<std::string> args) {
    core::ProcessSpec s;
    s.program = program;
    s.args = std::move(args);
    auto r = core::run_process(s);
    EXPECT_TRUE(r && r->exit_code == 0) << program;
    return r ? r->out : std::string();
  }
};

TEST_F(FolderCmd, CompareArgumentsAndRoots) {
  const fs::path l = dir.path() / "l", r = dir.path() / "r";
  // The left tree holds .git, .git/HEAD and a.txt and the right one is empty, which gives the
  // entry counts 1 and 3 further down.
  fs::create_directories(l / ".git");
  fs::create_directories(r);
  pvtest::spit(l / ".git" / "HEAD", "x");
  pvtest::spit(l / "a.txt", "a");

  auto res = call("compare_folders_cmd", R"({"leftRoot":)" + q(l) + R"(,"options":5})");
  // The dispatcher's own text for a missing key (it names the first missing argument, before `options`).
  EXPECT_EQ(res.text, "command compare_folders_cmd missing required key rightRoot");
  // Both roots exist now, so decoding gets as far as options and names the type it found.
  res = call("compare_folders_cmd", R"({"leftRoot":)" + q(l) + R"(,"rightRoot":)" + q(r) + R"(,"options":5})");
  EXPECT_EQ(res.text, "invalid args `options` for command `compare_folders_cmd`: invalid type: integer `5`, expected "
                      "struct FolderCompareOptions");
  // The left root is opened first, so its failure is the one reported.
  res = call("compare_folders_cmd", R"({"leftRoot":"   ","rightRoot":"remote://p/x"})");
  EXPECT_EQ(res.text, "输入参数无效: 路径不能为空 / Path cannot be empty");
  // /tmp opens, so this time the right root is reached and its unknown profile p is reported.
  res = call("compare_folders_cmd", R"({"leftRoot":"/tmp","rightRoot":"remote://p/x"})");
  EXPECT_EQ(res.text, "未找到远程连接配置 (p)，请先在「远程连接」中配置 / Remote profile not found");
  res = call("compare_folders_cmd", R"({"leftRoot":"  ","rightRoot":"REMOTE://p/x"})");
  EXPECT_EQ(res.text, "输入参数无效: 路径不能为空 / Path cannot be empty");
  res = call("compare_folders_cmd", R"({"leftRoot":"a/../b","rightRoot":"x"})");
  EXPECT_EQ(res.text, "权限受限: 拒绝包含 '..' 的路径 / Traversal path rejected: a/../b");
  res = call("compare_folders_cmd", R"({"leftRoot":)" + q(dir.path() / "none") + R"(,"rightRoot":)" + q(r) + "}");
  const std::string none = (dir.path() / "none").string();
  EXPECT_EQ(res.text, "文件或目录不存在: " + none + " / File or folder not found: " + none);

  // Without options the default masks leave .git out; with {} nothing is excluded.
  res = call("compare_folders_cmd", R"({"leftRoot":)" + q(l) + R"(,"rightRoot":)" + q(r) + "}");
  ASSERT_TRUE(res.ok) << res.text;
  auto parsed = paravonix::fs::folder_compare_result_deserialize(*core::json::parse(res.text));
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->entries.size(), 1u);
  // Reading the reply into records and writing it again must give the same text, so no field is
  // lost or reordered on the way.
  EXPECT_EQ(paravonix::fs::folder_compare_result_serialize(*parsed), res.text);
  res = call("compare_folders_cmd", R"({"leftRoot":)" + q(l) + R"(,"rightRoot":)" + q(r) + R"(,"options":{}})");
  // Empty options are not the same as none: .git and .git/HEAD now join a.txt.
  EXPECT_EQ(paravonix::fs::folder_compare_result_deserialize(*core::json::parse(res.text))->entries.size(), 3u);

  // Only the signature of a ZIP entry, with no central directory: the file is taken for an archive
  // and then fails to open, and the reason appears in both languages.
  pvtest::spit(dir.path() / "x.zip", "PK\x03\x04");
  res = call("compare_folders_cmd", R"({"leftRoot":)" + q(dir.path() / "x.zip") + R"(,"rightRoot":)" + q(r) + "}");
  EXPECT_EQ(res.text, "格式解析失败: 无法读取 ZIP 压缩包 " + (dir.path() / "x.zip").string() +
                          ": end of central directory record not found / Could not read the ZIP archive " +
                          (dir.path() / "x.zip").string() + ": end of central directory record not found");
}

TEST_F(FolderCmd, ChecksumsMatchPeersThroughInvoke) {
  std::string bytes;
  // The pattern varies with the position, so swapped or repeated blocks would change the checksum.
  // 300,000 is no multiple of 4096 (992 bytes remain), so a reader with such a buffer ends on a
  // short block.
  for (int i = 0; i < 300'000; ++i) bytes.push_back(static_cast<char>((i * 131) ^ (i >> 7)));
  const fs::path a = dir.path() / "a.bin", b = dir.path() / "b.bin", e = dir.path() / "empty";
  pvtest::spit(a, bytes);
  // Only the very last byte differs, so a reader that dropped the tail would call the files
  // identical.
  bytes[299'999] ^= 1;
  pvtest::spit(b, bytes);
  pvtest::spit(e, "");
  auto out = invoke("compute_file_checksums_cmd", R"({"leftPath":)" + q(a) + R"(,"rightPath":)" + q(b) + "}");
  ASSERT_EQ(out.exit_code, 0) << out.err;
  auto v = *core::json::parse(out.out);
  // sha256sum prints 64 hex digits and then the file name; only the digits are kept.
  const std::string sha = tool("sha256sum", {a.string()}).substr(0, 64);
  EXPECT_EQ(v["left"]["sha256"], sha);
  EXPECT_EQ(v["left"]["size"], 300'000);
  // %08X keeps leading zeros and upper case, the form the command uses. Python's print ends the
  // line, so a newline is added to our side below.
  const std::string crc = tool("/usr/bin/python3", {"-c", "import sys,zlib;print('%08X'%zlib.crc32(open(sys.argv[1],'rb').read()))", b.string()});
  EXPECT_EQ(v["right"]["crc32"].get<std::string>() + "\n", crc);
  EXPECT_FALSE(v["identical"].get<bool>());

  // Empty files are valid input and the same path may stand on both sides. The whole line is
  // compared, which fixes the key order and the newline after the reply.
  out = invoke("compute_file_checksums_cmd", R"({"leftPath":)" + q(e) + R"(,"rightPath":)" + q(e) + "}");
  EXPECT_EQ(out.out, R"({"left":{"size":0,"crc32":"00000000","sha256":"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},)"
                     R"("right":{"size":0,"crc32":"00000000","sha256":"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},)"
                     R"("identical":true})" "\n");

  const fs::path fifo = dir.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO that has no writer normally blocks. The 10 second bound lies below the 20
  // second limit in invoke(), so a hang cut short by that limit still fails the test.
  const auto start = std::chrono::steady_clock::now();
  out = invoke("compute_file_checksums_cmd", R"({"leftPath":)" + q(a) + R"(,"rightPath":)" + q(fifo) + "}");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(out.exit_code, 1);
  EXPECT_TRUE(out.err.starts_with("IO 错误: ")) << out.err;

  auto res = call("compute_file_checksums_cmd", R"({"leftPath":)" + q(dir.path()) + R"(,"rightPath":)" + q(a) + "}");
  EXPECT_EQ(res.text, "IO 错误: Is a directory (os error 21) / I/O error: Is a directory (os error 21)");
  // The right path is blank once its spaces and quotes are removed. That error wins over the FIFO
  // on the left, so both paths are checked before any content is read.
  res = call("compute_file_checksums_cmd", R"({"leftPath":)" + q(fifo) + R"(,"rightPath":" \"\" "})");
  EXPECT_EQ(res.text, "输入参数无效: 路径不能为空 / Path cannot be empty");
}

TEST_F(FolderCmd, DuplicatesThroughInvoke) {
  const fs::path root = dir.path() / "tree";
  fs::create_directories(root / "sub");
  pvtest::spit(root / "a", "same");
  pvtest::spit(root / "sub" / "b", "same");
  // The root is sent in quotes with spaces around them, as a pasted path may be, and must still be
  // found.
  auto out = invoke("find_duplicate_files_cmd", R"({"root":" \")" + root.string() + R"(\" "})");
  ASSERT_EQ(out.exit_code, 0) << out.err;
  // One group is expected, with its size per file and its paths in order.
  EXPECT_EQ(out.out, R"([{"sha256":")" + tool("sha256sum", {(root / "a").string()}).substr(0, 64) + R"(","size":4,"paths":[")" +
                         (root / "a").string() + R"(",")" + (root / "sub" / "b").string() + "\"]}]\n");
  auto res = call("find_duplicate_files_cmd", R"({"root":)" + q(root / "a") + "}");
  EXPECT_EQ(res.text, "输入参数无效: 路径不是文件夹: " + (root / "a").string() + " / Not a folder: " + (root / "a").string());
}

// Unreadable files drop out of their group. Root reads everything, so the command then runs as nobody.
TEST_F(FolderCmd, UnreadableDuplicatesDropOut) {
  const bool as_root = ::geteuid() == 0;
  if (as_root && ::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv missing";
  const fs::path root = dir.path() / "tree";
  fs::create_directories(root);
  for (const char* n : {"a", "b", "c"}) pvtest::spit(root / n, "identical bytes");
  // These are 15 bytes long like the files above, so size alone cannot tell the two sets apart and
  // the content has to be read.
  for (const char* n : {"x", "y"}) pvtest::spit(root / n, "other bytes!!!!");
  ::chmod(dir.path().c_str(), 0755);
  ::chmod(root.c_str(), 0755);
  // The folders are opened to other users above, because the command may run under another uid.
  // With c and y at mode 0, the group a, b, c shrinks to a and b, while x is left without a
  // partner.
  for (const char* n : {"a", "b", "x", "y"}) ::chmod((root / n).c_str(), 0644);
  ::chmod((root / "c").c_str(), 0);
  ::chmod((root / "y").c_str(), 0);
  core::ProcessSpec s;
  if (as_root) {
    s.program = "/usr/bin/setpriv";
    s.args = {"--reuid=65534", "--regid=65534", "--clear-groups", std::string(PARAVONIX_BIN_DIR) + "/paravonix-invoke"};
  } else {
    s.program = std::string(PARAVONIX_BIN_DIR) + "/paravonix-invoke";
  }
  // Appended rather than assigned, since under setpriv the list already holds its options and the
  // program to start.
  s.args.insert(s.args.end(), {"find_duplicate_files_cmd", R"({"root":)" + q(root) + "}"});
  // The unprivileged user cannot write in the test's own folder, so the workspace goes to /tmp,
  // with the process id to keep parallel runs apart.
  s.env_set = {{"XDG_DATA_HOME", "/tmp/pv-nobody-ws-" + std::to_string(::getpid())}};
  auto r = core::run_process(s);
  ASSERT_TRUE(r);
  // Removed before the exit code is asserted, because a failed ASSERT leaves the test at once.
  fs::remove_all("/tmp/pv-nobody-ws-" + std::to_string(::getpid()));
  ASSERT_EQ(r->exit_code, 0) << r->err;
  auto v = *core::json::parse(r->out);
  // x alone is no duplicate, so its group disappears altogether.
  ASSERT_EQ(v.size(), 1u) << r->out;
  EXPECT_EQ(v[0]["paths"], core::json::Value::array({(root / "a").string(), (root / "b").string()}));
}

}  // namespace

namespace {

// A JSON text cannot carry a name's own bytes: in the window such an entry is an error, counted, never "same", and
// a file whose name is its display form stays an entry of its own.
TEST_F(FolderCmd, NamesThatAreNotUtf8AreErrorsInTheWindow) {
  const fs::path l = dir.path() / "l", r = dir.path() / "r";
  for (const auto& side : {l, r}) {
    // The byte FF cannot occur in UTF-8 and is displayed as U+FFFD, whose encoding is EF BF BD.
    // The second file really has that name, so both entries show the same relPath.
    pvtest::spit(side / "bad\xFF.txt", "same bytes");
    pvtest::spit(side / "bad\xEF\xBF\xBD.txt", "twin");
  }
  auto res = call("compare_folders_cmd", R"({"leftRoot":)" + q(l) + R"(,"rightRoot":)" + q(r) + "}");
  ASSERT_TRUE(res.ok) << res.text;
  auto v = *core::json::parse(res.text);
  ASSERT_EQ(v["entries"].size(), 2u) << res.text;
  std::vector<std::string> statuses;
  for (const auto& e : v["entries"]) {
    EXPECT_EQ(e["relPath"], "bad\xEF\xBF\xBD.txt");
    statuses.push_back(e["status"].get<std::string>());
  }
  // With equal paths nothing else fixes which entry comes first, so the statuses are sorted before
  // comparing.
  std::sort(statuses.begin(), statuses.end());
  EXPECT_EQ(statuses, (std::vector<std::string>{"error", "same"}));
  EXPECT_EQ(v["stats"]["sameFiles"], 1);
  // The entry in error is counted among the differing files although its bytes are equal on both
  // sides.
  EXPECT_EQ(v["stats"]["diffFiles"], 1);
  EXPECT_NE(res.text.find("Name is not valid UTF-8"), std::string::npos);
}

}  // namespace
