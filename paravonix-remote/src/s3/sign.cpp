// Signature Version 4 for S3: the canonical request, the scope and the chained HMAC keys.
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <algorithm>

#include "paravonix/remote/protocols.hpp"
#include "paravonix/remote/remote_path.hpp"

namespace paravonix::remote {

std::string s3_uri_encode(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 3);
  for (char ch : bytes) {
    auto b = static_cast<unsigned char>(ch);
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '.' ||
        b == '_' || b == '~') {
      out += ch;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

std::string hex_lower(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char ch : bytes) {
    auto b = static_cast<unsigned char>(ch);
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

std::string sha256_bytes(std::string_view data) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), md);
  return std::string(reinterpret_cast<char*>(md), sizeof md);
}

std::string hmac_sha256(std::string_view key, std::string_view message) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
       message.size(), md, &len);
  return std::string(reinterpret_cast<char*>(md), len);
}

S3SignedRequest s3_sign_request(const S3Client& c, std::string_view method, const std::optional<std::string>& key,
                                const QueryPairs& query, std::string_view payload, std::string_view amz_time) {
  std::vector<std::string> segs;
  if (c.path_style) segs.push_back(s3_uri_encode(c.bucket));
  bool marker = false;
  if (key) {
    marker = key->ends_with('/');
    std::string norm = normalize_remote_path(*key);
    for (std::string_view rest = norm; !rest.empty();) {
      auto slash = rest.find('/');
      segs.push_back(s3_uri_encode(rest.substr(0, slash)));
      rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    }
  }
  std::string uri = "/";
  for (std::size_t i = 0; i < segs.size(); ++i) uri += (i ? "/" : "") + segs[i];
  if (marker && !uri.ends_with('/')) uri += "/";

  std::vector<std::pair<std::string, std::string>> enc;
  for (const auto& [k, v] : query) enc.emplace_back(s3_uri_encode(k), s3_uri_encode(v));
  std::stable_sort(enc.begin(), enc.end());
  std::string cq;
  for (const auto& [k, v] : enc) cq += (cq.empty() ? "" : "&") + k + "=" + v;

  S3SignedRequest r;
  r.method = std::string(method);
  r.url = c.base_url + uri + (cq.empty() ? "" : "?" + cq);
  std::string payload_hash = hex_lower(sha256_bytes(payload));
  std::string date(amz_time.substr(0, 8));
  r.headers = {{"Host", c.host}, {"x-amz-content-sha256", payload_hash}, {"x-amz-date", std::string(amz_time)}};
  if (c.access_key_id.empty() || c.secret_access_key.empty()) return r;

  std::string ch = "host:" + c.host + "\nx-amz-content-sha256:" + payload_hash + "\nx-amz-date:" + std::string(amz_time) + "\n";
  std::string signed_headers = "host;x-amz-content-sha256;x-amz-date";
  if (!c.session_token.empty()) {
    ch += "x-amz-security-token:" + c.session_token + "\n";
    signed_headers += ";x-amz-security-token";
    r.headers.emplace_back("x-amz-security-token", c.session_token);
  }
  r.canonical_request = r.method + "\n" + uri + "\n" + cq + "\n" + ch + "\n" + signed_headers + "\n" + payload_hash;
  std::string scope = date + "/" + c.region + "/s3/aws4_request";
  std::string to_sign = "AWS4-HMAC-SHA256\n" + std::string(amz_time) + "\n" + scope + "\n" +
                        hex_lower(sha256_bytes(r.canonical_request));
  std::string k = hmac_sha256("AWS4" + c.secret_access_key, date);
  k = hmac_sha256(k, c.region);
  k = hmac_sha256(k, "s3");
  k = hmac_sha256(k, "aws4_request");
  std::string sig = hex_lower(hmac_sha256(k, to_sign));
  r.headers.emplace_back("Authorization", "AWS4-HMAC-SHA256 Credential=" + c.access_key_id + "/" + scope +
                                              ", SignedHeaders=" + signed_headers + ", Signature=" + sig);
  return r;
}

RemoteResult<S3ListPage> parse_s3_list_page(std::string_view xml) {
  S3ListPage page;
  bool in_contents = false, truncated = false;
  std::string current, token;
  S3Object obj;
  XmlHandler h;
  h.start = [&](std::string_view n) {
    if (n == "Contents") {
      in_contents = true;
      obj = {};
    } else {
      current = n;
    }
  };
  h.end = [&](std::string_view n) {
    if (n == "Contents") {
      if (!obj.key.empty()) page.objects.push_back(std::move(obj));
      obj = {};
      in_contents = false;
    }
    current.clear();
  };
  h.text = [&](std::string_view t) {
    if (in_contents) {
      if (current == "Key") obj.key += t;
      else if (current == "Size") {
        std::uint64_t v = 0;
        bool ok = !t.empty();
        for (char ch : t) {
          if (ch < '0' || ch > '9' || v > (UINT64_MAX - 9) / 10) ok = false;
          else v = v * 10 + static_cast<std::uint64_t>(ch - '0');
        }
        if (ok) obj.size = v;
      } else if (current == "LastModified") {
        if (auto ms = parse_rfc3339_ms(t)) obj.last_modified = *ms;
      }
    } else if (current == "IsTruncated") {
      std::string low(t);
      for (char& ch : low) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      truncated = low == "true";
    } else if (current == "NextContinuationToken") {
      token += t;
    }
  };
  if (auto r = read_xml_events(xml, false, h); !r) return std::unexpected(r.error());
  if (truncated && !token.empty()) page.next_token = token;
  return page;
}

}  // namespace paravonix::remote
