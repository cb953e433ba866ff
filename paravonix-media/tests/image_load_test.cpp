// Loading every format against ImageMagick's own decode, the loader's errors, and the cache.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <chrono>

#include "media_test_util.hpp"
#include "paravonix/core/error.hpp"
#include "paravonix/media/image.hpp"

namespace pm = paravonix::media;
using paravonix::core::display_core_error;
using pvtest::q;
using pvtest::run;

namespace {

// The source pictures are made once for the suite and shared through the static folder. Every test
// writes its own files next to them, so a new test needs file names no other test uses.
class Fixtures : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new pvtest::TempDir();
    // The fixed seed makes the noise repeatable. The odd size forces partial units: 37 Rgb8 pixels
    // take 111 bytes, which a BMP row pads to 112, and 16x16 tiles are cut at the right and bottom
    // edges.
    run("convert -size 37x23 -seed 7 plasma:fractal " + q(p("rgb.ppm")));
    // The rotation makes the ramp run across the columns but swaps width and height, so the "!"
    // forces 37x23 again regardless of the aspect ratio.
    run("convert -size 37x23 gradient:white-black -rotate 90 -resize 37x23! " + q(p("alpha.pgm")));
    // copy_opacity turns the grey values of the mask into the alpha channel. With "-alpha off" the
    // mask's brightness is what gets used.
    run("convert " + q(p("rgb.ppm")) + " " + q(p("alpha.pgm")) + " -alpha off -compose copy_opacity -composite " +
        q(p("rgba.png")));
  }
  static void TearDownTestSuite() { delete dir_; }
  static std::filesystem::path p(const std::string& n) { return *dir_ / n; }
  static pvtest::TempDir* dir_;
};
// Null until SetUpTestSuite has run, and p() dereferences it, so p() may be called only from the
// set-up onwards and not after the tear-down.
pvtest::TempDir* Fixtures::dir_ = nullptr;

struct FormatCase {
  const char* file;
  // The last word must be the output prefix ending in ":", because the loop splits the string at
  // its last space.
  const char* make;  // convert arguments between the source and the output
  bool alpha_source;
  const char* format;
  // Also steers the comparison: a name containing "16" selects the reference that is rounded from
  // 16-bit samples.
  const char* color;
  const char* reference;  // how convert reads it back ("" = the file itself)
  // Largest difference allowed in any one byte, once both sides are 8-bit RGBA.
  int tolerance;
};

}  // namespace

