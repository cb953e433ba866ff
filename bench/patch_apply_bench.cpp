// Applies a 10,000-hunk patch to a 1,000,000-line text, and GNU patch to the same files, in one run.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "paravonix/diff/patch.hpp"

namespace {

// The text and its patch are built once, in memory for the library and on disk for the patch
// command. Each iteration applies the patch both ways, one after the other, but only the library's
// time is reported as the iteration time. The command's mean time and the ratio go out as
// counters.
constexpr int kLines = 1'000'000;
constexpr int kEvery = 100;

struct Input {
  std::string target;
  std::string patch;
  std::filesystem::path dir;
};

const Input& input() {
  static const Input in = [] {
    Input i;
    // A line takes 13 bytes with its newline, as even 1000000 fits in seven digits, so 14 per line
    // avoids reallocation.
    i.target.reserve(kLines * 14);
    for (int n = 1; n <= kLines; ++n) fmt::format_to(std::back_inserter(i.target), "line {:07}\n", n);
    i.patch = "--- a/big.txt\n+++ b/big.txt\n";
    for (int h = 0; h < kLines / kEvery; ++h) {
      const int at = h * kEvery + kEvery / 2;  // the changed line, 1-based
      fmt::format_to(std::back_inserter(i.patch), "@@ -{0},7 +{0},7 @@\n", at - 3);
      for (int k = at - 3; k < at; ++k) fmt::format_to(std::back_inserter(i.patch), " line {:07}\n", k);
      fmt::format_to(std::back_inserter(i.patch), "-line {0:07}\n+LINE {0:07}\n", at);
      for (int k = at + 1; k <= at + 3; ++k) fmt::format_to(std::back_inserter(i.patch), " line {:07}\n", k);
    }
    i.dir = std::filesystem::temp_directory_path() / fmt::format("pvx-bench-patch-{}", ::getpid());
    std::filesystem::create_directories(i.dir);
    std::ofstream(i.dir / "big.txt", std::ios::binary) << i.target;
    std::ofstream(i.dir / "big.diff", std::ios::binary) << i.patch;
    return i;
  }();
  return in;
}

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

void BM_ApplyVsGnuPatch(benchmark::State& state) {
  const Input& in = input();
  // -o sends the result to another file, so big.txt is still unpatched for the next iteration. -f
  // and the empty stdin keep patch from stopping to ask a question.
  const std::string gnu = fmt::format(
      "patch -s -f --no-backup-if-mismatch -o {0}/out.txt -i {0}/big.diff {0}/big.txt </dev/null >/dev/null 2>&1",
      in.dir.string());
  // Without a patch program the library is still measured, and the two comparison counters are
  // left out.
  const bool haveGnu = std::system("command -v patch >/dev/null 2>&1") == 0;
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    auto t = std::chrono::steady_clock::now();
    auto r = paravonix::diff::apply_unified_patch(in.target, in.patch, 0, {});
    // The clock is read before the result is checked, so the checks are not counted.
    const double s = seconds_since(t);
    if (!r || !r->clean) state.SkipWithError("patch did not apply cleanly");
    benchmark::DoNotOptimize(r);
    state.SetIterationTime(s);
    ours += s;
    if (haveGnu) {
      t = std::chrono::steady_clock::now();
      if (std::system(gnu.c_str()) != 0) state.SkipWithError("GNU patch failed");
      theirs += seconds_since(t);
    }
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ours_ms"] = ours / n * 1e3;
  if (haveGnu) {
    state.counters["gnu_patch_ms"] = theirs / n * 1e3;
    state.counters["ratio"] = ours / theirs;  // below 1: faster than GNU patch
  }
}
BENCHMARK(BM_ApplyVsGnuPatch)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
