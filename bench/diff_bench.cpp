// Text diff engine on large pairs. `diff_bench --write-pairs DIR` writes the same pairs as files so that
// bench/diff_vs_git.sh can time git and GNU diff on them; `diff_bench --once CASE MODE` runs one diff (for the
// peak-memory measurement; MODE is line, whole or none); `diff_bench --stream CASE` writes diff_texts_cmd's result
// for a pair to /dev/null (for a heap profile of that phase alone); otherwise the Google Benchmark cases run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "paravonix/core/json.hpp"
#include "paravonix/diff/sequence.hpp"
#include "paravonix/diff/text_diff.hpp"

using namespace paravonix::diff;

namespace {

struct Pair {
  std::string left, right;
};

std::string make_line(std::mt19937_64& rng, std::size_t i) {
  return "line " + std::to_string(i) + " of the input, payload " + std::to_string(rng() % 1000000007ull);
}

// (a) 1,000,000 lines, 1 % of them changed at random places.
Pair scattered() {
  std::mt19937_64 rng(1);
  const std::size_t n = 1000000;
  std::vector<std::string> lines(n);
  for (std::size_t i = 0; i < n; ++i) lines[i] = make_line(rng, i);
  Pair p;
  for (const auto& l : lines) (p.left += l) += '\n';
  for (std::size_t k = 0; k < n / 100; ++k) lines[rng() % n] += " edited";
  for (const auto& l : lines) (p.right += l) += '\n';
  return p;
}

// (b) 200,000 lines against the same lines reversed.
Pair reversed() {
  std::mt19937_64 rng(2);
  const std::size_t n = 200000;
  std::vector<std::string> lines(n);
  for (std::size_t i = 0; i < n; ++i) lines[i] = make_line(rng, i);
  Pair p;
  for (const auto& l : lines) (p.left += l) += '\n';
  for (std::size_t i = n; i-- > 0;) (p.right += lines[i]) += '\n';
  return p;
}

// (c) 100,000 lines with one block of 5,000 lines moved further down.
Pair moved() {
  std::mt19937_64 rng(3);
  const std::size_t n = 100000;
  std::vector<std::string> lines(n);
  for (std::size_t i = 0; i < n; ++i) lines[i] = make_line(rng, i);
  Pair p;
  for (const auto& l : lines) (p.left += l) += '\n';
  std::vector<std::string> r(lines.begin(), lines.begin() + 20000);
  r.insert(r.end(), lines.begin() + 25000, lines.begin() + 70000);
  r.insert(r.end(), lines.begin() + 20000, lines.begin() + 25000);
  r.insert(r.end(), lines.begin() + 70000, lines.end());
  for (const auto& l : r) (p.right += l) += '\n';
  return p;
}

// (d) 200,000 lines of about 60 bytes, 1 % of them changed at random places (the end-to-end pair).
Pair scattered_200k() {
  std::mt19937_64 rng(4);
  const std::size_t n = 200000;
  std::vector<std::string> lines(n);
  for (std::size_t i = 0; i < n; ++i) lines[i] = make_line(rng, i) + ", checked " + std::to_string(rng() % 99991);
  Pair p;
  for (const auto& l : lines) (p.left += l) += '\n';
  for (std::size_t k = 0; k < n / 100; ++k) lines[rng() % n] += " edited";
  for (const auto& l : lines) (p.right += l) += '\n';
  return p;
}

// (e) two texts of 25 MB each, as an arguments object of about 50 MB for the reading benchmark: lines as in
// source code, every eighth indented by a tab and every fourth with a quoted word.
Pair large_args() {
  std::mt19937_64 rng(5);
  Pair p;
  for (std::size_t i = 0; p.left.size() < 25'000'000; ++i) {
    if (i % 8 == 0) p.left += '\t';
    p.left += make_line(rng, i);
    if (i % 4 == 0) p.left += " \"word\"";
    p.left += '\n';
  }
  p.right = p.left;
  return p;
}

// (f) 1,000,000 short lines (about 13 bytes), 1 % of them changed at random places.
Pair short_lines() {
  std::mt19937_64 rng(6);
  const std::size_t n = 1000000;
  auto line = [&] {
    char buf[32];
    std::snprintf(buf, sizeof buf, "item %07llu\n", static_cast<unsigned long long>(rng() % 10000000));
    return std::string(buf);
  };
  std::vector<std::string> lines(n);
  for (auto& l : lines) l = line();
  Pair p;
  for (const auto& l : lines) p.left += l;
  for (std::size_t k = 0; k < n / 100; ++k) lines[rng() % n] = line();
  for (const auto& l : lines) p.right += l;
  return p;
}

// Built on first use only, so a run for one case holds only that pair.
const Pair& pair_for(char c) {
  if (c == 'a') {
    static const Pair a = scattered();
    return a;
  }
  if (c == 'b') {
    static const Pair b = reversed();
    return b;
  }
  if (c == 'd') {
    static const Pair d = scattered_200k();
    return d;
  }
  if (c == 'e') {
    static const Pair e = large_args();
    return e;
  }
  if (c == 'f') {
    static const Pair f = short_lines();
    return f;
  }
  static const Pair m = moved();
  return m;
}

// The line diff alone: lines, keys (the default options need no copies), interning and the sequence diff.
std::size_t line_diff(const Pair& p) {
  auto l = split_diff_lines(p.left), r = split_diff_lines(p.right);
  for (auto& s : l) s = trim_trailing_cr(s);
  for (auto& s : r) s = trim_trailing_cr(s);
  auto d = diff_sequences(std::span<const std::string_view>(l), std::span<const std::string_view>(r),
                          DiffAlgorithm::myers, Deadline::after(std::chrono::seconds(3)));
  return d.ops.size();
}

// diff_texts with inline spans and moved blocks (its JSON is timed on its own below).
std::size_t whole(const Pair& p) {
  TextDiffOptions o;
  o.detectMoved = true;
  auto r = diff_texts(p.left, p.right, o);
  return r.rows.size();
}

void BM_LineDiff(benchmark::State& st, char c) {
  const Pair& p = pair_for(c);
  for (auto _ : st) benchmark::DoNotOptimize(line_diff(p));
}
void BM_DiffTexts(benchmark::State& st, char c) {
  const Pair& p = pair_for(c);
  for (auto _ : st) benchmark::DoNotOptimize(whole(p));
}

// JSON of a 1,000,000-row result through the streaming writer.
void BM_ResultJson(benchmark::State& st) {
  TextDiffResult r;
  r.rows.resize(1000000);
  for (std::size_t i = 0; i < r.rows.size(); ++i) {
    r.rows[i].rowIndex = i;
    r.rows[i].leftLineNo = r.rows[i].rightLineNo = i + 1;
    r.rows[i].leftText = r.rows[i].rightText = "some line of text";
  }
  for (auto _ : st) benchmark::DoNotOptimize(paravonix::core::json::to_json(r).size());
}

}  // namespace

