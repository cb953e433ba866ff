// Where a secret lives: the in-process map (portable), the keyring in parts behind a manifest, or the
// encrypted fallback file.
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <map>
#include <mutex>

#include "paravonix/app/credential_vault.hpp"
#include "paravonix/core/encoding.hpp"
#include "paravonix/core/file_io.hpp"
#include "paravonix/core/paths.hpp"

namespace paravonix::app {

namespace {

// A main entry that starts with this holds a part count instead of the secret: "__PV_CHUNKS__:3"
// means the secret is spread over the accounts ending in #part0, #part1 and #part2.
constexpr std::string_view kManifest = "__PV_CHUNKS__:";
// The length 8 is explicit because the last byte is a NUL, which a plain literal conversion would
// drop. A v2 file is magic 8, salt 32, nonce 12, ciphertext n, tag 16.
constexpr std::string_view kMagicV2("PVVLT02\0", 8);
// A v1 file is magic 8, salt 32, IV 16, ciphertext n, HMAC 32. It is still read, but new files are
// written as v2.
constexpr std::string_view kMagicV1("PVVLT01\0", 8);
// Fixed labels of the file format: every build must keep them, or it cannot open older files.
constexpr std::string_view kKeyMaterialLabel = "paravonix-vault-km1";           // 19 bytes
constexpr std::string_view kHkdfInfo = "paravonix-vault-v2-aes256gcm";         // 28 bytes
constexpr std::string_view kV1CipherLabel = "PVk1";
constexpr std::string_view kV1MacLabel = "PVm1";
constexpr char kSeparator = '\x1f';
static_assert(kKeyMaterialLabel.size() == 19 && kHkdfInfo.size() == 28);

// Guards the map below. The accessor does not lock, so callers take this mutex first and keep it
// while they use an iterator or reference.
std::mutex g_portable_mutex;
std::map<std::pair<std::string, std::string>, std::string>& portable_secret_map() {
  static std::map<std::pair<std::string, std::string>, std::string> m;
  return m;
}

std::mutex g_backend_mutex;
std::shared_ptr<CredentialBackend>& backend_slot() {
  static std::shared_ptr<CredentialBackend> b;
  return b;
}
// Creates the default backend on first use. The lock covers only the choice, not the slow keyring
// calls, and the returned shared_ptr keeps a backend alive for its current user even if
// set_credential_backend replaces it meanwhile.
std::shared_ptr<CredentialBackend> backend() {
  std::lock_guard lock(g_backend_mutex);
  auto& b = backend_slot();
  if (!b) b = make_secret_service_backend();
  return b;
}

std::string part_account(const std::string& account, std::size_t i) { return account + "#part" + std::to_string(i); }

void wipe(std::string& s) {
  // OPENSSL_cleanse is not optimized away as a plain memset could be. It must run before clear(),
  // which sets the size to 0.
  if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
  s.clear();
}

// Hashes the parts as one continuous stream; their boundaries leave no trace in the digest. The
// order of the parts matters.
std::array<std::uint8_t, 32> sha256_of(std::initializer_list<std::string_view> parts) {
  std::array<std::uint8_t, 32> out{};
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  for (auto p : parts) EVP_DigestUpdate(ctx, p.data(), p.size());
  unsigned int n = 0;
  EVP_DigestFinal_ex(ctx, out.data(), &n);
  EVP_MD_CTX_free(ctx);
  return out;
}

std::string_view as_sv(std::span<const std::uint8_t> s) { return {reinterpret_cast<const char*>(s.data()), s.size()}; }

// Picks the format by the magic and a minimum size. A missing file, an unknown format, a failed
// integrity check and text that is not UTF-8 all give nullopt.
std::optional<std::string> read_fallback(const std::filesystem::path& workspace, const std::filesystem::path& file) {
  auto bytes = core::read_regular_file(file);
  if (!bytes) return std::nullopt;
  const std::string& b = *bytes;
  std::string km = derive_machine_key_material(workspace);
  // 68 is 8 + 32 + 12 + 16, the size of a file that holds an empty secret. A 73-byte file
  // therefore gives n = 5.
  if (b.size() >= 68 && std::string_view(b).substr(0, 8) == kMagicV2) {
    std::array<std::uint8_t, 32> salt;
    std::memcpy(salt.data(), b.data() + 8, 32);
    auto key = derive_vault_key(km, salt);
    wipe(km);
    std::size_t n = b.size() - 68;
    std::string plain(n, '\0');
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    // The order is fixed by GCM in OpenSSL: cipher, IV length, key and nonce, then the 52 header
    // bytes as additional data (null output), then the ciphertext. The tag must be set before the
    // final call, which is the one that checks it; a changed magic, salt or nonce fails there too.
    bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) == 1 &&
              EVP_DecryptInit_ex(ctx, nullptr, nullptr, key.data(), reinterpret_cast<const unsigned char*>(b.data() + 40)) == 1 &&
              EVP_DecryptUpdate(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(b.data()), 52) == 1 &&
              EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.data()), &len,
                                reinterpret_cast<const unsigned char*>(b.data() + 52), int(n)) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, const_cast<char*>(b.data() + 52 + n)) == 1 &&
              EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(plain.data()) + len, &len) == 1;
    EVP_CIPHER_CTX_free(ctx);
    OPENSSL_cleanse(key.data(), key.size());
    // The plaintext is already in the buffer before the tag has been checked, so a failed check
    // must wipe it.
    if (!ok || !core::is_valid_utf8(plain)) {
      wipe(plain);
      return std::nullopt;
    }
    return plain;
  }
  // 88 is 8 + 32 + 16 + 32, again the size with an empty secret.
  if (b.size() >= 88 && std::string_view(b).substr(0, 8) == kMagicV1) {
    std::array<std::uint8_t, 32> salt;
    std::array<std::uint8_t, 16> iv;
    std::memcpy(salt.data(), b.data() + 8, 32);
    std::memcpy(iv.data(), b.data() + 40, 16);
    std::size_t n = b.size() - 88;
    auto ck = vault_v1_cipher_key(km, salt);
    auto mk = vault_v1_mac_key(km, salt);
    wipe(km);
    unsigned char mac[32];
    unsigned int mlen = 0;
    // The MAC covers everything before it, 56 header bytes plus the ciphertext, and is checked
    // before anything is decrypted.
    HMAC(EVP_sha256(), mk.data(), int(mk.size()), reinterpret_cast<const unsigned char*>(b.data()), 56 + n, mac, &mlen);
    unsigned diff = 0;
    // Collects the differences of all 32 bytes instead of stopping at the first, so the time taken
    // does not tell where a mismatch lies.
    for (std::size_t i = 0; i < 32; ++i) diff |= unsigned(mac[i] ^ static_cast<unsigned char>(b[56 + n + i]));
    OPENSSL_cleanse(mk.data(), mk.size());
    if (diff != 0) return std::nullopt;
    std::string plain = vault_v1_keystream_xor(std::string_view(b).substr(56, n), ck, iv);
    OPENSSL_cleanse(ck.data(), ck.size());
    // Opening a v1 file rewrites it as v2 under the same name. The result is ignored, because the
    // secret has been read and can be returned either way.
    if (auto v2 = encrypt_vault_v2(plain, workspace)) (void)core::atomic_write_file(file, *v2);
    if (!core::is_valid_utf8(plain)) {
      wipe(plain);
      return std::nullopt;
    }
    return plain;
  }
  return std::nullopt;
}

}  // namespace

