/*
 * Converts between a profile id with a remote path and the one text that stands for both.
 * remote_entry_path writes the path plainly when it would survive as trimmed UTF-8 text; otherwise
 * it puts "%" after the id and escapes the bytes that would not. parse_remote_path reads both
 * forms. Both directions go through normalize_remote_path, so what comes back is the normalized
 * path, not the exact spelling passed in.
 */
#include "paravonix/remote/remote_path.hpp"

#include <vector>

#include "paravonix/core/encoding.hpp"
#include "paravonix/core/session_store.hpp"

namespace paravonix::remote {

bool is_remote_path(std::string_view path) {
  return core::trim_unicode_space(path).starts_with(kRemotePrefix);
}

// Dot segments are dropped, not resolved: "/a/../b\c/" becomes "a/b/c". The result has no slash at
// either end and no ".." that could climb above the base folder.
std::string normalize_remote_path(std::string_view path) {
  std::string out;
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t j = i;
    while (j < path.size() && path[j] != '/' && path[j] != '\\') ++j;
    std::string_view seg = path.substr(i, j - i);
    if (!seg.empty() && seg != "." && seg != "..") {
      if (!out.empty()) out += '/';
      out += seg;
    }
    i = j + 1;
  }
  return out;
}

std::string join_remote_path(std::string_view base, std::string_view rel) {
  std::string b = normalize_remote_path(base);
  std::string r = normalize_remote_path(rel);
  if (b.empty()) return r;
  if (r.empty()) return b;
  return b + "/" + r;
}

// "a/b.txt" gives "a" and "b.txt", and "/x" gives an empty folder and "x". Without a slash there
// is none, which differs from an empty folder.
std::optional<std::pair<std::string, std::string>> split_path_at_last_slash(std::string_view path) {
  auto pos = path.rfind('/');
  if (pos == std::string_view::npos) return std::nullopt;
  return std::pair{std::string(path.substr(0, pos)), std::string(path.substr(pos + 1))};
}

namespace {

constexpr char kBytesMark = '%';

// The length of the UTF-8 sequence at `i`, 0 when the byte there begins none.
std::size_t utf8_run(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  const std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (len == 0 || i + len > s.size()) return 0;
  // The first byte only suggests a length; the bytes after it still have to form a valid
  // character.
  return core::is_valid_utf8(s.substr(i, len)) ? len : 0;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string remote_entry_path(std::string_view profile_id, std::string_view path) {
  std::string out(kRemotePrefix);
  out += core::trim_unicode_space(profile_id);
  std::string p = normalize_remote_path(path);
  if (p.empty()) return out;
  // A reader trims the text: white space at the path's end would be lost, so it is escaped too.
  const std::string_view kept = core::trim_unicode_space(p);
  // `kept` is a view into p, so the pointer difference is its start and `end` is the index just
  // after the last character that is not white space. An all-space path gives 0, so all of it is
  // escaped.
  const std::size_t end = kept.empty() ? 0 : static_cast<std::size_t>(kept.data() - p.data()) + kept.size();
  if (end == p.size() && core::is_valid_utf8(p)) return out + "/" + p;
  out += kBytesMark;
  out += '/';
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (std::size_t i = 0; i < p.size();) {
    const std::size_t n = i < end ? utf8_run(p, i) : 0;
    // Once the marker is set, a literal "%" would be read as the start of an escape. The plain
    // form returned above leaves it alone.
    if (n == 1 && p[i] == kBytesMark) {
      out += "%25";
    } else if (n > 0) {
      out.append(p, i, n);
    } else {
      // Handles a byte that starts no valid character and the white space at the end: the path "a
      // " is written as "a%20".
      const auto b = static_cast<unsigned char>(p[i]);
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
    i += n > 0 ? n : 1;
  }
  return out;
}

std::optional<RemotePathParts> parse_remote_path(std::string_view text) {
  std::string_view t = core::trim_unicode_space(text);
  if (!t.starts_with(kRemotePrefix)) return std::nullopt;
  std::string_view rest = t.substr(kRemotePrefix.size());
  const auto slash = rest.find('/');
  // Without a slash the whole rest is the id and the path is empty, which is the form written for
  // the base folder.
  std::string_view id = core::trim_unicode_space(slash == std::string_view::npos ? rest : rest.substr(0, slash));
  std::string_view inner = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
  const bool bytes = id.ends_with(kBytesMark);
  if (bytes) id = core::trim_unicode_space(id.substr(0, id.size() - 1));
  // Saved ids never hold "%"; one that did would read as another id in one of the two forms.
  if (id.empty() || id.find(kBytesMark) != std::string_view::npos) return std::nullopt;
  // No listed name holds a NUL, and a C string would end at it: a command would reach a shorter path.
  if (inner.find('\0') != std::string_view::npos) return std::nullopt;
  if (!bytes) return RemotePathParts{std::string(id), normalize_remote_path(inner)};
  std::string raw;
  raw.reserve(inner.size());
  for (std::size_t i = 0; i < inner.size(); ++i) {
    if (inner[i] != kBytesMark) {
      raw += inner[i];
      continue;
    }
    if (inner.size() - i < 3) return std::nullopt;
    const int hi = hex_digit(inner[i + 1]), lo = hex_digit(inner[i + 2]);
    // "%00" is refused for the same reason as a raw NUL above.
    if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) return std::nullopt;
    raw += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  // Normalizing comes after decoding, so an escaped slash separates segments and escaped dot
  // segments are dropped as well.
  return RemotePathParts{std::string(id), normalize_remote_path(raw)};
}

}  // namespace paravonix::remote
