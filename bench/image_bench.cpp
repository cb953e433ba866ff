// diff_images on two 24-Mpx PNGs, cold and from the cache, beside ImageMagick's compare on the same
// files. bench/image_vs_imagemagick.sh prints the ratios.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "paravonix/media/image_diff.hpp"

namespace {

// Three benchmarks share one pair of PNGs, which ImageMagick's convert draws on first use and
// which are removed at process exit. The second image is the first with a filled circle on it, so
// the two differ in a known area. The cold run and the cached run call the same diff and differ in
// whether the image cache is emptied inside the timed loop or filled before it. The third run
// starts the compare program as a child process.
struct Pair {
  std::filesystem::path dir, a, b;
  Pair() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "pv-image-bench-XXXXXX").string();
    // mkdtemp rewrites the X's in place, so it needs the string's own writable buffer.
    if (!::mkdtemp(tmpl.data())) std::abort();
    dir = tmpl;
    a = dir / "a.png";
    b = dir / "b.png";
    std::string make = "convert -size 6000x4000 gradient:'#204080'-'#e0c060' -swirl 60 '" + a.string() + "' && convert '" +
                       a.string() + "' -fill '#ff2040' -draw 'circle 3000,2000 3400,2300' '" + b.string() + "'";
    if (std::system(make.c_str()) != 0) std::abort();
  }
  ~Pair() { std::filesystem::remove_all(dir); }
};

Pair& pair() {
  static Pair p;
  return p;
}

void BM_DiffImagesCold(benchmark::State& s) {
  auto& p = pair();
  for (auto _ : s) {
    // This sits inside the timed loop, so the cost of clearing is part of the cold figure.
    paravonix::media::detail::clear_image_cache();
    auto r = paravonix::media::diff_images(p.a, p.b, 5, false);
    if (!r) s.SkipWithError("diff failed");
    benchmark::DoNotOptimize(r);
  }
}

void BM_DiffImagesCached(benchmark::State& s) {
  auto& p = pair();
  // Emptying and then diffing once leaves the cache filled from this pair alone. The timed calls
  // pass 20 where this first call passes 5, so they do not repeat the very same request.
  paravonix::media::detail::clear_image_cache();
  (void)paravonix::media::diff_images(p.a, p.b, 5, false);
  for (auto _ : s) {
    auto r = paravonix::media::diff_images(p.a, p.b, 20, false);
    if (!r) s.SkipWithError("diff failed");
    benchmark::DoNotOptimize(r);
  }
}

void BM_ImageMagickCompare(benchmark::State& s) {
  auto& p = pair();
  std::string cmd = "compare -metric AE '" + p.a.string() + "' '" + p.b.string() + "' null: 2>/dev/null";
  // compare exits with 1 when the images differ, as these do, so the status is not tested.
  for (auto _ : s) benchmark::DoNotOptimize(std::system(cmd.c_str()));
}

}  // namespace

BENCHMARK(BM_DiffImagesCold)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_DiffImagesCached)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
// Wall time is needed because the work runs in a child, which this process's CPU time leaves out.
BENCHMARK(BM_ImageMagickCompare)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
