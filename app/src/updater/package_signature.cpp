/*
 * Decides whether a package was signed with the private half of a given public key. Both parsers
 * unwrap the text with file_text, split it with lines_of and cut the decoded blobs at fixed
 * offsets, returning nullopt when the layout does not fit. verify_package_signature then compares
 * key ids, hashes the bytes if the signature asks for it, and has verify_message check two Ed25519
 * signatures: one over the package or its hash, one over the comment.
 */
#include "updater/package_signature.hpp"

#include <openssl/evp.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <vector>

#include "paravonix/platform/base64.hpp"

namespace paravonix::app {

namespace {

// The file's text: given as is, or as its Base64 on one line.
std::optional<std::string> file_text(std::string_view text) {
  if (text.starts_with("untrusted comment:")) return std::string(text);
  std::string one;
  // Line breaks and blanks are dropped first, so wrapped Base64 decodes as one run.
  for (char c : text)
    if (c != '\n' && c != '\r' && c != ' ' && c != '\t') one += c;
  auto d = platform::decode_base64_strict(one);
  if (!d || !d->starts_with("untrusted comment:")) return std::nullopt;
  return *d;
}

// Returns views into `s`, whose text must outlive them. A final newline adds no empty line:
// "a\nb\n" gives two entries, and CRLF endings lose their '\r'.
std::vector<std::string_view> lines_of(std::string_view s) {
  std::vector<std::string_view> out;
  while (!s.empty()) {
    auto nl = s.find('\n');
    std::string_view line = s.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    s.remove_prefix(nl + 1);
  }
  return out;
}

std::optional<std::string> decoded(std::string_view line, std::size_t want) {
  auto d = platform::decode_base64_strict(line);
  if (!d || d->size() != want) return std::nullopt;
  return *d;
}

bool ed25519_verify(const std::array<unsigned char, 32>& pk, const unsigned char* sig, const unsigned char* msg,
                    std::size_t len) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, pk.data(), pk.size()), &EVP_PKEY_free);
  if (!key) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), sig, 64, msg, len) == 1;
}

bool verify_message(const PackagePublicKey& key, const PackageSignature& sig, const unsigned char* msg,
                    std::size_t len) {
  if (!ed25519_verify(key.key, sig.signature.data(), msg, len)) return false;
  // The trusted comment is bound to the signature, so it cannot be swapped for another file's.
  std::string global(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
  // The signed bytes are the 64 signature bytes followed by the comment text without its "trusted
  // comment: " prefix.
  global += sig.trustedComment;
  return ed25519_verify(key.key, sig.globalSignature.data(), reinterpret_cast<const unsigned char*>(global.data()),
                        global.size());
}

}  // namespace

std::optional<PackagePublicKey> parse_package_public_key(std::string_view text) {
  auto t = file_text(text);
  if (!t) return std::nullopt;
  auto lines = lines_of(*t);
  if (lines.size() < 2) return std::nullopt;
  // The 42 bytes are 2 of algorithm, 8 of key id and 32 of key, hence the offsets 2 and 10 below.
  auto raw = decoded(lines[1], 42);
  if (!raw || raw->compare(0, 2, "Ed") != 0) return std::nullopt;
  PackagePublicKey k;
  std::memcpy(k.keyId.data(), raw->data() + 2, 8);
  std::memcpy(k.key.data(), raw->data() + 10, 32);
  return k;
}

std::optional<PackageSignature> parse_package_signature(std::string_view text) {
  auto t = file_text(text);
  if (!t) return std::nullopt;
  auto lines = lines_of(*t);
  if (lines.size() < 4 || !lines[2].starts_with("trusted comment: ")) return std::nullopt;
  // Laid out like the key blob, but with a 64-byte signature at the end: 2 + 8 + 64 = 74.
  auto raw = decoded(lines[1], 74);
  auto global = decoded(lines[3], 64);
  if (!raw || !global) return std::nullopt;
  PackageSignature s;
  if (raw->compare(0, 2, "ED") == 0) s.prehashed = true;
  else if (raw->compare(0, 2, "Ed") != 0) return std::nullopt;
  std::memcpy(s.keyId.data(), raw->data() + 2, 8);
  std::memcpy(s.signature.data(), raw->data() + 10, 64);
  // 17 is the length of "trusted comment: ", which this line was checked to start with.
  s.trustedComment = std::string(lines[2].substr(17));
  std::memcpy(s.globalSignature.data(), global->data(), 64);
  return s;
}

bool verify_package_signature(const PackagePublicKey& key, const PackageSignature& sig, std::string_view bytes) {
  // A different key id ends the check early; equal ids prove nothing until the signatures verify.
  if (key.keyId != sig.keyId) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  if (!sig.prehashed) return verify_message(key, sig, p, bytes.size());
  unsigned char md[64];
  unsigned len = 0;
  if (EVP_Digest(p, bytes.size(), md, &len, EVP_blake2b512(), nullptr) != 1 || len != 64) return false;
  return verify_message(key, sig, md, 64);
}

// Maps the file, so the descriptor's current offset does not matter. The file must hold at least
// `size` bytes, since touching mapped pages past its end raises SIGBUS.
bool verify_package_signature(const PackagePublicKey& key, const PackageSignature& sig, int fd, std::uint64_t size) {
  if (key.keyId != sig.keyId) return false;
  // mmap refuses a length of zero, so an empty file is checked as empty bytes.
  if (size == 0) return verify_package_signature(key, sig, std::string_view());
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (map == MAP_FAILED) return false;
  bool ok = verify_package_signature(key, sig, std::string_view(static_cast<const char*>(map), size));
  ::munmap(map, size);
  return ok;
}

}  // namespace paravonix::app
