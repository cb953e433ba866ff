// Remote text files and remote folder compares through the commands, against real servers on loopback.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "../../paravonix-remote/tests/live_servers.hpp"
#include "commands/registry.hpp"
#include "file_watch/watcher.hpp"
#include "paravonix/app/own_writes.hpp"
#include "paravonix/core/encoding.hpp"
#include "paravonix/core/json.hpp"
#include "paravonix/remote/remote_path.hpp"
#include "remote_store/remote_store.hpp"
#include "state_test_util.hpp"

namespace pa = paravonix::app;
namespace core = paravonix::core;
namespace stdfs = std::filesystem;
using paravonix::core::json::parse;

namespace {

// Fixture for driving the commands by name with JSON arguments, with no window. SetUp registers
// just the text, folder and file commands; a test then starts a server, stores its profile with
// add_profile and runs commands through call. GoogleTest builds a new fixture for each test, so
// profiles and recorded events do not carry over.
struct RemoteSources : ::testing::Test {
  pvtest::TempDir dir;
  pa::AppState state;
  pa::CommandTable table;
  void SetUp() override {
    pa::register_text_commands(table);
    pa::register_folder_commands(table);
    pa::register_file_ops_commands(table);
    state.file_watch = pa::make_file_watch_state();
    // Stands in for the window: each event is kept by name and payload for check_progress. The
    // lock allows for emit running on a thread other than the test's.
    state.file_watch->emit = [this](std::string_view name, std::string payload) {
      std::lock_guard lock(events_mu);
      events.emplace_back(name, std::move(payload));
    };
    table.set_state_provider([this] { return &state; });
    state.workspace_dir = dir.path() / "ws";
    state.portable = true;  // secrets stay in memory
    stdfs::create_directories(state.workspace_dir);
  }
  void add_profile(const std::string& id, std::pair<paravonix::remote::RemoteProfile, paravonix::remote::RemoteSecret> ps) {
    ps.first.id = id;
    ps.first.name = id;
    auto r = pa::save_remote_profile(state.workspace_dir, true, ps.first, ps.second);
    ASSERT_TRUE(r) << r.error();
  }
  std::mutex events_mu;
  std::vector<std::pair<std::string, std::string>> events;
  // Runs one command. On success the reply's text is JSON; on failure it is the bare error
  // message, which is why the tests parse one and compare the other as it stands.
  pa::CommandReply call(const char* name, const std::string& args) { return table.call_json(name, args); }

  // The compare told the window how far it got: counts that only grow while the trees are listed, up to both
  // listings whole, then entries compared up to all of them, each event naming the roots as given.
  void check_progress(const std::string& left, const std::string& right, int found, int compared) {
    std::lock_guard lock(events_mu);
    // Starting at -1 lets a first count of 0 pass both checks below. It also makes the closing
    // checks fail if a phase sent no event at all.
    std::int64_t last_found = -1, last_done = -1;
    bool comparing = false;
    for (const auto& [name, payload] : events) {
      if (name != "paravonix://folder-compare-progress") continue;
      auto p = *parse(payload);
      EXPECT_EQ(p["leftRoot"], left);
      EXPECT_EQ(p["rightRoot"], right);
      if (p["phase"] == "scan") {
        EXPECT_FALSE(comparing) << payload;
        // The scan count may repeat between two events, so this is "not less"; the compare count
        // below must grow with every event.
        EXPECT_GE(p["found"].get<std::int64_t>(), last_found) << payload;
        last_found = p["found"];
      } else {
        ASSERT_EQ(p["phase"], "compare") << payload;
        comparing = true;
        EXPECT_EQ(p["total"], compared) << payload;
        EXPECT_GT(p["done"].get<std::int64_t>(), last_done) << payload;
        last_done = p["done"];
      }
    }
    EXPECT_EQ(last_found, found);
    EXPECT_EQ(last_done, compared);
    // Emptied so that a later check_progress does not read this compare's events as its own, which
    // would look like a scan after a compare.
    events.clear();
  }
  // Turns a string into a JSON literal, quotes included, so paths with quotes, backslashes or
  // control characters can be spliced into the arguments.
  static std::string q(const std::string& s) { return core::json::to_json(s); }

