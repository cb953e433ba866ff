// The clients against servers that misbehave on purpose (tests/servers/hostile_server.py): each operation
// must end, with the text of the limit that ended it, and must not leave the folder branch open to a failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <thread>

#include "entry_tags.hpp"
#include "paravonix/remote/protocols.hpp"
#include "paravonix/remote/remote_messages.hpp"
#include "server_fixture.hpp"
#include "temp_dir.hpp"

using namespace paravonix::remote;

namespace {

struct Hostile {
  TempDir tmp;
  ServerProc proc;
  int port = free_port();
  std::filesystem::path log = tmp.dir / "requests.log";
  explicit Hostile(const std::string& mode) {
    started = proc.start({"/usr/bin/python3", servers_dir() + "/hostile_server.py", "--port", std::to_string(port),
                          "--mode", mode, "--log", log.string()},
                         port, (tmp.dir / "stderr.log").string());
  }
  bool started = false;
  std::vector<std::string> requests() const {
    std::ifstream in(log);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  RemoteProfile profile(RemoteProtocol protocol) const {
    RemoteProfile p;
    p.protocol = protocol;
    p.host = "127.0.0.1";
    p.port = static_cast<std::uint16_t>(port);
    p.bucket = "bkt";
    p.pathStyle = true;
    p.useTls = false;
    p.username = "u";
    return p;
  }
  std::unique_ptr<RemoteFs> client(RemoteProtocol protocol, const RemoteLimits& limits) const {
    RemoteSecret s;
    s.password = "p";
    return std::move(*open_remote_client(profile(protocol), s, limits));
  }
};

// Short limits for the tests; in each test only one of them can be reached first, however busy the machine.
RemoteLimits short_limits() {
  RemoteLimits l;
  l.idle = std::chrono::milliseconds(2000);
  l.request = std::chrono::milliseconds(4000);
  return l;
}

RemoteLimits request_only() {
  RemoteLimits l;
  l.request = std::chrono::milliseconds(4000);
  return l;
}

RemoteLimits idle_only() {
  RemoteLimits l;
  l.idle = std::chrono::milliseconds(2000);
  return l;
}

const std::string kRequestText = msg::fill(msg::kRequestLimit, "4");
const std::string kIdleText = msg::fill(msg::kIdle, "2");

bool holds(const std::string& error, std::string_view part) { return error.find(part) != std::string::npos; }

// A bilingual text quoted at the end of another error closes each of its halves with its own half.
bool quotes(const std::string& error, std::string_view part) {
  const auto cut = part.find(" / ");
  if (cut == std::string_view::npos) return holds(error, part);
  return holds(error, std::string(part.substr(0, cut + 3))) && error.ends_with(part.substr(cut + 3));
}

TEST(RemoteMessages, FilledByteForByte) {
  EXPECT_EQ(kRequestText, "远程请求超过 4 秒的时限，已中止 / Remote request took longer than its 4 s limit; stopped");
  EXPECT_EQ(msg::fill(msg::kIdle, msg::seconds_text(std::chrono::milliseconds(30'000))),
            "远程服务器 30 秒没有传输任何数据，已中止 / Remote server sent nothing for 30 s; stopped");
  EXPECT_EQ(msg::seconds_text(std::chrono::milliseconds(1500)), "1.5");
  EXPECT_EQ(msg::fill(msg::kWalkTooDeep, "64", "/a"),
            "远程目录层级超过 64 层，已停止: /a / Remote folder tree is deeper than 64 levels; stopped: /a");
  EXPECT_EQ(msg::fill(msg::kRedirect, "307", "http://h/"),
            "服务器要求重定向 (HTTP 307 → http://h/)，不跟随重定向 / Server answered with a redirect (HTTP 307 to "
            "http://h/); redirects are not followed");
  EXPECT_TRUE(msg::is_limit_text(kIdleText));
  EXPECT_FALSE(msg::is_limit_text("HTTP 404"));
  // The product's defaults stay as they are; only tests shorten them.
  RemoteLimits d;
  EXPECT_EQ(d.idle, std::chrono::seconds(30));
  EXPECT_EQ(d.request, std::chrono::minutes(10));
  EXPECT_EQ(d.walk_depth, 64u);
}

TEST(HostileServers, SlowDripEndsAtTheRequestLimit) {
  {
    Hostile ftp("ftp-drip");
    ASSERT_TRUE(ftp.started);
    auto r = ftp.client(RemoteProtocol::ftp, request_only())->list_dir("", std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), kRequestText);
  }
  {
    Hostile dav("http-drip");
    ASSERT_TRUE(dav.started);
    auto r = dav.client(RemoteProtocol::webdav, request_only())->test_connection("");
    ASSERT_FALSE(r);
    EXPECT_TRUE(holds(r.error(), "WebDAV PROPFIND 失败 (")) << r.error();
    EXPECT_TRUE(quotes(r.error(), kRequestText)) << r.error();
  }
}

TEST(HostileServers, SilenceEndsAtTheIdleLimit) {
  Hostile srv("http-stall");
  ASSERT_TRUE(srv.started);
  auto dav = srv.client(RemoteProtocol::webdav, idle_only())->read_file("x.txt");
  ASSERT_FALSE(dav);
  EXPECT_TRUE(quotes(dav.error(), kIdleText)) << dav.error();
  auto s3 = srv.client(RemoteProtocol::s3, idle_only())->read_file("x.txt");
  ASSERT_FALSE(s3);
  EXPECT_EQ(s3.error(), "S3 GetObject 失败 (x.txt): 远程服务器 2 秒没有传输任何数据，已中止 / "
                       "S3 GetObject failed (x.txt): Remote server sent nothing for 2 s; stopped");
}

TEST(HostileServers, CancelEndsAWaitingListing) {
  Hostile ftp("ftp-drip");
  ASSERT_TRUE(ftp.started);
  auto flag = std::make_shared<std::atomic<bool>>(false);
  RemoteLimits limits;  // the product's long limits: only the cancel can end it soon
  limits.cancel = flag;
  auto client = ftp.client(RemoteProtocol::ftp, limits);
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    flag->store(true);
  });
  auto r = client->list_dir("", std::nullopt);
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), msg::kCancelled);
  // A cancelled client starts nothing new.
  auto again = client->read_file("f");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), msg::kCancelled);
}

