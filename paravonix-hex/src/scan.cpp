// The positional difference scan: large stripes of both files compared on the data-parallel pool, the runs
// joined at stripe borders in file order.
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>

#include "byte_compare.hpp"
#include "paravonix/core/paths.hpp"
#include "paravonix/hex/hex.hpp"

namespace paravonix::hex {

namespace {

// Parallelism works on whole stripes, and only 32 of them, 128 MiB of positions, are in flight
// before their results are merged. The results held at once therefore stay bounded whatever the
// file size.
constexpr std::size_t kStripe = 4 * 1024 * 1024;
constexpr std::size_t kStripesPerBatch = 32;

// One task's findings for one stripe, written without locks because each task owns its own slot.
// The list holds one run above the limit because its first run may merge into the previous
// stripe's last one, and an overflow must still show after that.
struct StripeResult {
  std::uint64_t diffBytes = 0;
  std::uint64_t runs = 0;
  std::vector<HexDiffRange> list;  // the first kMaxDiffRanges + 1 runs
  std::optional<core::CoreError> error;
  bool shortened = false;  // the files gave out inside this stripe
};

// Turns per-position verdicts into runs. Positions must arrive in ascending order without gaps:
// diff opens or silently extends a run, and the next equal closes it at p. A run still open when
// the input stops is not counted or listed until someone calls equal.
struct RunSink {
  StripeResult& out;
  bool open = false;
  std::uint64_t start = 0;
  void diff(std::uint64_t p, std::uint64_t len) {
    out.diffBytes += len;
    if (!open) {
      open = true;
      start = p;
    }
  }
  void equal(std::uint64_t p) {
    if (!open) return;
    open = false;
    ++out.runs;
    if (out.list.size() <= kMaxDiffRanges) out.list.push_back({start, p - start});
  }
};

// Feeds the sink one pair of chunks, narrowing from 4096-byte blocks to 8-byte words to single
// bytes only where something differs. It leaves a run open at the end, so a run crossing into the
// next chunk stays one run.
void compare_stripe(const std::uint8_t* l, std::size_t nl, const std::uint8_t* r, std::size_t nr, std::uint64_t base,
                    RunSink& sink) {
  using namespace detail;
  std::size_t common = std::min(nl, nr);
  std::size_t j = 0;
  while (j < common) {
    std::size_t block = std::min<std::size_t>(4096, common - j);
    if (std::memcmp(l + j, r + j, block) == 0) {
      // One call stands for the whole equal block, since only the position where equality begins
      // matters to the sink.
      sink.equal(base + j);
      j += block;
      continue;
    }
    std::size_t end = j + block;
    while (end - j >= 8) {
      std::uint64_t x = load64(l + j) ^ load64(r + j);
      if (x == 0) {
        sink.equal(base + j);
      } else {
        std::uint64_t m = nonzero_bytes(x);
        if (m == kHigh) {
          sink.diff(base + j, 8);
        } else {
          // Bit 8*k+7 of m tells whether byte j+k differs, so k = 2 tests bit 23.
          for (int k = 0; k < 8; ++k) {
            if ((m >> (8 * k + 7)) & 1) sink.diff(base + j + k, 1);
            else sink.equal(base + j + k);
          }
        }
      }
      j += 8;
    }
    for (; j < end; ++j) {
      if (l[j] != r[j]) sink.diff(base + j, 1);
      else sink.equal(base + j);
    }
  }
  std::size_t n = std::max(nl, nr);
  // Bytes that only the longer side has count as differing, and they continue a run that was open
  // at the end of the common part.
  if (n > common) sink.diff(base + common, n - common);
}

struct Buffers {
  std::vector<std::uint8_t> l, r;
};

}  // namespace

CoreResult<HexScanSummary> scan_byte_differences(const std::filesystem::path& left,
                                                 const std::filesystem::path& right) {
  if (auto v = core::validate_user_path(left); !v) return std::unexpected(v.error());
  if (auto v = core::validate_user_path(right); !v) return std::unexpected(v.error());
  auto ls = HexSide::open(left);
  if (!ls) return std::unexpected(ls.error());
  auto rs = HexSide::open(right);
  if (!rs) return std::unexpected(rs.error());

  HexScanSummary out;
  out.leftSize = ls->size();
  out.rightSize = rs->size();
  out.maxSize = std::max(out.leftSize, out.rightSize);
  // Rounds up, so 9 MiB gives 3 stripes and two empty files give none, which skips the loop.
  const std::uint64_t stripes = (out.maxSize + kStripe - 1) / kStripe;

  tbb::enumerable_thread_specific<Buffers> buffers;
  std::vector<StripeResult> batch(kStripesPerBatch);
  bool ended = false;  // both files gave nothing: positions past that are not counted
  for (std::uint64_t first = 0; first < stripes && !ended; first += kStripesPerBatch) {
    std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(kStripesPerBatch, stripes - first));
    // The slots are reused between batches, so an old error, list or marker would otherwise be
    // read as this batch's.
    for (auto& b : batch) b = StripeResult{};
    // Isolation keeps this thread, while it waits for the loop, from picking up unrelated tasks of
    // the caller.
    tbb::this_task_arena::isolate([&] {
      tbb::parallel_for(std::size_t{0}, count, [&](std::size_t k) {
        auto& buf = buffers.local();
        if (buf.l.size() < kChunkSize) {
          buf.l.resize(kChunkSize);
          buf.r.resize(kChunkSize);
        }
        std::uint64_t a = (first + k) * kStripe;
        std::uint64_t b = std::min<std::uint64_t>(a + kStripe, out.maxSize);
        StripeResult& res = batch[k];
        RunSink sink{res};
        bool any = false;
        // Chunks small enough to stay in cache between the read and the compare.
        for (std::uint64_t c = a; c < b;) {
          std::uint64_t e = std::min<std::uint64_t>(c + kChunkSize, b);
          auto read_side = [&](const HexSide& s, std::uint8_t* dst) -> CoreResult<std::size_t> {
            // This test also keeps the subtraction below from wrapping when the shorter file ends
            // before c.
            if (s.fd() < 0 || s.size() <= c) return std::size_t{0};
            return read_full_buffer(s.fd(), dst, static_cast<std::size_t>(std::min(e, s.size()) - c), c);
          };
          auto nl = read_side(*ls, buf.l.data());
          if (!nl) {
            res.error = nl.error();
            return;
          }
          auto nr = read_side(*rs, buf.r.data());
          if (!nr) {
            res.error = nr.error();
            return;
          }
          compare_stripe(buf.l.data(), *nl, buf.r.data(), *nr, c, sink);
          std::size_t n = std::max(*nl, *nr);
          if (n > 0) any = true;
          if (n < e - c) {
            // Both files ended early (shortened while scanned): nothing past here is compared.
            sink.equal(c + n);
            if (c == a && n == 0) break;
            res.shortened = true;
            break;
          }
          c = e;
        }
        // Closes a run that reaches the stripe's border; the merge below joins it to its
        // continuation. After an early break the sink is already closed and this does nothing.
        sink.equal(b);
        if (!any) res.runs = ~std::uint64_t{0};  // marks an empty stripe
      });
    });
    // Merging runs on one thread in file order, so the earliest failing stripe decides the error,
    // and stripes after the point where the files ended are ignored, errors included.
    for (std::size_t k = 0; k < count; ++k) {
      StripeResult& res = batch[k];
      if (res.error) return std::unexpected(*res.error);
      if (res.runs == ~std::uint64_t{0}) {
        ended = true;
        break;
      }
      // The total also covers the bytes of runs that the range limit leaves out.
      out.diffBytes += res.diffBytes;
      for (const auto& run : res.list) {
        if (!out.diffRanges.empty()) {
          auto& last = out.diffRanges.back();
          // A run cut by a border comes back whole: offset 4194300 with length 4, then 4194304
          // with length 10, become 4194300 with length 14.
          if (last.startOffset + last.length == run.startOffset && !out.truncatedRanges) {
            last.length += run.length;
            continue;
          }
        }
        if (out.diffRanges.size() < kMaxDiffRanges) out.diffRanges.push_back(run);
        else out.truncatedRanges = true;
      }
      if (res.runs > res.list.size()) out.truncatedRanges = true;
      if (res.shortened) {
        ended = true;
        break;
      }
    }
  }
  return out;
}

}  // namespace paravonix::hex