// Passing null resets the slot, and the next backend() call creates the default again.
void set_credential_backend(std::unique_ptr<CredentialBackend> b) {
  std::lock_guard lock(g_backend_mutex);
  backend_slot() = std::shared_ptr<CredentialBackend>(std::move(b));
}

// In portable mode only the map is asked, with no fall through to the other stores. Otherwise the
// keyring comes first, and the file is tried when the keyring has no usable answer. The returned
// mode names the source.
std::optional<StoredSecret> get_credential_secret(const std::string& service, const std::string& account,
                                                  const std::filesystem::path& workspace, bool portable) {
  if (portable) {
    std::lock_guard lock(g_portable_mutex);
    auto it = portable_secret_map().find({service, account});
    if (it == portable_secret_map().end()) return std::nullopt;
    return StoredSecret{it->second, SecretStorageMode::memoryPortable};
  }
  auto be = backend();
  if (auto main = be->read(service, account); main && core::is_valid_utf8(*main)) {
    if (!main->starts_with(kManifest)) return StoredSecret{std::move(*main), SecretStorageMode::osKeyring};
    std::string_view num = std::string_view(*main).substr(kManifest.size());
    while (!num.empty() && std::isspace(static_cast<unsigned char>(num.front()))) num.remove_prefix(1);
    while (!num.empty() && std::isspace(static_cast<unsigned char>(num.back()))) num.remove_suffix(1);
    std::size_t n = 0;
    auto [p, ec] = std::from_chars(num.data(), num.data() + num.size(), n);
    // The whole trimmed text must be a number in range: " 3 " gives 3 parts, while "3x", "-1", "0"
    // and an empty count are refused and lead to the fallback file.
    if (ec == std::errc() && p == num.data() + num.size() && !num.empty() && n >= 1 && n <= kCredentialMaxParts) {
      std::string joined;
      bool whole = true;
      // Stops at the first missing part. An incomplete secret is never returned; what was joined
      // so far is wiped and the file is tried.
      for (std::size_t i = 0; i < n && whole; ++i) {
        auto part = be->read(service, part_account(account, i));
        if (!part) whole = false;
        else joined += *part;
      }
      // UTF-8 is checked on the joined text only, because parts are cut by bytes and a cut may
      // fall inside a character.
      if (whole && core::is_valid_utf8(joined)) return StoredSecret{std::move(joined), SecretStorageMode::osKeyring};
      wipe(joined);
    }
  }
  auto fb = read_fallback(workspace, vault_file_path(workspace, service, account));
  if (!fb) return std::nullopt;
  return StoredSecret{std::move(*fb), SecretStorageMode::encryptedFallback};
}

