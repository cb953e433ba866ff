/*
 * Orders two relative paths for a tree listing, one component at a time. A path sorts before the
 * paths below it, and at the first component that differs a directory sorts before a file. Names
 * are compared by lower-cased code points, then by raw bytes to break a tie, so the result is 0
 * only for identical strings.
 */
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstring>

#include "paravonix/fs/folder_compare.hpp"

namespace paravonix::fs {

namespace {

// Reads the next code point of a component; ill-formed bytes read as U+FFFD.
struct Cursor {
  std::string_view s;
  int32_t i = 0;
  // One character can lower-case to several code points, such as U+0130 to "i" plus U+0307. They
  // wait here and next() hands them out before it reads more of s.
  UChar32 pending[4]{};
  int np = 0, pp = 0;

  bool next(UChar32& out) {
    if (pp < np) {
      out = pending[pp++];
      return true;
    }
    if (i >= static_cast<int32_t>(s.size())) return false;
    UChar32 c;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(s.data()), i, static_cast<int32_t>(s.size()), c);
    if (c < 0) c = 0xFFFD;
    if (c < 0x80) {
      out = (c >= 'A' && c <= 'Z') ? c + 32 : c;
      return true;
    }
    // Full lower case of this one character, without context.
    UChar src[2];
    int32_t len = 0;
    U16_APPEND_UNSAFE(src, len, c);
    UChar dst[8];
    UErrorCode err = U_ZERO_ERROR;
    const int32_t n = u_strToLower(dst, 8, src, len, "", &err);
    if (U_FAILURE(err) || n <= 0) {
      out = c;
      return true;
    }
    np = pp = 0;
    for (int32_t k = 0; k < n && np < 4;) {
      UChar32 lc;
      U16_NEXT(dst, k, n, lc);
      pending[np++] = lc;
    }
    out = pending[pp++];
    return true;
  }
};

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

int lower_compare(std::string_view a, std::string_view b) {
  // For pure ASCII a byte is its code point, so this loop gives the same order as the cursors
  // without calling ICU.
  if (is_ascii(a) && is_ascii(b)) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t k = 0; k < n; ++k) {
      char x = a[k], y = b[k];
      if (x >= 'A' && x <= 'Z') x += 32;
      if (y >= 'A' && y <= 'Z') y += 32;
      if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y) ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
  }
  Cursor ca{a}, cb{b};
  for (;;) {
    UChar32 x, y;
    const bool hx = ca.next(x);
    const bool hy = cb.next(y);
    // The name that ends first sorts first; both ending together means equal apart from case.
    if (!hx || !hy) return hx == hy ? 0 : (hx ? 1 : -1);
    if (x != y) return x < y ? -1 : 1;
  }
}

int byte_compare(std::string_view a, std::string_view b) {
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

int compare_rel_paths(std::string_view a, bool aIsDir, std::string_view b, bool bIsDir) {
  std::size_t ia = 0, ib = 0;
  for (;;) {
    const std::size_t ea = a.find('/', ia);
    const std::size_t eb = b.find('/', ib);
    const bool lastA = ea == std::string_view::npos;
    const bool lastB = eb == std::string_view::npos;
    const std::string_view ca = a.substr(ia, lastA ? std::string_view::npos : ea - ia);
    const std::string_view cb = b.substr(ib, lastB ? std::string_view::npos : eb - ib);
    if (ca == cb) {
      if (lastA && lastB) return 0;
      if (lastA) return -1;
      if (lastB) return 1;
      ia = ea + 1;
      ib = eb + 1;
      continue;
    }
    // A component with more path after it must be a directory, whatever the flag says about the
    // whole path. So "b/x" sorts before a file "a", although a precedes b.
    const bool dirA = !lastA || aIsDir;
    const bool dirB = !lastB || bIsDir;
    if (dirA != dirB) return dirA ? -1 : 1;
    if (const int c = lower_compare(ca, cb)) return c;
    // Reached when the names differ only by case: "README" comes before "Readme" because 0x45 is
    // below 0x65. Without it two distinct names would compare as equal.
    return byte_compare(ca, cb);
  }
}

}  // namespace paravonix::fs
