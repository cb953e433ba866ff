#pragma once
// Private-key files for SFTP: the armour scan that picks the format, and the decryption of the legacy PEM and
// PKCS#8 forms, so the SSH library only ever sees plain or OpenSSH-format keys, in memory.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace paravonix::remote {

enum class KeyFormat : std::uint8_t { openssh, pkcs1, pkcs8Encrypted, pkcs8 };

struct KeyArmour {
  KeyFormat format = KeyFormat::openssh;
  std::string body;  // the decoded key bytes
  std::optional<std::array<std::uint8_t, 16>> dek_iv;  // legacy PEM AES-128-CBC
};

// Scans key-file text; the error is the reason the file holds no usable key body.
std::expected<KeyArmour, std::string> scan_key_armour(std::string_view text);

// What goes to the SSH library: PEM text, and the passphrase only for formats it decrypts itself.
struct KeyForLoader {
  std::string pem;
  std::optional<std::string> passphrase;
  KeyForLoader() = default;
  KeyForLoader(KeyForLoader&&) = default;
  KeyForLoader& operator=(KeyForLoader&&) = default;
  ~KeyForLoader();
};

// "~/" at the start is the home folder.
std::string expand_key_path(std::string_view path);
std::expected<KeyForLoader, std::string> prepare_private_key(std::string_view text,
                                                             const std::optional<std::string>& passphrase);

}  // namespace paravonix::remote
