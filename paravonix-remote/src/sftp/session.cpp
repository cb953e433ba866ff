// SFTP session set-up over libssh: our own deadline-bound TCP connect, the SSH handshake, the host-key
// verdict before any authentication, key or password authentication, the "sftp" subsystem, INIT/VERSION.
#include <fcntl.h>
#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "lib/base64.hpp"
#include "paravonix/core/encoding.hpp"
#include "paravonix/remote/key_file.hpp"
#include "paravonix/remote/remote_messages.hpp"
#include "paravonix/remote/sftp.hpp"

namespace paravonix::remote {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kConnectDeadline = std::chrono::seconds(15);

// Nothing may prompt: a passphrase the key needs and lacks is a load failure, never a question.
int no_prompt(const char*, char*, size_t, int, int, void*) { return -1; }

struct Connection {
  ssh_session session = nullptr;
  ssh_channel channel = nullptr;
  ssh_callbacks_struct callbacks{};
  ~Connection() {
    if (channel) {
      ssh_channel_close(channel);
      ssh_channel_free(channel);
    }
    if (session) {
      ssh_disconnect(session);
      ssh_free(session);  // closes the socket handed over with SSH_OPTIONS_FD
    }
  }
  std::string error() const { return session ? ssh_get_error(session) : "ssh session unavailable"; }
};

class ChannelStream final : public SftpStream {
 public:
  ChannelStream(std::unique_ptr<Connection> c, const RemoteLimits& limits) : c_(std::move(c)), limits_(limits) {}
  void next_reply() override { reply_start_ = Clock::now(); }
  RemoteResult<void> write_all(std::string_view bytes) override {
    while (!bytes.empty()) {
      int n = ssh_channel_write(c_->channel, bytes.data(), std::uint32_t(std::min<std::size_t>(bytes.size(), 1u << 20)));
      if (n == SSH_ERROR) return std::unexpected(c_->error());
      if (n == 0) return std::unexpected(std::string("channel closed"));
      bytes.remove_prefix(std::size_t(n));
    }
    return {};
  }
  // Reads through a buffer of our own: one library call brings in many small packets at once. Waits in short
  // slices so that a cancel, the idle limit and the reply's own limit are all seen soon.
  RemoteResult<void> read_exact(char* out, std::size_t n) override {
    auto last_byte = Clock::now();
    while (n > 0) {
      while (pos_ == len_) {
        if (limits_.cancelled()) return std::unexpected(std::string(msg::kCancelled));
        const auto now = Clock::now();
        if (now - reply_start_ >= limits_.request)
          return std::unexpected(msg::fill(msg::kRequestLimit, msg::seconds_text(limits_.request)));
        if (now - last_byte >= limits_.idle)
          return std::unexpected(msg::fill(msg::kIdle, msg::seconds_text(limits_.idle)));
        int got = ssh_channel_read_timeout(c_->channel, buf_.data(), std::uint32_t(buf_.size()), 0, 250);
        if (got == SSH_ERROR) return std::unexpected(c_->error());
        if (got == 0) {
          if (ssh_channel_is_eof(c_->channel) || !ssh_channel_is_open(c_->channel))
            return std::unexpected(std::string("channel closed by the server"));
          continue;
        }
        last_byte = Clock::now();
        pos_ = 0;
        len_ = std::size_t(got);
      }
      std::size_t take = std::min(n, len_ - pos_);
      std::memcpy(out, buf_.data() + pos_, take);
      pos_ += take;
      out += take;
      n -= take;
    }
    return {};
  }

