#pragma once
// SFTP version 3 over a byte stream: packet framing, field readers, the host-key check, session set-up
// over SSH, and the file operations behind the SFTP RemoteFs.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "paravonix/remote/remote_fs.hpp"

namespace paravonix::remote {

// The two directions of a session channel. Error texts are the transport's own.
class SftpStream {
 public:
  virtual ~SftpStream() = default;
  virtual RemoteResult<void> write_all(std::string_view bytes) = 0;
  virtual RemoteResult<void> read_exact(char* out, std::size_t n) = 0;
  // A new reply begins: its time limit starts now.
  virtual void next_reply() {}
};

// A stream over two descriptors (a child sftp-server's pipes, in tests and tools). Owns both.
std::unique_ptr<SftpStream> make_fd_stream(int read_fd, int write_fd);

struct SftpSession {
  std::unique_ptr<SftpStream> stream;
  std::uint32_t next_id = 1;
  RemoteLimits limits;
  // Takes the current id and advances; 0 is never used.
  std::uint32_t take_id() {
    std::uint32_t id = next_id;
    next_id = next_id == 0xFFFFFFFFu ? 1 : next_id + 1;
    return id;
  }
};

inline constexpr std::uint32_t kMaxSftpPacket = 16'777'216;
inline constexpr std::uint32_t kSftpChunk = 32'768;
// READ requests kept in flight by a file read.
inline constexpr std::size_t kSftpReadWindow = 64;

enum SftpType : std::uint8_t {
  SSH_FXP_INIT = 1,
  SSH_FXP_VERSION = 2,
  SSH_FXP_OPEN = 3,
  SSH_FXP_CLOSE = 4,
  SSH_FXP_READ = 5,
  SSH_FXP_WRITE = 6,
  SSH_FXP_OPENDIR = 11,
  SSH_FXP_READDIR = 12,
  SSH_FXP_REMOVE = 13,
  SSH_FXP_MKDIR = 14,
  SSH_FXP_RMDIR = 15,
  SSH_FXP_STATUS = 101,
  SSH_FXP_HANDLE = 102,
  SSH_FXP_DATA = 103,
  SSH_FXP_NAME = 104,
};

struct SftpPacket {
  std::uint8_t type = 0;
  std::string payload;
};

struct SftpStatus {
  std::uint32_t code = 0;
  std::string message;
};

// Framing and fields.
RemoteResult<void> write_sftp_packet(SftpSession& s, std::uint8_t type, std::string_view payload);
RemoteResult<SftpPacket> read_sftp_packet(SftpSession& s);
void put_sftp_u32(std::string& buf, std::uint32_t v);
void put_sftp_u64(std::string& buf, std::uint64_t v);
void put_sftp_string(std::string& buf, std::string_view bytes);
RemoteResult<std::uint32_t> read_sftp_u32(std::string_view payload, std::size_t& pos);
RemoteResult<std::uint64_t> read_sftp_u64(std::string_view payload, std::size_t& pos);
RemoteResult<std::string> read_sftp_string(std::string_view payload, std::size_t& pos);
RemoteResult<SftpStatus> parse_sftp_status(std::string_view payload);
// The entries of one NAME payload (after its request id), "." and ".." and unaddressable names left out.
RemoteResult<std::vector<RemoteEntry>> parse_sftp_name(std::string_view payload);
std::string resolve_sftp_path(std::string_view base, std::string_view rel);

// Host-key trust.
struct HostKeyUnchecked {};
struct HostKeyTrusted {};
struct HostKeyUntrusted {
  std::string algorithm, fingerprint;
};
struct HostKeyMismatch {
  std::string algorithm, expected, received;
};
using HostKeyCheck = std::variant<HostKeyUnchecked, HostKeyTrusted, HostKeyUntrusted, HostKeyMismatch>;

// Normalised form of a fingerprint text for comparison.
std::string fingerprint_matches(std::string_view fingerprint);
// "SHA256:" + unpadded Base64 of SHA-256 over the key's wire encoding.
std::string sftp_host_fingerprint(std::string_view key_blob);
HostKeyCheck check_host_key(std::string_view pinned, std::string_view algorithm, std::string_view key_blob);
// The marker texts the connection dialog answers.
std::string untrusted_host_text(std::string_view host, std::uint16_t port, const HostKeyUntrusted& u);
std::string host_key_mismatch_text(std::string_view host, std::uint16_t port, const HostKeyMismatch& m);

// INIT (version 3) and VERSION.
RemoteResult<void> sftp_init_session(SftpSession& s);
// TCP, SSH, host key, authentication, the "sftp" subsystem and the version exchange.
RemoteResult<SftpSession> sftp_connect(const SftpClient& client);

// Requests on an open session; paths are those sent to the server.
RemoteResult<void> sftp_mkdir(SftpSession& s, std::string_view path);
RemoteResult<std::string> sftp_expect_handle(const SftpPacket& reply);
void sftp_close_handle(SftpSession& s, std::string_view handle);
RemoteResult<std::vector<RemoteEntry>> sftp_read_dir(SftpSession& s, std::string_view path);
RemoteResult<std::string> sftp_session_read_file(SftpSession& s, std::string_view path,
                                                 std::uint64_t cap = kRemoteReadCap);
RemoteResult<void> sftp_session_write_file(SftpSession& s, std::string_view base, std::string_view rel,
                                           std::string_view content);
RemoteResult<std::vector<RemoteEntry>> sftp_session_list_tree(SftpSession& s, std::string_view base,
                                                             std::string_view folder,
                                                             std::optional<std::uint32_t> max_depth);
RemoteResult<void> sftp_session_delete(SftpSession& s, std::string_view path, bool is_dir);
RemoteResult<RemoteTestResult> sftp_session_test(SftpSession& s, std::string_view path);

// The operations of the SFTP RemoteFs, each on a session of its own.
RemoteResult<RemoteTestResult> sftp_test_connection(const SftpClient& c, std::string_view folder);
RemoteResult<std::vector<RemoteEntry>> sftp_list_dir(const SftpClient& c, std::string_view folder,
                                                     std::optional<std::uint32_t> max_depth);
RemoteResult<std::string> sftp_read_file(const SftpClient& c, std::string_view path,
                                         std::uint64_t cap = kRemoteReadCap);
RemoteResult<void> sftp_write_file(const SftpClient& c, std::string_view path, std::string_view content);
RemoteResult<void> sftp_create_dir(const SftpClient& c, std::string_view path);
RemoteResult<void> sftp_delete(const SftpClient& c, std::string_view path, bool is_dir);

}  // namespace paravonix::remote
