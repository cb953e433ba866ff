/*
 * Keeps one instance reachable over a loopback TCP socket and lets later launches hand their work
 * to it. start_instance_server probes the instance its file names, then listens, writes port,
 * token and pid to that file and detaches accept_loop, which gives each admitted connection its
 * own thread. A client reads the file, pings, and sends its request on a second connection. A
 * connection carries one line in and at most one line back. Requests other than a ping must carry
 * the token. InstanceHost is called on the connection threads, so it has to bear concurrent calls.
 */
#include "shell_integration/instance.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "lib/random_text.hpp"
#include "lib/text_util.hpp"
#include "shell_integration/shell_dir.hpp"

namespace paravonix::app {
namespace pj = paravonix::core::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

void set_timeout(int fd, int opt, std::chrono::milliseconds t) {
  if (t < 1ms) t = 1ms;  // a zero timeout would mean "wait forever"
  timeval tv{};
  // 1500 ms becomes 1 s and 500000 µs; tv_usec has to stay below one million.
  tv.tv_sec = static_cast<time_t>(t.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((t.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, opt, &tv, sizeof tv);
}

bool write_all(int fd, std::string_view s) {
  std::size_t done = 0;
  while (done < s.size()) {
    // send may take only part of the data, hence the loop. Without MSG_NOSIGNAL a peer that has
    // closed would raise SIGPIPE, which ends the process by default. An expired send timeout
    // arrives as EAGAIN and counts as failure.
    const ssize_t n = ::send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The pid lets ping_instance notice that the port now belongs to a different process than the file
// says.
std::string pong_line() { return "PARAVONIX_PONG " + std::to_string(::getpid()) + "\n"; }

const pj::Value* member(const pj::Value& obj, const char* key) {
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

std::optional<std::string> read_file_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

}  // namespace

fs::path instance_file_path() {
  auto dir = shell_ipc_dir();
  if (!dir) return {};
  return *dir / "instance.json";
}

std::optional<InstanceInfo> read_instance_info(std::string_view text) {
  auto r = pj::from_json_text<InstanceInfo>(text);
  if (!r) return std::nullopt;
  return *r;
}

std::optional<InstanceInfo> read_instance_file(const fs::path& file) {
  if (file.empty()) return std::nullopt;
  auto text = read_file_text(file);
  if (!text) return std::nullopt;
  return read_instance_info(*text);
}

std::optional<InstanceMessage> parse_instance_message(std::string_view text) {
  auto doc = pj::parse_document(text);
  if (!doc || !doc->root.is_object()) return std::nullopt;
  const pj::Value& root = doc->root;
  const pj::Value* kind = member(root, "kind");
  if (!kind || !kind->is_string()) return std::nullopt;
  const auto& k = kind->get_ref<const std::string&>();
  // A ping is accepted before the token is looked at, so a prober needs to know only the port.
  if (k == "ping") return InstanceMessage{InstancePing{}};
  const pj::Value* token = member(root, "token");
  if (!token || !token->is_string()) return std::nullopt;
  if (k == "openCompare") {
    const pj::Value* args = member(root, "args");
    if (!args) return std::nullopt;
    auto parsed = pj::from_json<CliLaunchArgs>(*args);
    if (!parsed) return std::nullopt;
    return InstanceMessage{InstanceOpenCompare{token->get<std::string>(), std::move(*parsed)}};
  }
  if (k == "shellNotice") {
    const pj::Value* message = member(root, "message");
    if (!message || !message->is_string()) return std::nullopt;
    return InstanceMessage{InstanceShellNotice{token->get<std::string>(), message->get<std::string>()}};
  }
  return std::nullopt;
}

std::expected<std::string, std::string> serialize_instance_message(const InstanceMessage& m) {
  std::string out;
  pj::Writer w(out);
  w.begin_object();
  w.key("kind");
  if (std::holds_alternative<InstancePing>(m)) {
    w.string("ping");
  } else if (const auto* oc = std::get_if<InstanceOpenCompare>(&m)) {
    w.string("openCompare");
    w.key("token");
    w.string(oc->token);
    w.key("args");
    // The arguments are already JSON text, so they go in raw; string() would turn them into one
    // quoted string.
    w.raw(pj::to_json(oc->args));
  } else {
    const auto& sn = std::get<InstanceShellNotice>(m);
    w.string("shellNotice");
    w.key("token");
    w.string(sn.token);
    w.key("message");
    w.string(sn.message);
  }
  w.end_object();
  if (w.failed()) return std::unexpected(std::string("serialisation failed"));
  return out;
}

std::optional<std::string> read_line_with_deadline(int fd, std::size_t limit, Clock::time_point deadline) {
  std::string buf;
  buf.reserve(512);
  char chunk[1024];
  for (;;) {
    const auto now = Clock::now();
    if (now >= deadline) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    if (left.count() <= 0) {
      // Under a millisecond left: wait it out in one short read rather than giving up early.
      set_timeout(fd, SO_RCVTIMEO, 1ms);
    } else {
      // Each pass sets the timeout anew from the time left, so a peer that sends a byte now and
      // then still cannot stretch the wait past the deadline.
      set_timeout(fd, SO_RCVTIMEO, std::min<std::chrono::milliseconds>(left, 250ms));
    }
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    const auto count = static_cast<std::size_t>(n);
    // The whole chunk counts, even bytes after a newline: with a limit of 64, 60 bytes held and 5
    // arriving are refused wherever the newline is.
    if (buf.size() + count > limit) return std::nullopt;
    const char* nl = static_cast<const char*>(std::memchr(chunk, '\n', count));
    if (nl) {
      buf.append(chunk, static_cast<std::size_t>(nl - chunk));
      break;
    }
    buf.append(chunk, count);
  }
  // A line cut short by the deadline or by the peer closing is still returned, so a missing final
  // newline does no harm; an empty line gives none.
  if (buf.empty() || !is_valid_utf8(buf)) return std::nullopt;
  return buf;
}

bool token_matches(std::string_view given, std::string_view expected) {
  if (given.size() != expected.size()) return false;
  // Collects the differences of all bytes instead of stopping at the first, so the time taken does
  // not tell how many leading bytes were right. Only a wrong length returns early.
  unsigned char diff = 0;
  for (std::size_t i = 0; i < given.size(); ++i)
    diff |= static_cast<unsigned char>(given[i] ^ expected[i]);
  return diff == 0;
}

int connect_loopback(std::uint16_t port, std::chrono::milliseconds timeout) {
  // Non-blocking, so that connect returns at once and the poll below can bound the wait. On
  // success the caller owns the descriptor.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  if (rc != 0) {
    if (errno != EINPROGRESS) {
      ::close(fd);
      return -1;
    }
    pollfd p{fd, POLLOUT, 0};
    // At least 1 ms, because poll would take a negative value as "no limit".
    rc = ::poll(&p, 1, static_cast<int>(std::max<long long>(1, timeout.count())));
    int err = 0;
    socklen_t len = sizeof err;
    // A socket also turns writable when its connection fails, so SO_ERROR has to confirm the
    // result.
    if (rc <= 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
      ::close(fd);
      return -1;
    }
  }
  // Back to blocking mode, where the send and receive timeouts take effect. Left non-blocking,
  // recv would give EAGAIN at once and read_line_with_deadline would spin until its deadline.
  const int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

bool ping_instance(std::uint32_t expected_pid, std::uint16_t port, std::chrono::milliseconds timeout) {
  Fd fd(connect_loopback(port, timeout));
  if (fd.get() < 0) return false;
  set_timeout(fd.get(), SO_SNDTIMEO, timeout);
  set_timeout(fd.get(), SO_RCVTIMEO, timeout);
  if (!write_all(fd.get(), "{\"kind\":\"ping\"}\n")) return false;
  auto line = read_line_with_deadline(fd.get(), 64, Clock::now() + timeout);
  if (!line) return false;
  auto t = trim_unicode_ws(*line);
  // A bare pong without a pid is accepted as alive, whatever pid was expected.
  if (t == "PARAVONIX_PONG") return true;
  if (!t.starts_with("PARAVONIX_PONG ")) return false;
  // 15 is the length of "PARAVONIX_PONG " with its space.
  auto rest = trim_unicode_ws(t.substr(15));
  std::uint32_t pid = 0;
  auto [p, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
  // The number must fill the whole rest: "12x" parses as 12 but stops before the end and is
  // refused.
  return ec == std::errc() && p == rest.data() + rest.size() && !rest.empty() && rest.front() != '-' &&
         pid == expected_pid;
}

namespace {
// One request to the announced instance; the trimmed reply line, or none.
std::optional<std::string> send_request(const InstanceMessage& m, const InstanceInfo& info) {
  // A fresh connection is needed after the ping, as the server answers one line and closes.
  Fd fd(connect_loopback(info.port, 250ms));
  if (fd.get() < 0) return std::nullopt;
  set_timeout(fd.get(), SO_SNDTIMEO, 500ms);
  set_timeout(fd.get(), SO_RCVTIMEO, 500ms);
  auto text = serialize_instance_message(m);
  if (!text) return std::nullopt;
  if (!write_all(fd.get(), *text + "\n")) return std::nullopt;
  auto line = read_line_with_deadline(fd.get(), 64, Clock::now() + 500ms);
  if (!line) return std::nullopt;
  return std::string(trim_unicode_ws(*line));
}
}  // namespace

bool forward_to_running_instance(const CliLaunchArgs& args, const fs::path& file) {
  auto info = read_instance_file(file);
  if (!info) return false;
  // The short probe comes first, so a leftover file whose port is dead, or answers with another
  // pid, is dismissed before the token is sent.
  if (!ping_instance(info->pid, info->port, 200ms)) return false;
  auto reply = send_request(InstanceOpenCompare{info->token, args}, *info);
  // "BUSY", "DENIED" and no reply all give false, which leaves the compare to the caller.
  return reply && *reply == "OK";
}

bool forward_to_running_instance(const CliLaunchArgs& args) {
  return forward_to_running_instance(args, instance_file_path());
}

void send_shell_notice(const std::string& message, const fs::path& file) {
  auto info = read_instance_file(file);
  if (!info || !ping_instance(info->pid, info->port, 200ms)) return;
  (void)send_request(InstanceShellNotice{info->token, message}, *info);
}

void handle_instance_connection(int fd, InstanceHost& host, const std::string& token) {
  set_timeout(fd, SO_SNDTIMEO, 1000ms);
  // Bounds how long a silent client can occupy one of the kMaxInstanceConnections slots. The
  // descriptor stays open on return; closing it is the caller's part.
  const auto deadline = Clock::now() + 1500ms;
  auto line = read_line_with_deadline(fd, 65536, deadline);
  if (!line) return;
  const auto trimmed = trim_unicode_ws(*line);
  // The plain word PING is answered like the JSON ping.
  if (trimmed == "PING") {
    write_all(fd, pong_line());
    return;
  }
  auto msg = parse_instance_message(trimmed);
  if (!msg) return;
  if (std::holds_alternative<InstancePing>(*msg)) {
    write_all(fd, pong_line());
  } else if (auto* oc = std::get_if<InstanceOpenCompare>(&*msg)) {
    if (!token_matches(oc->token, token)) {
      write_all(fd, "DENIED\n");
      return;
    }
    // A request the full queue cannot keep is refused, so that its launcher opens its own window.
    const OpenCompareOutcome outcome = host.offer_open_compare(oc->args);
    if (outcome == OpenCompareOutcome::queueFull) {
      write_all(fd, "BUSY\n");
      return;
    }
    // The reply goes out before the window is raised, because the launcher waits only 500 ms for
    // it and raising may take longer.
    write_all(fd, "OK\n");
    host.raise_main_window();
    // A queued request sends no event: the interface collects it through drain_pending_opens once
    // it is ready. The window is raised in both cases.
    if (outcome == OpenCompareOutcome::emitNow) host.emit_event(kOpenCompareEvent, pj::to_json(oc->args));
  } else {
    const auto& sn = std::get<InstanceShellNotice>(*msg);
    if (!token_matches(sn.token, token)) {
      write_all(fd, "DENIED\n");
      return;
    }
    write_all(fd, "OK\n");
    std::string payload;
    // emit_event expects JSON, so the notice is written as a quoted JSON string.
    pj::append_quoted(payload, sn.message);
    host.emit_event(kShellNoticeEvent, std::move(payload));
  }
}

namespace {

// Gives the slot back when the connection thread ends. The counter is shared because the threads
// are detached and have no common owner that outlives them.
struct SlotRelease {
  std::shared_ptr<std::atomic<unsigned>> counter;
  ~SlotRelease() { counter->fetch_sub(1); }
};

void accept_loop(int listener, std::shared_ptr<InstanceHost> host, std::string token,
                 std::shared_ptr<std::atomic<unsigned>> counter) {
  for (;;) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // These errors mean the listener itself is unusable, so retrying would never succeed.
      if (errno == EBADF || errno == EINVAL || errno == ENOTSOCK) return;
      // With no descriptors left the connection stays pending and accept4 fails again at once; the
      // pause keeps the loop from spinning.
      if (errno == EMFILE || errno == ENFILE) std::this_thread::sleep_for(50ms);
      continue;
    }
    // fetch_add returns the count before the increment: with 8 connections being served it returns
    // 8, so the ninth is uncounted again and closed.
    if (counter->fetch_add(1) >= kMaxInstanceConnections) {
      counter->fetch_sub(1);
      ::close(fd);
      continue;
    }
    try {
      std::thread([fd, host, token, counter] {
        SlotRelease release{counter};
        handle_instance_connection(fd, *host, token);
        ::close(fd);
      }).detach();
    } catch (...) {
      ::close(fd);
      // The thread did not start, so no SlotRelease exists to undo the increment.
      counter->fetch_sub(1);
    }
  }
}

}  // namespace

std::optional<InstanceServerInfo> start_instance_server(std::shared_ptr<InstanceHost> host, const fs::path& file) {
  const auto own_pid = static_cast<std::uint32_t>(::getpid());
  // A file with this process's own pid cannot name another live instance, so it is not pinged and
  // gets overwritten below.
  if (auto info = read_instance_file(file); info && info->pid != own_pid) {
    if (ping_instance(info->pid, info->port, 150ms)) return std::nullopt;
  }
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return std::nullopt;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // Port 0 lets the kernel pick a free port; getsockname below finds out which one.
  addr.sin_port = 0;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 16) != 0) {
    ::close(listener);
    return std::nullopt;
  }
  socklen_t len = sizeof addr;
  if (::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(listener);
    return std::nullopt;
  }
  InstanceServerInfo server{ntohs(addr.sin_port), make_uuid_v4()};
  // Written only once the socket is listening, so a client that reads the file finds an open port;
  // early connections wait in the backlog until accept_loop runs.
  if (!file.empty()) write_private_file(file, pj::to_json(InstanceInfo{server.port, server.token, own_pid}));
  try {
    std::thread(accept_loop, listener, std::move(host), server.token,
                std::make_shared<std::atomic<unsigned>>(0u))
        .detach();
  } catch (...) {
    ::close(listener);
    return std::nullopt;
  }
  return server;
}

void remove_own_instance_file(const fs::path& file) {
  auto info = read_instance_file(file);
  // The pid check keeps a process that never became the server from deleting the running
  // instance's file.
  if (info && info->pid == static_cast<std::uint32_t>(::getpid())) {
    std::error_code ec;
    fs::remove(file, ec);
  }
}

}  // namespace paravonix::app