// Tries the keyring first and turns to the encrypted file when the secret needs too many parts or
// a write fails. The returned mode tells the caller where the secret ended up.
std::expected<SecretStorageMode, std::string> store_credential_secret(const std::string& service,
                                                                      const std::string& account,
                                                                      std::string_view secret,
                                                                      const std::filesystem::path& workspace,
                                                                      bool portable) {
  if (portable) {
    std::lock_guard lock(g_portable_mutex);
    portable_secret_map()[{service, account}] = std::string(secret);
    return SecretStorageMode::memoryPortable;
  }
  // Rounds up: with a part size of P, a secret of 2P + 1 bytes gives (3P) / P = 3 parts. An empty
  // secret would give 0, so it is set to 1 and stored as an empty main entry.
  std::size_t parts = secret.empty() ? 1 : (secret.size() + kCredentialPartBytes - 1) / kCredentialPartBytes;
  auto file = vault_file_path(workspace, service, account);
  if (parts <= kCredentialMaxParts) {
    auto be = backend();
    bool ok = true;
    if (parts == 1) {
      ok = be->write(service, account, secret);
      // Parts of an earlier, longer secret go only after the main entry is written, since until
      // then an old manifest may still refer to them.
      if (ok)
        for (std::size_t i = 0; i < kCredentialMaxParts; ++i) be->remove(service, part_account(account, i));
    } else {
      // The old main entry goes first and the manifest comes last, so no reader ever joins parts of two
      // different secrets.
      be->remove(service, account);
      // substr shortens the last piece to what is left. A failed write ends the loop, and without
      // a manifest the parts already written are not read.
      for (std::size_t i = 0; i < parts && ok; ++i)
        ok = be->write(service, part_account(account, i), secret.substr(i * kCredentialPartBytes, kCredentialPartBytes));
      if (ok) ok = be->write(service, account, std::string(kManifest) + std::to_string(parts));
    }
    if (ok) {
      // The file goes only once the keyring holds the complete secret.
      wipe_and_remove_file(file);
      return SecretStorageMode::osKeyring;
    }
  }
  // Keyring entries left from an earlier store would shadow the file on the next read.
  {
    // This also clears parts that a failed attempt above has just written.
    auto be = backend();
    be->remove(service, account);
    for (std::size_t i = 0; i < kCredentialMaxParts; ++i) be->remove(service, part_account(account, i));
  }
  std::error_code ec;
  // The error is not looked at here: if the directory is missing, the write below fails and
  // reports it.
  std::filesystem::create_directories(file.parent_path(), ec);
  ::chmod(file.parent_path().c_str(), 0700);
  auto sealed = encrypt_vault_v2(secret, workspace);
  if (!sealed) return std::unexpected(sealed.error());
  if (auto w = core::atomic_write_file(file, *sealed); !w) {
    std::string m = w.error().message();
    return std::unexpected("加密保存凭证失败: " + m + " / Failed to save encrypted credential: " + m);
  }
  ::chmod(file.c_str(), 0600);
  return SecretStorageMode::encryptedFallback;
}

