// The pixel compare: rows in parallel by tbb::parallel_reduce, one pass, the canvas the only large
// allocation besides the PNG.
#include "paravonix/media/image_diff.hpp"

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_invoke.h>
#include <tbb/parallel_reduce.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace paravonix::media {
namespace {

// The result for a group of rows. The minima start at the largest value and the maxima at 0, so
// the first take sets the box; while count is 0 the box has no meaning.
struct Partial {
  std::uint64_t count = 0;
  std::uint32_t min_x = std::numeric_limits<std::uint32_t>::max(), min_y = std::numeric_limits<std::uint32_t>::max();
  std::uint32_t max_x = 0, max_y = 0;
  std::uint8_t delta = 0;

  // Widens the box by one run in row y and leaves count to the caller. The run must not be empty,
  // since x1 - 1 would wrap for x1 = 0.
  void take(std::uint32_t x0, std::uint32_t x1, std::uint32_t y) {  // x0 <= x < x1 mismatched
    min_x = std::min(min_x, x0);
    max_x = std::max(max_x, x1 - 1);
    min_y = std::min(min_y, y);
    max_y = std::max(max_y, y);
  }
  // delta is merged even when the other part has no mismatches, because it also records
  // differences within the tolerance.
  void join(const Partial& o) {
    count += o.count;
    delta = std::max(delta, o.delta);
    if (o.count) {
      min_x = std::min(min_x, o.min_x);
      min_y = std::min(min_y, o.min_y);
      max_x = std::max(max_x, o.max_x);
      max_y = std::max(max_y, o.max_y);
    }
  }
};

inline void paint_overhang(std::uint8_t* d, std::uint32_t n) {
  for (std::uint32_t i = 0; i < n; ++i) std::memcpy(d + std::size_t(i) * 4, kOverhang, 4);
}

inline int absdiff(int a, int b) { return a > b ? a - b : b - a; }

// Length of an inclusive range, so 3 to 9 gives 7. The sum is made in 64 bits, since 0 to
// 4294967295 would wrap to 0 in 32 bits.
std::uint32_t sat_span(std::uint32_t hi, std::uint32_t lo) {
  std::uint64_t v = std::uint64_t(hi) - lo + 1;
  return v > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max() : std::uint32_t(v);
}

}  // namespace