BENCHMARK_CAPTURE(BM_LineDiff, a_1M_scattered, 'a')->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_LineDiff, b_200k_reversed, 'b')->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(BM_LineDiff, c_100k_moved, 'c')->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_DiffTexts, a_1M_scattered, 'a')->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_DiffTexts, c_100k_moved, 'c')->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ResultJson)->Unit(benchmark::kMillisecond)->UseRealTime();

// The arguments object of diff_texts_cmd for a pair.
std::string args_json(const Pair& p) {
  std::string out;
  paravonix::core::json::Writer w(out);
  w.begin_object();
  w.plain_key("left");
  w.string(p.left);
  w.plain_key("right");
  w.string(p.right);
  w.end_object();
  return out;
}

// Reads an arguments object as the dispatcher does (parse, then move both texts out); seconds, best of 3.
int read_args(const char* path) {
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  double best = 1e9;
  for (int k = 0; k < 3; ++k) {
    // As paravonix-invoke hands it over: a buffer with room to spare at its end.
    std::string copy;
    copy.reserve(text.size() + 4096);
    copy = text;
    const auto t0 = std::chrono::steady_clock::now();
    auto doc = paravonix::core::json::parse_document_owned(std::move(copy));
    if (!doc) return 1;
    paravonix::core::json::ReadCtx ctx;
    ctx.consume = true;
    // Texts of diff_texts_cmd move out as the dispatcher moves them; any other document is only parsed.
    if (doc->root.contains("left") && doc->root.contains("right")) {
      auto left = paravonix::core::json::read<std::string>(doc->root["left"], ctx);
      auto right = paravonix::core::json::read<std::string>(doc->root["right"], ctx);
      if (!left || !right) return 1;
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    best = std::min(best, s);
  }
  // The SAX reader alone on the same text, for comparison.
  double sax = 1e9;
  for (int k = 0; k < 3; ++k) {
    const auto t0 = std::chrono::steady_clock::now();
    auto doc = paravonix::core::json::detail::parse_document_sax(text);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!doc) return 1;
    sax = std::min(sax, s);
  }
  std::printf("%.6f %zu %.6f\n", best, text.size(), sax);
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--write-pairs") == 0) {
    for (char c : {'a', 'b', 'c', 'd', 'f'}) {
      const Pair& p = pair_for(c);
      std::ofstream(std::string(argv[2]) + "/" + c + "_left.txt", std::ios::binary) << p.left;
      std::ofstream(std::string(argv[2]) + "/" + c + "_right.txt", std::ios::binary) << p.right;
    }
    for (char c : {'a', 'b', 'd', 'e', 'f'})
      std::ofstream(std::string(argv[2]) + "/" + c + "_args.json", std::ios::binary) << args_json(pair_for(c));
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "--read-args") == 0) return read_args(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "--stream") == 0) {
    // The result of diff_texts_cmd as the command writes it, to /dev/null (for heap profiles of that phase).
    const Pair& p = pair_for(argv[2][0]);
    const int fd = ::open("/dev/null", O_WRONLY);
    paravonix::core::json::Writer w(fd);
    write_diff_texts(w, p.left, p.right, TextDiffOptions{});
    w.flush();
    return 0;
  }
  if (argc == 4 && std::strcmp(argv[1], "--once") == 0) {
    const Pair& p = pair_for(argv[2][0]);
    const auto t0 = std::chrono::steady_clock::now();
    // "none" only builds the pair, as the memory baseline of the other two modes.
    const std::size_t n = std::strcmp(argv[3], "none") == 0 ? 0 : std::strcmp(argv[3], "line") == 0 ? line_diff(p) : whole(p);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%.6f %zu %zu\n", s, n, p.left.size() + p.right.size());
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