  // A small tree: two folders, a nested file, text with CRLF, an empty file.
  static void make_tree(const stdfs::path& root) {
    // The tree has 8 entries: a, a/b, a/b/c.txt, a/x.bin, docs, docs/notes.txt, a.txt and
    // empty.txt. The expected counts 8 and 16 in the compares come from here, so adding an entry
    // means changing them too.
    stdfs::create_directories(root / "a/b");
    stdfs::create_directories(root / "docs");
    std::ofstream(root / "a/b/c.txt") << "deep\n";
    // The length 3 is needed because the data starts with a zero byte; built from the pointer
    // alone, the string would be empty.
    std::ofstream(root / "a/x.bin", std::ios::binary) << std::string("\0\1\2", 3);
    std::ofstream(root / "docs/notes.txt") << "line1\r\nline2\r\n";
    std::ofstream(root / "a.txt") << "top";
    std::ofstream(root / "empty.txt");
  }

  // Runs a compare and returns its parsed result. A failure is reported here and gives a null
  // value, so callers assert is_object before they look inside. The options text is spliced in raw
  // and must itself be valid JSON.
  nlohmann::json compare(const std::string& left, const std::string& right, const std::string& options) {
    auto r = call("compare_folders_cmd", R"({"leftRoot":)" + q(left) + R"(,"rightRoot":)" + q(right) +
                                             R"(,"options":)" + options + "}");
    EXPECT_TRUE(r.ok) << r.text;
    return r.ok ? *parse(r.text) : nlohmann::json();
  }

  // All same, then one file edited on the server: it and its folders differ, nothing else.
  void check_compare(const stdfs::path& local, const std::string& remote_root, const stdfs::path& server_copy,
                     const std::string& options) {
    // Establishes with an independent tool that both trees are equal before the compare is asked.
    // Without it, a tree copied wrongly would look like a fault of the compare.
    std::string diffq = "diff -rq '" + local.string() + "' '" + server_copy.string() + "' >/dev/null";
    ASSERT_EQ(std::system(diffq.c_str()), 0);
    auto res = compare(local.string(), remote_root, options);
    ASSERT_TRUE(res.is_object());
    // Both listings count towards found, 8 entries on each side making 16, while the compare phase
    // counts the 8 matched pairs.
    check_progress(local.string(), remote_root, 16, 8);
    EXPECT_EQ(res["rightRoot"], remote_root);
    EXPECT_EQ(res["stats"]["totalItems"], 8);
    std::vector<std::string> order;
    for (const auto& e : res["entries"]) {
      EXPECT_EQ(e["status"], "same") << e.dump();
      order.push_back(e["relPath"]);
    }
    // Folders first at each level, as the view draws them.
    EXPECT_EQ(order, (std::vector<std::string>{"a", "a/b", "a/b/c.txt", "a/x.bin", "docs", "docs/notes.txt",
                                               "a.txt", "empty.txt"}));
    // The new text has the same 5 bytes in length as "deep\n", so the size alone cannot give the
    // change away.
    std::ofstream(server_copy / "a/b/c.txt") << "DEEP\n";
    res = compare(local.string(), remote_root, options);
    for (const auto& e : res["entries"]) {
      // A difference climbs to the folders above it: a/b/c.txt marks a/b and a, while a/x.bin,
      // next to the changed folder, stays the same.
      bool changed = e["relPath"] == "a" || e["relPath"] == "a/b" || e["relPath"] == "a/b/c.txt";
      EXPECT_EQ(e["status"], changed ? "diff" : "same") << e.dump();
    }
    EXPECT_FALSE(res.contains("truncated"));
  }
};

}  // namespace