// The map entry is erased in both modes; the keyring and the file are touched only outside
// portable mode.
void delete_credential_secret(const std::string& service, const std::string& account,
                              const std::filesystem::path& workspace, bool portable) {
  {
    std::lock_guard lock(g_portable_mutex);
    portable_secret_map().erase({service, account});
  }
  if (portable) return;
  auto be = backend();
  be->remove(service, account);
  // Runs over every possible index instead of reading the manifest, so parts without a manifest
  // are removed too.
  for (std::size_t i = 0; i < kCredentialMaxParts; ++i) be->remove(service, part_account(account, i));
  wipe_and_remove_file(vault_file_path(workspace, service, account));
}

// The name is the first 16 digest bytes as 32 hex digits; a byte 0xAF becomes "af". Characters
// such as '/' in an account therefore cannot reach the path. Changing the hashed text or the
// length would make existing files impossible to find.
std::filesystem::path vault_file_path(const std::filesystem::path& workspace, std::string_view service,
                                      std::string_view account) {
  auto d = sha256_of({service, "::", account});
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name;
  for (std::size_t i = 0; i < 16; ++i) {
    name += kHex[d[i] >> 4];
    name += kHex[d[i] & 15];
  }
  return workspace / ".vault" / (name + ".enc");
}

void wipe_and_remove_file(const std::filesystem::path& path) {
  struct stat st{};
  // lstat and O_NOFOLLOW keep the zeros away from the target of a symbolic link; in that case only
  // the link itself is unlinked.
  if (::lstat(path.c_str(), &st) != 0) return;
  if (S_ISREG(st.st_mode) && st.st_size > 0) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
      // The open has no O_TRUNC, so the zeros go over the existing bytes. At most 1 MiB is
      // written, which bounds the memory used for a large file.
      std::string zeros(std::min<std::size_t>(std::size_t(st.st_size), 1u << 20), '\0');
      (void)core::write_all(fd, zeros);
      ::fsync(fd);
      ::close(fd);
    }
  }
  ::unlink(path.c_str());
}

// Builds the input for the key derivation of both formats. With user u, host h and workspace /w,
// it is the label, the machine id, then u, u, h and /w with a separator before each. The same
// values must come out at every read, so a change to the order, the trimming or the separators
// makes existing files unreadable.
std::string derive_machine_key_material(const std::filesystem::path& workspace) {
  std::string km(kKeyMaterialLabel);
  if (auto id = core::read_regular_file("/etc/machine-id"); id && core::is_valid_utf8(*id)) {
    std::string_view t = *id;
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front()))) t.remove_prefix(1);
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.remove_suffix(1);
    km += t;
  }
  km += kSeparator;
  // The account and the machine come from the system, not from variables any process can set.
  std::string user;
  if (passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_name) user = pw->pw_name;
  // Zero-filled and passed one byte short, so the name ends in a NUL even if gethostname cuts it.
  char host[256] = {};
  std::string hostname;
  if (::gethostname(host, sizeof host - 1) == 0) hostname = host;
  // The user name goes in twice, and that is part of the derivation: dropping one would change
  // every key. An empty value is skipped together with its separator.
  for (const std::string* v : {&user, &user, &hostname})
    if (!v->empty() && core::is_valid_utf8(*v)) {
      km += *v;
      km += kSeparator;
    }
  km += core::decode_without_bom(core::utf8_encoding(), workspace.string());
  return km;
}

// HKDF with SHA-256. The salt is stored in the file header, so read_fallback can derive the key
// that encrypt_vault_v2 used; the info label ties the key to the v2 format.
std::array<std::uint8_t, 32> derive_vault_key(std::string_view km, std::span<const std::uint8_t, 32> salt) {
  std::array<std::uint8_t, 32> out{};
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
  std::size_t len = out.size();
  if (ctx && EVP_PKEY_derive_init(ctx) > 0 && EVP_PKEY_CTX_set_hkdf_md(ctx, EVP_sha256()) > 0 &&
      EVP_PKEY_CTX_set1_hkdf_salt(ctx, salt.data(), int(salt.size())) > 0 &&
      EVP_PKEY_CTX_set1_hkdf_key(ctx, reinterpret_cast<const unsigned char*>(km.data()), int(km.size())) > 0 &&
      EVP_PKEY_CTX_add1_hkdf_info(ctx, reinterpret_cast<const unsigned char*>(kHkdfInfo.data()), int(kHkdfInfo.size())) > 0)
    EVP_PKEY_derive(ctx, out.data(), &len);
  EVP_PKEY_CTX_free(ctx);
  return out;
}

