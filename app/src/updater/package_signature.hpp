#pragma once
// Signatures of update packages in the minisign format: the public key and the signature each travel as the
// Base64 of their file's text (a comment line and a key or signature line; the signature also carries a
// trusted comment and a global signature over it).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace paravonix::app {

struct PackagePublicKey {
  std::array<unsigned char, 8> keyId{};
  std::array<unsigned char, 32> key{};
};

struct PackageSignature {
  bool prehashed = false;  // "ED": the signature covers the BLAKE2b-512 of the file; "Ed": the file itself
  std::array<unsigned char, 8> keyId{};
  std::array<unsigned char, 64> signature{};
  std::string trustedComment;
  std::array<unsigned char, 64> globalSignature{};
};

// `text` is the Base64 of the key file, or the file's text itself.
std::optional<PackagePublicKey> parse_package_public_key(std::string_view text);
std::optional<PackageSignature> parse_package_signature(std::string_view text);

// Reads the file behind `fd` (from offset 0, `size` bytes) and checks both signatures against `key`.
bool verify_package_signature(const PackagePublicKey& key, const PackageSignature& sig, int fd, std::uint64_t size);
// The same over bytes in memory.
bool verify_package_signature(const PackagePublicKey& key, const PackageSignature& sig, std::string_view bytes);

}  // namespace paravonix::app
