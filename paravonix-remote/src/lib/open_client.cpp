/*
 * Turns a saved profile and its secret into a file system object for the profile's protocol.
 * open_remote_client picks the matching maker, which cleans the fields, fills in defaults and
 * refuses a profile that lacks a required one; nothing is sent over the network in these makers.
 * The limits are put in afterwards, and the finished client is moved into the factory for its
 * protocol. A client taken straight from a maker therefore still has its default limits.
 */
#include <memory>

#include "lib/base64.hpp"
#include "paravonix/core/session_store.hpp"
#include "paravonix/remote/protocols.hpp"
#include "paravonix/remote/remote_fs.hpp"
#include "paravonix/remote/remote_path.hpp"

namespace paravonix::remote {

namespace {

std::string trimmed(std::string_view s) { return std::string(core::trim_unicode_space(s)); }

std::string strip_trailing_slashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

std::string strip_prefix(std::string s, std::string_view prefix) {
  if (s.starts_with(prefix)) s.erase(0, prefix.size());
  return s;
}

bool has_http_scheme(std::string_view s) { return s.starts_with("http://") || s.starts_with("https://"); }

// A host that already has a scheme is used as it stands, and use_tls and port are then ignored.
// Otherwise the port is added only when it is set and differs from the scheme's own: with TLS,
// 8443 is written out while 443 and 0 are not.
std::string http_base_url(const std::string& host, bool use_tls, std::uint16_t port) {
  if (has_http_scheme(host)) return strip_trailing_slashes(host);
  std::string scheme = use_tls ? "https" : "http";
  std::uint16_t def = use_tls ? 443 : 80;
  std::string port_part = (port != 0 && port != def) ? ":" + std::to_string(port) : "";
  return scheme + "://" + strip_trailing_slashes(host) + port_part;
}

}  // namespace

RemoteResult<SftpClient> make_sftp_client(const RemoteProfile& p, const RemoteSecret& s) {
  SftpClient c;
  // Trimming comes first, because a leading space would hide the prefix. The slashes go last, so
  // input that is only the prefix ends up empty and is refused below.
  c.host = strip_trailing_slashes(strip_prefix(trimmed(p.host), "sftp://"));
  if (c.host.empty()) return std::unexpected("SFTP 主机地址不能为空 / SFTP host is required");
  c.username = trimmed(p.username);
  if (c.username.empty()) return std::unexpected("SFTP 用户名不能为空 / SFTP username is required");
  c.port = p.port == 0 ? 22 : p.port;
  // Secrets are taken over unchanged, since a space can be part of a password.
  c.password = s.password;
  c.private_key_path = trimmed(p.privateKeyPath);
  c.private_key_passphrase = s.privateKeyPassphrase;
  c.host_fingerprint = trimmed(p.hostFingerprint);
  c.base_path = normalize_remote_path(p.basePath);
  return c;
}

RemoteResult<FtpClient> make_ftp_client(const RemoteProfile& p, const RemoteSecret& s) {
  FtpClient c;
  std::string host = trimmed(p.host);
  if (host.starts_with("ftps://")) host.erase(0, 7);
  else if (host.starts_with("ftp://")) host.erase(0, 6);
  c.host = strip_trailing_slashes(host);
  if (c.host.empty()) return std::unexpected("FTP 主机地址不能为空 / FTP host is required");
  c.port = p.port == 0 ? 21 : p.port;
  // For ftps, TLS is on whatever the flag says; for ftp the flag alone decides.
  c.use_tls = p.protocol == RemoteProtocol::ftps || p.useTls;
  if (p.protocol == RemoteProtocol::ftp) c.use_tls = p.useTls;
  c.username = trimmed(p.username);
  // The customary login name for public FTP servers.
  if (c.username.empty()) c.username = "anonymous";
  c.password = s.password;
  c.base_path = normalize_remote_path(p.basePath);
  return c;
}

RemoteResult<WebDavClient> make_webdav_client(const RemoteProfile& p, const RemoteSecret& s) {
  WebDavClient c;
  std::string host = trimmed(p.host);
  if (host.empty()) return std::unexpected("WebDAV 服务器地址不能为空 / WebDAV host/URL is required");
  c.base_url = http_base_url(host, p.useTls, p.port);
  // One of the two is enough to send credentials; with both empty, no Authorization value is set.
  if (!p.username.empty() || !s.password.empty())
    c.authorization = "Basic " + detail::base64_encode(p.username + ":" + s.password);
  c.agent.user_agent = "Paravonix-WebDAV/1.3";
  c.base_path = normalize_remote_path(p.basePath);
  return c;
}

RemoteResult<S3Client> make_s3_client(const RemoteProfile& p, const RemoteSecret& s) {
  S3Client c;
  c.bucket = trimmed(p.bucket);
  if (c.bucket.empty()) return std::unexpected("S3 存储桶名称 (Bucket) 不能为空 / S3 bucket name is required");
  c.region = trimmed(p.region);
  // The region must be settled before the endpoint, whose default host name contains it.
  if (c.region.empty()) c.region = "us-east-1";
  std::string host = trimmed(p.host);
  if (host.empty()) c.endpoint = "https://s3." + c.region + ".amazonaws.com";
  else c.endpoint = http_base_url(host, p.useTls, p.port);
  // Reduces the endpoint to host and port by cutting off the scheme and anything from the first
  // slash on.
  std::string authority = c.endpoint;
  if (authority.starts_with("https://")) authority.erase(0, 8);
  else if (authority.starts_with("http://")) authority.erase(0, 7);
  if (auto slash = authority.find('/'); slash != std::string::npos) authority.resize(slash);
  c.path_style = p.pathStyle;
  // The bucket goes either into the path or into the host name. With bucket "photos" and authority
  // "nas:9000", path style keeps the host "nas:9000", and the other style makes it
  // "photos.nas:9000" under the endpoint's scheme.
  if (p.pathStyle) {
    c.base_url = c.endpoint;
    c.host = authority;
  } else {
    c.host = c.bucket + "." + authority;
    c.base_url = std::string(c.endpoint.starts_with("http://") ? "http" : "https") + "://" + c.host;
  }
  c.agent.user_agent = "Paravonix-S3/1.3";
  c.base_path = normalize_remote_path(p.basePath);
  // S3 has no fields of its own for the key pair: the profile's user name holds the key id and the
  // password holds the secret key.
  c.access_key_id = trimmed(p.username);
  c.secret_access_key = s.password;
  c.session_token = s.sessionToken;
  return c;
}

RemoteResult<std::unique_ptr<RemoteFs>> open_remote_client(const RemoteProfile& p, const RemoteSecret& s,
                                                           const RemoteLimits& limits) {
  switch (p.protocol) {
    case RemoteProtocol::ftp:
    case RemoteProtocol::ftps: {
      auto c = make_ftp_client(p, s);
      if (!c) return std::unexpected(c.error());
      // Set before the move below, after which `c` no longer holds the client.
      c->limits = limits;
      return make_ftp_fs(std::move(*c));
    }
    case RemoteProtocol::sftp: {
      auto c = make_sftp_client(p, s);
      if (!c) return std::unexpected(c.error());
      c->limits = limits;
      return make_sftp_fs(std::move(*c));
    }
    case RemoteProtocol::webdav: {
      auto c = make_webdav_client(p, s);
      if (!c) return std::unexpected(c.error());
      c->limits = limits;
      return make_webdav_fs(std::move(*c));
    }
    case RemoteProtocol::s3: {
      auto c = make_s3_client(p, s);
      if (!c) return std::unexpected(c.error());
      c->limits = limits;
      return make_s3_fs(std::move(*c));
    }
  }
  // Reached only when the protocol holds a value outside the cases above. With no default label,
  // compilers can warn when a new protocol is not handled.
  return std::unexpected("unknown protocol");
}

}  // namespace paravonix::remote
