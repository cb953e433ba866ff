// Reading and decoding whole files through read_text_file, against iconv (GB18030, Shift_JIS) and cat (UTF-8)
// on the same file in the same run. Files are made once in $TMPDIR (PARAVONIX_BENCH_MB scales them, default
// 512 MiB of UTF-8 and 200 MiB of each of the others); the "ratio" counter is our time over the peer's.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "paravonix/core/text_file.hpp"

namespace fs = std::filesystem;
using namespace paravonix::core;

namespace {

// Each benchmark gets its input from a function that makes the file with shell tools on first
// call, then hands it to one shared loop with the peer's command. The loop times a library read
// and the peer by turns and reports only the library's time as its own. Sizes are given for a base
// of 512, so PARAVONIX_BENCH_MB=64 turns 200 MiB into 200 * 64 / 512 = 25 MiB. The result is at
// least 1 MiB, which is also what a value that is not a number gives.
std::uint64_t scaled(std::uint64_t mib) {
  const char* s = std::getenv("PARAVONIX_BENCH_MB");
  if (!s) return mib * kMiB;
  return std::max<std::uint64_t>(1, mib * std::strtoull(s, nullptr, 10) / 512) * kMiB;
}

// The files go when the program ends.
struct BenchDir {
  fs::path path = fs::temp_directory_path() / ("pv-text-bench-" + std::to_string(::getpid()));
  BenchDir() { fs::create_directories(path); }
  ~BenchDir() {
    // The error_code form is used because an exception must not leave a destructor.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

const fs::path& bench_dir() {
  // Made on first use and destroyed at program exit. The file functions call this one, so the
  // directory exists before any file is written.
  static const BenchDir d;
  return d.path;
}

const fs::path& utf8_file() {
  static const fs::path p = [] {
    fs::path f = bench_dir() / "utf8.txt";
    // whole lines, so the file is valid UTF-8 and no charset guess runs
    const std::string line = "Line of mixed text: caf\xC3\xA9 \xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80 1234567890";
    // The count includes the newline and is rounded down. The line has 48 bytes, so 512 MiB gives
    // 536,870,912 / 49 = 10,956,549 lines, a few bytes under the requested size.
    std::string cmd = "yes '" + line + "' | head -n " + std::to_string(scaled(512) / (line.size() + 1)) + " > '" +
                      f.string() + "'";
    if (std::system(cmd.c_str()) != 0) std::abort();
    return f;
  }();
  return p;
}

const fs::path& gb18030_file() {
  static const fs::path p = [] {
    fs::path f = bench_dir() / "gb18030.txt";
    // A character of three UTF-8 bytes takes two in GB18030, while ASCII keeps its size, so 300
    // MiB of input still leaves at least the 200 MiB that the last head cuts off.
    std::string cmd = "yes '\xE4\xB8\xAD\xE6\x96\x87\xE6\x96\x87\xE6\x9C\xAC\xE6\xB5\x8B\xE8\xAF\x95\xEF\xBC\x8C"
                      "mixed ASCII 123\xE3\x80\x82' | head -c " + std::to_string(scaled(300)) +
                      " | iconv -f UTF-8 -t GB18030 | head -c " + std::to_string(scaled(200)) + " > '" + f.string() + "'";
    if (std::system(cmd.c_str()) != 0) std::abort();
    return f;
  }();
  return p;
}

const fs::path& shift_jis_file() {
  static const fs::path p = [] {
    fs::path f = bench_dir() / "shift_jis.txt";
    std::string cmd = "yes '\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x83\x86\xE3\x82\xAD\xE3\x82\xB9"
                      "\xE3\x83\x88\xE3\x80\x81mixed ASCII 123\xEF\xBD\xB1\xE3\x80\x82' | head -c " +
                      std::to_string(scaled(300)) + " | iconv -f UTF-8 -t SHIFT_JIS | head -c " +
                      std::to_string(scaled(200)) + " > '" + f.string() + "'";
    // The shell returns the status of the last head in the pipe. It does not matter that yes is
    // stopped by a closed pipe, as its endless output requires.
    if (std::system(cmd.c_str()) != 0) std::abort();
    return f;
  }();
  return p;
}

// The time includes starting the shell and the program. A failed command aborts the run, so a
// quick failure cannot pass for a fast peer.
double seconds_of(const std::string& cmd) {
  auto t0 = std::chrono::steady_clock::now();
  if (std::system(cmd.c_str()) != 0) std::abort();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double read_seconds(const fs::path& f, const std::optional<std::string>& encoding) {
  ReadTextOptions o;
  // Raises the reader's size limit, so that files of hundreds of MiB are accepted.
  o.max_bytes = kMaxTextLimit;
  o.encoding_override = encoding;
  auto t0 = std::chrono::steady_clock::now();
  auto doc = read_text_file(f, o);
  // The clock is read before the result is checked, and freeing the document also falls outside
  // the measured time.
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (!doc) std::abort();
  benchmark::DoNotOptimize(doc->content.data());
  return s;
}

// Library and peer alternate, so a busy spell on the machine tends to affect both. Without an
// encoding, the reader has to work out the charset itself.
void run_pair(benchmark::State& state, const fs::path& f, const std::string& peer,
              const std::optional<std::string>& encoding = std::nullopt) {
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    double a = read_seconds(f, encoding);
    double b = seconds_of(peer);
    state.SetIterationTime(a);
    ours += a;
    theirs += b;
  }
  state.counters["peer_s"] = theirs / static_cast<double>(state.iterations());
  // A ratio of sums, which equals the ratio of the means because both sides run equally often.
  state.counters["ratio"] = ours / theirs;
  state.SetBytesProcessed(static_cast<std::int64_t>(fs::file_size(f)) * state.iterations());
}

void BM_ReadUtf8VsCat(benchmark::State& state) {
  // Fetched before the timed loop, so making the file is not measured.
  const fs::path& f = utf8_file();
  run_pair(state, f, "cat '" + f.string() + "' > /dev/null");
}

void BM_ReadGb18030VsIconv(benchmark::State& state) {
  const fs::path& f = gb18030_file();
  run_pair(state, f, "iconv -f GB18030 -t UTF-8 '" + f.string() + "' > /dev/null");
}

void BM_ReadShiftJisVsIconv(benchmark::State& state) {
  const fs::path& f = shift_jis_file();
  // named, so that the decoder is measured and not the guess
  run_pair(state, f, "iconv -f SHIFT_JIS -t UTF-8 '" + f.string() + "' > /dev/null", "Shift_JIS");
}

}  // namespace

// Manual time is needed because the loop also runs the peer, whose time would otherwise be added
// to the library's.
BENCHMARK(BM_ReadUtf8VsCat)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReadGb18030VsIconv)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReadShiftJisVsIconv)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
