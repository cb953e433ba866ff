/*
 * Checks the credential vault from storing a secret, through where it lands, to reading it back. A
 * secret goes to the keyring, to an encrypted file under the workspace or into memory, and the
 * tests compare the reported mode with what the fake keyring and the disk really hold. The fixture
 * installs the fake as the backend and shares its state, which tests edit to provoke outages,
 * refusals and broken entries. Files are also damaged or built by hand to pin their format.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fake_credentials.hpp"
#include "paravonix/app/credential_vault.hpp"
#include "paravonix/core/paths.hpp"
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "state_test_util.hpp"

namespace pa = paravonix::app;
namespace fs = std::filesystem;
using pa::SecretStorageMode;

namespace {
struct Vault : ::testing::Test {
  pvtest::TempDir dir;
  fs::path ws;
  std::shared_ptr<FakeKeyring::Shared> kr;
  void SetUp() override {
    ws = dir.path() / "ws";
    fs::create_directories(ws);
    kr = install_fake_keyring();
  }
  // The backend setting outlives the fixture, so it is cleared to keep this fake out of the next
  // test.
  void TearDown() override { pa::set_credential_backend(nullptr); }
  // Looks straight into the fake, past the vault API; an absent entry gives nullopt, which stays
  // distinct from a stored empty secret.
  std::optional<std::string> entry(const std::string& account) {
    auto it = kr->entries.find({"svc", account});
    if (it == kr->entries.end()) return std::nullopt;
    return it->second;
  }
};
}  // namespace

TEST_F(Vault, PartsAndManifestBySize) {
  struct Case {
    std::size_t bytes;
    std::optional<std::size_t> parts;  // none: the fallback file
  } cases[] = {{0, 1}, {1800, 1}, {1801, 2}, {28800, 16}, {28801, std::nullopt}};
  // The sizes reuse one account, so a store must also replace what the previous size left. A part
  // holds up to 1800 bytes and 16 parts are the limit: 16 x 1800 = 28800 fits, one byte more goes
  // to the file.
  for (const auto& c : cases) {
    std::string secret(c.bytes, 'x');
    // A different last byte exposes a lost or misplaced tail; at 1801 bytes the second part is
    // just this 'y'.
    if (!secret.empty()) secret.back() = 'y';
    auto mode = pa::store_credential_secret("svc", "acct", secret, ws, false);
    ASSERT_TRUE(mode) << c.bytes;
    auto got = pa::get_credential_secret("svc", "acct", ws, false);
    ASSERT_TRUE(got) << c.bytes;
    EXPECT_EQ(got->secret, secret);
    if (c.parts) {
      EXPECT_EQ(*mode, SecretStorageMode::osKeyring);
      EXPECT_EQ(got->mode, SecretStorageMode::osKeyring);
      if (*c.parts == 1) EXPECT_EQ(*entry("acct"), secret);
      else {
        EXPECT_EQ(*entry("acct"), "__PV_CHUNKS__:" + std::to_string(*c.parts));
        EXPECT_EQ(entry("acct#part0")->size(), 1800u);
      }
      EXPECT_FALSE(fs::exists(pa::vault_file_path(ws, "svc", "acct")));
    } else {
      EXPECT_EQ(*mode, SecretStorageMode::encryptedFallback);
      EXPECT_EQ(got->mode, SecretStorageMode::encryptedFallback);
      // No keyring entry may shadow the file.
      EXPECT_FALSE(entry("acct"));
      auto f = pa::vault_file_path(ws, "svc", "acct");
      EXPECT_EQ(fs::file_size(f), 68 + c.bytes);
      struct stat st{};
      ::stat(f.c_str(), &st);
      EXPECT_EQ(st.st_mode & 0777, 0600u);
      ::stat(f.parent_path().c_str(), &st);
      EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
  }
  // Back into the keyring: the file is wiped and removed.
  ASSERT_EQ(*pa::store_credential_secret("svc", "acct", "short", ws, false), SecretStorageMode::osKeyring);
  EXPECT_FALSE(fs::exists(pa::vault_file_path(ws, "svc", "acct")));
  // Part 3 dates from the 28800-byte round and must not outlive it.
  EXPECT_FALSE(entry("acct#part3"));
}

TEST_F(Vault, MultiByteSecretsCutAtBytes) {
  std::string secret;
  // The character takes three bytes in UTF-8, so 1200 of them make 3600 bytes, exactly two full
  // parts; counting characters would have given one.
  for (int i = 0; i < 1200; ++i) secret += "密";
  ASSERT_EQ(*pa::store_credential_secret("svc", "cn", secret, ws, false), SecretStorageMode::osKeyring);
  EXPECT_EQ(entry("cn#part0")->size(), 1800u);
  EXPECT_EQ(entry("cn#part1")->size(), 1800u);
  EXPECT_EQ(pa::get_credential_secret("svc", "cn", ws, false)->secret, secret);
}

TEST_F(Vault, BadManifestsFallThroughToTheFile) {
  kr->entries[{"svc", "m#part0"}] = "ab";
  kr->entries[{"svc", "m#part1"}] = "cd";
  struct Case {
    const char* manifest;
    std::optional<std::string> expect;
  } cases[] = {{"__PV_CHUNKS__: 2 ", "abcd"}, {"__PV_CHUNKS__:0", std::nullopt}, {"__PV_CHUNKS__:17", std::nullopt},
               {"__PV_CHUNKS__:x", std::nullopt}, {"__PV_CHUNKS__:3", std::nullopt}};
  // No file exists for this account, so falling through yields nothing. Blanks around the count
  // are accepted, 0 and 17 lie outside 1 to 16, and 3 fails because only parts 0 and 1 exist.
  for (const auto& c : cases) {
    kr->entries[{"svc", "m"}] = c.manifest;
    auto got = pa::get_credential_secret("svc", "m", ws, false);
    EXPECT_EQ(got ? std::optional(got->secret) : std::nullopt, c.expect) << c.manifest;
  }
  kr->entries[{"svc", "bad"}] = "\xff\xfe";
  EXPECT_FALSE(pa::get_credential_secret("svc", "bad", ws, false));
}

TEST_F(Vault, FailedChunkedStoreNeverMixesSecrets) {
  std::string old_secret(4000, 'o'), new_secret(4000, 'n');
  ASSERT_EQ(*pa::store_credential_secret("svc", "a", old_secret, ws, false), SecretStorageMode::osKeyring);
  // 4000 bytes need three parts (1800, 1800, 400). Refusing the middle one breaks the store
  // partway; an old manifest left in place could let a read join old and new parts.
  kr->refuse_accounts.insert("a#part1");
  ASSERT_EQ(*pa::store_credential_secret("svc", "a", new_secret, ws, false), SecretStorageMode::encryptedFallback);
  EXPECT_EQ(pa::get_credential_secret("svc", "a", ws, false)->secret, new_secret);
}

TEST_F(Vault, FallbackFileIsBoundToItsWorkspaceAndTamperProof) {
  kr->down = true;
  ASSERT_EQ(*pa::store_credential_secret("svc", "f", "top secret", ws, false), SecretStorageMode::encryptedFallback);
  auto file = pa::vault_file_path(ws, "svc", "f");
  auto bytes = pvtest::slurp(file);
  EXPECT_EQ(bytes.find("top secret"), std::string::npos);
  // Another workspace folder derives another key.
  fs::path other = dir.path() / "other";
  fs::create_directories(other / ".vault");
  fs::copy_file(file, pa::vault_file_path(other, "svc", "f"));
  EXPECT_FALSE(pa::get_credential_secret("svc", "f", other, false));
  for (std::size_t i : {std::size_t(0), std::size_t(20), std::size_t(45), bytes.size() - 1}) {
    // A fresh copy per round means exactly one bit is wrong. Offset 0 hits the format marker, and
    // the last offset is 77, since the file holds 68 + 10 bytes.
    std::string t = bytes;
    t[i] = char(t[i] ^ 1);
    pvtest::spit(file, t);
    EXPECT_FALSE(pa::get_credential_secret("svc", "f", ws, false)) << i;
  }
  // 67 bytes is one short of the 68 that even an empty secret takes.
  pvtest::spit(file, bytes.substr(0, 67));
  EXPECT_FALSE(pa::get_credential_secret("svc", "f", ws, false));
  pvtest::spit(file, bytes);
  EXPECT_EQ(pa::get_credential_secret("svc", "f", ws, false)->secret, "top secret");
}

TEST_F(Vault, VersionOneFilesAreReadAndConverted) {
  kr->down = true;
  std::array<std::uint8_t, 32> salt{};
  std::array<std::uint8_t, 16> iv{};
  for (int i = 0; i < 32; ++i) salt[std::size_t(i)] = std::uint8_t(i * 7);
  for (int i = 0; i < 16; ++i) iv[std::size_t(i)] = std::uint8_t(200 - i);
  std::string km = pa::derive_machine_key_material(ws);
  std::string plain = "legacy secret that spans more than one keystream block of 32 bytes";
  // Version 1 layout: 8-byte marker, 32-byte salt, 16-byte IV, ciphertext, then a 32-byte HMAC
  // over all of that. The explicit length keeps the marker's closing NUL, which a plain C string
  // would drop.
  std::string file(std::string_view("PVVLT01\0", 8));
  file.append(reinterpret_cast<char*>(salt.data()), 32);
  file.append(reinterpret_cast<char*>(iv.data()), 16);
  file += pa::vault_v1_keystream_xor(plain, pa::vault_v1_cipher_key(km, salt), iv);
  auto mk = pa::vault_v1_mac_key(km, salt);
  unsigned char mac[32];
  unsigned int n = 0;
  HMAC(EVP_sha256(), mk.data(), 32, reinterpret_cast<const unsigned char*>(file.data()), file.size(), mac, &n);
  file.append(reinterpret_cast<char*>(mac), 32);
  auto path = pa::vault_file_path(ws, "svc", "v1");
  std::string tampered = file;
  // Ciphertext starts at 8 + 32 + 16 = 56, so this flips a bit in its fifth byte and the MAC no
  // longer matches.
  tampered[60] = char(tampered[60] ^ 4);
  pvtest::spit(path, tampered);
  EXPECT_FALSE(pa::get_credential_secret("svc", "v1", ws, false));
  EXPECT_EQ(pvtest::slurp(path), tampered);  // not converted
  pvtest::spit(path, file);
  auto got = pa::get_credential_secret("svc", "v1", ws, false);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->secret, plain);
  EXPECT_EQ(pvtest::slurp(path).substr(0, 8), std::string("PVVLT02\0", 8));
  EXPECT_EQ(pa::get_credential_secret("svc", "v1", ws, false)->secret, plain);
}

TEST_F(Vault, PortableSecretsStayInMemory) {
  ASSERT_EQ(*pa::store_credential_secret("svc", "p", "mem", ws, true), SecretStorageMode::memoryPortable);
  EXPECT_TRUE(kr->entries.empty());
  EXPECT_FALSE(fs::exists(ws / ".vault"));
  EXPECT_EQ(pa::get_credential_secret("svc", "p", ws, true)->mode, SecretStorageMode::memoryPortable);
  EXPECT_FALSE(pa::get_credential_secret("svc", "p", ws, false));
  pa::delete_credential_secret("svc", "p", ws, true);
  EXPECT_FALSE(pa::get_credential_secret("svc", "p", ws, true));
  pa::delete_credential_secret("svc", "never", ws, false);
}

TEST_F(Vault, WipeOverwritesTheFirstMebibyte) {
  auto f = dir.path() / "big";
  pvtest::spit(f, std::string(3 << 20, 'A'));
  // Watch the bytes through a second link: the name goes, the data written last is what we inspect.
  auto link = dir.path() / "big.link";
  // Both names share one inode, so the wipe must write in place; zeroing a replacement file would
  // leave the link full of 'A'.
  fs::create_hard_link(f, link);
  pa::wipe_and_remove_file(f);
  EXPECT_FALSE(fs::exists(f));
  auto rest = pvtest::slurp(link);
  EXPECT_EQ(rest.substr(0, 1 << 20), std::string(1 << 20, '\0'));
  // The byte just past 1 MiB is untouched, which shows that the overwrite is bounded and does not
  // cover the whole 3 MiB.
  EXPECT_EQ(rest[1 << 20], 'A');
  pa::wipe_and_remove_file(dir.path() / "nothing");
}
