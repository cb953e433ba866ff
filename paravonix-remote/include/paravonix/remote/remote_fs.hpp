#pragma once
// One interface to every kind of remote server, and the opening of a client from a stored profile.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "paravonix/remote/profile.hpp"

namespace paravonix::remote {

struct RemoteEntry {
  std::string relPath;
  std::uint64_t size = 0;
  std::int64_t modifiedMs = 0;
  bool isDir = false;
  // Set for a listed name that cannot be used as a path (or was listed twice): `relPath` is then only a shown
  // name, never sent to the server, and the text says why.
  std::optional<std::string> error{};
  bool operator==(const RemoteEntry&) const = default;
};

struct RemoteTestResult {
  bool ok = true;
  RemoteProtocol protocol = RemoteProtocol::sftp;
  std::string summary;
  std::uint64_t sampleEntries = 0;
};
PARAVONIX_RECORD(RemoteTestResult, PV_FIELD(ok, pj::req), PV_FIELD(protocol, pj::req), PV_FIELD(summary, pj::req),
                 PV_FIELD(sampleEntries, pj::req));

// Files larger than this are refused by every read.
inline constexpr std::uint64_t kRemoteReadCap = 67'108'864;
// Listings stop, without an error, once they hold this many entries.
inline constexpr std::size_t kRemoteListCap = 25'000;

// Longer names (bytes) in a listing are refused entries, as a local file system refuses them.
inline constexpr std::size_t kRemoteNameMax = 255;

// Walks list folders at most this many levels below the listed folder; a deeper tree is an error.
inline constexpr std::uint32_t kRemoteWalkDepthCap = 64;

template <typename T>
using RemoteResult = std::expected<T, std::string>;

// What bounds every remote operation. The defaults are the product's; tests shorten them.
struct RemoteLimits {
  // No byte received or sent for this long ends the request.
  std::chrono::milliseconds idle{30'000};
  // One request (an HTTP exchange, an FTP transfer, one SFTP reply) may take at most this long; sized for a
  // 64 MiB body on a slow link.
  std::chrono::milliseconds request{600'000};
  std::uint32_t walk_depth = kRemoteWalkDepthCap;
  // One operation (a folder walk, a read, a write, with all its requests) may take at most this long in all:
  // a server that answers every request just within its own limits cannot keep a walk going for ever.
  std::chrono::milliseconds operation{1'800'000};
  // When the operation under way must end; the clients set it for the requests of one operation.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  bool past_deadline() const { return deadline && std::chrono::steady_clock::now() >= *deadline; }
  // Set by whoever may cancel; checked while waiting for the server and between the folders of a walk.
  std::shared_ptr<const std::atomic<bool>> cancel;
  bool cancelled() const { return cancel && cancel->load(std::memory_order_relaxed); }
  // Told, on the walk's own thread, the number of entries found so far after each folder a walk lists (after each
  // page, for S3), so that a long walk can show how far it got.
  std::function<void(std::size_t found)> on_listed;
};

class RemoteFs {
 public:
  virtual ~RemoteFs() = default;
  virtual RemoteResult<RemoteTestResult> test_connection(std::string_view folder) const = 0;
  virtual RemoteResult<std::vector<RemoteEntry>> list_dir(std::string_view folder,
                                                          std::optional<std::uint32_t> max_depth) const = 0;
  virtual RemoteResult<std::string> read_file(std::string_view path) const = 0;
  virtual RemoteResult<void> write_file(std::string_view path, std::string_view content) const = 0;
  virtual RemoteResult<void> create_dir(std::string_view path) const = 0;
  virtual RemoteResult<void> delete_path(std::string_view path, bool is_dir) const = 0;
  // Deletes a path whose kind the caller does not know: as a file, and as a folder only when that fails.
  // A protocol that can tell "no such file" apart from other failures takes the folder branch only for it.
  virtual RemoteResult<void> delete_any_kind(std::string_view path) const {
    if (delete_path(path, false)) return {};
    return delete_path(path, true);
  }
};

struct SftpClient {
  std::string host;
  std::string username;
  std::string password;
  std::string private_key_path;
  std::string private_key_passphrase;
  std::string host_fingerprint;
  std::string base_path;
  std::uint16_t port = 22;
  RemoteLimits limits;
};

struct FtpClient {
  std::string host;
  std::uint16_t port = 21;
  bool use_tls = false;
  std::string username;
  std::string password;
  std::string base_path;
  RemoteLimits limits;
};

// The HTTP agent's settings; the agent itself is made by the operations of the HTTP clients.
struct HttpAgentConfig {
  int connect_timeout_s = 12;
  int read_timeout_s = 30;
  int write_timeout_s = 30;
  std::string user_agent;
};

struct WebDavClient {
  std::string base_url;
  std::optional<std::string> authorization;
  HttpAgentConfig agent;
  std::string base_path;
  RemoteLimits limits;
};

struct S3Client {
  std::string bucket;
  std::string region;
  std::string endpoint;
  std::string base_url;
  std::string host;
  bool path_style = true;
  HttpAgentConfig agent;
  std::string base_path;
  std::string access_key_id;
  std::string secret_access_key;
  std::string session_token;
  RemoteLimits limits;
};

// Validates the profile for its protocol and builds its client; nothing is contacted.
RemoteResult<std::unique_ptr<RemoteFs>> open_remote_client(const RemoteProfile& profile, const RemoteSecret& secret,
                                                           const RemoteLimits& limits = {});

// The client records open_remote_client builds (exposed for tests and the protocol modules).
RemoteResult<SftpClient> make_sftp_client(const RemoteProfile& profile, const RemoteSecret& secret);
RemoteResult<FtpClient> make_ftp_client(const RemoteProfile& profile, const RemoteSecret& secret);
RemoteResult<WebDavClient> make_webdav_client(const RemoteProfile& profile, const RemoteSecret& secret);
RemoteResult<S3Client> make_s3_client(const RemoteProfile& profile, const RemoteSecret& secret);

// The SFTP implementation of RemoteFs.
std::unique_ptr<RemoteFs> make_sftp_fs(SftpClient client);

}  // namespace paravonix::remote
