// The WebDAV and S3 clients over several server answers: folder walks of PROPFIND answers, S3 listings over
// continuation pages, reads, writes with their parent folders, deletes with their HEAD or listing first, and the
// connection test. The clients reach the server only through libcurl and a URL, so the answers are served by a small
// HTTP server of this process on 127.0.0.1 (no other host is ever named; proxies are turned off): each request
// gets the next canned answer, and a request past the last answer finds the connection closed.
// Input: the operation byte (bit 0: S3, bits 1-3: the operation, bits 4-7: its variant), then answers: a header
// byte (status in bits 0-2, raw bytes in bit 3, which then end the connection, close after in bit 4) and the body as a length-prefixed part.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "fuzz_input.hpp"
#include "paravonix/remote/protocols.hpp"

namespace pr = paravonix::remote;

namespace {

struct Answer {
  std::string bytes;  // the whole answer, or the body when !raw
  int status = 200;
  bool raw = false;
  bool close = false;
};

class CannedHttp {
 public:
  CannedHttp() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0)
      paravonix::fuzz::fail("the loopback answer server cannot listen");
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    std::thread([this] { serve(); }).detach();
  }
  std::uint16_t port() const { return port_; }

  void set(std::deque<Answer> answers) {
    std::lock_guard lock(m_);
    answers_ = std::move(answers);
  }

 private:
  void serve() {
    for (;;) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      int one = 1;
      ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      converse(c);
      // A reset, not a FIN: no TIME_WAIT left behind by thousands of short connections.
      linger l{1, 0};
      ::setsockopt(c, SOL_SOCKET, SO_LINGER, &l, sizeof l);
      ::close(c);
    }
  }

  void converse(int c) {
    std::string in;
    char buf[65536];
    for (;;) {
      std::size_t end;
      while ((end = in.find("\r\n\r\n")) == std::string::npos) {
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) return;
        in.append(buf, std::size_t(n));
      }
      const std::string head = in.substr(0, end + 4);
      std::size_t body = 0;
      for (std::size_t at = 0; (at = head.find('\n', at)) != std::string::npos;) {
        ++at;
        if (strncasecmp(head.c_str() + at, "content-length:", 15) == 0) body = std::strtoull(head.c_str() + at + 15, nullptr, 10);
      }
      while (in.size() < end + 4 + body) {
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) return;
        in.append(buf, std::size_t(n));
      }
      in.erase(0, end + 4 + body);
      Answer a;
      {
        std::lock_guard lock(m_);
        if (answers_.empty()) return;
        a = std::move(answers_.front());
        answers_.pop_front();
      }
      std::string out;
      if (a.raw) {
        out = std::move(a.bytes);
      } else {
        out = "HTTP/1.1 " + std::to_string(a.status) + " Canned\r\nContent-Type: application/xml\r\nContent-Length: " +
              std::to_string(a.bytes.size()) + "\r\n";
        if (a.status == 301 || a.status == 307) out += "Location: http://127.0.0.1:1/elsewhere\r\n";
        out += "\r\n";
        if (!head.starts_with("HEAD ")) out += a.bytes;
      }
      for (std::size_t sent = 0; sent < out.size();) {
        ssize_t n = ::send(c, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += std::size_t(n);
      }
      if (a.close) return;
    }
  }

  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::mutex m_;
  std::deque<Answer> answers_;
};

CannedHttp& server() {
  static CannedHttp* s = [] {
    for (const char* v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) ::unsetenv(v);
    ::setenv("NO_PROXY", "*", 1);
    return new CannedHttp;
  }();
  return *s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  paravonix::fuzz::Input in{data, size};
  const std::uint8_t op = in.take_byte();
  static const int statuses[] = {200, 207, 204, 404, 403, 500, 307, 201};
  std::deque<Answer> answers;
  while (in.size && answers.size() < 64) {
    const std::uint8_t h = in.take_byte();
    Answer a;
    a.status = statuses[h & 7];
    a.raw = h & 8;
    // Raw bytes end their connection: a body shorter than its stated length then ends at once, not at a timeout.
    a.close = a.raw || (h & 16);
    a.bytes = std::string(in.take_part());
    answers.push_back(std::move(a));
  }
  CannedHttp& srv = server();
  srv.set(std::move(answers));
  const std::string authority = "127.0.0.1:" + std::to_string(srv.port());

  std::unique_ptr<pr::RemoteFs> fs;
  pr::HttpAgentConfig agent;
  agent.connect_timeout_s = 5;
  agent.read_timeout_s = 5;
  agent.write_timeout_s = 5;
  if (op & 1) {
    pr::S3Client c;
    c.bucket = "b";
    c.region = "us-east-1";
    c.endpoint = c.base_url = "http://" + authority;
    c.host = authority;
    c.path_style = true;
    c.agent = agent;
    c.base_path = op & 0x80 ? "base" : "";
    c.access_key_id = "AKIDEXAMPLE";
    c.secret_access_key = "secret";
    fs = pr::make_s3_fs(std::move(c));
  } else {
    pr::WebDavClient c;
    c.base_url = "http://" + authority + "/dav";
    c.agent = agent;
    c.base_path = op & 0x80 ? "/base" : "";
    fs = pr::make_webdav_fs(std::move(c));
  }
  const std::uint8_t variant = op >> 4;
  switch ((op >> 1) & 7) {
    case 0:
    case 1: {
      const std::optional<std::uint32_t> depth = variant & 1 ? std::optional<std::uint32_t>(variant >> 1 & 3) : std::nullopt;
      if (auto list = fs->list_dir(op & 2 ? "sub" : "", depth)) {
        if (list->size() > pr::kRemoteListCap) paravonix::fuzz::fail("a listing passed the listing cap");
        for (const auto& e : *list)
          if (e.relPath.empty() || e.relPath.front() == '/') paravonix::fuzz::fail("a listed path is not relative");
      }
      break;
    }
    case 2:
      (void)fs->test_connection("");
      break;
    case 3:
      (void)fs->read_file("a/f.txt");
      break;
    case 4:
      (void)fs->write_file(variant & 1 ? "a/b/f.txt" : "f.txt", "content");
      break;
    case 5:
      (void)fs->delete_path("a/f.txt", false);
      break;
    case 6:
      (void)fs->delete_path("a", true);
      break;
    default:
      (void)fs->create_dir("a/new");
      break;
  }
  fs.reset();
  srv.set({});
  return 0;
}
