// The pixel compare: colours, counts and box on small canvases, and ImageMagick's compare as a peer.
#include <gtest/gtest.h>

#include "media_test_util.hpp"
#include "paravonix/core/error.hpp"
#include "paravonix/media/image_diff.hpp"

namespace pm = paravonix::media;
using paravonix::core::display_core_error;
using pvtest::q;
using pvtest::run;

namespace {

// The size is widened before multiplying, so large sides do not overflow 32 bits.
pm::PixelBuffer solid(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> c) {
  pm::PixelBuffer b;
  b.width = w;
  b.height = h;
  b.rgba.resize(std::size_t(w) * h * 4);
  for (std::size_t i = 0; i < b.rgba.size(); i += 4) std::copy(c.begin(), c.end(), b.rgba.begin() + std::ptrdiff_t(i));
  return b;
}

// Returns a copy of one RGBA pixel. x and y must lie inside the buffer: on a canvas 4 wide, (2, 1)
// starts at byte (1 × 4 + 2) × 4 = 24.
std::array<std::uint8_t, 4> at(const pm::PixelBuffer& b, std::uint32_t x, std::uint32_t y) {
  const auto* p = b.rgba.data() + (std::size_t(y) * b.width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

using C = std::array<std::uint8_t, 4>;

}  // namespace

TEST(ImageDiff, ToleranceDecidesOnePixelAndItsColour) {
  auto l = solid(4, 3, {10, 20, 30, 255});
  auto r = l;
  r.rgba[(1 * 4 + 2) * 4 + 1] += 5;  // (2, 1) green + 5
  // The delta of 5 equals the tolerance and still counts as a match. identical then means no
  // mismatched pixel, not equal bytes, as the largest delta is reported all the same.
  auto same = pm::diff_pixels(l, r, 5, false);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->stats.mismatchedPixels, 0u);
  EXPECT_EQ(same->stats.maxChannelDelta, 5);
  EXPECT_TRUE(same->stats.identical);
  EXPECT_FALSE(same->stats.diffBbox);
  // Matching pixels are drawn as a dimmed grey. The weights add up to 256, so shifting by 9 gives
  // half the brightness: 4640 >> 9 = 9, plus 24 is 33. The result ranges from 24 to 151.
  std::uint8_t g = std::uint8_t(((77 * 10 + 150 * 20 + 29 * 30) >> 9) + 24);
  EXPECT_EQ(at(same->canvas, 0, 0), (C{g, g, g, 255}));

  // One step less tolerance makes the same pixel a mismatch.
  auto diff = pm::diff_pixels(l, r, 4, false);
  ASSERT_TRUE(diff);
  EXPECT_EQ(diff->stats.mismatchedPixels, 1u);
  EXPECT_EQ(at(diff->canvas, 2, 1), (C{161, 36, 56, 255}));
  ASSERT_TRUE(diff->stats.diffBbox);
  const auto& b = *diff->stats.diffBbox;
  EXPECT_EQ((std::array<std::uint64_t, 5>{b.x, b.y, b.width, b.height, b.pixelCount}),
            (std::array<std::uint64_t, 5>{2, 1, 1, 1, 1}));
  EXPECT_FALSE(diff->stats.identical);
  // One of the 4 × 3 = 12 pixels differs.
  EXPECT_DOUBLE_EQ(diff->stats.mismatchPercent, 100.0 / 12.0);
}

TEST(ImageDiff, AreaCoveredByOnePictureOnly) {
  // The canvas takes the larger of each side, 100 × 60. Only the left covers 20 × 50 = 1000 pixels
  // and only the right 80 × 10 = 800, together the 1800 mismatches. The corner of 20 × 10 that
  // neither covers counts in the total but not as a mismatch.
  auto l = solid(100, 50, {0, 0, 0, 255}), r = solid(80, 60, {0, 0, 0, 255});
  auto d = pm::diff_pixels(l, r, 0, false);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->stats.totalPixels, 6000u);
  EXPECT_EQ(d->stats.mismatchedPixels, 1800u);
  // The common area is equal, so this 255 comes from the overhang alone.
  EXPECT_EQ(d->stats.maxChannelDelta, 255);
  EXPECT_FALSE(d->stats.sameDimensions);
  EXPECT_FALSE(d->stats.identical);
  EXPECT_EQ(at(d->canvas, 85, 10), (C{56, 189, 248, 255}));
  EXPECT_EQ(at(d->canvas, 10, 55), (C{56, 189, 248, 255}));
  // The corner outside both pictures stays fully transparent.
  EXPECT_EQ(at(d->canvas, 90, 55), (C{0, 0, 0, 0}));
  // The right and bottom overhangs together touch all four edges, so their joint box is the whole
  // canvas.
  const auto& b = *d->stats.diffBbox;
  EXPECT_EQ((std::array<std::uint64_t, 4>{b.x, b.y, b.width, b.height}), (std::array<std::uint64_t, 4>{0, 0, 100, 60}));
  // Tolerance 255 spares the common area, never the overhang.
  auto r2 = solid(80, 60, {255, 255, 255, 0});
  // Here every channel in the common area differs by 255, which does not exceed the tolerance, so
  // just the overhang of 1800 pixels is left.
  EXPECT_EQ(pm::diff_pixels(l, r2, 255, false)->stats.mismatchedPixels, 1800u);
}

