#pragma once
// The secret vault: short secrets addressed by (service, account), kept in the desktop keyring (Secret
// Service), in an encrypted file of the workspace when the keyring cannot take them, or only in memory in
// portable mode. Nothing here ever looks inside a secret, logs it or puts it into an error text.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "paravonix/core/json.hpp"

namespace paravonix::app {

PARAVONIX_ENUM(SecretStorageMode, osKeyring, memoryPortable, encryptedFallback);

struct StoredSecret {
  std::string secret;
  SecretStorageMode mode = SecretStorageMode::osKeyring;
};

// One keyring entry per (service, entry account). Reads that fail for any reason are "absent"; writes that
// fail mean the keyring cannot take the secret.
class CredentialBackend {
 public:
  virtual ~CredentialBackend() = default;
  virtual std::optional<std::string> read(const std::string& service, const std::string& account) = 0;
  virtual bool write(const std::string& service, const std::string& account, std::string_view bytes) = 0;
  virtual void remove(const std::string& service, const std::string& account) = 0;
};

// The Secret Service of the session bus: default collection, attributes `service` and `account`, binary
// secrets; no bus, a locked collection or a call that takes over 10 s count as failures.
std::unique_ptr<CredentialBackend> make_secret_service_backend();
// Replaces the process's backend (tests); none restores the Secret Service.
void set_credential_backend(std::unique_ptr<CredentialBackend> backend);

inline constexpr std::size_t kCredentialPartBytes = 1800;
inline constexpr std::size_t kCredentialMaxParts = 16;

std::optional<StoredSecret> get_credential_secret(const std::string& service, const std::string& account,
                                                  const std::filesystem::path& workspace, bool portable);
std::expected<SecretStorageMode, std::string> store_credential_secret(const std::string& service,
                                                                      const std::string& account,
                                                                      std::string_view secret,
                                                                      const std::filesystem::path& workspace,
                                                                      bool portable);
void delete_credential_secret(const std::string& service, const std::string& account,
                              const std::filesystem::path& workspace, bool portable);

std::filesystem::path vault_file_path(const std::filesystem::path& workspace, std::string_view service,
                                      std::string_view account);
void wipe_and_remove_file(const std::filesystem::path& path);
std::string derive_machine_key_material(const std::filesystem::path& workspace);
std::array<std::uint8_t, 32> derive_vault_key(std::string_view key_material, std::span<const std::uint8_t, 32> salt);
std::expected<std::string, std::string> encrypt_vault_v2(std::string_view secret, const std::filesystem::path& workspace);
std::expected<void, std::string> os_random_bytes(std::span<std::uint8_t> out);

// The version-1 file form, read only (and by the tests that build one).
std::string vault_v1_keystream_xor(std::string_view data, std::span<const std::uint8_t, 32> cipher_key,
                                   std::span<const std::uint8_t, 16> iv);
std::array<std::uint8_t, 32> vault_v1_cipher_key(std::string_view key_material, std::span<const std::uint8_t, 32> salt);
std::array<std::uint8_t, 32> vault_v1_mac_key(std::string_view key_material, std::span<const std::uint8_t, 32> salt);

}  // namespace paravonix::app
