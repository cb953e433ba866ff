// Packet framing, field readers and the host-key check.
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "lib/base64.hpp"
#include "paravonix/core/encoding.hpp"
#include "paravonix/core/session_store.hpp"
#include "paravonix/remote/protocols.hpp"
#include "paravonix/remote/remote_messages.hpp"
#include "paravonix/remote/remote_path.hpp"
#include "paravonix/remote/sftp.hpp"

namespace paravonix::remote {

namespace {

// Used for the server's status text only. File names do not pass through here, because their exact
// bytes are needed to address the file.
std::string lossy_utf8(std::string_view bytes) { return core::decode_without_bom(core::utf8_encoding(), bytes); }

// Owns both descriptors and closes them when destroyed. They are two numbers for a pair of pipes,
// or the same number twice for a socket.
class FdStream final : public SftpStream {
 public:
  FdStream(int r, int w) : r_(r), w_(w) {}
  ~FdStream() override {
    ::close(r_);
    // A shared descriptor must be closed once only: by the second close its number could already
    // belong to another open file.
    if (w_ != r_) ::close(w_);
  }
  // write may accept only part of the data, so the loop goes on with the rest. A signal that
  // interrupts the call is not an error and the call is repeated.
  RemoteResult<void> write_all(std::string_view bytes) override {
    while (!bytes.empty()) {
      ssize_t n = ::write(w_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      // A return of 0 sets no errno, so a broken pipe is reported in its place.
      if (n <= 0) return std::unexpected(std::string(std::strerror(n < 0 ? errno : EPIPE)));
      bytes.remove_prefix(std::size_t(n));
    }
    return {};
  }
  RemoteResult<void> read_exact(char* out, std::size_t n) override {
    while (n > 0) {
      ssize_t got = ::read(r_, out, n);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return std::unexpected(std::string(std::strerror(errno)));
      // The peer closed the stream before all n bytes came, which is an error here because callers
      // ask for exact packet parts.
      if (got == 0) return std::unexpected(std::string("unexpected end of stream"));
      out += got;
      n -= std::size_t(got);
    }
    return {};
  }

 private:
  int r_, w_;
};

}  // namespace

// The stream takes over both descriptors; the caller must not close them afterwards.
std::unique_ptr<SftpStream> make_fd_stream(int read_fd, int write_fd) {
  return std::make_unique<FdStream>(read_fd, write_fd);
}

// Big-endian, as SFTP requires on any host: 258 is written as 00 00 01 02.
void put_sftp_u32(std::string& buf, std::uint32_t v) {
  char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  buf.append(b, 4);
}

void put_sftp_u64(std::string& buf, std::uint64_t v) {
  put_sftp_u32(buf, std::uint32_t(v >> 32));
  put_sftp_u32(buf, std::uint32_t(v));
}

// Length first, then the raw bytes, with no terminator and no change of encoding.
void put_sftp_string(std::string& buf, std::string_view bytes) {
  put_sftp_u32(buf, std::uint32_t(bytes.size()));
  buf.append(bytes);
}

// The length field counts the type byte and the payload but not itself: a payload of 9 bytes is
// announced as 10 and takes 14 on the wire. Type and payload go out from one buffer, so a packet
// is a single write_all.
RemoteResult<void> write_sftp_packet(SftpSession& s, std::uint8_t type, std::string_view payload) {
  std::string buf;
  buf.reserve(payload.size() + 5);
  put_sftp_u32(buf, std::uint32_t(payload.size() + 1));
  buf += char(type);
  buf.append(payload);
  auto r = s.stream->write_all(buf);
  if (!r) return std::unexpected(msg::both("SFTP 写入数据包失败: ", "SFTP failed to write a packet: ", r.error()));
  return {};
}

RemoteResult<SftpPacket> read_sftp_packet(SftpSession& s) {
  unsigned char head[4];
  s.stream->next_reply();
  // A limit error keeps its own text, so that callers can still recognise it; other errors are
  // wrapped with the step that failed.
  if (auto r = s.stream->read_exact(reinterpret_cast<char*>(head), 4); !r)
    return std::unexpected(msg::is_limit_text(r.error()) ? r.error() : msg::both("SFTP 读取包头失败: ", "SFTP failed to read a packet header: ", r.error()));
  std::uint32_t len = (std::uint32_t(head[0]) << 24) | (std::uint32_t(head[1]) << 16) |
                      (std::uint32_t(head[2]) << 8) | head[3];
  // The length comes from the server and sizes the buffer below, so it is checked before anything
  // is allocated. A length of 0 would also make len - 1 wrap round.
  if (len < 1 || len > kMaxSftpPacket) return std::unexpected(msg::both("SFTP 数据包长度异常: ", "SFTP packet length out of range: ", std::to_string(len)));
  // Type byte first, then the payload straight into its own buffer: DATA replies are not copied again.
  SftpPacket p;
  char type = 0;
  if (auto r = s.stream->read_exact(&type, 1); !r)
    return std::unexpected(msg::is_limit_text(r.error()) ? r.error() : msg::both("SFTP 读取包体失败: ", "SFTP failed to read a packet body: ", r.error()));
  p.type = static_cast<std::uint8_t>(type);
  p.payload.resize(len - 1);
  if (len > 1)
    if (auto r = s.stream->read_exact(p.payload.data(), len - 1); !r)
      return std::unexpected(msg::is_limit_text(r.error()) ? r.error() : msg::both("SFTP 读取包体失败: ", "SFTP failed to read a packet body: ", r.error()));
  return p;
}

// pos is a cursor shared by successive reads: it moves past the field on success and stays put on
// failure. Testing pos against the size first keeps the subtraction from wrapping.
RemoteResult<std::uint32_t> read_sftp_u32(std::string_view payload, std::size_t& pos) {
  if (pos > payload.size() || payload.size() - pos < 4) return std::unexpected(std::string("SFTP 响应截断 (u32) / SFTP reply cut short (u32)"));
  // Read as unsigned, or bytes from 0x80 up would be sign-extended and spoil the higher bits.
  auto b = reinterpret_cast<const unsigned char*>(payload.data() + pos);
  pos += 4;
  return (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | b[3];
}

RemoteResult<std::uint64_t> read_sftp_u64(std::string_view payload, std::size_t& pos) {
  if (pos > payload.size() || payload.size() - pos < 8) return std::unexpected(std::string("SFTP 响应截断 (u64) / SFTP reply cut short (u64)"));
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | static_cast<unsigned char>(payload[pos + std::size_t(i)]);
  pos += 8;
  return v;
}

// Returns a copy, so the result may outlive the payload. If the bytes are cut short, pos already
// stands behind the length field, and parsing should stop.
RemoteResult<std::string> read_sftp_string(std::string_view payload, std::size_t& pos) {
  auto n = read_sftp_u32(payload, pos);
  if (!n) return std::unexpected(n.error());
  if (payload.size() - pos < *n) return std::unexpected(std::string("SFTP 响应截断 (bytes) / SFTP reply cut short (bytes)"));
  std::string out(payload.substr(pos, *n));
  pos += *n;
  return out;
}

RemoteResult<SftpStatus> parse_sftp_status(std::string_view payload) {
  std::size_t pos = 4;
  auto code = read_sftp_u32(payload, pos);
  if (!code) return std::unexpected(code.error());
  SftpStatus st{*code, {}};
  // The message may be absent: with fewer than four bytes left, the status is returned with empty
  // text. A language tag after the message is not read.
  if (payload.size() - pos >= 4) {
    auto msg = read_sftp_string(payload, pos);
    if (!msg) return std::unexpected(msg.error());
    st.message = lossy_utf8(*msg);
  }
  return st;
}

// Each item is a name, a long name and attributes whose flags say which fields follow. Unused
// fields must be read too, in this order, because the next item starts where this one ends. One
// truncated field fails the whole reply.
RemoteResult<std::vector<RemoteEntry>> parse_sftp_name(std::string_view payload) {
  std::size_t pos = 4;
  auto count = read_sftp_u32(payload, pos);
  if (!count) return std::unexpected(count.error());
  std::vector<RemoteEntry> out;
  // The count is the server's claim, so it only reserves up to 1024 places; the vector still grows
  // if more entries really arrive.
  out.reserve(std::min<std::uint32_t>(*count, 1024));
  for (std::uint32_t i = 0; i < *count; ++i) {
    auto name = read_sftp_string(payload, pos);
    if (!name) return std::unexpected(name.error());
    auto longname = read_sftp_string(payload, pos);
    if (!longname) return std::unexpected(longname.error());
    auto flags = read_sftp_u32(payload, pos);
    if (!flags) return std::unexpected(flags.error());
    RemoteEntry e;
    // The long name usually looks like a line of "ls -l", where a leading 'd' marks a folder. This
    // is a fallback that the permission bits override when they are sent.
    e.isDir = !longname->empty() && (*longname)[0] == 'd';
    if (*flags & 0x1u) {
      auto size = read_sftp_u64(payload, pos);
      if (!size) return std::unexpected(size.error());
      e.size = *size;
    }
    // User and group id, read only to step over them.
    if (*flags & 0x2u) {
      for (int k = 0; k < 2; ++k)
        if (auto v = read_sftp_u32(payload, pos); !v) return std::unexpected(v.error());
    }
    if (*flags & 0x4u) {
      auto perm = read_sftp_u32(payload, pos);
      if (!perm) return std::unexpected(perm.error());
      // The top four mode bits hold the file type. A folder with mode 0x41ED gives 0x4000; a
      // symbolic link with 0xA1FF gives 0xA000 and so is not listed as a folder.
      e.isDir = (*perm & 0xF000u) == 0x4000u;
    }
    if (*flags & 0x8u) {
      auto atime = read_sftp_u32(payload, pos);
      if (!atime) return std::unexpected(atime.error());
      auto mtime = read_sftp_u32(payload, pos);
      if (!mtime) return std::unexpected(mtime.error());
      // Seconds become milliseconds; widening comes first, as the product would not fit in 32
      // bits.
      e.modifiedMs = std::int64_t(*mtime) * 1000;
    }
    // Extended attributes are name and value pairs, skipped here. A huge count cannot keep the
    // loop going, since it ends at the first read past the payload.
    if (*flags & 0x80000000u) {
      auto n = read_sftp_u32(payload, pos);
      if (!n) return std::unexpected(n.error());
      for (std::uint32_t k = 0; k < *n; ++k) {
        if (auto a = read_sftp_string(payload, pos); !a) return std::unexpected(a.error());
        if (auto b = read_sftp_string(payload, pos); !b) return std::unexpected(b.error());
      }
    }
    // Every folder lists itself and its parent.
    if (*name == "." || *name == "..") continue;
    // No remote path can address such a name; it is an error entry, shown and never sent.
    if (auto why = listed_name_refusal(*name, false)) {
      out.push_back(refused_entry(*name, *why));
      continue;
    }
    // The name's own bytes: a path built from it must reach this file, not one named by its shown form.
    e.relPath = std::move(*name);
    out.push_back(std::move(e));
  }
  return out;
}

// With a base, or a rel that starts with "/", the result is absolute. Otherwise it stays relative
// and the server resolves it from the login folder, with "." for that folder itself. So without a
// base, "a/b" stays "a/b" and "/a/b" is absolute.
std::string resolve_sftp_path(std::string_view base, std::string_view rel) {
  std::string joined = join_remote_path(base, rel);
  if (joined.empty()) return ".";
  if (!normalize_remote_path(base).empty() || rel.starts_with("/")) return "/" + joined;
  return joined;
}

// Despite its name it compares nothing: it returns the fingerprint in one common form, so that two
// can be compared as strings. " sha256:AbC= " becomes "SHA256:AbC". The part after the prefix
// keeps its case, which matters in base64.
std::string fingerprint_matches(std::string_view fingerprint) {
  std::string t(core::trim_unicode_space(fingerprint));
  if (t.starts_with("sha256:") || t.starts_with("SHA256:")) {
    std::string rest(core::trim_unicode_space(std::string_view(t).substr(7)));
    while (!rest.empty() && rest.back() == '=') rest.pop_back();
    return "SHA256:" + rest;
  }
  while (!t.empty() && t.back() == '=') t.pop_back();
  return t;
}

// Hashes the raw key blob; SHA-256 gives exactly 32 bytes, which is the size of md.
std::string sftp_host_fingerprint(std::string_view key_blob) {
  unsigned char md[32];
  unsigned int len = 0;
  EVP_Digest(key_blob.data(), key_blob.size(), md, &len, EVP_sha256(), nullptr);
  return "SHA256:" + detail::base64_encode(std::string_view(reinterpret_cast<char*>(md), len), false);
}

// Both sides are brought to the same form before comparing. Without a pinned value the key is not
// accepted: the result carries the received fingerprint for the user to confirm.
HostKeyCheck check_host_key(std::string_view pinned, std::string_view algorithm, std::string_view key_blob) {
  std::string received = fingerprint_matches(sftp_host_fingerprint(key_blob));
  std::string expected = fingerprint_matches(pinned);
  if (expected.empty()) return HostKeyUntrusted{std::string(algorithm), received};
  if (expected == received) return HostKeyTrusted{};
  return HostKeyMismatch{std::string(algorithm), expected, received};
}

// The text opens with a tagged list of fields split by "|": host, port, algorithm, fingerprint.
// The same values then follow as prose in both languages, so a change of order must be made with
// care.
std::string untrusted_host_text(std::string_view host, std::uint16_t port, const HostKeyUntrusted& u) {
  std::string h(host), p = std::to_string(port);
  return "[PARAVONIX_SFTP_UNTRUSTED_HOST|" + h + "|" + p + "|" + u.algorithm + "|" + u.fingerprint +
         "] 首次连接 SFTP 服务器 " + h + ":" + p + "，请核对主机指纹（" + u.algorithm + " " + u.fingerprint +
         "）并确认信任后再连接 / First connection to SFTP server " + h + ":" + p +
         ": verify and trust host key fingerprint (" + u.algorithm + " " + u.fingerprint + ") before connecting";
}

// Same layout as the untrusted text but with two fingerprints, the saved one first and the
// received one second.
std::string host_key_mismatch_text(std::string_view host, std::uint16_t port, const HostKeyMismatch& m) {
  std::string h(host), p = std::to_string(port);
  return "[PARAVONIX_SFTP_HOST_KEY_MISMATCH|" + h + "|" + p + "|" + m.algorithm + "|" + m.expected + "|" +
         m.received + "] 安全警告：SFTP 服务器 " + h + ":" + p + " 主机指纹已变更（存在中间人攻击风险）！已保存指纹：" +
         m.expected + "，服务器返回：" + m.received + "。已拒绝连接 / SECURITY WARNING: SFTP host key for " + h + ":" +
         p + " HAS CHANGED (possible MITM attack)! Expected " + m.expected + ", received " + m.received +
         ". Connection refused";
}

// Must succeed before any other request. INIT has no request id: its only field is the protocol
// version, 3, so it goes straight to write_sftp_packet instead of through the id-adding helper.
RemoteResult<void> sftp_init_session(SftpSession& s) {
  std::string payload;
  put_sftp_u32(payload, 3);
  if (auto r = write_sftp_packet(s, SSH_FXP_INIT, payload); !r) return r;
  auto reply = read_sftp_packet(s);
  if (!reply) return std::unexpected(reply.error());
  if (reply->type != SSH_FXP_VERSION)
    return std::unexpected(
        msg::both("SFTP 握手失败，意外响应类型 ", "SFTP handshake failed: unexpected reply type ", std::to_string(reply->type)));
  return {};
}

}  // namespace paravonix::remote
