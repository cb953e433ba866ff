#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "../../paravonix-remote/tests/server_fixture.hpp"
#include "commands/registry.hpp"
#include "fake_credentials.hpp"
#include "remote_store/remote_store.hpp"
#include "state_test_util.hpp"

namespace pa = paravonix::app;
namespace fs = std::filesystem;
using paravonix::core::json::parse;

namespace {
struct RemoteCmd : ::testing::Test {
  pvtest::TempDir dir;
  pa::AppState state;
  pa::CommandTable table;
  fs::path file;
  std::shared_ptr<FakeKeyring::Shared> kr;
  void SetUp() override {
    kr = install_fake_keyring();
    pa::register_remote_commands(table);
    table.set_state_provider([this] { return &state; });
    state.workspace_dir = dir.path() / "ws";
    fs::create_directories(state.workspace_dir);
    file = state.workspace_dir / "remote_profiles.json";
  }
  void TearDown() override { pa::set_credential_backend(nullptr); }
  pa::CommandReply call(const char* name, const std::string& args = "{}") { return table.call_json(name, args); }
  nlohmann::json ok(const char* name, const std::string& args = "{}") {
    auto r = call(name, args);
    EXPECT_TRUE(r.ok) << name << ": " << r.text;
    return r.ok ? *parse(r.text) : nlohmann::json();
  }
  static std::string save_args(const std::string& id, const std::string& name, const std::string& secret = "null") {
    return R"({"profile": {"id": ")" + id + R"(", "name": ")" + name +
           R"(", "protocol": "sftp", "host": "h", "port": 22}, "secret": )" + secret + "}";
  }
};
}  // namespace

TEST_F(RemoteCmd, UnreadableFilesListEmptyAndDefaultsApply) {
  EXPECT_EQ(ok("list_remote_profiles_cmd"), nlohmann::json::array());
  for (const char* text : {R"({"id": "a"})", R"([{"id": "a", "name": "n", "protocol": "sftp"}])", "[] x"}) {
    pvtest::spit(file, text);
    EXPECT_EQ(ok("list_remote_profiles_cmd"), nlohmann::json::array()) << text;
  }
  pvtest::spit(file, R"([{"id": "a", "name": "n", "protocol": "s3", "host": "", "hasSecret": true, "extra": 1}])");
  auto list = ok("list_remote_profiles_cmd");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["useTls"], true);
  EXPECT_EQ(list[0]["pathStyle"], true);
  EXPECT_EQ(list[0]["port"], 0);
  EXPECT_EQ(list[0]["hasSecret"], false);
}

TEST_F(RemoteCmd, SaveSettlesIdsAndReplacesInPlace) {
  auto first = ok("save_remote_profile_cmd", save_args("", "One"));
  std::string id = first["id"];
  EXPECT_TRUE(id.starts_with("rem-") && id.size() == 14) << id;
  ok("save_remote_profile_cmd", save_args("my server/1", "Two"));
  ok("save_remote_profile_cmd", save_args(id, "One again"));
  auto list = ok("list_remote_profiles_cmd");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["name"], "One again");
  EXPECT_EQ(list[1]["id"], "myserver1");
  auto text = pvtest::slurp(file);
  EXPECT_EQ(text, paravonix::core::json::to_json_pretty(pa::load_remote_profiles(state.workspace_dir, false)));
  EXPECT_NE(text.back(), '\n');
  EXPECT_EQ(call("save_remote_profile_cmd", save_args("x", "   ")).text, "连接名称不能为空 / Profile name is required");
  EXPECT_EQ(ok("list_remote_profiles_cmd").size(), 2u);
  auto bad_port = call("save_remote_profile_cmd",
                       R"({"profile": {"id": "p", "name": "n", "protocol": "sftp", "host": "h", "port": 70000}})");
  EXPECT_FALSE(bad_port.ok);
  EXPECT_NE(bad_port.text.find("70000"), std::string::npos) << bad_port.text;
}

