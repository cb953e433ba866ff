// Both hex scans, the difference search and the pattern search on two fuzzed files, checked against plain
// byte-by-byte answers: the counts and runs of the positional scan, the aligned segments tiling both files
// with truly equal "equal" segments, the first and last run, and the lowest pattern offset.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "paravonix/hex/hex.hpp"
#include "scratch_dir.hpp"

namespace hx = paravonix::hex;
namespace fs = std::filesystem;

namespace {

const fs::path& work_dir() { return paravonix::fuzz::scratch_dir(); }

void put(const fs::path& p, const std::uint8_t* d, std::size_t n) {
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) std::abort();
  if (n && ::write(fd, d, n) != static_cast<ssize_t>(n)) std::abort();
  ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::uint64_t window = 16 + data[0] % 64, minMatch = 2 + data[1] % 10;
  std::size_t split = 3 + (size > 3 ? data[2] * (size - 3) / 255 : 0);
  split = std::min(split, size);
  const std::vector<std::uint8_t> L(data + 3, data + split), R(data + split, data + size);
  const fs::path a = work_dir() / "a", b = work_dir() / "b";
  put(a, L.data(), L.size());
  put(b, R.data(), R.size());

  // Positional scan.
  std::uint64_t diff = 0;
  std::vector<hx::HexDiffRange> runs;
  const std::size_t mx = std::max(L.size(), R.size());
  for (std::size_t i = 0; i < mx; ++i) {
    bool d = i < L.size() && i < R.size() ? L[i] != R[i] : true;
    if (!d) continue;
    ++diff;
    if (!runs.empty() && runs.back().startOffset + runs.back().length == i) ++runs.back().length;
    else runs.push_back({i, 1});
  }
  auto s = hx::scan_byte_differences(a, b);
  if (!s || s->diffBytes != diff || s->diffRanges != runs || s->truncatedRanges) std::abort();
  auto first = hx::find_next_diff(a, b, std::nullopt, false);
  auto last = hx::find_next_diff(a, b, std::nullopt, true);
  if (!first || !last) std::abort();
  if (runs.empty() ? (first->has_value() || last->has_value()) : (**first != runs.front() || **last != runs.back()))
    std::abort();

  // Aligned scan.
  auto al = hx::scan_aligned(a, b, hx::HexResyncOptions{window, minMatch});
  if (!al || al->truncated) std::abort();
  std::uint64_t lo = 0, ro = 0;
  for (const auto& g : al->segments) {
    if (g.leftOffset != lo || g.rightOffset != ro || (g.leftLen == 0 && g.rightLen == 0)) std::abort();
    if (g.kind == "equal") {
      if (g.leftLen != g.rightLen || std::memcmp(L.data() + lo, R.data() + ro, g.leftLen) != 0) std::abort();
    } else if ((g.kind == "insert") != (g.leftLen == 0) || (g.kind == "delete") != (g.rightLen == 0)) {
      std::abort();
    }
    lo += g.leftLen;
    ro += g.rightLen;
  }
  if (lo != L.size() || ro != R.size()) std::abort();

  // Pattern: a few bytes of the right file searched in the left one.
  if (!R.empty()) {
    std::size_t plen = 1 + R[0] % std::min<std::size_t>(R.size(), 8);
    std::vector<std::uint8_t> pat(R.begin(), R.begin() + static_cast<std::ptrdiff_t>(plen));
    std::uint64_t start = L.empty() ? 0 : R[0] % (L.size() + 1);
    std::optional<std::uint64_t> want;
    for (std::size_t i = start; i + plen <= L.size(); ++i)
      if (std::equal(pat.begin(), pat.end(), L.begin() + static_cast<std::ptrdiff_t>(i))) {
        want = i;
        break;
      }
    auto got = hx::find_pattern(a, pat, start);
    if (!got || *got != want) std::abort();
  }
  return 0;
}
