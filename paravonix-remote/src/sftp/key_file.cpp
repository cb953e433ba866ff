// The key-file armour scan and the decryption of legacy PEM (DEK-Info) and PKCS#8 (PBES2) keys.
#include "paravonix/remote/key_file.hpp"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <memory>

#include "lib/base64.hpp"
#include "paravonix/core/paths.hpp"

namespace paravonix::remote {

namespace {

struct Armour {
  std::string_view begin, end;
  KeyFormat format;
};
constexpr Armour kArmours[] = {
    {"-----BEGIN OPENSSH PRIVATE KEY-----", "-----END OPENSSH PRIVATE KEY-----", KeyFormat::openssh},
    {"-----BEGIN RSA PRIVATE KEY-----", "-----END RSA PRIVATE KEY-----", KeyFormat::pkcs1},
    {"-----BEGIN ENCRYPTED PRIVATE KEY-----", "-----END ENCRYPTED PRIVATE KEY-----", KeyFormat::pkcs8Encrypted},
    {"-----BEGIN PRIVATE KEY-----", "-----END PRIVATE KEY-----", KeyFormat::pkcs8},
};

bool is_base64_line(std::string_view l) {
  for (char c : l)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
          c == '='))
      return false;
  return true;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void wipe(std::string& s) {
  if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
  s.clear();
}

std::string armour(KeyFormat f, std::string_view der) {
  const Armour* a = nullptr;
  for (const auto& x : kArmours)
    if (x.format == f) a = &x;
  std::string b64 = detail::base64_encode(der);
  std::string out(a->begin);
  out += '\n';
  for (std::size_t i = 0; i < b64.size(); i += 64) {
    out.append(b64, i, 64);
    out += '\n';
  }
  out += a->end;
  out += '\n';
  wipe(b64);
  return out;
}

using BioPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// An unencrypted PKCS#8 PEM of the key, which the SSH library reads for every key type it knows.
std::expected<std::string, std::string> pkcs8_pem(EVP_PKEY* key) {
  if (EVP_PKEY_get_base_id(key) == EVP_PKEY_ED25519 || EVP_PKEY_get_base_id(key) == EVP_PKEY_ED448)
    return std::unexpected(std::string("不支持 PKCS#8 格式的 Ed25519/Ed448 私钥，请使用 OpenSSH 格式 / "
                                       "Ed25519 and Ed448 private keys in PKCS#8 format are not supported; use the OpenSSH format"));
  BioPtr mem(BIO_new(BIO_s_secmem()), BIO_free);
  if (!mem || PEM_write_bio_PrivateKey(mem.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
    return std::unexpected(std::string("无法转换私钥 / Could not convert the private key"));
  char* data = nullptr;
  long n = BIO_get_mem_data(mem.get(), &data);
  return std::string(data, std::size_t(n));
}

std::expected<std::string, std::string> decrypt_dek(const KeyArmour& a, const std::string& pass) {
  const auto& iv = *a.dek_iv;
  unsigned char key[16];
  unsigned int klen = 0;
  std::string seed = pass;
  seed.append(reinterpret_cast<const char*>(iv.data()), 8);
  EVP_Digest(seed.data(), seed.size(), key, &klen, EVP_md5(), nullptr);
  wipe(seed);
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  std::string plain(a.body.size() + 16, '\0');
  int n1 = 0, n2 = 0;
  bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key, iv.data()) == 1 &&
            EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &n1,
                              reinterpret_cast<const unsigned char*>(a.body.data()), int(a.body.size())) == 1 &&
            EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + n1, &n2) == 1;
  OPENSSL_cleanse(key, sizeof key);
  if (!ok) {
    wipe(plain);
    return std::unexpected(std::string("口令错误或私钥已损坏 / Wrong passphrase or damaged private key"));
  }
  plain.resize(std::size_t(n1 + n2));
  const unsigned char* p = reinterpret_cast<const unsigned char*>(plain.data());
  PkeyPtr pkey(d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, long(plain.size())), EVP_PKEY_free);
  wipe(plain);
  if (!pkey) return std::unexpected(std::string("口令错误或私钥已损坏 / Wrong passphrase or damaged private key"));
  return pkcs8_pem(pkey.get());
}

std::expected<std::string, std::string> decrypt_pkcs8(const KeyArmour& a, const std::string& pass) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(a.body.data());
  std::unique_ptr<X509_SIG, decltype(&X509_SIG_free)> sig(d2i_X509_SIG(nullptr, &p, long(a.body.size())),
                                                            X509_SIG_free);
  if (!sig) return std::unexpected(std::string("无法解析加密的 PKCS#8 私钥 / Could not parse the encrypted PKCS#8 private key"));
  std::unique_ptr<PKCS8_PRIV_KEY_INFO, decltype(&PKCS8_PRIV_KEY_INFO_free)> info(
      PKCS8_decrypt(sig.get(), pass.data(), int(pass.size())), PKCS8_PRIV_KEY_INFO_free);
  if (!info) return std::unexpected(std::string("口令错误或不支持的加密方式 / Wrong passphrase or unsupported encryption"));
  PkeyPtr pkey(EVP_PKCS82PKEY(info.get()), EVP_PKEY_free);
  if (!pkey) return std::unexpected(std::string("不支持的私钥类型 / Unsupported private key type"));
  return pkcs8_pem(pkey.get());
}

}  // namespace