TEST_F(RemoteCmd, SecretsGoToTheVaultOnly) {
  auto saved = ok("save_remote_profile_cmd", save_args("s1", "S", R"({"password": "hunter2", "privateKeyPassphrase": "pp"})"));
  EXPECT_EQ(saved["hasSecret"], true);
  EXPECT_EQ((kr->entries[{pa::kRemoteService, "s1"}]), R"({"password":"hunter2","privateKeyPassphrase":"pp","sessionToken":""})");
  EXPECT_EQ(pvtest::slurp(file).find("hunter2"), std::string::npos);
  // Null or an all-empty secret keeps the stored one; a partial one replaces it whole.
  EXPECT_EQ(ok("save_remote_profile_cmd", save_args("s1", "S"))["hasSecret"], true);
  EXPECT_EQ(ok("save_remote_profile_cmd", save_args("s1", "S", R"({"password": ""})"))["hasSecret"], true);
  EXPECT_EQ(pa::load_remote_secret(state.workspace_dir, false, "s1").password, "hunter2");
  ok("save_remote_profile_cmd", save_args("s1", "S", R"({"password": "new"})"));
  auto s = pa::load_remote_secret(state.workspace_dir, false, "s1");
  EXPECT_EQ(s.password, "new");
  EXPECT_EQ(s.privateKeyPassphrase, "");
  kr->entries[{pa::kRemoteService, "s1"}] = "not json";
  EXPECT_EQ(pa::load_remote_secret(state.workspace_dir, false, "s1").password, "");
  EXPECT_EQ(ok("save_remote_profile_cmd", save_args("n1", "No secret"))["hasSecret"], false);
}

TEST_F(RemoteCmd, DeleteRemovesEveryMatchAndTheSecret) {
  pvtest::spit(file, R"([{"id": "d", "name": "1", "protocol": "sftp", "host": "h"},
                         {"id": "k", "name": "2", "protocol": "sftp", "host": "h"},
                         {"id": "d", "name": "3", "protocol": "sftp", "host": "h"}])");
  ok("save_remote_profile_cmd", save_args("d", "replaced", R"({"password": "x"})"));
  auto list = ok("list_remote_profiles_cmd");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["name"], "replaced");
  EXPECT_EQ(list[2]["name"], "3");
  EXPECT_EQ(ok("delete_remote_profile_cmd", R"({"id": "d"})"), true);
  EXPECT_EQ(ok("list_remote_profiles_cmd").size(), 1u);
  EXPECT_FALSE(kr->entries.count({pa::kRemoteService, "d"}));
  auto before = pvtest::slurp(file);
  kr->entries[{pa::kRemoteService, "ghost"}] = "{}";
  EXPECT_EQ(ok("delete_remote_profile_cmd", R"({"id": "ghost"})"), false);
  EXPECT_EQ(pvtest::slurp(file), before);
  EXPECT_FALSE(kr->entries.count({pa::kRemoteService, "ghost"}));
}

TEST_F(RemoteCmd, AnUnparsableFileIsSetAsideBeforeASave) {
  pvtest::spit(file, "[{broken");
  ok("save_remote_profile_cmd", save_args("a", "A"));
  int backups = 0;
  for (const auto& e : fs::directory_iterator(state.workspace_dir)) {
    auto n = e.path().filename().string();
    if (n.starts_with("remote_profiles.json.corrupt.") && n.ends_with(".bak")) {
      ++backups;
      EXPECT_EQ(pvtest::slurp(e.path()), "[{broken");
    }
  }
  EXPECT_EQ(backups, 1);
  EXPECT_EQ(ok("list_remote_profiles_cmd").size(), 1u);
}

TEST_F(RemoteCmd, RemotePathsResolve) {
  pvtest::spit(file, R"([{"id": "abc", "name": "n", "protocol": "sftp", "host": "h"}])");
  struct Case {
    const char* in;
    const char* path;  // nullptr: the invalid-path text
  } cases[] = {{"remote://abc", ""},        {"remote://abc/", ""},     {"remote://abc//x/./y/", "x/y"},
               {"  remote://abc/q  ", "q"}, {"remote:// abc /x", "x"}, {"remote://abc/a\\b", "a/b"},
               {"remote://abc/../up", "up"}, {"remote:///x", nullptr}, {"remote://", nullptr},
               {"REMOTE://abc/x", nullptr}};
  for (const auto& c : cases) {
    auto r = pa::resolve_remote_path(state.workspace_dir, false, c.in);
    if (c.path) {
      ASSERT_TRUE(r) << c.in << ": " << r.error();
      EXPECT_EQ(r->path, c.path) << c.in;
      EXPECT_EQ(r->profile.id, "abc");
    } else {
      EXPECT_EQ(r.error(), std::string("无效的远程路径: ") + c.in + " / Invalid remote path: " + c.in);
    }
  }
  EXPECT_EQ(pa::resolve_remote_path(state.workspace_dir, false, "remote://zz/x").error(),
            "未找到远程连接配置 (zz)，请先在「远程连接」中配置 / Remote profile not found");
}