 private:
  std::unique_ptr<Connection> c_;
  RemoteLimits limits_;
  Clock::time_point reply_start_ = Clock::now();
  std::vector<char> buf_ = std::vector<char>(256 * 1024);
  std::size_t pos_ = 0, len_ = 0;
};

std::string connect_failed(const std::string& address, const std::string& err) {
  return "无法连接 SFTP 服务器 (" + address + "): " + err + " / Failed to connect to SFTP server (" + address +
         "): " + err;
}

std::string timed_out(const std::string& address) {
  return "连接 SFTP 服务器超时 (" + address + ") / SFTP connection timed out (" + address + ")";
}

long remaining_ms(Clock::time_point deadline) {
  return std::max<long>(0, long(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count()));
}

// Our own connect, so that name resolution and the TCP handshake count against the same deadline.
std::expected<int, std::string> tcp_connect(const SftpClient& c, const std::string& address,
                                            Clock::time_point deadline) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  std::string port = std::to_string(c.port);
  int rc = getaddrinfo(c.host.c_str(), port.c_str(), &hints, &res);
  if (Clock::now() >= deadline) {
    if (res) freeaddrinfo(res);
    return std::unexpected(timed_out(address));
  }
  if (rc != 0) return std::unexpected(connect_failed(address, gai_strerror(rc)));
  std::string last = "no address";
  for (addrinfo* ai = res; ai; ai = ai->ai_next) {
    int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
    if (fd < 0) {
      last = std::strerror(errno);
      continue;
    }
    int r = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
    if (r != 0 && errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      int pr;
      do pr = ::poll(&p, 1, int(remaining_ms(deadline)));
      while (pr < 0 && errno == EINTR);
      if (pr == 0) {
        ::close(fd);
        freeaddrinfo(res);
        return std::unexpected(timed_out(address));
      }
      int err = 0;
      socklen_t len = sizeof err;
      getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
      r = err == 0 ? 0 : -1;
      errno = err;
    }
    if (r == 0) {
      freeaddrinfo(res);
      // libssh drives the socket in blocking mode with its own timeouts.
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      // Request and reply packets are small: without this every round trip waits for a delayed ACK.
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      return fd;
    }
    last = std::strerror(errno);
    ::close(fd);
  }
  freeaddrinfo(res);
  return std::unexpected(connect_failed(address, last));
}

std::expected<std::string, std::string> read_key_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(msg::both("无法打开文件: ", "Cannot open the file: ", std::strerror(errno)));
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::unexpected(std::string("读取文件失败 / Failed to read the file"));
  std::string text = ss.str();
  if (!core::is_valid_utf8(text)) return std::unexpected(std::string("文件不是 UTF-8 文本 / The file is not UTF-8 text"));
  return text;
}

}  // namespace