// Compares the overlap pixel by pixel on a canvas as wide and as high as the larger side. Area
// covered by one picture alone counts as mismatched whatever the tolerance, and area covered by
// neither stays transparent. With 100 × 50 against 80 × 60, rows 0 to 49 compare 80 pixels and
// mark 20, and rows 50 to 59 mark 80 and leave 20 transparent.
CoreResult<PixelDiff> diff_pixels(const PixelBuffer& L, const PixelBuffer& R, std::uint8_t tolerance, bool ignoreAlpha) {
  // At least 1 × 1, so two empty pictures still give a canvas that can be encoded and a nonzero
  // divisor for the percentage.
  std::uint32_t W = std::max({L.width, R.width, 1u}), H = std::max({L.height, R.height, 1u});
  if (std::max(L.width, R.width) > kMaxImageSide || std::max(L.height, R.height) > kMaxImageSide ||
      std::uint64_t(W) * H > kMaxImagePixels)
    return std::unexpected(CoreError::too_large(fmt::format("图片尺寸过大 ({0}: {1}×{2}，超过上限 {3}px 或 {4} 像素) / "
                                                            "Picture too large ({0}: {1}×{2}, over the limit of {3} px or {4} pixels)", "diff canvas",
                                                            W, H, kMaxImageSide, kMaxImagePixels)));
  PixelDiff out;
  out.canvas.width = W;
  out.canvas.height = H;
  out.canvas.rgba.resize(std::size_t(W) * H * 4);  // every byte is written below, by the row's own thread
  std::uint8_t* canvas = out.canvas.rgba.data();
  const std::uint32_t common_w = std::min(L.width, R.width);
  const int tol = tolerance;
  // Without isolation, a thread waiting here for its rows could pick up an unrelated outer task
  // and hold up this compare until that task ends.
  Partial total = tbb::this_task_arena::isolate([&] {
    return tbb::parallel_reduce(
        tbb::blocked_range<std::uint32_t>(0, H), Partial{},
        [&](const tbb::blocked_range<std::uint32_t>& r, Partial p) {
          // TBB may pass the result of one range into the next, so the body adds to p and must not
          // reset it.
          for (std::uint32_t y = r.begin(); y != r.end(); ++y) {
            std::uint8_t* d = canvas + std::size_t(y) * W * 4;
            bool in_l = y < L.height, in_r = y < R.height;
            if (in_l && in_r) {
              const std::uint8_t* a = L.rgba.data() + std::size_t(y) * L.width * 4;
              const std::uint8_t* b = R.rgba.data() + std::size_t(y) * R.width * 4;
              std::uint64_t row_count = 0;
              std::uint32_t row_min = std::numeric_limits<std::uint32_t>::max(), row_max = 0;
              // Starts from the maximum so far, so the assignment after the loop cannot lower it.
              int row_delta = p.delta;
              for (std::uint32_t x = 0; x < common_w; ++x, a += 4, b += 4, d += 4) {
                int dl = std::max({absdiff(a[0], b[0]), absdiff(a[1], b[1]), absdiff(a[2], b[2])});
                if (!ignoreAlpha) dl = std::max(dl, absdiff(a[3], b[3]));
                row_delta = std::max(row_delta, dl);
                // Strictly greater: a tolerance of 0 marks every difference, and 255 marks none
                // within the overlap.
                if (dl > tol) {
                  // The red grows with the difference, from 160 for a delta of 1 through 179 for
                  // 51 to 255 for 255, so the result fits a byte.
                  d[0] = std::uint8_t(160 + dl * 95 / 255);
                  d[1] = 36;
                  d[2] = 56;
                  d[3] = 255;
                  ++row_count;
                  row_min = std::min(row_min, x);
                  row_max = x;
                } else {
                  // Matching pixels become a dimmed gray of the left picture. The weights add up
                  // to 256, so the shift by 9 halves the brightness: black gives 24 and white
                  // gives 127 + 24 = 151, below the red of a mismatch.
                  std::uint8_t g = std::uint8_t(((77 * a[0] + 150 * a[1] + 29 * a[2]) >> 9) + 24);
                  d[0] = d[1] = d[2] = g;
                  d[3] = 255;
                }
              }
              p.delta = std::uint8_t(row_delta);
              if (row_count) {
                p.count += row_count;
                p.take(row_min, row_max + 1, y);
              }
              // The loop has left d at column common_w, where the wider picture continues alone.
              if (common_w < W) {
                std::uint32_t n = W - common_w;
                paint_overhang(d, n);
                p.count += n;
                p.take(common_w, W, y);
                p.delta = 255;
              }
            } else {
              // At most one picture reaches this row. n is 0 when neither does, which happens on
              // the single row of an empty canvas.
              std::uint32_t n = in_l ? L.width : in_r ? R.width : 0;
              if (n) {
                paint_overhang(d, n);
                p.count += n;
                p.take(0, n, y);
                p.delta = 255;
              }
              // The canvas memory is reused for nothing else here, but the PNG encoder reads every
              // byte, so the uncovered rest of the row is set to transparent black.
              std::memset(d + std::size_t(n) * 4, 0, std::size_t(W - n) * 4);
            }
          }
          return p;
        },
        [](Partial a, const Partial& b) {
          a.join(b);
          return a;
        });
  });
  auto& s = out.stats;
  s.totalPixels = std::uint64_t(W) * H;
  s.mismatchedPixels = total.count;
  s.mismatchPercent = double(total.count) / double(s.totalPixels) * 100.0;
  // Includes differences the tolerance let pass. With tolerance 5 and a largest difference of 3,
  // identical is true on equal dimensions while this reports 3.
  s.maxChannelDelta = total.delta;
  s.sameDimensions = L.width == R.width && L.height == R.height;
  s.identical = total.count == 0 && s.sameDimensions;
  // With no mismatch the minima still hold their starting value, so no box is given.
  if (total.count)
    s.diffBbox = DiffBoundingBox{total.min_x, total.min_y, sat_span(total.max_x, total.min_x),
                                 sat_span(total.max_y, total.min_y), total.count};
  return out;
}

// Loads both sides in parallel through the cache, compares them and encodes the canvas as a data
// URL. When both sides fail, the left error is the one returned.
CoreResult<ImageCompareResult> diff_images(const std::filesystem::path& left, const std::filesystem::path& right,
                                           std::uint8_t tolerance, bool ignoreAlpha) {
  // Both sizes before either side decodes: a refused picture costs no decoding of the other.
  if (auto c = check_image_file_size(left); !c) return std::unexpected(c.error());
  if (auto c = check_image_file_size(right); !c) return std::unexpected(c.error());
  // The optionals start empty and each task fills its own; parallel_invoke returns after both are
  // done, so the dereferences below are valid.
  std::optional<CoreResult<LoadedImage>> l, r;
  tbb::parallel_invoke([&] { l = load_image_cached(left); }, [&] { r = load_image_cached(right); });
  if (!*l) return std::unexpected(l->error());
  if (!*r) return std::unexpected(r->error());
  auto d = diff_pixels(*(*l)->pixels, *(*r)->pixels, tolerance, ignoreAlpha);
  if (!d) return std::unexpected(d.error());
  auto url = encode_png_data_url(d->canvas);
  if (!url) return std::unexpected(url.error());
  ImageCompareResult res;
  // These are this call's own copies of the metadata, so moving from them leaves the cached
  // entries intact.
  res.left = std::move((*l)->meta);
  res.right = std::move((*r)->meta);
  res.diffDataUrl = std::move(*url);
  res.stats = d->stats;
  return res;
}

}  // namespace paravonix::media