TEST_F(RemoteSources, TextReadAndSaveOverFtp) {
  live::FtpServer srv;
  ASSERT_TRUE(srv.start(true));
  add_profile("ftp1", srv.profile());
  // The content goes in with bare LF and as UTF-8; the command has to turn the line ends into CRLF
  // and the letters into windows-1252 before the upload.
  auto r = call("save_text_file_cmd", R"({"path": "remote://ftp1/docs/notes.txt", "content": "héllo\nwörld\n",)"
                                      R"( "encoding": "windows-1252", "lineEnding": "CRLF", "withBom": false})");
  ASSERT_TRUE(r.ok) << r.text;
  auto stats = *parse(r.text);
  EXPECT_EQ(stats["path"], "remote://ftp1/docs/notes.txt");
  // Each line is 5 letters of one byte and a CRLF, so 7 + 7 = 14. Left in UTF-8, é and ö would
  // take two bytes each and give 16.
  EXPECT_EQ(stats["byteSize"], 14);
  EXPECT_EQ(stats["lineEnding"], "CRLF");
  // The expected bytes come from iconv rather than from the app's own encoder. The octal escapes
  // are the UTF-8 bytes of é and ö.
  std::string want = run_capture("printf 'h\\303\\251llo\\r\\nw\\303\\266rld\\r\\n' | iconv -f UTF-8 -t WINDOWS-1252");
  std::ifstream in(srv.root / "docs/notes.txt", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), want);

  // The path carries a leading blank and, after JSON decoding, one backslash. The reply must give
  // it back trimmed and with a forward slash, the same spelling the save returned.
  r = call("read_text_file_cmd", R"({"path": " remote://ftp1/docs\\notes.txt", "encodingOverride": "windows-1252"})");
  ASSERT_TRUE(r.ok) << r.text;
  auto doc = *parse(r.text);
  EXPECT_EQ(doc["path"], "remote://ftp1/docs/notes.txt");
  EXPECT_EQ(doc["fileName"], "notes.txt");
  EXPECT_EQ(doc["lineEnding"], "CRLF");
  EXPECT_EQ(doc["readOnly"], false);
  EXPECT_TRUE(doc["modifiedMs"].is_null());
  EXPECT_NE(doc["content"].get<std::string>().find("wörld"), std::string::npos);

  r = call("read_text_file_cmd", R"({"path": "remote://ftp1/none.txt"})");
  EXPECT_FALSE(r.ok);
  // The message names the path on the server, without the profile id. Only the prefix is compared,
  // as the rest is the reason for the failure.
  EXPECT_TRUE(r.text.starts_with("FTP 下载失败 (/none.txt): ")) << r.text;
  r = call("save_text_file_cmd", R"({"path": "remote://missing/x.txt", "content": "", "encoding": "utf-8",)"
                                 R"( "lineEnding": "LF", "withBom": false})");
  EXPECT_EQ(r.text, "未找到远程连接配置 (missing)，请先在「远程连接」中配置 / Remote profile not found");
}

TEST_F(RemoteSources, FolderCompareAgainstFtp) {
  live::FtpServer srv;
  make_tree(dir.path() / "local");
  make_tree(srv.root / "copy");
  ASSERT_TRUE(srv.start(true));
  add_profile("ftp1", srv.profile());
  check_compare(dir.path() / "local", "remote://ftp1/copy", srv.root / "copy", "{}");
}

TEST_F(RemoteSources, FolderCompareAgainstWebDav) {
  live::Lighttpd srv;
  make_tree(dir.path() / "local");
  make_tree(srv.root / "copy");
  ASSERT_TRUE(srv.start());
  add_profile("dav", srv.profile());
  check_compare(dir.path() / "local", "remote://dav/copy", srv.root / "copy", R"({"criteria": "sha256"})");
}

TEST_F(RemoteSources, FolderCompareAgainstS3) {
  live::FakeS3 srv;
  make_tree(dir.path() / "local");
  // The stand-in holds objects in memory: seed it, and keep a folder copy for diff -rq.
  pvtest::TempDir seed;
  make_tree(seed.path() / "root/copy");
  ASSERT_TRUE(srv.start(seed.path().string()));
  add_profile("s3", srv.profile());
  // check_compare edits a file on disk, which would not reach objects held in memory. The same
  // steps are therefore spelled out here, with the edit made through the client.
  auto res = compare((dir.path() / "local").string(), "remote://s3/copy", R"({"criteria": "binary"})");
  ASSERT_TRUE(res.is_object());
  check_progress((dir.path() / "local").string(), "remote://s3/copy", 16, 8);
  EXPECT_EQ(res["stats"]["totalItems"], 8);
  for (const auto& e : res["entries"]) EXPECT_EQ(e["status"], "same") << e.dump();
  auto fs3 = srv.client();
  ASSERT_TRUE(fs3->write_file("copy/a/b/c.txt", "DEEP\n"));
  res = compare((dir.path() / "local").string(), "remote://s3/copy", R"({"criteria": "binary"})");
  for (const auto& e : res["entries"]) {
    bool changed = e["relPath"] == "a" || e["relPath"] == "a/b" || e["relPath"] == "a/b/c.txt";
    EXPECT_EQ(e["status"], changed ? "diff" : "same") << e.dump();
  }
}

// Servers whose listings hold names no path can address, paths outside the folder and a name twice: each is one
// error entry of the compare, counted, with its reason; nothing is read under it and nothing lands locally.
TEST_F(RemoteSources, RefusedRemoteNamesAreCountedErrors) {
  struct Case {
    const char* mode;
    paravonix::remote::RemoteProtocol protocol;
    const char* folder;
    std::size_t errors;
    // Compared as a whole vector, so the order of the rows counts as well as their names.
    std::vector<std::string> listed;  // right-only entries
  } cases[] = {
      {"ftp-refused", paravonix::remote::RemoteProtocol::ftp, "", 6, {"ok.txt"}},
      {"ftp-refused-list", paravonix::remote::RemoteProtocol::ftp, "", 5, {"ok.txt"}},
      {"dav-climb", paravonix::remote::RemoteProtocol::webdav, "/dav", 5, {"abs.txt", "ok.txt"}},
      {"s3-climb", paravonix::remote::RemoteProtocol::s3, "/pre", 4, {"sub", "sub/fine.txt", "ok.txt"}},
      {"s3-slashes", paravonix::remote::RemoteProtocol::s3, "", 2, {"a", "a/b.txt", "abs.txt"}},
      {"s3-dup", paravonix::remote::RemoteProtocol::s3, "", 2, {"clash/in.txt", "ok.txt"}},
  };
  const stdfs::path src = dir.path() / "src.txt";
  std::ofstream(src) << "must not land";
  // Left empty on purpose: a sound remote row can then only be rightOrphan, and any file found
  // here at the end must have come from a command that should have been refused.
  const stdfs::path local = dir.path() / "local";
  stdfs::create_directories(local);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    // Folder, port and server are new for each case, so the request log read below holds the
    // requests of this mode alone.
    TempDir tmp;
    ServerProc proc;
    const int port = free_port();
    const std::string log = (tmp.dir / "requests.log").string();
    ASSERT_TRUE(proc.start({"/usr/bin/python3", servers_dir() + "/hostile_server.py", "--port", std::to_string(port),
                            "--mode", c.mode, "--log", log},
                           port, (tmp.dir / "stderr.log").string()));
    paravonix::remote::RemoteProfile p;
    p.protocol = c.protocol;
    p.host = "127.0.0.1";
    p.port = static_cast<std::uint16_t>(port);
    p.bucket = "bkt";
    // Path style puts the bucket into the URL path, as in /bkt/key. The check on GET lines in the
    // log relies on that form.
    p.pathStyle = true;
    p.useTls = false;
    p.username = "u";
    paravonix::remote::RemoteSecret secret;
    secret.password = "p";
    add_profile(c.mode, {p, secret});
    const std::string root = std::string("remote://") + c.mode + c.folder;
    auto res = compare(local.string(), root, R"({"criteria": "binary"})");
    ASSERT_TRUE(res.is_object());
    std::size_t errors = 0;
    std::vector<std::string> listed;
    for (const auto& e : res["entries"]) {
      if (e["status"] == "error") {
        ++errors;
        EXPECT_TRUE(e["detail"].get<std::string>().starts_with("名称被拒绝 (")) << e.dump();
        EXPECT_FALSE(e["isDir"].get<bool>()) << e.dump();
        // Its shown name may be another file's: the row hands out no path, so no command reaches anything by it.
        const std::string path = e["right"]["fullPath"];
        EXPECT_EQ(path, "") << e.dump();
        // With the path empty, these calls show that a read, a copy onto the row, a copy from it
        // and a delete all refuse an empty path instead of falling back to some folder.
        EXPECT_FALSE(call("read_text_file_cmd", R"({"path": )" + q(path) + "}").ok);
        EXPECT_FALSE(call("copy_path_cmd", R"({"src": )" + q(src.string()) + R"(, "dst": )" + q(path) + "}").ok);
        EXPECT_FALSE(call("copy_path_cmd", R"({"src": )" + q(path) + R"(, "dst": )" + q((local / "x").string()) + "}").ok);
        EXPECT_FALSE(call("delete_path_cmd", R"({"target": )" + q(path) + "}").ok);
      } else {
        EXPECT_EQ(e["status"], "rightOrphan") << e.dump();
        listed.push_back(e["relPath"]);
      }
    }
    EXPECT_EQ(errors, c.errors);
    EXPECT_EQ(listed, c.listed);
    // Error rows are part of the total: for dav-climb, 5 refused names and 2 listed files make 7.
    EXPECT_EQ(res["stats"]["totalItems"], c.errors + c.listed.size());
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
      // The server's own log shows what was asked of it. These verbs read, write or delete over
      // FTP, and neither the compare nor the refused commands may have sent one.
      for (const char* verb : {"RETR", "STOR", "DELE", "RMD"}) EXPECT_EQ(line.find(verb), std::string::npos) << line;
      EXPECT_FALSE(line.starts_with("PUT ") || line.starts_with("DELETE ")) << line;
      // An object read is "GET /bkt/" and a key, whereas a listing asks the bucket itself with
      // "GET /bkt?", so only the first form is a failure.
      EXPECT_FALSE(line.starts_with("GET /bkt/") && !line.starts_with("GET /bkt?")) << line;
    }
    EXPECT_TRUE(stdfs::is_empty(local));
  }
  // This spot is two levels above the local folder, where a name such as ../../up.txt would end up
  // if it were joined to it unchecked.
  EXPECT_FALSE(stdfs::exists(dir.path().parent_path() / "up.txt"));
}