RemoteResult<SftpSession> sftp_connect(const SftpClient& c) {
  std::string address = c.host + ":" + std::to_string(c.port);
  auto deadline = Clock::now() + kConnectDeadline;
  auto fd = tcp_connect(c, address, deadline);
  if (!fd) return std::unexpected(fd.error());

  auto conn = std::make_unique<Connection>();
  conn->session = ssh_new();
  if (!conn->session) {
    ::close(*fd);
    return std::unexpected(connect_failed(address, "ssh_new failed"));
  }
  ssh_session s = conn->session;
  bool no = false;
  long usec = std::max<long>(1, remaining_ms(deadline)) * 1000;
  long sec = 0;
  ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &no);
  ssh_options_set(s, SSH_OPTIONS_HOST, c.host.c_str());
  ssh_options_set(s, SSH_OPTIONS_USER, c.username.c_str());
  ssh_options_set(s, SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
  ssh_options_set(s, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
  ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &sec);
  ssh_options_set(s, SSH_OPTIONS_TIMEOUT_USEC, &usec);
  socket_t sock = *fd;
  ssh_options_set(s, SSH_OPTIONS_FD, &sock);
  conn->callbacks.auth_function = no_prompt;
  ssh_callbacks_init(&conn->callbacks);
  ssh_set_callbacks(s, &conn->callbacks);

  if (ssh_connect(s) != SSH_OK) {
    // libssh rounds its own timeout down a little: near the deadline is the deadline.
    if (remaining_ms(deadline) < 500) return std::unexpected(timed_out(address));
    return std::unexpected(connect_failed(address, conn->error()));
  }

  // The verdict comes before any authentication: no secret ever goes to an unverified host.
  ssh_key server_key = nullptr;
  if (ssh_get_server_publickey(s, &server_key) != SSH_OK)
    return std::unexpected(connect_failed(address, conn->error()));
  char* b64 = nullptr;
  int brc = ssh_pki_export_pubkey_base64(server_key, &b64);
  const char* type_name = ssh_key_type_to_char(ssh_key_type(server_key));
  std::string algorithm = type_name ? type_name : "unknown";
  auto kt = ssh_key_type(server_key);
  if (kt == SSH_KEYTYPE_ECDSA_P256 || kt == SSH_KEYTYPE_ECDSA_P384 || kt == SSH_KEYTYPE_ECDSA_P521) {
    if (const char* n = ssh_pki_key_ecdsa_name(server_key)) algorithm = n;
  }
  ssh_key_free(server_key);
  std::optional<std::string> blob_bytes;
  if (brc == SSH_OK && b64) blob_bytes = detail::base64_decode(b64);
  ssh_string_free_char(b64);
  if (!blob_bytes) return std::unexpected(connect_failed(address, conn->error()));
  HostKeyCheck verdict = check_host_key(c.host_fingerprint, algorithm, *blob_bytes);
  if (auto* u = std::get_if<HostKeyUntrusted>(&verdict)) return std::unexpected(untrusted_host_text(c.host, c.port, *u));
  if (auto* m = std::get_if<HostKeyMismatch>(&verdict)) return std::unexpected(host_key_mismatch_text(c.host, c.port, *m));

  long inactivity = std::max<long>(1, long((c.limits.idle.count() + 999) / 1000));
  long zero = 0;
  ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &inactivity);
  ssh_options_set(s, SSH_OPTIONS_TIMEOUT_USEC, &zero);

  bool authed = false;
  if (!c.private_key_path.empty()) {
    std::string path = expand_key_path(c.private_key_path);
    auto text = read_key_text(path);
    std::optional<std::string> pass;
    if (!c.private_key_passphrase.empty()) pass = c.private_key_passphrase;
    std::expected<KeyForLoader, std::string> prepared =
        text ? prepare_private_key(*text, pass) : std::unexpected(text.error());
    ssh_key key = nullptr;
    if (prepared) {
      int rc = ssh_pki_import_privkey_base64(prepared->pem.c_str(),
                                             prepared->passphrase ? prepared->passphrase->c_str() : nullptr,
                                             no_prompt, nullptr, &key);
      if (rc != SSH_OK) {
        key = nullptr;
        prepared = std::unexpected(std::string(
            prepared->passphrase || !pass
                ? "私钥无法解码，或缺少口令、口令错误 / The private key could not be decoded, or its passphrase is missing or wrong"
                : "私钥无法解码 / The private key could not be decoded"));
      }
    }
    if (!prepared)
      return std::unexpected(msg::both("加载 SSH 私钥失败 (" + c.private_key_path + "): ",
                                       "Failed to load the SSH private key (" + c.private_key_path + "): ", prepared.error()));
    int rc = ssh_userauth_publickey(s, nullptr, key);
    ssh_key_free(key);
    if (rc == SSH_AUTH_ERROR) return std::unexpected(msg::both("SSH 公钥认证失败: ", "SSH public key authentication failed: ", conn->error()));
    authed = rc == SSH_AUTH_SUCCESS;
  }
  if (!authed && !c.password.empty()) {
    int rc = ssh_userauth_password(s, nullptr, c.password.c_str());
    if (rc == SSH_AUTH_ERROR) return std::unexpected(msg::both("SSH 密码认证失败: ", "SSH password authentication failed: ", conn->error()));
    authed = rc == SSH_AUTH_SUCCESS;
  }
  if (!authed) return std::unexpected(std::string("SFTP 身份认证未通过，请核对用户名、密码或私钥 / SFTP authentication failed"));

  conn->channel = ssh_channel_new(s);
  if (!conn->channel || ssh_channel_open_session(conn->channel) != SSH_OK) {
    if (conn->channel) {
      ssh_channel_free(conn->channel);
      conn->channel = nullptr;
    }
    return std::unexpected(msg::both("打开 SSH 会话通道失败: ", "Failed to open the SSH session channel: ", conn->error()));
  }
  if (ssh_channel_request_subsystem(conn->channel, "sftp") != SSH_OK)
    return std::unexpected(msg::both("启动 SFTP 子系统失败: ", "Failed to start the SFTP subsystem: ", conn->error()));

  SftpSession session;
  session.stream = std::make_unique<ChannelStream>(std::move(conn), c.limits);
  session.limits = c.limits;
  if (auto r = sftp_init_session(session); !r) return std::unexpected(r.error());
  return session;
}

}  // namespace paravonix::remote
