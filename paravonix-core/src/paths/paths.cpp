/*
 * Turns user-entered text into checked paths, makes paths and refused names fit to display, and
 * recognises snapshot and archive files by name. User text is trimmed, unquoted and has its "~"
 * expanded by resolve_user_path, which hands the result to validate_user_path for the final
 * verdict. Both rest on one strict UTF-8 decoder, which the display of refused names shares.
 * Validation works on text and does not ask whether the path exists; archive detection does
 * consult the file system.
 */
#include "paravonix/core/paths.hpp"

#include <sys/stat.h>

#include <cstdlib>

#include <fmt/format.h>

#include "paths/path_text.hpp"

namespace paravonix::core {
namespace {

namespace msg {
constexpr std::string_view kEmpty = "路径不能为空 / Path cannot be empty";
constexpr std::string_view kNul = "路径包含非法空字符 / Path contains NUL byte";
constexpr std::string_view kTraversal = "拒绝包含 '..' 的路径 / Traversal path rejected: {}";
}  // namespace msg

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes the well-formed code point starting at s[i]; 0 length when it is not one.
std::size_t decode_at(std::string_view s, std::size_t i, char32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  // The lead byte's high bits give the length: 0xE3 >> 4 is 14, so three bytes. A stray
  // continuation byte gets 0.
  std::size_t n = b0 < 0x80 ? 1 : (b0 >> 5) == 6 ? 2 : (b0 >> 4) == 14 ? 3 : (b0 >> 3) == 30 ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  cp = n == 1 ? b0 : n == 2 ? (b0 & 0x1F) : n == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (std::size_t k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b >> 6) != 2) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // Indexed by length, the smallest value that needs it. C0 80 decodes to 0, below 0x80, so this
  // overlong form is refused.
  constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

std::string_view trim_white_space(std::string_view s) {
  while (!s.empty()) {
    char32_t cp = 0;
    const std::size_t n = decode_at(s, 0, cp);
    if (n == 0 || !is_white_space(cp)) break;
    s.remove_prefix(n);
  }
  while (!s.empty()) {
    // Step back over continuation bytes to the start of the last code point.
    std::size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) >> 6) == 2) --start;
    char32_t cp = 0;
    const std::size_t n = decode_at(s, start, cp);
    // The decoded point must end exactly at the end of the text: for a space followed by a stray
    // 0x80, `start` lands on the space, but n is 1 and trimming stops.
    if (n == 0 || start + n != s.size() || !is_white_space(cp)) break;
    s.remove_suffix(n);
  }
  return s;
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool has_parent_component(std::string_view s) {
  // A drive prefix ("C:", also after "\\?\" or "\\.\") is no component, so "C:..\x" still holds "..".
  if (s.size() >= 4 && s[0] == '\\' && s[1] == '\\' && (s[2] == '?' || s[2] == '.') && s[3] == '\\')
    s.remove_prefix(4);
  if (s.size() >= 2 && ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z')) && s[1] == ':')
    s.remove_prefix(2);
  std::size_t pos = 0;
  while (pos <= s.size()) {
    std::size_t end = pos;
    while (end < s.size() && !is_separator(s[end])) ++end;
    // Whole components are compared, so "a..b" passes while "a\..\b" is caught, as both slashes
    // separate on every platform.
    if (s.substr(pos, end - pos) == "..") return true;
    pos = end + 1;
  }
  return false;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

CoreResult<void> validate_user_path(const std::filesystem::path& path) {
  const std::string text = paths_detail::utf8_lossy(path.native());
  // NUL is not white space, so a path of NUL bytes alone gets past this check and is reported by
  // the next one.
  if (trim_white_space(text).empty()) return std::unexpected(CoreError::invalid_input(std::string(msg::kEmpty)));
  if (text.find('\0') != std::string::npos) return std::unexpected(CoreError::invalid_input(std::string(msg::kNul)));
  if (has_parent_component(text))
    return std::unexpected(CoreError::permission_denied(fmt::format(fmt::runtime(msg::kTraversal), text)));
  return {};
}

CoreResult<std::filesystem::path> resolve_user_path(std::string_view text) {
  // White space goes before the quotes, so blanks inside quotes survive as part of the name.
  // Quoted text holding nothing but blanks passes the empty check below and is refused by
  // validate_user_path.
  std::string_view t = trim_white_space(text);
  while (!t.empty() && t.front() == '"') t.remove_prefix(1);
  while (!t.empty() && t.back() == '"') t.remove_suffix(1);
  if (t.empty()) return std::unexpected(CoreError::invalid_input(std::string(msg::kEmpty)));

  std::filesystem::path p;
  const bool bare = t == "~";
  // "~" counts as home only when alone or before a separator; "~bob/x" remains a literal relative
  // path. So does "~/x" when no home is known.
  const bool with_rest = t.size() >= 2 && t[0] == '~' && is_separator(t[1]);
  std::optional<std::filesystem::path> home;
  if ((bare || with_rest) && (home = home_dir())) {
    p = bare ? std::move(*home) : *home / std::string(t.substr(2));
  } else {
    p = std::string(t);
  }
  if (auto v = validate_user_path(p); !v) return std::unexpected(std::move(v.error()));
  return p;
}

std::optional<std::filesystem::path> home_dir() {
  const char* v = std::getenv("HOME");
  // Consulted only when HOME is unset: a HOME that is set but empty yields no home at all.
  if (!v) v = std::getenv("USERPROFILE");
  if (!v || !*v) return std::nullopt;
  return std::filesystem::path(v);
}

std::string refused_name_display(std::string_view raw) {
  // A limit in output bytes, tested before each character is added, so the result can run slightly
  // past it but never ends inside a character.
  constexpr std::size_t kShown = 200;
  std::string out;
  if (raw.empty()) return "(空 / empty)";
  // A name made up entirely of dots gets look-alike dots, so ".." is not shown as a real parent
  // reference; dots in other names stay.
  const bool dots = raw.find_first_not_of('.') == std::string_view::npos;
  for (std::size_t i = 0; i < raw.size() && out.size() < kShown;) {
    const auto b = static_cast<unsigned char>(raw[i]);
    char32_t cp = 0;
    const std::size_t n = decode_at(raw, i, cp);
    if (dots) out += "\u2024";
    else if (b == '/') out += "\u2215";
    else if (b == '\\') out += "\u29f5";
    else if (n == 0) out += "\ufffd";
    else if (b < 0x20) out += {'\xe2', '\x90', static_cast<char>(0x80 + b)};  // U+2400 + b
    else if (b == 0x7f) out += "\u2421";
    else out.append(raw.substr(i, n));
    // An ill-formed byte has length 0; stepping over one byte keeps the loop moving and gives each
    // such byte its own mark.
    i += n == 0 ? 1 : n;
    if (out.size() >= kShown && i < raw.size()) out += "…";
  }
  return out;
}

std::string refused_name_text(std::string_view shown, std::string_view zh, std::string_view en) {
  return fmt::format("名称被拒绝 ({1}): {0} / Name refused ({2}): {0}", shown, zh, en);
}

std::string display_path(const std::filesystem::path& path) {
  std::string text = paths_detail::utf8_lossy(path.native());
  constexpr std::string_view kUnc = "\\\\?\\UNC\\";
  constexpr std::string_view kVerbatim = "\\\\?\\";
  // Must come before the shorter prefix, which also matches here: "\\?\UNC\srv\x" becomes
  // "\\srv\x", not "UNC\srv\x".
  if (text.starts_with(kUnc)) return "\\\\" + text.substr(kUnc.size());
  if (text.starts_with(kVerbatim)) return text.substr(kVerbatim.size());
  return text;
}

bool is_snapshot_path(const std::filesystem::path& path) {
  std::string_view name;
  if (!paths_detail::last_component(path.native(), name) || !paths_detail::is_valid_utf8(name)) return false;
  const auto dot = name.rfind('.');
  // A leading dot marks a hidden name, not an extension: ".pvsnap" is no snapshot, "a.PVSNAP" is.
  if (dot == std::string_view::npos || dot == 0) return false;
  return ascii_iequals(name.substr(dot + 1), "pvsnap");
}

std::optional<ArchiveKind> archive_kind_from_path(const std::filesystem::path& path) {
  struct stat st {};
  // stat follows links, so a link to a regular file qualifies, with the kind taken from the link's
  // own name. A folder called "x.zip" gives none, as does a missing file.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string_view name;
  if (!paths_detail::last_component(path.native(), name) || !paths_detail::is_valid_utf8(name)) return std::nullopt;
  return archive_kind_from_name(name);
}

bool is_archive_path(const std::filesystem::path& path) { return archive_kind_from_path(path).has_value(); }

}  // namespace paravonix::core