TEST(HostileServers, RepeatedContinuationTokenStops) {
  Hostile s3("s3-token");
  ASSERT_TRUE(s3.started);
  auto r = s3.client(RemoteProtocol::s3, short_limits())->list_dir("", std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), msg::kTokenRepeated);
  EXPECT_EQ(s3.requests().size(), 2u);
  // New tokens with nothing behind them end too.
  Hostile fresh("s3-fresh");
  ASSERT_TRUE(fresh.started);
  auto empty = fresh.client(RemoteProtocol::s3, short_limits())->list_dir("", std::nullopt);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), msg::fill(msg::kEmptyPages, "100"));
  EXPECT_EQ(fresh.requests().size(), 100u);
}

TEST(HostileServers, SelfContainingFoldersStopAtTheDepthCap) {
  Hostile ftp("ftp-loop");
  ASSERT_TRUE(ftp.started);
  // The product's limits: only the depth cap ends this walk.
  auto client = ftp.client(RemoteProtocol::ftp, RemoteLimits{});
  auto r = client->list_dir("", std::nullopt);
  ASSERT_FALSE(r);
  std::string deepest;
  for (int i = 0; i < 64; ++i) deepest += "/a";
  EXPECT_EQ(r.error(), msg::fill(msg::kWalkTooDeep, "64", deepest));
  // One listing per level, none past the cap.
  EXPECT_LE(ftp.requests().size(), 5u + 2u * 64u);
  // A depth the caller asks for below the cap is no error.
  auto shallow = client->list_dir("", 2);
  ASSERT_TRUE(shallow) << shallow.error();
  EXPECT_EQ(shallow->size(), 6u);
  // The cap is a setting too.
  RemoteLimits tight;
  tight.walk_depth = 3;
  auto capped = ftp.client(RemoteProtocol::ftp, tight)->list_dir("", std::nullopt);
  ASSERT_FALSE(capped);
  EXPECT_EQ(capped.error(), msg::fill(msg::kWalkTooDeep, "3", "/a/a/a"));
}

