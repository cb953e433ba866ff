/*
 * Shared helpers for the hex tests: seeded byte buffers, whole-file writes and reads, and
 * shell-quoted paths for command lines.
 */
#pragma once
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "../../paravonix-core/tests/store_test_util.hpp"
#include "paravonix/hex/hex.hpp"

namespace hextest {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

inline Bytes random_bytes(std::size_t n, std::uint32_t seed) {
  // The same seed gives the same sequence on each run, so a shorter buffer is a prefix of a longer
  // one.
  std::mt19937 g(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(g());
  return b;
}

inline void write_bytes(const fs::path& p, const Bytes& b) {
  pvtest::spit(p, std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

inline Bytes read_bytes(const fs::path& p) {
  std::string s = pvtest::slurp(p);
  return Bytes(s.begin(), s.end());
}

inline std::string q(const fs::path& p) { return pvtest::shell_quote(p.string()); }

}  // namespace hextest