// A server that lists by LIST alone, with names holding a CR and a trailing blank: every row reaches its own file
// (a copy onto it changes that file and no other) or is an error row that no command reaches; no row names a
// file the server does not have.
TEST_F(RemoteSources, ListOnlyFtpNamesReachTheirOwnFiles) {
  live::FtpServer srv;
  const std::string cr = "cr\rx.txt";
  std::ofstream(srv.root / cr) << "cr";
  // Differs from the next file only by the blank at the end. If the blank were trimmed while
  // reading the listing, both rows would lead to b.txt.
  std::ofstream(srv.root / "b.txt ") << "blank";
  std::ofstream(srv.root / "b.txt") << "plain";
  ASSERT_TRUE(srv.start(false));
  add_profile("ftpl", srv.profile());
  const stdfs::path local = dir.path() / "local", src = dir.path() / "src.txt";
  stdfs::create_directories(local);
  auto res = compare(local.string(), "remote://ftpl", R"({"criteria": "binary"})");
  ASSERT_TRUE(res.is_object());
  // What the server's folder should hold, name to content. It is updated after each copy, so every
  // later check also covers the earlier ones.
  std::map<std::string, std::string> want = {{"b.txt", "plain"}, {"b.txt ", "blank"}, {cr, "cr"}};
  std::vector<std::string> rows;
  std::size_t errors = 0;
  for (const auto& e : res["entries"]) {
    const std::string path = e["right"]["fullPath"];
    if (e["status"] == "error") {
      ++errors;
      // The one error row is the name with the CR. It must offer no path, and the copy and the
      // delete tried with that empty path must fail.
      EXPECT_NE(e["detail"].get<std::string>().find("contains a line break"), std::string::npos) << e.dump();
      EXPECT_EQ(path, "") << e.dump();
      std::ofstream(src) << "must not land";
      EXPECT_FALSE(call("copy_path_cmd", R"({"src": )" + q(src.string()) + R"(, "dst": )" + q(path) + "}").ok);
      EXPECT_FALSE(call("delete_path_cmd", R"({"target": )" + q(path) + "}").ok);
      continue;
    }
    EXPECT_EQ(e["status"], "rightOrphan") << e.dump();
    const std::string name = e["relPath"];
    rows.push_back(name);
    // A copy onto the row, as the remote folder view makes it, edits exactly the file the row names.
    std::ofstream(src) << "new " << name.size();
    auto copy = call("copy_path_cmd", R"({"src": )" + q(src.string()) + R"(, "dst": )" + q(path) + "}");
    ASSERT_TRUE(copy.ok) << copy.text;
    want[name] = "new " + std::to_string(name.size());
    std::map<std::string, std::string> got;
    // Reads the whole folder from disk, not just the target, so a stray new file or a changed
    // neighbour fails the comparison too.
    for (const auto& f : stdfs::directory_iterator(srv.root)) got[f.path().filename().string()] = pvtest::slurp(f.path());
    EXPECT_EQ(got, want) << name;
  }
  EXPECT_EQ(errors, 1u);
  EXPECT_EQ(rows, (std::vector<std::string>{"b.txt", "b.txt "}));
}

