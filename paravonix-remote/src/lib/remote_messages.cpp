/*
 * Composes messages in two languages, Chinese first and English after " / ", and fills numbered
 * placeholders in fixed templates. is_limit_text later recognises a filled template by the words
 * before its first placeholder, so a change to those words changes what it matches.
 */
#include "paravonix/remote/remote_messages.hpp"

#include <fmt/format.h>

#include <string>

#include "paravonix/core/error.hpp"

namespace paravonix::remote::msg {

std::string both(std::string_view zh, std::string_view en, std::string_view detail) {
  // A detail with two halves of its own gives each side its half, so the whole still splits in one place.
  const auto [dzh, den] = core::bilingual_halves(detail);
  std::string out;
  // The extra 3 is the length of " / ".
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

// Works in a single pass, so inserted text is not searched again: a "{1}" that arrives inside a0
// stays as it is. Braces around anything but 0 or 1 are copied unchanged.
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
  // A template without a placeholder is compared whole, since substr accepts npos as a length.
  auto head = [](std::string_view t) { return t.substr(0, t.find('{')); };
  for (std::string_view t : {kIdle, kRequestLimit, kOperationLimit, kCancelled, kWalkTooDeep, kTokenRepeated, kEmptyPages, kRedirect})
    if (e.starts_with(head(t))) return true;
  return false;
}

// 30000 ms gives "30" and 1500 ms gives "1.5".
std::string seconds_text(std::chrono::milliseconds ms) {
  if (ms.count() % 1000 == 0) return std::to_string(ms.count() / 1000);
  return fmt::format("{:g}", static_cast<double>(ms.count()) / 1000.0);
}

}  // namespace paravonix::remote::msg