std::expected<void, std::string> os_random_bytes(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop
  // continues from done. An empty span succeeds without a call.
  while (done < out.size()) {
    ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      std::string m = std::strerror(errno);
      return std::unexpected("系统随机数生成器不可用: " + m + " / OS CSPRNG unavailable: " + m);
    }
    done += std::size_t(n);
  }
  return {};
}

// Returns the complete file content and writes nothing itself. Salt and nonce are new at each
// call, so the same secret gives different bytes every time.
std::expected<std::string, std::string> encrypt_vault_v2(std::string_view secret, const std::filesystem::path& workspace) {
  std::array<std::uint8_t, 32> salt;
  std::array<std::uint8_t, 12> nonce;
  if (auto r = os_random_bytes(salt); !r) return std::unexpected(r.error());
  if (auto r = os_random_bytes(nonce); !r) return std::unexpected(r.error());
  std::string km = derive_machine_key_material(workspace);
  auto key = derive_vault_key(km, salt);
  wipe(km);
  std::string out(kMagicV2);
  out += as_sv(salt);
  out += as_sv(nonce);
  std::size_t header = out.size();
  // Sized once before encryption, so the pointers into out stay valid. A 5-byte secret gives 52 +
  // 5 + 16 = 73 bytes.
  out.resize(header + secret.size() + 16);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  // Mirrors the steps in read_fallback, with the same 52 header bytes as additional data. The tag
  // exists only after the final call and goes right behind the ciphertext.
  bool ok = ctx && EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) == 1 &&
            EVP_EncryptInit_ex(ctx, nullptr, nullptr, key.data(), nonce.data()) == 1 &&
            EVP_EncryptUpdate(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(out.data()), int(header)) == 1 &&
            EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data() + header), &len,
                              reinterpret_cast<const unsigned char*>(secret.data()), int(secret.size())) == 1 &&
            EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data() + header) + len, &len) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out.data() + header + secret.size()) == 1;
  EVP_CIPHER_CTX_free(ctx);
  OPENSSL_cleanse(key.data(), key.size());
  if (!ok) {
    std::string m = "cipher failure";
    return std::unexpected("AES-256-GCM 加密失败: " + m + " / AES-256-GCM encryption failed: " + m);
  }
  return out;
}

// Differs from the MAC key only in the label, which gives v1 two separate keys from the same
// material and salt.
std::array<std::uint8_t, 32> vault_v1_cipher_key(std::string_view km, std::span<const std::uint8_t, 32> salt) {
  return sha256_of({kV1CipherLabel, as_sv(salt), km});
}
std::array<std::uint8_t, 32> vault_v1_mac_key(std::string_view km, std::span<const std::uint8_t, 32> salt) {
  return sha256_of({kV1MacLabel, as_sv(salt), km});
}

// XOR with a keystream is its own inverse, so one function would serve both directions. Block i of
// the stream is SHA-256 over the key, the IV and the counter i.
std::string vault_v1_keystream_xor(std::string_view data, std::span<const std::uint8_t, 32> ck,
                                   std::span<const std::uint8_t, 16> iv) {
  std::string out(data);
  for (std::size_t block = 0; block * 32 < data.size(); ++block) {
    std::string counter(8, '\0');
    // Writes the counter as 8 bytes with the highest first: block 258 ends in 01 02.
    for (int i = 0; i < 8; ++i) counter[std::size_t(7 - i)] = char((std::uint64_t(block) >> (8 * i)) & 0xFF);
    auto ks = sha256_of({as_sv(ck), as_sv(iv), counter});
    // The last block may be short: for 40 bytes, block 1 covers only positions 32 to 39. Empty
    // data never enters the outer loop.
    for (std::size_t j = block * 32; j < std::min(data.size(), block * 32 + 32); ++j) out[j] = char(out[j] ^ ks[j % 32]);
  }
  return out;
}

}  // namespace paravonix::app
