#pragma once
// Unicode White_Space over UTF-8 bytes, without decoding whole texts.
#include <cstddef>
#include <string_view>

namespace paravonix::diff::ws {

// Length of the White_Space character starting at s[i], or 0 when there is none.
inline std::size_t space_len(std::string_view s, std::size_t i) noexcept {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (c < 0xC2) return 0;
  const std::size_t n = s.size() - i;
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  if (c == 0xC2 && n >= 2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
  if (n < 3) return 0;
  if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;  // U+1680
  if (c == 0xE2 && b(1) == 0x80) {
    const auto t = b(2);
    if ((t >= 0x80 && t <= 0x8A) || t == 0xA8 || t == 0xA9 || t == 0xAF) return 3;
  }
  if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
  return 0;
}

// Length of a White_Space character ending just before s[end], or 0.
inline std::size_t space_len_before(std::string_view s, std::size_t end) noexcept {
  for (std::size_t len = 1; len <= 3 && len <= end; ++len)
    if (space_len(s, end - len) == len) return len;
  return 0;
}

inline std::string_view trim_start(std::string_view s) noexcept {
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t n = space_len(s, i);
    if (n == 0) break;
    i += n;
  }
  return s.substr(i);
}

inline std::string_view trim_end(std::string_view s) noexcept {
  std::size_t e = s.size();
  while (e > 0) {
    const std::size_t n = space_len_before(s, e);
    if (n == 0) break;
    e -= n;
  }
  return s.substr(0, e);
}

inline std::string_view trim(std::string_view s) noexcept { return trim_end(trim_start(s)); }

// Walks the white-space-separated words of a text.
class Words {
 public:
  explicit Words(std::string_view s) noexcept : s_(s) {}
  // The next word, or false at the end.
  bool next(std::string_view& word) noexcept {
    while (pos_ < s_.size()) {
      const std::size_t n = space_len(s_, pos_);
      if (n == 0) break;
      pos_ += n;
    }
    if (pos_ >= s_.size()) return false;
    const std::size_t start = pos_;
    while (pos_ < s_.size() && space_len(s_, pos_) == 0) ++pos_;
    word = s_.substr(start, pos_ - start);
    return true;
  }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
};

inline bool same_words(std::string_view a, std::string_view b) noexcept {
  Words wa(a), wb(b);
  std::string_view x, y;
  for (;;) {
    const bool ha = wa.next(x), hb = wb.next(y);
    if (ha != hb) return false;
    if (!ha) return true;
    if (x != y) return false;
  }
}

}  // namespace paravonix::diff::ws