// Every answer comes just within the request's own limits; the walk's overall limit ends it.
TEST(HostileServers, EndlessTrickleEndsAtTheOperationLimit) {
  Hostile dav("dav-trickle");
  ASSERT_TRUE(dav.started);
  RemoteLimits limits;
  limits.idle = std::chrono::milliseconds(10'000);
  limits.request = std::chrono::milliseconds(30'000);
  limits.operation = std::chrono::milliseconds(3000);
  auto r = dav.client(RemoteProtocol::webdav, limits)->list_dir("", std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_TRUE(quotes(r.error(), msg::fill(msg::kOperationLimit, "3"))) << r.error();
  EXPECT_GE(dav.requests().size(), 1u);
  EXPECT_EQ(msg::fill(msg::kOperationLimit, msg::seconds_text(RemoteLimits{}.operation)),
            "远程操作超过 1800 秒的总时限，已中止 / Remote operation took longer than its overall 1800 s limit; stopped");
}

// Members that name something outside the folder asked for, names no path can address (longer than a file system
// takes, holding a slash, "." as a file) and names listed twice are error entries, one each, never children and
// never sent back; "." and ".." as the folder and its parent are no entries.
TEST(HostileServers, RefusedNamesAreErrorEntries) {
  const std::string longName = "! " + std::string(200, 'n') + "\u2026 (longer than 255 bytes)";
  struct Case {
    const char* mode;
    RemoteProtocol protocol;
    const char* folder;
    std::vector<std::string> want;
  } cases[] = {
      {"dav-climb", RemoteProtocol::webdav, "dav",
       {"ok.txt", "abs.txt", "! \u2215etc\u2215passwd (outside the listed folder)",
        "! \u2215dav\u2215x.txt (on another server)", "! ..\u2215..\u2215up.txt (a . or .. segment)",
        "! ..\u2215up2.txt (a . or .. segment)", "! a\u2215..\u2215..\u2215b.txt (a . or .. segment)"}},
      {"s3-climb", RemoteProtocol::s3, "pre",
       {"ok.txt", "sub", "sub/fine.txt", "! a\u2215..\u2215..\u2215up.txt (a . or .. segment)",
        "! ..\u2215top.txt (a . or .. segment)", "! other\u2215x.txt (outside the listed folder)",
        "! sub\u2215.\u2215y.txt (a . or .. segment)"}},
      {"ftp-longname", RemoteProtocol::ftp, "", {"plain.txt", longName}},
      {"ftp-refused", RemoteProtocol::ftp, "",
       {"! dup.txt (listed more than once)", "ok.txt", "! \u2024 (a . or .. name)", "! ..\u2215..\u2215up.txt (contains /)",
        "! \u2215etc\u2215passwd (contains /)", "! a\u2215b.txt (contains /)", longName}},
      {"ftp-refused-list", RemoteProtocol::ftp, "",
       {"! dup.txt (listed more than once)", "ok.txt", "! ..\u2215..\u2215up.txt (contains /)",
        "! \u2215etc\u2215passwd (contains /)", "! a\u2215b.txt (contains /)", longName}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    Hostile srv(c.mode);
    ASSERT_TRUE(srv.started);
    auto r = srv.client(c.protocol, short_limits())->list_dir(c.folder, std::nullopt);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(entry_tags(*r), c.want);
    // Listing asked for the listed folder only: nothing was looked up under a refused name.
    for (const auto& line : srv.requests()) {
      EXPECT_EQ(line.find(".."), std::string::npos) << line;
      EXPECT_EQ(line.find("passwd"), std::string::npos) << line;
    }
  }
}

// Keys that differ only in slashes list as themselves or as error entries, never folded onto another key: the
// listing's sizes and the bytes read are the same object's.
TEST(HostileServers, S3KeysThatDifferOnlyInSlashesStayApart) {
  Hostile s3("s3-slashes");
  ASSERT_TRUE(s3.started);
  auto client = s3.client(RemoteProtocol::s3, short_limits());
  auto r = client->list_dir("", std::nullopt);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(entry_tags(*r), (std::vector<std::string>{"abs.txt", "a", "a/b.txt", "! \u2215abs.txt (an empty segment)",
                                                      "! a\u2215\u2215b.txt (an empty segment)"}));
  for (const auto& e : *r) {
    if (e.error || e.isDir) continue;
    auto bytes = client->read_file(e.relPath);
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(bytes->size(), e.size) << e.relPath;
  }
  EXPECT_EQ(r->front().size, 1u);
  EXPECT_EQ((*r)[2].size, 3u);
}

TEST(HostileServers, ForbiddenHeadIsTheDeleteError) {
  Hostile s3("s3-head403");
  ASSERT_TRUE(s3.started);
  auto client = s3.client(RemoteProtocol::s3, short_limits());
  auto any = client->delete_any_kind("secret.bin");
  ASSERT_FALSE(any);
  EXPECT_EQ(any.error(), "S3 DeleteObject 失败 (secret.bin): HTTP 403 / S3 DeleteObject failed (secret.bin): HTTP 403");
  auto file = client->delete_path("secret.bin", false);
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error(), "S3 DeleteObject 失败 (secret.bin): HTTP 403 / S3 DeleteObject failed (secret.bin): HTTP 403");
  for (const auto& line : s3.requests()) EXPECT_FALSE(line.starts_with("DELETE")) << line;
}

TEST(HostileServers, RedirectsAreRefusedByName) {
  Hostile srv("http-307");
  ASSERT_TRUE(srv.started);
  const std::string text = msg::fill(msg::kRedirect, "307", "http://elsewhere.invalid/bucket");
  const std::string zh = "服务器要求重定向 (HTTP 307 → http://elsewhere.invalid/bucket)，不跟随重定向";
  const std::string en = "Server answered with a redirect (HTTP 307 to http://elsewhere.invalid/bucket); redirects are not followed";
  ASSERT_EQ(text, zh + " / " + en);
  auto s3 = srv.client(RemoteProtocol::s3, short_limits());
  auto list = s3->list_dir("", std::nullopt);
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error(), "S3 ListObjectsV2 失败: " + zh + " / S3 ListObjectsV2 failed: " + en);
  auto del = s3->delete_any_kind("k");
  ASSERT_FALSE(del);
  EXPECT_EQ(del.error(), "S3 DeleteObject 失败 (k): " + zh + " / S3 DeleteObject failed (k): " + en);
  auto put = s3->write_file("k", "x");
  ASSERT_FALSE(put);
  EXPECT_TRUE(quotes(put.error(), text)) << put.error();
  // WebDAV took a redirected DELETE or PUT as done before.
  auto dav = srv.client(RemoteProtocol::webdav, short_limits());
  auto gone = dav->delete_path("x.txt", false);
  ASSERT_FALSE(gone);
  EXPECT_TRUE(quotes(gone.error(), text)) << gone.error();
  auto read = dav->read_file("x.txt");
  ASSERT_FALSE(read);
  EXPECT_TRUE(quotes(read.error(), text)) << read.error();
}

}  // namespace
