#pragma once
// Word-wise comparison of two byte buffers. A position differs when both buffers hold a byte there and the
// bytes differ, or when only one of them is long enough to hold one.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace paravonix::hex::detail {

inline constexpr std::uint64_t kLow7 = 0x7f7f7f7f7f7f7f7fULL;
inline constexpr std::uint64_t kHigh = 0x8080808080808080ULL;

inline std::uint64_t load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// The high bit of each byte of the result is set when that byte of x is not zero.
inline std::uint64_t nonzero_bytes(std::uint64_t x) { return (((x & kLow7) + kLow7) | x) & kHigh; }

// Length of the common prefix of a and b over len bytes.
inline std::size_t common_prefix(const std::uint8_t* a, const std::uint8_t* b, std::size_t len) {
  std::size_t j = 0;
  while (len - j >= 4096 && std::memcmp(a + j, b + j, 4096) == 0) j += 4096;
  while (len - j >= 8) {
    std::uint64_t x = load64(a + j) ^ load64(b + j);
    if (x) return j + (static_cast<std::size_t>(__builtin_ctzll(x)) >> 3);
    j += 8;
  }
  while (j < len && a[j] == b[j]) ++j;
  return j;
}

struct Chunk {
  const std::uint8_t* l;
  std::size_t nl;
  const std::uint8_t* r;
  std::size_t nr;
  std::size_t n() const { return nl > nr ? nl : nr; }
  bool differs(std::size_t j) const {
    bool hl = j < nl, hr = j < nr;
    if (hl && hr) return l[j] != r[j];
    return hl != hr;
  }
};

// First index >= from (below c.n()) whose "differs" equals want; c.n() when none.
inline std::size_t first_where(const Chunk& c, std::size_t from, bool want) {
  std::size_t common = c.nl < c.nr ? c.nl : c.nr;
  std::size_t n = c.n();
  std::size_t j = from;
  if (j < common) {
    if (want) {
      j += common_prefix(c.l + j, c.r + j, common - j);
      if (j < common) return j;
    } else {
      while (j < common && j % 8) {
        if (c.l[j] == c.r[j]) return j;
        ++j;
      }
      while (common - j >= 8) {
        std::uint64_t m = nonzero_bytes(load64(c.l + j) ^ load64(c.r + j));
        if (m != kHigh) return j + (static_cast<std::size_t>(__builtin_ctzll(~m & kHigh)) >> 3);
        j += 8;
      }
      while (j < common) {
        if (c.l[j] == c.r[j]) return j;
        ++j;
      }
    }
  }
  // Past the shorter buffer every held position differs.
  if (j < n) return want ? j : n;
  return n;
}

// Highest index below `below` whose "differs" equals want; -1 when none.
inline std::ptrdiff_t last_where(const Chunk& c, std::size_t below, bool want) {
  std::size_t common = c.nl < c.nr ? c.nl : c.nr;
  std::size_t j = below;
  if (j > c.n()) {
    // Held by neither side: these positions do not differ.
    if (!want) return static_cast<std::ptrdiff_t>(j - 1);
    j = c.n();
  }
  if (j > common) {
    // [common, below) is held by one side only: every position there differs.
    if (want) return static_cast<std::ptrdiff_t>(j - 1);
    j = common;
  }
  while (j >= 8) {
    std::uint64_t m = nonzero_bytes(load64(c.l + j - 8) ^ load64(c.r + j - 8));
    std::uint64_t hits = want ? m : (~m & kHigh);
    if (hits) return static_cast<std::ptrdiff_t>(j - 8 + ((63 - __builtin_clzll(hits)) >> 3));
    j -= 8;
  }
  while (j > 0) {
    --j;
    if ((c.l[j] != c.r[j]) == want) return static_cast<std::ptrdiff_t>(j);
  }
  return -1;
}

}  // namespace paravonix::hex::detail