TEST_F(Fixtures, EveryFormatDecodesLikeImageMagick) {
  const FormatCase cases[] = {
      {"rgb8.png", "png24:", false, "PNG", "Rgb8", "", 0},
      {"rgba8.png", "png32:", true, "PNG", "Rgba8", "", 0},
      {"pal.png", "-colors 16 png8:", false, "PNG", "Rgb8", "", 0},
      {"paltrns.png", "-colors 16 png8:", true, "PNG", "Rgba8", "", 0},
      {"grey8.png", "-colorspace gray -define png:color-type=0 -define png:bit-depth=8 png:", false, "PNG", "L8", "", 0},
      {"grey2.png", "-colorspace gray -define png:color-type=0 -define png:bit-depth=2 png:", false, "PNG", "L8", "", 0},
      {"greya.png", "-depth 8 -colorspace gray -define png:color-type=4 png:", true, "PNG", "La8", "", 0},
      {"rgb16.png", "-depth 16 png48:", false, "PNG", "Rgb16", "", 0},
      {"rgba16.png", "-depth 16 png64:", true, "PNG", "Rgba16", "", 0},
      {"grey16.png", "-colorspace gray -depth 16 -define png:color-type=0 -define png:bit-depth=16 png:", false, "PNG",
       "L16", "", 0},
      {"inter.png", "-interlace PNG png24:", false, "PNG", "Rgb8", "", 0},
      {"rgb.jpg", "-quality 85 jpg:", false, "JPEG", "Rgb8", "", 0},
      {"grey.jpg", "-colorspace gray -type grayscale jpg:", false, "JPEG", "L8", "", 0},
      {"prog.jpg", "-interlace JPEG jpg:", false, "JPEG", "Rgb8", "", 0},
      {"cmyk.jpg", "-colorspace cmyk jpg:", false, "JPEG", "Rgb8", "-colorspace srgb", 1},
      {"static.gif", "gif:", false, "GIF", "Rgba8", "", 0},
      {"trans.gif", "gif:", true, "GIF", "Rgba8", "", 0},
      {"lossy.webp", "-quality 80 webp:", false, "WEBP", "Rgb8", "", 0},
      {"lossless.webp", "-define webp:lossless=true webp:", false, "WEBP", "Rgb8", "", 0},
      {"alpha.webp", "-define webp:lossless=true webp:", true, "WEBP", "Rgba8", "", 0},
      {"rgb8.tif", "-depth 8 tiff:", false, "TIFF", "Rgb8", "", 0},
      {"rgba8.tif", "-depth 8 tiff:", true, "TIFF", "Rgba8", "", 0},
      {"rgb16.tif", "-depth 16 tiff:", false, "TIFF", "Rgb16", "", 0},
      {"grey8.tif", "-colorspace gray -depth 8 tiff:", false, "TIFF", "L8", "", 0},
      {"float.tif", "-define quantum:format=floating-point -depth 32 -compress zip tiff:", false, "TIFF", "Rgb32F", "", 1},
      {"lzw.tif", "-compress lzw -depth 8 tiff:", false, "TIFF", "Rgb8", "", 0},
      {"tiled.tif", "-define tiff:tile-geometry=16x16 -depth 8 tiff:", false, "TIFF", "Rgb8", "", 0},
      // libtiff's RGBA reader drops the low byte of the 16-bit colour map; ImageMagick rounds it.
      {"palette.tif", "-colors 16 -type palette tiff:", false, "TIFF", "Rgba8", "", 1},
      {"bmp2.bmp", "bmp2:", false, "BMP", "Rgb8", "", 0},
      {"bmp3.bmp", "bmp3:", false, "BMP", "Rgb8", "", 0},
      {"alpha.bmp", "bmp:", true, "BMP", "Rgba8", "", 0},
      {"rle8.bmp", "-colors 16 -type palette -compress rle bmp3:", false, "BMP", "Rgb8", "", 0},
      {"pal4.bmp", "-colors 8 -type palette bmp3:", false, "BMP", "Rgb8", "", 0},
      {"icon.ico", "ico:", true, "ICO", "Rgba8", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto src = p(c.alpha_source ? "rgba.png" : "rgb.ppm");
    auto file = p(c.file);
    std::string make = c.make;
    // "-colors 16 png8:" has its last space at index 10, so the prefix is "png8:" and the options
    // are "-colors 16 ". A string without spaces, such as "png24:", is all prefix.
    std::string prefix = make.substr(make.rfind(' ') == std::string::npos ? 0 : make.rfind(' ') + 1);
    // The options keep their trailing space, which separates them from the quoted output name in
    // the command.
    std::string opts = make.size() > prefix.size() ? make.substr(0, make.size() - prefix.size()) : "";
    // The prefix goes inside the quotes with the path, and it decides the written format whatever
    // the extension says.
    run("convert " + q(src) + " " + opts + q(prefix + file.string()));
    auto img = pm::load_image_cached(file);
    // A failed ASSERT leaves the whole test, so later formats are not tried, while a failed EXPECT
    // lets the loop go on.
    ASSERT_TRUE(img) << display_core_error(img.error());
    EXPECT_EQ(img->meta.format, c.format);
    EXPECT_EQ(img->meta.colorType, c.color);
    EXPECT_EQ(img->meta.width, 37u);
    EXPECT_EQ(img->meta.height, 23u);
    std::string ref;
    std::string_view ct = c.color;
    // Matches Rgb16, Rgba16 and L16. Rgb32F does not match and is compared through the 8-bit
    // export, with a tolerance of 1.
    if (ct.find("16") != std::string_view::npos) {
      // ImageMagick floors to 8 bits; the loader rounds (v + 128) / 257, so convert the 16-bit samples here.
      std::string r16 = run("convert " + q(file) + " " + c.reference + " -depth 16 -endian MSB rgba:-");
      // Each sample arrives as two bytes, high byte first, and leaves as one, so 6808 bytes shrink
      // to 3404.
      for (std::size_t i = 0; i + 1 < r16.size(); i += 2) {
        // The casts to uint8_t come first because a plain char may be signed, and a byte such as
        // 0xFF would otherwise widen to a negative number.
        unsigned v = (unsigned(std::uint8_t(r16[i])) << 8) | std::uint8_t(r16[i + 1]);
        // For v = 255 this gives 383 / 257 = 1, where keeping just the high byte would give 0.
        ref.push_back(char((v + 128) / 257));
      }
    } else {
      ref = run("convert " + q(file) + " " + c.reference + " -depth 8 rgba:-");
    }
    // Both sides must hold 37 * 23 * 4 = 3404 bytes. This has to stop the test on a mismatch,
    // since the loop below indexes both with one counter.
    ASSERT_EQ(ref.size(), img->pixels->rgba.size());
    int worst = 0;
    // The size itself stands for "none found", being one past the last valid index.
    std::size_t first_bad = ref.size();
    for (std::size_t i = 0; i < ref.size(); ++i) {
      int d = std::abs(int(std::uint8_t(ref[i])) - int(img->pixels->rgba[i]));
      if (d > worst) worst = d;
      // The byte index leads back to the pixel: 150 is 37 * 4 + 2, the blue byte of the first
      // pixel in the second row.
      if (d > c.tolerance && first_bad == ref.size()) first_bad = i;
    }
    EXPECT_LE(worst, c.tolerance) << "first difference at byte " << first_bad;
  }
}

TEST_F(Fixtures, AnimationsGiveTheirFirstFrameAndKeepTheWholeFileAsPreview) {
  for (const char* name : {"anim.gif", "anim.webp"}) {
    SCOPED_TRACE(name);
    auto file = p(name);
    // The second frame is the negative of the first, so decoding the wrong frame, or blending
    // both, would show in the comparison. The parentheses are escaped for the shell.
    run("convert -delay 10 " + q(p("rgb.ppm")) + " \\( " + q(p("rgb.ppm")) + " -negate \\) -loop 0 " + q(file));
    auto img = pm::load_image_cached(file);
    ASSERT_TRUE(img) << display_core_error(img.error());
    EXPECT_EQ(img->meta.colorType, "Rgba8");
    // "[0]" is ImageMagick's selector for the first frame; the quotes keep the shell from reading
    // it as a pattern.
    std::string ref = run("convert " + q(file.string() + "[0]") + " -depth 8 rgba:-");
    ASSERT_EQ(ref.size(), img->pixels->rgba.size());
    EXPECT_TRUE(std::equal(ref.begin(), ref.end(), img->pixels->rgba.begin(),
                           [](char a, std::uint8_t b) { return std::uint8_t(a) == b; }));
    std::string mime = std::string(name).ends_with("gif") ? "image/gif" : "image/webp";
    EXPECT_TRUE(img->meta.dataUrl.starts_with("data:" + mime + ";base64,"));
    // The preview is the file itself: its Base64 length follows from the file size.
    EXPECT_EQ(img->meta.dataUrl.size(), mime.size() + 13 + 4 * ((img->meta.fileSize + 2) / 3));
  }
}

TEST_F(Fixtures, ContentDecidesTheFormatAndTiffPreviewIsReencoded) {
  // The "png:" prefix puts PNG data under a .jpg name, so a loader that went by the extension
  // would fail here.
  run("convert " + q(p("rgb.ppm")) + " " + q("png:" + p("really-png.jpg").string()));
  auto img = pm::load_image_cached(p("really-png.jpg"));
  ASSERT_TRUE(img);
  EXPECT_EQ(img->meta.format, "PNG");
  std::string file = pvtest::read_file(p("really-png.jpg"));
  EXPECT_EQ(img->meta.sha256.size(), 64u);
  // sha256sum prints the 64 hex digits first and the file name after them.
  EXPECT_EQ(img->meta.sha256, run("sha256sum " + q(p("really-png.jpg"))).substr(0, 64));
  EXPECT_EQ(img->meta.fileSize, file.size());

  run("convert " + q(p("rgb.ppm")) + " -depth 8 " + q(p("plain.tif")));
  auto tif = pm::load_image_cached(p("plain.tif"));
  ASSERT_TRUE(tif);
  // Must hold before the substr below, which cuts off exactly these 22 characters.
  ASSERT_TRUE(tif->meta.dataUrl.starts_with("data:image/png;base64,"));
  // The re-encoded preview decodes to the same pixels.
  std::string b64 = tif->meta.dataUrl.substr(22);
  pvtest::write_file(p("preview.b64"), b64);
  run("base64 -d " + q(p("preview.b64")) + " > " + q(p("preview.png")));
  auto back = pm::load_image_cached(p("preview.png"));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->pixels->rgba, tif->pixels->rgba);
  // "|| true" keeps run from throwing when pngcheck reports a problem, so its output reaches the
  // failure message.
  std::string check = run("pngcheck " + q(p("preview.png")) + " 2>&1 || true");
  EXPECT_NE(check.find("OK:"), std::string::npos) << check;
}
