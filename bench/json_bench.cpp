// Writing and reading large records through the codec.
#include <benchmark/benchmark.h>

#include "paravonix/core/json.hpp"

namespace pj = paravonix::core::json;

namespace json_bench {
// Times the writing of a vector of one million records into a single string. The record macro ties
// the struct's members to the codec, two as required and seven as optional. The rows are built
// once before the loop, and each iteration starts with a new string and a new writer.
struct Row {
  std::uint64_t rowIndex = 0;
  std::string kind = "changed";
  std::optional<std::uint64_t> hunkId;
  std::optional<std::uint64_t> leftLineNo, rightLineNo;
  std::optional<std::string> leftText, rightText;
  std::optional<std::vector<std::string>> leftSpans, rightSpans;
};
PARAVONIX_RECORD(Row, PV_FIELD(rowIndex, pj::req), PV_FIELD(kind, pj::req), PV_FIELD(hunkId, pj::opt),
                 PV_FIELD(leftLineNo, pj::opt), PV_FIELD(rightLineNo, pj::opt), PV_FIELD(leftText, pj::opt),
                 PV_FIELD(rightText, pj::opt), PV_FIELD(leftSpans, pj::opt), PV_FIELD(rightSpans, pj::opt));
}  // namespace json_bench

static void BM_WriteMillionRows(benchmark::State& s) {
  std::vector<json_bench::Row> rows(1'000'000);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    rows[i].rowIndex = i;
    rows[i].leftLineNo = i + 1;
    rows[i].rightLineNo = i + 1;
    // The quotes inside the text force the writer to escape. The hunk id and the spans stay unset,
    // so the optional path runs too.
    rows[i].leftText = "    let value = compute(item, \"quoted\", 42); // line " + std::to_string(i);
    rows[i].rightText = rows[i].leftText;
  }
  for (auto _ : s) {
    std::string out;
    // 300 << 20 is 314,572,800 bytes, which keeps the string from reallocating as it grows up to
    // that size.
    out.reserve(300 << 20);
    pj::Writer w(out);
    pj::write(w, rows);
    benchmark::DoNotOptimize(out.data());
    s.counters["MB"] = static_cast<double>(out.size()) / 1e6;
  }
}
BENCHMARK(BM_WriteMillionRows)->Unit(benchmark::kMillisecond)->Iterations(3);
