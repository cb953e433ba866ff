#pragma once
// Internals shared by the decoders, the encoders and the label layer.
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "encoding/generated/encoding_tables.hpp"
#include "paravonix/core/encoding.hpp"

namespace paravonix::core {

struct Encoding {
  enc::EncodingId id;
  const char* name;
};

namespace enc {

const Encoding& encoding_of(EncodingId id);

// A growing UTF-8 output buffer: cheap appends without per-byte capacity checks in the callers.
class Utf8Out {
 public:
  explicit Utf8Out(std::size_t estimate) { s_.resize(estimate + 16); }
  void reserve_more(std::size_t k) {
    if (len_ + k > s_.size()) s_.resize((s_.size() + k) * 2);
  }
  // Callers reserve at least 4 bytes first.
  void put_byte(char c) { s_[len_++] = c; }
  void put_cp(std::uint32_t cp) {
    char* p = s_.data() + len_;
    if (cp < 0x80) {
      p[0] = static_cast<char>(cp);
      len_ += 1;
    } else if (cp < 0x800) {
      p[0] = static_cast<char>(0xC0 | (cp >> 6));
      p[1] = static_cast<char>(0x80 | (cp & 0x3F));
      len_ += 2;
    } else if (cp < 0x10000) {
      p[0] = static_cast<char>(0xE0 | (cp >> 12));
      p[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      p[2] = static_cast<char>(0x80 | (cp & 0x3F));
      len_ += 3;
    } else {
      p[0] = static_cast<char>(0xF0 | (cp >> 18));
      p[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      p[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      p[3] = static_cast<char>(0x80 | (cp & 0x3F));
      len_ += 4;
    }
  }
  // Up to three UTF-8 bytes in the low bytes, their count in the top byte; 4 bytes must be reserved.
  void put_packed(std::uint32_t packed) {
    char b[4] = {static_cast<char>(packed & 0xFF), static_cast<char>((packed >> 8) & 0xFF),
                 static_cast<char>((packed >> 16) & 0xFF), 0};
    std::memcpy(s_.data() + len_, b, 4);
    len_ += packed >> 24;
  }
  void put_bytes(const char* d, std::size_t n) {
    reserve_more(n);
    std::memcpy(s_.data() + len_, d, n);
    len_ += n;
  }
  std::string take() {
    s_.resize(len_);
    return std::move(s_);
  }

 private:
  std::string s_;
  std::size_t len_ = 0;
};

inline constexpr std::uint32_t kReplacement = 0xFFFD;

void append_utf8(std::string& out, std::uint32_t cp);

// Reads one code point of UTF-8 text at `i` (moving it on); a bad sequence reads as U+FFFD.
std::uint32_t next_code_point(std::string_view s, std::size_t& i);

// Where the first ill-formed UTF-8 sequence at or after `i` (a sequence's start) begins, or the end when there is none;
// and how many bytes the ill-formed one at `i` spans (its maximal subpart, which decodes to one U+FFFD).
std::size_t utf8_first_invalid(std::string_view b, std::size_t i);
std::size_t utf8_invalid_length(std::string_view b, std::size_t i);
// utf8_first_invalid of the whole, large inputs looked at in pieces side by side.
std::size_t utf8_first_invalid_of(std::string_view b);
// Where every ill-formed sequence starts, found in pieces side by side; none when there are more than `most`.
std::optional<std::vector<std::size_t>> utf8_invalid_starts(std::string_view b, std::size_t most);

// decode_without_bom that also counts, in the same pass, the bytes it could not decode, where it can tell them from
// a U+FFFD the bytes hold (UTF-8, replacement and the single-byte encodings); `invalid` stays empty otherwise.
std::string decode_counting_invalid(const Encoding& e, std::string_view b, std::optional<std::uint64_t>& invalid);

}  // namespace enc
}  // namespace paravonix::core
