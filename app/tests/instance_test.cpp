/*
 * Exercises the line protocol by which a second launch hands its work to an instance that is
 * already running. The lower layers are checked first: message text, token comparison, and the
 * connection handler driven over a socket pair with no listener. The later tests use loopback TCP,
 * once against the real server and once against a scripted peer, with the port, token and pid read
 * from an instance file. A recording host stands in for the window, so a test can see which
 * requests caused an event or a raise. Until the pending opens are drained once, accepted opens
 * are queued; afterwards they become events.
 */
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "shell_integration/instance.hpp"
#include "shell_integration/pending_opens.hpp"
#include "shell_integration/shell_dir.hpp"

namespace pa = paravonix::app;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using paravonix::core::SessionKind;

namespace {

// Both overrides take the mutex because the handler calls them from a thread other than the
// test's.
struct RecordingHost : pa::AppInstanceHost {
  std::mutex m;
  std::vector<std::pair<std::string, std::string>> events;
  int raised = 0;
  explicit RecordingHost(std::shared_ptr<pa::AppState> s)
      : pa::AppInstanceHost(std::move(s), nullptr, nullptr) {}
  void emit_event(std::string_view name, std::string payload) override {
    std::lock_guard l(m);
    events.emplace_back(std::string(name), std::move(payload));
  }
  void raise_main_window() override {
    std::lock_guard l(m);
    ++raised;
  }
};

// Runs one request through the connection handler over a socket pair; returns the reply bytes.
std::string exchange(pa::InstanceHost& host, const std::string& token, const std::string& request,
                     bool close_after_write = true) {
  // The handler gets sv[0] on its own thread while this thread plays the client on sv[1]. Closing
  // sv[0] once the handler returns is what ends the read loop below.
  int sv[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  std::thread server([&] {
    pa::handle_instance_connection(sv[0], host, token);
    ::close(sv[0]);
  });
  (void)!::write(sv[1], request.data(), request.size());
  // Only the write half is shut: the handler sees end of stream, yet its reply can still be read
  // from sv[1].
  if (close_after_write) ::shutdown(sv[1], SHUT_WR);
  std::string reply;
  char buf[256];
  ssize_t n;
  while ((n = ::read(sv[1], buf, sizeof buf)) > 0) reply.append(buf, static_cast<std::size_t>(n));
  // Joining before returning lets callers inspect the host's records without the lock. An empty
  // result means the handler closed without answering.
  server.join();
  ::close(sv[1]);
  return reply;
}

const std::string kToken = "0f8fad5b-d9cb-469f-a165-70867728950e";

// The result has no line end; callers that send it append "\n" themselves.
std::string open_compare(const std::string& token, const std::string& left = "/a") {
  pa::CliLaunchArgs a{SessionKind::textCompare, left, "/b", std::nullopt, std::nullopt};
  return *pa::serialize_instance_message(pa::InstanceOpenCompare{token, a});
}

}  // namespace

TEST(Instance, MessagesSerializeCompactInFieldOrder) {
  EXPECT_EQ(*pa::serialize_instance_message(pa::InstancePing{}), R"({"kind":"ping"})");
  EXPECT_EQ(open_compare("t"),
            R"({"kind":"openCompare","token":"t","args":{"kind":"textCompare","leftPath":"/a","rightPath":"/b","basePath":null,"outputPath":null}})");
  EXPECT_EQ(*pa::serialize_instance_message(pa::InstanceShellNotice{"t", "say \"hi\""}),
            R"({"kind":"shellNotice","token":"t","message":"say \"hi\""})");
  // Field order is free when reading; a missing token or a stray kind makes the request unreadable.
  EXPECT_TRUE(pa::parse_instance_message(R"({"args":{"rightPath":"","leftPath":"x","kind":"folderCompare"},"x":1,"token":"t","kind":"openCompare"})"));
  EXPECT_FALSE(pa::parse_instance_message(R"({"kind":"openCompare","args":{"kind":"folderCompare","leftPath":"","rightPath":""}})"));
  EXPECT_FALSE(pa::parse_instance_message(R"({"kind":"shellNotice","token":"t","message":3})"));
  // Kinds are case-sensitive, and in the next check text after the closing brace spoils an
  // otherwise valid message.
  EXPECT_FALSE(pa::parse_instance_message(R"({"kind":"Ping"})"));
  EXPECT_FALSE(pa::parse_instance_message(R"({"kind":"ping"} x)"));
  EXPECT_EQ(pa::read_instance_info(R"({"port":4242,"token":"t","pid":7,"other":true})"),
            (pa::InstanceInfo{4242, "t", 7}));
  // 70000 does not fit a 16-bit port, whose maximum is 65535, so the whole record is rejected
  // rather than the number truncated.
  EXPECT_FALSE(pa::read_instance_info(R"({"port":70000,"token":"t","pid":7})"));
}

