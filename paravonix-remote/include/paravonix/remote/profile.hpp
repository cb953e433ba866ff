/*
 * Declares two plain structs and, beside each, the macro list that names its fields for JSON, so a
 * field added to a struct needs an entry in its list too. Password, passphrase and session token
 * stay out of the profile, which holds just a flag about them.
 */
#pragma once
// The stored connection profile and its secret, as the profile file and the commands carry them.
#include <cstdint>
#include <string>

#include "paravonix/core/json.hpp"

namespace paravonix::remote {

namespace pj = ::paravonix::core::json;

PARAVONIX_ENUM(RemoteProtocol, ftp, ftps, sftp, webdav, s3);

struct RemoteProfile {
  std::string id;
  std::string name;
  RemoteProtocol protocol = RemoteProtocol::sftp;
  std::string host;
  // Starts at 0, not at a protocol's port; the 22 and 21 defaults sit in SftpClient and FtpClient.
  std::uint16_t port = 0;
  std::string username;
  std::string basePath;
  std::string bucket;
  std::string region;
  bool useTls = true;
  bool pathStyle = true;
  std::string privateKeyPath;
  std::string hostFingerprint;
  // A stored flag, not computed from RemoteSecret::empty(), so whoever changes the secret must
  // keep it in step.
  bool hasSecret = false;
};
PARAVONIX_RECORD(RemoteProfile, PV_FIELD(id, pj::req), PV_FIELD(name, pj::req), PV_FIELD(protocol, pj::req),
                 PV_FIELD(host, pj::req), PV_FIELD(port, pj::def), PV_FIELD(username, pj::def),
                 PV_FIELD(basePath, pj::def), PV_FIELD(bucket, pj::def), PV_FIELD(region, pj::def),
                 PV_FIELD(useTls, pj::def), PV_FIELD(pathStyle, pj::def), PV_FIELD(privateKeyPath, pj::def),
                 PV_FIELD(hostFingerprint, pj::def), PV_FIELD(hasSecret, pj::def));

struct RemoteSecret {
  std::string password;
  std::string privateKeyPassphrase;
  std::string sessionToken;
  // One filled field is enough for false, for example a session token without a password; a new
  // secret field must join this test.
  bool empty() const { return password.empty() && privateKeyPassphrase.empty() && sessionToken.empty(); }
};
PARAVONIX_RECORD(RemoteSecret, PV_FIELD(password, pj::def), PV_FIELD(privateKeyPassphrase, pj::def),
                 PV_FIELD(sessionToken, pj::def));

}  // namespace paravonix::remote
