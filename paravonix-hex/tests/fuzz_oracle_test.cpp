// The fuzz target's checks run here on its seed corpus and some fifteen hundred random pairs of related files, so
// that they guard every build and not only fuzzing runs.
#include <gtest/gtest.h>

#include <random>

#include "../../fuzz/hex_scan_fuzz.cpp"
#include "hex_test_util.hpp"

TEST(HexFuzzOracle, SeedsAndRandomEditedPairs) {
  for (const auto& e : std::filesystem::directory_iterator(PARAVONIX_SOURCE_ROOT "/fuzz/corpus/hex_scan_fuzz")) {
    std::string s = pvtest::slurp(e.path());
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  }
  std::mt19937 g(42);
  for (int round = 0; round < 1500; ++round) {
    // Left bytes from a small alphabet (so short agreements happen), right an edited copy.
    std::size_t n = g() % 600;
    std::vector<std::uint8_t> left(n);
    for (auto& x : left) x = static_cast<std::uint8_t>(g() % (round % 3 == 0 ? 3 : 256));
    std::vector<std::uint8_t> right = left;
    for (int k = g() % 6; k > 0; --k) {
      std::size_t at = right.empty() ? 0 : g() % right.size();
      switch (g() % 3) {
        case 0: right.insert(right.begin() + at, g() % 20, static_cast<std::uint8_t>(g()));
          break;
        case 1: right.erase(right.begin() + at, right.begin() + std::min(right.size(), at + g() % 20));
          break;
        default:
          if (!right.empty()) right[at] ^= 0x5A;
      }
    }
    std::vector<std::uint8_t> input{static_cast<std::uint8_t>(g()), static_cast<std::uint8_t>(g()), 0};
    std::size_t total = left.size() + right.size();
    input[2] = total ? static_cast<std::uint8_t>(left.size() * 255 / total) : 0;
    input.insert(input.end(), left.begin(), left.end());
    input.insert(input.end(), right.begin(), right.end());
    LLVMFuzzerTestOneInput(input.data(), input.size());
  }
}