TEST(Instance, TokenMatchesIsExact) {
  EXPECT_TRUE(pa::token_matches(kToken, kToken));
  std::string wrong = kToken;
  wrong.back() = 'f';
  EXPECT_FALSE(pa::token_matches(wrong, kToken));
  // Dropping the first character leaves a 35-character suffix of the token, so a partial match
  // must not count.
  EXPECT_FALSE(pa::token_matches(kToken.substr(1), kToken));
}

TEST(Instance, ConnectionRepliesByRequest) {
  auto state = std::make_shared<pa::AppState>();
  RecordingHost host(state);
  const std::string pong = "PARAVONIX_PONG " + std::to_string(::getpid()) + "\n";
  EXPECT_EQ(exchange(host, kToken, "PING\n"), pong);
  // Blanks and the CR around the word are trimmed; in the next request only the first line counts
  // and the bytes after it are ignored.
  EXPECT_EQ(exchange(host, kToken, "  PING \r\n"), pong);
  EXPECT_EQ(exchange(host, kToken, "{\"kind\":\"ping\"}\nmore bytes"), pong);
  // A request that cannot be understood gets no bytes at all, unlike a wrong token, which is
  // answered with DENIED.
  EXPECT_EQ(exchange(host, kToken, "ping\n"), "");
  EXPECT_EQ(exchange(host, kToken, std::string(70000, 'x') + "\n"), "");
  EXPECT_EQ(exchange(host, kToken, "PING"), pong);  // the peer's close ends the line

  std::string wrong = kToken;
  // The choice of letter guarantees a real change whatever the token holds: here index 3 is 'f',
  // so "0f8f" becomes "0f8a".
  wrong[3] = wrong[3] == 'a' ? 'b' : 'a';
  EXPECT_EQ(exchange(host, kToken, open_compare(wrong) + "\n"), "DENIED\n");
  EXPECT_EQ(exchange(host, kToken, R"({"kind":"shellNotice","token":"t","message":"m"})" "\n"), "DENIED\n");
  EXPECT_EQ(exchange(host, kToken, *pa::serialize_instance_message(pa::InstanceShellNotice{kToken, "选左侧 \"x\""}) + "\n"),
            "OK\n");
  // One event in total also shows that the denied requests above never reached the host.
  ASSERT_EQ(host.events.size(), 1u);
  EXPECT_EQ(host.events[0].first, "paravonix://shell-notice");
  // The payload is the message encoded as a JSON string, hence the outer quotes and the escaped
  // inner ones.
  EXPECT_EQ(host.events[0].second, "\"选左侧 \\\"x\\\"\"");
  EXPECT_EQ(host.raised, 0);
}