TEST_F(RemoteCmd, TestReportsClientErrors) {
  auto r = call("test_remote_profile_cmd", R"({"profile": {"id": "", "name": "", "protocol": "sftp", "host": " "}})");
  EXPECT_EQ(r.text, "SFTP 主机地址不能为空 / SFTP host is required");
  r = call("test_remote_profile_cmd",
           R"({"profile": {"id": "", "name": "", "protocol": "sftp", "host": "127.0.0.1", "port": 1, "username": "u"},
               "secret": null})");
  EXPECT_TRUE(r.text.starts_with("无法连接 SFTP 服务器 (127.0.0.1:1): ")) << r.text;
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(RemoteCmd, SecretsLeftByAnUnfinishedSaveGoAtTheNextWrite) {
  const auto vault = state.workspace_dir / ".vault";
  // The list cannot be written (its link points into a folder that does not exist): the secrets are stored
  // and the save fails, as when the process is killed between the two.
  fs::create_symlink(state.workspace_dir / "nowhere" / "list.json", file);
  EXPECT_FALSE(call("save_remote_profile_cmd", save_args("lost", "L", R"({"password": "p1"})")).ok);
  kr->down = true;
  EXPECT_FALSE(call("save_remote_profile_cmd", save_args("lostfile", "F", R"({"password": "p2"})")).ok);
  kr->down = false;
  EXPECT_TRUE(kr->entries.count({pa::kRemoteService, "lost"}));
  const auto lost_file = pa::vault_file_path(state.workspace_dir, pa::kRemoteService, "lostfile");
  EXPECT_TRUE(fs::exists(lost_file));
  // Files named like a writer's temporaries (one of a process that is gone, one of this one) are no secrets to
  // sweep: nothing removes them.
  pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  const auto dead_temp = vault / (".paravonix-tmp-" + std::to_string(child) + "-0.tmp");
  const auto live_temp = vault / (".paravonix-tmp-" + std::to_string(getpid()) + "-0.tmp");
  pvtest::spit(dead_temp, "sealed");
  pvtest::spit(live_temp, "sealed");

  fs::remove(file);
  ok("save_remote_profile_cmd", save_args("kept", "K", R"({"password": "p3"})"));
  EXPECT_FALSE(kr->entries.count({pa::kRemoteService, "lost"}));
  EXPECT_FALSE(fs::exists(lost_file));
  EXPECT_EQ(pvtest::slurp(dead_temp), "sealed");
  EXPECT_EQ(pvtest::slurp(live_temp), "sealed");
  EXPECT_EQ(pa::load_remote_secret(state.workspace_dir, false, "kept").password, "p3");
  EXPECT_FALSE(fs::exists(state.workspace_dir / "remote_profiles.pending.json"));
  // A listed profile whose save was cut after its secret keeps that secret.
  pvtest::spit(state.workspace_dir / "remote_profiles.pending.json", R"(["kept", "../x", "gone"])");
  kr->entries[{pa::kRemoteService, "gone"}] = "{}";
  ok("save_remote_profile_cmd", save_args("other", "O"));
  EXPECT_EQ(pa::load_remote_secret(state.workspace_dir, false, "kept").password, "p3");
  EXPECT_FALSE(kr->entries.count({pa::kRemoteService, "gone"}));
}

