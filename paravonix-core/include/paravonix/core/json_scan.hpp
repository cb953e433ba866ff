#pragma once
// Passing over JSON text by its grammar without building anything. Strings are left to the caller, who may
// want more of them than their end (an escape seen, long runs noted).
#include <cstddef>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace paravonix::core::json::scan {

constexpr std::size_t npos = std::string_view::npos;

inline bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

inline std::size_t skip_ws(std::string_view t, std::size_t i) {
  while (i < t.size() && is_ws(t[i])) ++i;
  return i;
}

inline std::size_t skip_digits(std::string_view t, std::size_t i) {
  const std::size_t from = i;
  while (i < t.size() && is_digit(t[i])) ++i;
  return i == from ? npos : i;
}

// Past the plain bytes of a string's content from i: up to the first quote, backslash or control character.
inline std::size_t skip_plain_string_bytes(std::string_view t, std::size_t i) {
  const auto* b = reinterpret_cast<const unsigned char*>(t.data());
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), control = _mm_set1_epi8(0x1F);
  while (i + 16 <= t.size()) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    const __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                      _mm_cmpeq_epi8(_mm_max_epu8(v, control), control));
    if (const int mask = _mm_movemask_epi8(stop)) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    i += 16;
  }
#endif
  while (i < t.size() && b[i] >= 0x20 && b[i] != '"' && b[i] != '\\') ++i;
  return i;
}

// Past the number at i, which begins with '-' or a digit; npos when it is none.
inline std::size_t skip_number(std::string_view t, std::size_t i) {
  if (t[i] == '-') ++i;
  if (i >= t.size()) return npos;
  if (t[i] == '0') ++i;
  else if ((i = skip_digits(t, i)) == npos) return npos;
  if (i < t.size() && t[i] == '.' && (i = skip_digits(t, i + 1)) == npos) return npos;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if ((i = skip_digits(t, i)) == npos) return npos;
  }
  return i;
}

// Whether the number [from, to) may lie outside the range of a double, which the reader refuses: many digits,
// or an exponent of three digits or more.
inline bool number_may_overflow(std::string_view t, std::size_t from, std::size_t to) {
  if (to - from > 300) return true;
  for (std::size_t k = from; k < to; ++k)
    if ((t[k] == 'e' || t[k] == 'E') && to - k > 3) return true;
  return false;
}

// After a member's key: white space, ':' and white space; npos when the colon is missing.
inline std::size_t skip_colon(std::string_view t, std::size_t i) {
  i = skip_ws(t, i);
  if (i >= t.size() || t[i] != ':') return npos;
  return skip_ws(t, i + 1);
}

// Past the value beginning at i (white space before it allowed), or npos at a fault or when more than
// `max_open - 1` containers would be open. `string(q)` passes the string whose quote is at q: past it, or npos;
// `number(from, to)` is shown every number passed.
template <typename String, typename Number>
std::size_t skip_value(std::string_view t, std::size_t i, std::size_t max_open, String&& string, Number&& number) {
  std::vector<char> open;  // the closing bracket of every container entered
  for (;;) {
    i = skip_ws(t, i);
    if (i >= t.size()) return npos;
    const char c = t[i];
    bool done = true;  // a whole value was passed (false: a container was entered and is not empty)
    if (c == '{' || c == '[') {
      if (open.size() + 1 >= max_open) return npos;
      const char close = c == '{' ? '}' : ']';
      i = skip_ws(t, i + 1);
      if (i < t.size() && t[i] == close) {
        ++i;
      } else {
        open.push_back(close);
        if (close == '}') {
          if (i >= t.size() || t[i] != '"' || (i = string(i)) == npos) return npos;
          if ((i = skip_colon(t, i)) == npos) return npos;
        }
        done = false;
      }
    } else if (c == '"') {
      i = string(i);
    } else if (c == '-' || is_digit(c)) {
      const std::size_t from = i;
      i = skip_number(t, i);
      if (i != npos) number(from, i);
    } else if (t.compare(i, 4, "true") == 0 || t.compare(i, 4, "null") == 0) {
      i += 4;
    } else if (t.compare(i, 5, "false") == 0) {
      i += 5;
    } else {
      return npos;
    }
    if (i == npos) return npos;
    if (!done) continue;
    // Close what ends here; a comma leads to the next element.
    for (;;) {
      if (open.empty()) return i;
      i = skip_ws(t, i);
      if (i >= t.size()) return npos;
      if (t[i] == open.back()) {
        open.pop_back();
        ++i;
        continue;
      }
      if (t[i] != ',') return npos;
      i = skip_ws(t, i + 1);
      if (open.back() == '}') {
        if (i >= t.size() || t[i] != '"' || (i = string(i)) == npos) return npos;
        if ((i = skip_colon(t, i)) == npos) return npos;
      }
      break;
    }
  }
}

template <typename String>
std::size_t skip_value(std::string_view t, std::size_t i, std::size_t max_open, String&& string) {
  return skip_value(t, i, max_open, string, [](std::size_t, std::size_t) {});
}

}  // namespace paravonix::core::json::scan
