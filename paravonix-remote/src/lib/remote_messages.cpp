#include "paravonix/remote/remote_messages.hpp"

#include <fmt/format.h>

#include <optional>
#include <tuple>
#include <utility>

namespace paravonix::remote::msg {

namespace {

// The interface's CJK test: a character of U+4E00..U+9FFF.
bool has_cjk(std::string_view s) {
  for (std::size_t i = 0; i + 2 < s.size(); ++i) {
    const auto c0 = static_cast<unsigned char>(s[i]);
    if ((c0 & 0xF0) != 0xE0) continue;
    const unsigned cp = ((c0 & 0x0Fu) << 12) | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 6) |
                        (static_cast<unsigned char>(s[i + 2]) & 0x3Fu);
    if (cp >= 0x4E00 && cp <= 0x9FFF) return true;
  }
  return false;
}

bool has_latin(std::string_view s) {
  for (char c : s)
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  return false;
}

// Where the interface's chooser splits a text: the first " / " after which no CJK follows (nor a ".").
std::optional<std::pair<std::string_view, std::string_view>> halves(std::string_view text) {
  std::size_t found = std::string_view::npos;
  for (std::size_t i = text.rfind(" / "); i != std::string_view::npos && i > 0; i = text.rfind(" / ", i - 1)) {
    if (has_cjk(text.substr(i + 3))) break;
    if (i + 3 < text.size() && text[i + 3] != '.') found = i;
  }
  if (found == std::string_view::npos) return std::nullopt;
  std::string_view zh = text.substr(0, found), en = text.substr(found + 3);
  if (!has_cjk(zh) || !has_latin(en)) return std::nullopt;
  return std::pair{zh, en};
}

}  // namespace

std::string both(std::string_view zh, std::string_view en, std::string_view detail) {
  std::string_view dzh = detail, den = detail;
  if (auto h = halves(detail)) std::tie(dzh, den) = *h;
  std::string out;
  out.reserve(zh.size() + en.size() + dzh.size() + den.size() + 3);
  out.append(zh).append(dzh).append(" / ").append(en).append(den);
  return out;
}

std::string connected_summary(std::string_view protocol, std::size_t entries) {
  return fmt::format("{0} 连接成功（当前目录 {1} 项） / {0} connected ({1} {2} in the current folder)", protocol, entries,
                     entries == 1 ? "entry" : "entries");
}

std::string s3_connected_summary(std::string_view bucket, std::size_t objects) {
  return fmt::format("S3 ({0}) 连接成功（采样 {1} 个对象） / S3 ({0}) connected ({1} {2} sampled)", bucket, objects,
                     objects == 1 ? "object" : "objects");
}

std::string fill(std::string_view text, std::string_view a0, std::string_view a1) {
  std::string out;
  out.reserve(text.size() + a0.size() * 2 + a1.size() * 2);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '{' && i + 2 < text.size() && text[i + 2] == '}' && (text[i + 1] == '0' || text[i + 1] == '1')) {
      out += text[i + 1] == '0' ? a0 : a1;
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool is_limit_text(std::string_view e) {
  auto head = [](std::string_view t) { return t.substr(0, t.find('{')); };
  for (std::string_view t : {kIdle, kRequestLimit, kOperationLimit, kCancelled, kWalkTooDeep, kTokenRepeated, kEmptyPages, kRedirect})
    if (e.starts_with(head(t))) return true;
  return false;
}

std::string seconds_text(std::chrono::milliseconds ms) {
  if (ms.count() % 1000 == 0) return std::to_string(ms.count() / 1000);
  return fmt::format("{:g}", static_cast<double>(ms.count()) / 1000.0);
}

}  // namespace paravonix::remote::msg