// A password in a host URL goes to the vault, never to remote_profiles.json or an error text; a stored secret is
// sent only to the protocol, host, port and user name it was saved for (a WebDAV server on 127.0.0.1 logs every
// Authorization header it is sent).
TEST_F(RemoteCmd, PasswordsReachOnlyTheServerTheyWereSavedFor) {
  struct Dav {
    TempDir tmp;
    ServerProc proc;
    int port = free_port();
    std::string log = (tmp.dir / "requests.log").string();
    bool start() {
      return proc.start({"/usr/bin/python3", servers_dir() + "/hostile_server.py", "--port", std::to_string(port),
                         "--mode", "dav-auth", "--log", log},
                        port, (tmp.dir / "stderr.log").string());
    }
    std::string heard() const { return pvtest::slurp(log); }
  } dav, other;
  ASSERT_TRUE(dav.start());
  ASSERT_TRUE(other.start());
  const std::string base = "http://127.0.0.1:" + std::to_string(dav.port) + "/dav";
  const auto profile = [](const std::string& host, const std::string& user = "", int port = 0) {
    return R"({"id": "d1", "name": "D", "protocol": "webdav", "useTls": false, "host": ")" + host +
           R"(", "username": ")" + user + R"(", "port": )" + std::to_string(port) + "}";
  };
  // "p@ss:w" written into the URL, escaped as a URL has it.
  auto saved = ok("save_remote_profile_cmd", R"({"profile": )" +
                                                 profile("http://alice:p%40ss%3Aw@127.0.0.1:" + std::to_string(dav.port) + "/dav") +
                                                 R"(, "secret": null})");
  EXPECT_EQ(saved["host"], base);
  EXPECT_EQ(saved["username"], "alice");
  EXPECT_EQ(saved["hasSecret"], true);
  const std::string stored = pvtest::slurp(file);
  for (const char* leak : {"p@ss", "p%40ss", "alice:"}) EXPECT_EQ(stored.find(leak), std::string::npos) << stored;
  EXPECT_EQ(pa::load_remote_secret(state.workspace_dir, false, "d1").password, "p@ss:w");
  const std::string basic = "Authorization: Basic YWxpY2U6cEBzczp3";  // alice:p@ss:w

  // The saved profile as saved: the stored password goes along.
  auto r = call("test_remote_profile_cmd", R"({"profile": )" + profile(base, "alice") + R"(, "secret": null})");
  EXPECT_TRUE(r.ok) << r.text;
  EXPECT_NE(dav.heard().find(basic), std::string::npos) << dav.heard();

  // Edited in the form: another host (the same server by another name), port, user or protocol. Nothing is sent.
  const std::string heard = dav.heard();
  const std::string other_base = "http://127.0.0.1:" + std::to_string(other.port) + "/dav";
  for (const std::string& edited :
       {profile("http://localhost:" + std::to_string(dav.port) + "/dav", "alice"), profile(other_base, "alice"),
        profile(base, "alice", other.port), profile(base, "bob"),
        std::string(R"({"id": "d1", "name": "D", "protocol": "ftp", "useTls": false, "host": "127.0.0.1", "port": )") +
            std::to_string(dav.port) + R"(, "username": "alice"})"}) {
    SCOPED_TRACE(edited);
    r = call("test_remote_profile_cmd", R"({"profile": )" + edited + R"(, "secret": null})");
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.text.find("enter the password again"), std::string::npos) << r.text;
    // Saving the edit without a password would bind the stored one to the new server: refused too.
    EXPECT_FALSE(call("save_remote_profile_cmd", R"({"profile": )" + edited + R"(, "secret": null})").ok);
  }
  EXPECT_EQ(dav.heard(), heard);
  EXPECT_EQ(other.heard().find("Basic"), std::string::npos) << other.heard();
  EXPECT_EQ(pvtest::slurp(file), stored);
  // With the password typed again, the edited profile is tested and saved with it.
  r = call("test_remote_profile_cmd", R"({"profile": )" + profile(other_base, "alice") + R"(, "secret": {"password": "x"}})");
  EXPECT_TRUE(r.ok) << r.text;
  EXPECT_NE(other.heard().find("Authorization: Basic YWxpY2U6eA=="), std::string::npos) << other.heard();

  // A password in the URL of a profile being tested is never in the error text; one that the form contradicts is
  // refused without being named.
  r = call("test_remote_profile_cmd", R"({"profile": )" + profile("http://alice:hunter2@127.0.0.1:1/dav") + "}");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text.find("hunter2"), std::string::npos) << r.text;
  EXPECT_NE(r.text.find("127.0.0.1:1"), std::string::npos) << r.text;
  for (const char* call_name : {"test_remote_profile_cmd", "save_remote_profile_cmd"}) {
    r = call(call_name, R"({"profile": )" + profile("http://bob:hunter2@127.0.0.1:1/dav", "alice") + "}");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text.find("hunter2"), std::string::npos) << r.text;
    EXPECT_NE(r.text.find("user name and password fields"), std::string::npos) << r.text;
  }
  EXPECT_EQ(pvtest::slurp(file), stored);
}