KeyForLoader::~KeyForLoader() {
  wipe(pem);
  if (passphrase) wipe(*passphrase);
}

std::expected<KeyArmour, std::string> scan_key_armour(std::string_view text) {
  KeyArmour out;
  bool in_body = false;
  std::string b64;
  std::optional<std::string> bad_cipher;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!in_body) {
      for (const auto& a : kArmours)
        if (line == a.begin) {
          in_body = true;
          out.format = a.format;
        }
      continue;
    }
    if (line.starts_with("-----END ")) break;
    if (line.empty()) continue;
    if (is_base64_line(line)) {
      b64.append(line);
      continue;
    }
    constexpr std::string_view kDek = "DEK-Info: AES-128-CBC,";
    if (line.starts_with(kDek)) {
      std::string_view hex = line.substr(kDek.size());
      if (hex.size() != 32) return std::unexpected(std::string("DEK-Info 初始化向量长度无效 / The DEK-Info initialization vector has the wrong length"));
      std::array<std::uint8_t, 16> iv{};
      for (std::size_t i = 0; i < 16; ++i) {
        int h = hex_value(hex[2 * i]), l = hex_value(hex[2 * i + 1]);
        if (h < 0 || l < 0) return std::unexpected(std::string("DEK-Info 初始化向量无效 / The DEK-Info initialization vector is invalid"));
        iv[i] = std::uint8_t(h * 16 + l);
      }
      out.dek_iv = iv;
    } else if (line.starts_with("DEK-Info: ")) {
      bad_cipher = std::string(line.substr(10));
    }
  }
  if (!in_body) return std::unexpected(std::string("文件中没有私钥 / The file holds no private key"));
  if (bad_cipher && !out.dek_iv) return std::unexpected("不支持的 PEM 加密方式: " + *bad_cipher + " / Unsupported PEM encryption: " + *bad_cipher);
  auto der = detail::base64_decode(b64);
  wipe(b64);
  if (!der || der->empty()) return std::unexpected(std::string("私钥的 Base64 内容无效 / The private key's Base64 content is invalid"));
  out.body = std::move(*der);
  if (out.format != KeyFormat::pkcs1) out.dek_iv.reset();
  return out;
}

std::string expand_key_path(std::string_view path) {
  if (path.starts_with("~/"))
    if (auto home = core::home_dir()) return (*home / std::string(path.substr(2))).string();
  return std::string(path);
}

std::expected<KeyForLoader, std::string> prepare_private_key(std::string_view text,
                                                             const std::optional<std::string>& passphrase) {
  auto a = scan_key_armour(text);
  if (!a) return std::unexpected(a.error());
  KeyForLoader out;
  auto need_pass = [&]() -> std::expected<void, std::string> {
    if (!passphrase) return std::unexpected(std::string("私钥已加密，需要口令 / The private key is encrypted and needs a passphrase"));
    return {};
  };
  std::expected<std::string, std::string> pem;
  switch (a->format) {
    case KeyFormat::openssh:
      out.pem = armour(a->format, a->body);
      out.passphrase = passphrase;
      break;
    case KeyFormat::pkcs1:
      if (a->dek_iv) {
        if (auto r = need_pass(); !r) return std::unexpected(r.error());
        pem = decrypt_dek(*a, *passphrase);
        if (!pem) return std::unexpected(pem.error());
        out.pem = std::move(*pem);
      } else {
        out.pem = armour(a->format, a->body);
      }
      break;
    case KeyFormat::pkcs8Encrypted:
      if (auto r = need_pass(); !r) return std::unexpected(r.error());
      pem = decrypt_pkcs8(*a, *passphrase);
      if (!pem) return std::unexpected(pem.error());
      out.pem = std::move(*pem);
      break;
    case KeyFormat::pkcs8: {
      const unsigned char* p = reinterpret_cast<const unsigned char*>(a->body.data());
      PkeyPtr pkey(d2i_AutoPrivateKey(nullptr, &p, long(a->body.size())), EVP_PKEY_free);
      if (!pkey) return std::unexpected(std::string("无法解析 PKCS#8 私钥 / Could not parse the PKCS#8 private key"));
      pem = pkcs8_pem(pkey.get());
      if (!pem) return std::unexpected(pem.error());
      out.pem = std::move(*pem);
      break;
    }
  }
  wipe(a->body);
  return out;
}

}  // namespace paravonix::remote
