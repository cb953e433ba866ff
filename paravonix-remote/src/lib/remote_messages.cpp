#include "paravonix/remote/remote_messages.hpp"

#include <fmt/format.h>

namespace paravonix::remote::msg {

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