TEST(Instance, UnterminatedLineIsAnsweredAtTheDeadline) {
  auto state = std::make_shared<pa::AppState>();
  RecordingHost host(state);
  const auto t0 = std::chrono::steady_clock::now();
  // The first 15 characters are the fixed part of the reply, including the space; the pid follows.
  EXPECT_EQ(exchange(host, kToken, "PING", /*close_after_write=*/false).substr(0, 15), "PARAVONIX_PONG ");
  const auto took = std::chrono::steady_clock::now() - t0;
  // The lower bound shows that the handler kept waiting for a line end, the upper one that it gave
  // up by itself, since the client's side stays open.
  EXPECT_GE(took, 1400ms);
  EXPECT_LT(took, 3000ms);
}

TEST(Instance, QueueHoldsSixtyFourThenRefusesAndEmitsAfterDrain) {
  auto state = std::make_shared<pa::AppState>();
  RecordingHost host(state);
  for (int i = 0; i < 64; ++i)
    ASSERT_EQ(exchange(host, kToken, open_compare(kToken, "/l" + std::to_string(i)) + "\n"), "OK\n");
  // A request the full queue cannot hold is refused, so the launcher opens its own window.
  EXPECT_EQ(exchange(host, kToken, open_compare(kToken, "/l64") + "\n"), "BUSY\n");
  EXPECT_TRUE(host.events.empty());
  // Each accepted open raises the window even while it is only queued; the refused 65th does not.
  EXPECT_EQ(host.raised, 64);

  // Draining returns the opens in arrival order and also switches the state: later opens are
  // emitted at once instead of queued.
  auto drained = pa::drain_pending_opens(*state);
  ASSERT_EQ(drained.size(), 64u);
  EXPECT_EQ(drained.front().leftPath, "/l0");
  EXPECT_EQ(drained.back().leftPath, "/l63");
  EXPECT_TRUE(pa::drain_pending_opens(*state).empty());

  EXPECT_EQ(exchange(host, kToken, open_compare(kToken, "/after") + "\n"), "OK\n");
  ASSERT_EQ(host.events.size(), 1u);
  EXPECT_EQ(host.events[0].first, "paravonix://open-compare");
  EXPECT_NE(host.events[0].second.find("\"leftPath\":\"/after\""), std::string::npos);
  // An emitted open must not be queued as well, or it would be delivered twice.
  EXPECT_TRUE(pa::drain_pending_opens(*state).empty());
}

TEST(Instance, ServerAnnouncesItselfAndAcceptsForwardedLaunches) {
  const fs::path dir = fs::temp_directory_path() / ("pv-inst-" + std::to_string(::getpid()));
  ASSERT_TRUE(pa::ensure_private_dir(dir));
  const fs::path file = dir / "instance.json";
  // A stale file naming this very process is simply replaced.
  std::ofstream(file) << R"({"port":1,"token":"old","pid":)" << ::getpid() << "}";

  auto state = std::make_shared<pa::AppState>();
  // Without this first drain the forwarded launch would sit in the queue and the wait for an event
  // below would run out.
  pa::drain_pending_opens(*state);
  auto host = std::make_shared<RecordingHost>(state);
  auto server = pa::start_instance_server(host, file);
  ASSERT_TRUE(server);
  auto info = pa::read_instance_file(file);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->port, server->port);
  EXPECT_EQ(info->token.size(), 36u);
  // Comparing the whole permission mask proves that group and others have no access to the file,
  // which holds the token.
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_TRUE(pa::ping_instance(static_cast<std::uint32_t>(::getpid()), server->port, 200ms));
  // The port is right but the pid in the pong differs from the expected one, so the ping fails.
  EXPECT_FALSE(pa::ping_instance(static_cast<std::uint32_t>(::getpid()) + 1, server->port, 200ms));

  pa::CliLaunchArgs args{SessionKind::folderCompare, "/x", "/y", std::nullopt, std::nullopt};
  EXPECT_TRUE(pa::forward_to_running_instance(args, file));
  for (int i = 0; i < 100 && host->events.empty(); ++i) std::this_thread::sleep_for(10ms);
  {
    std::lock_guard l(host->m);
    ASSERT_EQ(host->events.size(), 1u);
    EXPECT_EQ(host->events[0].second, paravonix::core::json::to_json(args));
  }

  // Eight connections in flight: a ninth is closed without a byte written.
  std::vector<int> held;
  // These connections send nothing, so each keeps its place occupied; the pause that follows gives
  // the server time to accept all eight.
  for (int i = 0; i < 8; ++i) held.push_back(pa::connect_loopback(server->port, 200ms));
  std::this_thread::sleep_for(100ms);
  // Connecting can succeed even for a refused client, because the kernel completes the handshake;
  // the refusal shows only when reading.
  const int ninth = pa::connect_loopback(server->port, 200ms);
  ASSERT_GE(ninth, 0);
  (void)!::write(ninth, "PING\n", 5);
  char buf[64];
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_LE(::read(ninth, buf, sizeof buf), 0);  // end of stream, or a reset for the unread request
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1000ms);
  ::close(ninth);
  for (int fd : held) ::close(fd);

  // Clean-up removes only a file that names this process.
  std::ofstream(file) << R"({"port":1,"token":"t","pid":1})";
  pa::remove_own_instance_file(file);
  EXPECT_TRUE(fs::exists(file));
  fs::remove_all(dir);
  // With the directory gone there is no instance file to read, and forwarding reports false.
  EXPECT_FALSE(pa::forward_to_running_instance(args, file));
}

