/*
 * Prepares cell texts for comparing: trimmed, lower-cased or read as a number. Trimming works
 * inwards from both ends on whole UTF-8 code points and returns a view into the caller's buffer,
 * so that buffer must outlive the result. The blank test and the number reader both start from
 * this trim and so agree on what counts as empty. No state is kept between calls.
 */
#include "lib/text_util.hpp"

#include <charconv>
#include <cstdlib>
#include <limits>

#include "paravonix/core/session_store.hpp"

namespace paravonix::table::detail {
namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Length of the white-space code point at `i`, 0 when there is none.
std::size_t ws_at(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return is_white_space(b) ? 1 : 0;
  // Four-byte leads give 0 because the highest white-space code point, U+3000, fits in three
  // bytes. A continuation byte in lead position gives 0 too.
  int n = (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  char32_t cp = n == 2 ? (b & 0x1F) : (b & 0x0F);
  for (int k = 1; k < n; ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return 0;
    // The bytes E3 80 80 build 0x3, then 0xC0, then 0x3000, which is white space of length 3.
    cp = (cp << 6) | (c & 0x3F);
  }
  return is_white_space(cp) ? n : 0;
}

// Start of the code point that ends just before `end`.
std::size_t prev_start(std::string_view s, std::size_t end) {
  // Needs end > 0, which the e > b test in trim_ws ensures.
  std::size_t i = end - 1;
  int back = 0;
  while (i > 0 && back < 3 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) {
    --i;
    ++back;
  }
  return i;
}

}  // namespace

std::string_view trim_ws(std::string_view s) {
  std::size_t b = 0;
  while (b < s.size()) {
    std::size_t n = ws_at(s, b);
    if (n == 0) break;
    b += n;
  }
  std::size_t e = s.size();
  while (e > b) {
    std::size_t p = prev_start(s, e);
    // The code point must fill the bytes up to e exactly. White space followed by a stray
    // continuation byte measures shorter than e - p, so trimming stops there.
    if (p < b || ws_at(s, p) != e - p) break;
    e = p;
  }
  return s.substr(b, e - b);
}

bool is_blank(std::string_view s) { return trim_ws(s).empty(); }

std::string lower(std::string_view s) { return core::unicode_lower(s); }

std::optional<double> read_number(std::string_view raw) {
  std::string_view s = trim_ws(raw);
  if (s.empty()) return std::nullopt;
  std::size_t i = 0;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    ++i;
  }
  std::string_view body = s.substr(i);
  // Only a is folded, so b must be given in lower case.
  auto eq_nocase = [](std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k) {
      char c = a[k];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != b[k]) return false;
    }
    return true;
  };
  if (eq_nocase(body, "inf") || eq_nocase(body, "infinity"))
    return neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  if (eq_nocase(body, "nan")) return std::numeric_limits<double>::quiet_NaN();
  std::size_t digits_before = 0, digits_after = 0;
  std::size_t j = i;
  while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j, ++digits_before;
  if (j < s.size() && s[j] == '.') {
    ++j;
    while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j, ++digits_after;
  }
  // "1." and ".5" pass; a lone "." or a bare sign does not.
  if (digits_before + digits_after == 0) return std::nullopt;
  if (j < s.size() && (s[j] == 'e' || s[j] == 'E')) {
    ++j;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    std::size_t exp_digits = 0;
    while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  // The whole text must be used up, so "12 kg" and "1,5" are no numbers.
  if (j != s.size()) return std::nullopt;
  // from_chars takes no '+' and ignores the locale.
  std::string_view num = s[0] == '+' ? s.substr(1) : s;
  double v = 0;
  auto r = std::from_chars(num.data(), num.data() + num.size(), v);
  if (r.ec == std::errc::result_out_of_range) {
    // Overflow reads as infinity, underflow as zero, as strtod gives them.
    bool big = false;
    for (char c : num) if (c == 'e' || c == 'E') { big = num[num.find_first_of("eE") + 1] != '-'; break; }
    if (num.find_first_of("eE") == std::string_view::npos) big = true;
    return big ? (neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity())
               : (neg ? -0.0 : 0.0);
  }
  return v;
}

}  // namespace paravonix::table::detail
