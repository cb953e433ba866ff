/*
 * Builds display text for core errors and separates messages that carry Chinese and English in one
 * string. core_error_halves passes the message through bilingual_halves, which relies on
 * split_bilingual, and puts the kind's label on the first half alone. The string_view results
 * point into the caller's text, which must outlive them.
 */
#include "paravonix/core/error.hpp"

#include <fmt/format.h>

namespace paravonix::core {

const char* core_error_label(CoreErrorKind kind) {
  switch (kind) {
    case CoreErrorKind::InvalidInput: return "输入参数无效";
    case CoreErrorKind::PermissionDenied: return "权限受限";
    case CoreErrorKind::NotFound: return "文件或目录不存在";
    case CoreErrorKind::TooLarge: return "文件过大";
    case CoreErrorKind::Parse: return "格式解析失败";
    case CoreErrorKind::Io: return "IO 错误";
    case CoreErrorKind::Serialization: return "序列化错误";
    case CoreErrorKind::Internal: return "内部错误";
  }
  // Reached when the value matches no enumerator, which a cast can produce.
  return "内部错误";
}

std::string CoreError::io_message(const std::error_code& ec) {
  if (ec.category() == std::system_category() || ec.category() == std::generic_category())
    return fmt::format("{} (os error {})", ec.message(), ec.value());
  return ec.message();
}

std::string display_core_error(const CoreError& e) {
  return fmt::format("{}: {}", core_error_label(e.kind), e.message);
}

bool has_cjk(std::string_view s) {
  for (std::size_t i = 0; i + 2 < s.size(); ++i) {
    const auto c0 = static_cast<unsigned char>(s[i]);
    if ((c0 & 0xF0) != 0xE0) continue;
    // The bytes E4 B8 AD give 0x4000 | 0xE00 | 0x2D = 0x4E2D, inside the tested range.
    const unsigned cp = ((c0 & 0x0Fu) << 12) | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 6) |
                        (static_cast<unsigned char>(s[i + 2]) & 0x3Fu);
    if (cp >= 0x4E00 && cp <= 0x9FFF) return true;
  }
  return false;
}

namespace {

std::string_view trim_blank(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

bool has_latin(std::string_view s) {
  for (char c : s)
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  return false;
}

}  // namespace

// Walks the separators from the right and keeps the leftmost one with no CJK after it, so "读取失败 /
// read / write failed" yields "读取失败" and "read / write failed".
std::optional<std::pair<std::string_view, std::string_view>> split_bilingual(std::string_view text) {
  std::size_t found = std::string_view::npos;
  std::size_t idx = text.rfind(" / ");
  while (idx != std::string_view::npos && idx > 0) {
    if (has_cjk(text.substr(idx + 3))) break;
    // A separator followed by a dot is passed over, so a list such as ".yaml / .yml" is not cut
    // there.
    if (idx + 3 >= text.size() || text[idx + 3] != '.') found = idx;
    idx = text.rfind(" / ", idx - 1);
  }
  if (found == std::string_view::npos || found == 0) return std::nullopt;
  return std::pair{trim_blank(text.substr(0, found)), trim_blank(text.substr(found + 3))};
}

std::pair<std::string_view, std::string_view> bilingual_halves(std::string_view text) {
  auto parts = split_bilingual(text);
  // A message that is not Chinese followed by Latin text is returned whole as both halves, so
  // neither half is ever missing.
  if (!parts || !has_cjk(parts->first) || !has_latin(parts->second)) return {text, text};
  return *parts;
}

std::pair<std::string, std::string> core_error_halves(const CoreError& e) {
  const auto [zh, en] = bilingual_halves(e.message);
  return {fmt::format("{}: {}", core_error_label(e.kind), zh), std::string(en)};
}

}  // namespace paravonix::core
