#pragma once
// Passing over JSON text by its grammar without building anything. Strings are left to the caller, who may
// want more of them than their end (an escape seen, long runs noted).
#include <cstddef>
#include <string_view>
#include <vector>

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

// After a member's key: white space, ':' and white space; npos when the colon is missing.
inline std::size_t skip_colon(std::string_view t, std::size_t i) {
  i = skip_ws(t, i);
  if (i >= t.size() || t[i] != ':') return npos;
  return skip_ws(t, i + 1);
}

// Past the value beginning at i (white space before it allowed), or npos at a fault or when more than
// `max_open - 1` containers would be open. `string(q)` passes the string whose quote is at q: past it, or npos.
template <typename String>
std::size_t skip_value(std::string_view t, std::size_t i, std::size_t max_open, String&& string) {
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
      i = skip_number(t, i);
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

}  // namespace paravonix::core::json::scan