TEST(ImageDiff, AlphaAndTransparentColours) {
  struct Case {
    C left, right;
    bool ignore;
    std::uint64_t mismatched;
    std::uint8_t delta;
  };
  // The first delta is 200 - 10 = 190: ignoring alpha leaves the alpha channel out but does not
  // make transparent pixels equal.
  const Case cases[] = {
      {{10, 10, 10, 0}, {200, 10, 10, 0}, true, 1, 190},    // transparent pixels still differ by colour
      {{10, 10, 10, 0}, {10, 10, 10, 255}, true, 0, 0},     // alpha only, ignored
      {{10, 10, 10, 0}, {10, 10, 10, 255}, false, 1, 255},  // alpha only, counted
  };
  for (const auto& c : cases) {
    auto d = pm::diff_pixels(solid(1, 1, c.left), solid(1, 1, c.right), 0, c.ignore);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->stats.mismatchedPixels, c.mismatched);
    EXPECT_EQ(d->stats.maxChannelDelta, c.delta);
  }
}

TEST(ImageDiff, CanvasLargerThanTheLimitIsRefused) {
  pm::PixelBuffer l, r;  // sizes only: the canvas check comes before any pixel is read
  l.width = 32768;
  l.height = 1000;
  r.width = 1000;
  r.height = 32768;
  // Each input is under the limits with 32,768,000 pixels. The joint canvas is 32768 × 32768,
  // whose sides are just allowed but whose area is far over 64,000,000.
  auto d = pm::diff_pixels(l, r, 0, false);
  ASSERT_FALSE(d);
  EXPECT_EQ(display_core_error(d.error()),
            "文件过大: 图片尺寸过大 (diff canvas: 32768×32768，超过上限 32768px 或 64000000 像素) / Picture too large "
            "(diff canvas: 32768×32768, over the limit of 32768 px or 64000000 pixels)");
}

TEST(ImageDiff, FilesSamePixelsInTwoFormatsAndErrorOrder) {
  pvtest::TempDir dir;
  run("convert -size 30x20 -seed 5 plasma:fractal " + q(dir / "a.png"));
  // BMP stores the pixels without loss, so the two files must match at tolerance 0.
  run("convert " + q(dir / "a.png") + " bmp3:" + (dir / "a.bmp").string());
  auto r = pm::diff_images(dir / "a.png", dir / "a.bmp", 0, false);
  ASSERT_TRUE(r) << display_core_error(r.error());
  EXPECT_TRUE(r->stats.identical);
  EXPECT_EQ(r->left.format, "PNG");
  EXPECT_EQ(r->right.format, "BMP");
  EXPECT_TRUE(r->diffDataUrl.starts_with("data:image/png;base64,"));
  // With no mismatch the box is written as an explicit null; the key is not left out.
  auto json = paravonix::core::json::to_json(r->stats);
  EXPECT_NE(json.find("\"diffBbox\":null"), std::string::npos) << json;

  pvtest::write_file(dir / "text.png", "plain text");
  // Both inputs are bad, the left missing and the right no picture. The missing file must be the
  // one reported.
  auto e = pm::diff_images(dir / "missing.png", dir / "text.png", 0, false);
  ASSERT_FALSE(e);
  EXPECT_EQ(display_core_error(e.error()), "文件或目录不存在: " + (dir / "missing.png").string());
}

// ImageMagick 6 counts a pixel when a channel differs by at least F (16-bit units): our tolerance t
// matches F = 257 t + 129. Its peak absolute error is the largest delta times 257.
TEST(ImageDiff, CountsAgreeWithImageMagickCompare) {
  pvtest::TempDir dir;
  auto a = dir / "a.png", b = dir / "b.png";
  run("convert -size 64x48 -seed 11 plasma:fractal -depth 8 png24:" + a.string());
  // The slight hue shift gives small deltas over the picture and the rectangle large ones, so the
  // tolerances below split the pixels differently.
  run("convert " + q(a) + " -fill 'rgb(200,90,40)' -draw 'rectangle 10,10 30,25' -modulate 100,100,97 -depth 8 png24:" +
      b.string());
  // For t = 5 the fuzz is 1414: a delta of 5 is 1285 and stays below it, a delta of 6 is 1542 and
  // counts.
  for (int t : {0, 1, 5, 20, 60}) {
    SCOPED_TRACE(t);
    auto r = pm::diff_images(a, b, std::uint8_t(t), false);
    ASSERT_TRUE(r);
    // compare prints its metric on stderr and exits non-zero when the pictures differ, hence the
    // redirect and `|| true`.
    std::string ae = run("compare -metric AE -fuzz " + std::to_string(257 * t + 129) + " " + q(a) + " " + q(b) +
                         " null: 2>&1 || true");
    EXPECT_EQ(std::to_string(r->stats.mismatchedPixels), ae.substr(0, ae.find_first_of(" \n")));
  }
  auto r = pm::diff_images(a, b, 0, false);
  std::string pae = run("compare -metric PAE " + q(a) + " " + q(b) + " null: 2>&1 || true");
  // stoul stops after the leading 16-bit number; dividing by 257 brings it back to the 0 to 255
  // scale.
  EXPECT_EQ(std::stoul(pae) / 257, r->stats.maxChannelDelta) << pae;
  // The difference picture is a valid PNG.
  pvtest::write_file(dir / "d.b64", r->diffDataUrl.substr(22));
  // The file holds the bare Base64, as the 22 characters of the data URL's prefix were cut off.
  run("base64 -d " + q(dir / "d.b64") + " > " + q(dir / "d.png"));
  std::string check = run("pngcheck " + q(dir / "d.png") + " 2>&1 || true");
  EXPECT_NE(check.find("OK:"), std::string::npos) << check;
}
