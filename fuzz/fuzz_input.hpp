#pragma once
// Helpers the fuzz targets share: a selector byte, then the rest of the input as text or bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>
#include <utility>

namespace paravonix::fuzz {

struct Input {
  const std::uint8_t* data;
  std::size_t size;

  // The first byte, or 0 for an empty input; it is consumed.
  std::uint8_t take_byte() {
    if (size == 0) return 0;
    --size;
    return *data++;
  }
  std::string_view text() const { return {reinterpret_cast<const char*>(data), size}; }
  std::span<const std::uint8_t> bytes() const { return {data, size}; }
  // A little-endian 16-bit length, then that many bytes (fewer when the input ends): binary parts that a NUL
  // cannot separate. The length bytes are consumed with the part.
  std::string_view take_part() {
    std::size_t n = take_byte();
    n |= std::size_t(take_byte()) << 8;
    if (n > size) n = size;
    std::string_view part(reinterpret_cast<const char*>(data), n);
    data += n;
    size -= n;
    return part;
  }
  std::uint64_t take_u16() {
    std::uint64_t v = take_byte();
    return v | std::uint64_t(take_byte()) << 8;
  }
  // Splits the rest at its first NUL: the part before, and the part after (empty when there is none).
  std::pair<std::string_view, std::string_view> split_nul() const {
    std::string_view t = text();
    std::size_t at = t.find('\0');
    if (at == std::string_view::npos) return {t, {}};
    return {t.substr(0, at), t.substr(at + 1)};
  }
};

// A broken invariant: reported as a crash so the fuzzer keeps the input.
[[noreturn]] inline void fail(const char* what) {
  std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
  std::abort();
}

}  // namespace paravonix::fuzz