namespace {
// A stand-in instance: answers the ping with `pid`, then the request with `reply`.
std::uint16_t fake_instance(std::string reply, std::uint32_t pid) {
  const int l = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays zero, so the kernel picks a free one and getsockname reads it back. Listening
  // starts before the thread does, so a client may connect as soon as this function returns.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(l, 4);
  socklen_t len = sizeof a;
  ::getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
  // The captures are copies because the detached thread outlives this call.
  std::thread([l, reply, pid] {
    // The ping and the request arrive on separate connections, so two accepts serve one forward.
    for (int i = 0; i < 2; ++i) {
      const int c = ::accept(l, nullptr, nullptr);
      auto line = pa::read_line_with_deadline(c, 65536, std::chrono::steady_clock::now() + 1s);
      const std::string out = i == 0 ? "PARAVONIX_PONG " + std::to_string(pid) + "\n" : reply;
      (void)!::write(c, out.data(), out.size());
      ::close(c);
    }
    ::close(l);
  }).detach();
  return ntohs(a.sin_port);
}
}  // namespace

TEST(Instance, ForwardAcceptsOnlyATrimmedOk) {
  const fs::path dir = fs::temp_directory_path() / ("pv-fwd-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path file = dir / "instance.json";
  const pa::CliLaunchArgs args{SessionKind::textCompare, "/a", "/b", std::nullopt, std::nullopt};
  for (const auto& [reply, ok] : std::vector<std::pair<std::string, bool>>{
           {"OK\r\n", true}, {"  OK \n", true}, {"OK.\n", false}, {"DENIED\n", false}, {"BUSY\n", false}, {"", false}}) {
    const std::uint16_t port = fake_instance(reply, 4242);
    // The pid matches the fake's pong, so the outcome depends on the reply alone. The temporary
    // stream is closed at the end of this statement, before the forward reads the file.
    std::ofstream(file) << R"({"port":)" << port << R"(,"token":"t","pid":4242})";
    EXPECT_EQ(pa::forward_to_running_instance(args, file), ok) << reply;
  }
  // The ping must name the process of instance.json.
  const std::uint16_t port = fake_instance("OK\n", 4243);
  std::ofstream(file) << R"({"port":)" << port << R"(,"token":"t","pid":4242})";
  // The scripted reply would be OK, but the pong says 4243 where the file says 4242, so the
  // forward fails.
  EXPECT_FALSE(pa::forward_to_running_instance(args, file));
  fs::remove_all(dir);
}