TEST_F(RemoteSources, DeleteRemoteFileAndFolderOverFtp) {
  live::FtpServer srv;
  make_tree(srv.root / "t");
  ASSERT_TRUE(srv.start(true));
  add_profile("ftp1", srv.profile());
  auto r = call("delete_path_cmd", R"({"target": "remote://ftp1/t/a.txt", "permanent": false})");
  ASSERT_TRUE(r.ok) << r.text;
  // A server keeps no Trash: the answer says the file is gone for good whatever was asked.
  EXPECT_EQ(r.text, R"({"permanent":true})");
  EXPECT_FALSE(stdfs::exists(srv.root / "t/a.txt"));
  EXPECT_TRUE(stdfs::exists(srv.root / "t/empty.txt"));
  // A folder: the delete as a file fails, the delete as a folder decides (over FTP it must be empty).
  stdfs::create_directories(srv.root / "t/hollow");
  r = call("delete_path_cmd", R"({"target": "remote://ftp1/t/hollow", "permanent": true})");
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_FALSE(stdfs::exists(srv.root / "t/hollow"));
  // Both attempts fail: the folder attempt's error is the one reported.
  r = call("delete_path_cmd", R"({"target": "remote://ftp1/t/a"})");
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.text.starts_with("FTP RMD 失败: ")) << r.text;
  EXPECT_TRUE(stdfs::exists(srv.root / "t/a/b/c.txt"));
  r = call("delete_path_cmd", R"({"target": "remote://missing/x"})");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text, "未找到远程连接配置 (missing)，请先在「远程连接」中配置 / Remote profile not found");
}

TEST_F(RemoteSources, CopyBetweenRemoteAndLocalOverFtp) {
  live::FtpServer srv;
  stdfs::create_directories(srv.root / "in");
  {
    // The inner block closes the stream, so all bytes are on disk before the server is asked for
    // them.
    std::ofstream out(srv.root / "in/blob.bin", std::ios::binary);
    // As 7919 is odd, the low byte runs through all 256 values (0, 239, 222 and so on), zero, CR
    // and LF among them. A transfer that treats the data as text would damage it. The largest
    // product, 199999 * 7919, still fits a 32-bit int.
    for (int i = 0; i < 200000; ++i) out.put(static_cast<char>((i * 7919) & 0xff));
  }
  ASSERT_TRUE(srv.start(true));
  add_profile("ftp1", srv.profile());

  // Remote to local, into a folder that does not exist yet: byte-equal, and recorded as the app's own write.
  const stdfs::path local = dir.path() / "down/sub/blob.bin";
  auto r = call("copy_path_cmd", R"({"src": "remote://ftp1/in/blob.bin", "dst": )" + q(local.string()) + "}");
  ASSERT_TRUE(r.ok) << r.text;
  // A copy answers with the number of bytes it moved, as a JSON number.
  EXPECT_EQ(r.text, "200000");
  EXPECT_EQ(std::system(("cmp -s '" + (srv.root / "in/blob.bin").string() + "' '" + local.string() + "'").c_str()), 0);
  {
    // The registry is read under its lock, and the block releases it before the next copy runs.
    // The lookup uses normalize_watch_path, because entries are keyed by the normalized path and
    // not by the spelling the command received.
    auto g = state.file_watch->ownWrites->lock();
    ASSERT_TRUE(g);
    EXPECT_TRUE((**g).exact.contains(pa::normalize_watch_path(local)));
  }

  // Local to remote.
  r = call("copy_path_cmd", R"({"src": )" + q(local.string()) + R"(, "dst": "remote://ftp1/out/copy.bin"})");
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.text, "200000");
  EXPECT_EQ(std::system(("cmp -s '" + local.string() + "' '" + (srv.root / "out/copy.bin").string() + "'").c_str()), 0);

  // A missing local source.
  r = call("copy_path_cmd", R"({"src": )" + q((dir.path() / "nope").string()) + R"(, "dst": "remote://ftp1/x"})");
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.text.starts_with("读取本地文件失败: ")) << r.text;
}

TEST_F(RemoteSources, RemoteToLocalCopyRefusesALinkDestination) {
  live::FtpServer srv;
  std::ofstream(srv.root / "new.txt") << "from server";
  ASSERT_TRUE(srv.start(true));
  add_profile("ftp1", srv.profile());
  const stdfs::path victim = dir.path() / "victim.txt";
  std::ofstream(victim) << "keep me";
  const stdfs::path link = dir.path() / "link.txt";
  stdfs::create_symlink(victim, link);
  auto r = call("copy_path_cmd", R"({"src": "remote://ftp1/new.txt", "dst": )" + q(link.string()) + "}");
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.text.starts_with("写入本地文件失败: ")) << r.text;
  // The link must be neither replaced by a file nor written through: it is still a link, and the
  // file it points to keeps its text.
  EXPECT_TRUE(stdfs::is_symlink(link));
  std::ifstream in(victim);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me");
}

// Three names shown alike ("bad�.txt": two that are not UTF-8 and the real U+FFFD one) and a plain one, on each
// server that can hold them: every row's path names its own file, and a read, a copy onto it and a delete of it
// reach that file alone, by its bytes. The other files keep theirs.
TEST_F(RemoteSources, NamesKeepTheirBytesThroughEveryCommand) {
  const std::vector<std::string> names{"bad\xff.txt", "bad\xfe.txt", "bad\xef\xbf\xbd.txt", "ok.txt"};
  // Tells the files apart by their fourth byte: 255, 254 and 239 for the three lookalikes and 116,
  // the letter t, for ok.txt. Without the cast, a signed char would print 0xff as -1.
  auto body = [](const std::string& n) { return "bytes of " + std::to_string(static_cast<unsigned char>(n[3])); };
  TestSshd sshd;
  ASSERT_TRUE(sshd.start());
  const std::string key = sshd.add_key("id", "ssh-keygen -q -t ed25519 -N '' -f {k}");
  sshd.authorize(key + ".pub");
  live::FtpServer ftp;
  ASSERT_TRUE(ftp.start(true, true));
  live::Lighttpd dav;
  ASSERT_TRUE(dav.start(true));
  pvtest::TempDir sftp_root;
  {
    paravonix::remote::RemoteProfile p;
    p.protocol = paravonix::remote::RemoteProtocol::sftp;
    p.host = "127.0.0.1";
    p.port = static_cast<std::uint16_t>(sshd.port);
    p.username = sshd.user;
    p.privateKeyPath = key;
    p.hostFingerprint = sshd.host_fingerprint;
    p.basePath = sftp_root.path().string();
    add_profile("sftp", {p, {}});
  }
  add_profile("ftp", ftp.profile());
  add_profile("dav", dav.profile());
  const struct {
    // The folder is the served one as seen on disk, so files are seeded and checked directly,
    // without going through the client under test.
    const char* id;
    stdfs::path folder;
  } servers[] = {{"sftp", sftp_root.path() / "n"}, {"ftp", ftp.root / "n"}, {"dav", dav.root / "n"}};
  const stdfs::path local = dir.path() / "empty";
  stdfs::create_directories(local);
  const stdfs::path fresh = dir.path() / "fresh.txt";
  std::ofstream(fresh) << "copied in";

  for (const auto& s : servers) {
    SCOPED_TRACE(s.id);
    // Puts the folder back to exactly the four files. It runs again after each name, since the
    // copy and the delete have by then changed that name's file.
    auto seed = [&] {
      stdfs::remove_all(s.folder);
      stdfs::create_directories(s.folder);
      for (const auto& n : names) std::ofstream(s.folder / n, std::ios::binary) << body(n);
    };
    // What the folder holds: each name's bytes to its content.
    auto held = [&] {
      std::map<std::string, std::string> out;
      for (const auto& e : stdfs::directory_iterator(s.folder)) {
        std::ifstream in(e.path(), std::ios::binary);
        out[e.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
      }
      return out;
    };
    seed();
    const std::string root = std::string("remote://") + s.id + "/n";
    auto res = compare(local.string(), root, R"({"criteria": "binary"})");
    ASSERT_TRUE(res.is_object());
    // Row paths by the name each reads back to.
    std::map<std::string, std::string> row_path;
    for (const auto& e : res["entries"]) {
      EXPECT_EQ(e["status"], "rightOrphan") << e.dump();
      EXPECT_EQ(e["relPath"], e["name"]);
      const std::string full = e["right"]["fullPath"];
      auto parts = paravonix::remote::parse_remote_path(full);
      ASSERT_TRUE(parts) << full;
      // The parsed path starts with "n/", which substr(2) drops to leave the name's raw bytes.
      // Decoding those must give the shown name, in which bytes that are not UTF-8 appear as
      // U+FFFD, so three rows share one relPath.
      EXPECT_EQ(e["relPath"], core::decode_without_bom(core::utf8_encoding(), parts->path.substr(2))) << full;
      // The key is the raw name, so emplace fails if two rows lead back to the same file.
      EXPECT_TRUE(row_path.emplace(parts->path.substr(2), full).second) << full;
    }
    ASSERT_EQ(row_path.size(), names.size());
    for (const auto& n : names) ASSERT_TRUE(row_path.contains(n)) << n;
    EXPECT_EQ(row_path["ok.txt"], root + "/ok.txt");
    // A name that is valid UTF-8, even one with a real U+FFFD, stands in the path as it is. The
    // two broken names need another spelling, or their paths would collide with this one.
    EXPECT_EQ(row_path["bad\xef\xbf\xbd.txt"], root + "/bad\xef\xbf\xbd.txt");

    for (const auto& n : names) {
      SCOPED_TRACE(row_path[n]);
      const std::string path = q(row_path[n]);
      auto read = call("read_text_file_cmd", R"({"path": )" + path + "}");
      ASSERT_TRUE(read.ok) << read.text;
      auto doc = *parse(read.text);
      EXPECT_EQ(doc["content"], body(n));
      EXPECT_EQ(doc["path"], row_path[n]);

      // Taken from disk before the copy and then changed in one entry, so the comparison proves
      // both that this file was written and that the other three were not.
      auto want = held();
      auto copy = call("copy_path_cmd", R"({"src": )" + q(fresh.string()) + R"(, "dst": )" + path + "}");
      ASSERT_TRUE(copy.ok) << copy.text;
      want[n] = "copied in";
      EXPECT_EQ(held(), want);

      auto del = call("delete_path_cmd", R"({"target": )" + path + "}");
      ASSERT_TRUE(del.ok) << del.text;
      want.erase(n);
      EXPECT_EQ(held(), want);
      seed();
    }
  }
}

// Touch, create-folder and rename are local operations: a remote path is refused by name, never read as the local
// relative path "remote:/…".
TEST_F(RemoteSources, LocalOnlyOperationsRefuseRemotePaths) {
  const stdfs::path cwd = dir.path() / "cwd";
  stdfs::create_directories(cwd / "remote:/p");
  std::ofstream(cwd / "remote:/p/x.txt") << "x";
  // The working directory belongs to the whole process and has to be put back for later tests. The
  // loop uses EXPECT, not ASSERT, so a wrong reply cannot skip the restore.
  const auto old = stdfs::current_path();
  stdfs::current_path(cwd);
  const struct {
    // The full message is compared, in both languages. No profile named p is stored, so this text
    // also shows that the refusal comes before any profile is looked up.
    const char *cmd, *args, *want;
  } cases[] = {
      {"touch_path_cmd", R"({"target": "remote://p/x.txt"})",
       "输入参数无效: 远程路径不支持修改时间戳: remote://p/x.txt / Changing the time stamp is not supported for remote paths: remote://p/x.txt"},
      {"create_dir_path_cmd", R"({"parent": "remote://p", "dirName": "d"})",
       "输入参数无效: 远程路径不支持创建目录: remote://p / Creating a folder is not supported for remote paths: remote://p"},
      {"rename_path_cmd", R"({"src": "remote://p/x.txt", "newName": "y.txt"})",
       "输入参数无效: 远程路径不支持重命名: remote://p/x.txt / Renaming is not supported for remote paths: remote://p/x.txt"},
  };
  for (const auto& c : cases) {
    auto r = call(c.cmd, c.args);
    EXPECT_FALSE(r.ok) << c.cmd;
    EXPECT_EQ(r.text, c.want);
  }
  stdfs::current_path(old);
  EXPECT_TRUE(stdfs::exists(cwd / "remote:/p/x.txt"));
  // y.txt and d are what the rename and the folder creation would have left behind had they taken
  // the path as local.
  EXPECT_FALSE(stdfs::exists(cwd / "remote:/p/y.txt"));
  EXPECT_FALSE(stdfs::exists(cwd / "remote:/p/d"));
}
