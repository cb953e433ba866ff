// The loader's refusals: unknown and undecodable content, damaged and hostile headers, sizes, paths.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>

#include "media_test_util.hpp"
#include "paravonix/core/error.hpp"
#include "paravonix/media/image.hpp"
#include "paravonix/media/image_diff.hpp"
#include "paravonix/media/image_metadata.hpp"

namespace pm = paravonix::media;
using paravonix::core::display_core_error;
using pvtest::q;
using pvtest::run;

namespace {

std::string be32(std::uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

std::string chunk(const std::string& type, const std::string& data) {
  std::string td = type + data;
  return be32(std::uint32_t(data.size())) + td + be32(std::uint32_t(crc32(0, (const Bytef*)td.data(), uInt(td.size()))));
}

// A PNG whose header declares w × h and whose pixels are missing.
std::string png_header_only(std::uint32_t w, std::uint32_t h) {
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", be32(w) + be32(h) + std::string("\x08\x06\0\0\0", 5)) +
         chunk("IDAT", std::string("\x78\x01", 2));
}

std::string le16(unsigned v) { return {char(v), char(v >> 8)}; }
std::string le32(std::uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }

std::string bmp_header(std::int32_t w, std::int32_t h) {
  std::string info = le32(40) + le32(std::uint32_t(w)) + le32(std::uint32_t(h)) + le16(1) + le16(24) + le32(0) +
                     le32(0) + le32(0) + le32(0) + le32(0) + le32(0);
  return "BM" + le32(54) + le32(0) + le32(54) + info;
}

std::string gif_header(unsigned w, unsigned h) { return "GIF89a" + le16(w) + le16(h) + std::string("\0\0\0", 3) + ";"; }

}  // namespace

TEST(ImageErrors, ContentThatIsNoDecodablePicture) {
  pvtest::TempDir dir;
  struct Case {
    const char* name;
    std::string bytes;
    std::string zh, tail;  // what each half of the display text ends with
  };
  const std::string unknown = "The image format could not be determined";
  const Case cases[] = {
      {"empty.png", "", "无法识别图片格式", unknown},
      {"text.png", "hello, world\n", "无法识别图片格式", unknown},
      {"pic.qoi", "qoif" + std::string(10, '\0'), "The image format QOI is not supported", "The image format QOI is not supported"},
      {"pic.dds", "DDS " + std::string(120, '\0'), "The image format DDS is not supported", "The image format DDS is not supported"},
      {"pic.ppm", "P6\n1 1\n255\n\xff\xff\xff", "The image format PNM is not supported", "The image format PNM is not supported"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = dir / c.name;
    pvtest::write_file(file, c.bytes);
    auto r = pm::load_image_cached(file);
    ASSERT_FALSE(r);
    EXPECT_EQ(display_core_error(r.error()), "格式解析失败: 读取图片头失败 (" + file.string() + "): " + c.zh +
              " / Failed to read the picture header (" + file.string() + "): " + c.tail);
  }
}

TEST(ImageErrors, HostileHeadersAreRefusedBeforeAllocating) {
  pvtest::TempDir dir;
  struct Case {
    const char* name;
    std::string bytes;
    std::string prefix;
  };
  const Case cases[] = {
      // A PNG header is read whatever its sides; the loader's own rule refuses them.
      {"big.png", png_header_only(30000, 30000), "文件过大: 图片尺寸过大"},
      {"wide.png", png_header_only(40000, 10), "文件过大: 图片尺寸过大"},
      {"big.bmp", bmp_header(30000, 30000), "格式解析失败: 读取图片头失败"},
      {"wide.bmp", bmp_header(40000, 10), "格式解析失败: 读取图片头失败"},
      {"big.gif", gif_header(30000, 30000), "格式解析失败: 读取图片头失败"},
      {"wide.gif", gif_header(40000, 10), "格式解析失败: 读取图片头失败"},
      // Within the decoder's memory limit but over the pixel count: refused after the header.
      {"8001.png", png_header_only(8001, 8000), "文件过大: 图片尺寸过大"},
  };
  auto peak_kib = [] {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
  };
  long before = peak_kib();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = dir / c.name;
    pvtest::write_file(file, c.bytes);
    auto t0 = std::chrono::steady_clock::now();
    auto r = pm::load_image_cached(file);
    ASSERT_FALSE(r);
    EXPECT_TRUE(display_core_error(r.error()).starts_with(c.prefix)) << display_core_error(r.error());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  }
  // Nothing the headers declare was allocated: the peak grew by far less than 300 MB.
  EXPECT_LT(peak_kib() - before, 300L * 1024);
  EXPECT_EQ(display_core_error(pm::load_image_cached(dir / "big.png").error()),
            "文件过大: 图片尺寸过大 (" + (dir / "big.png").string() + ": 30000×30000，超过上限 32768px 或 64000000 像素) / " +
                "Picture too large (" + (dir / "big.png").string() + ": 30000×30000, over the limit of 32768 px or 64000000 pixels)");
  auto r = pm::load_image_cached(dir / "8001.png");
  EXPECT_EQ(display_core_error(r.error()),
            "文件过大: 图片尺寸过大 (" + (dir / "8001.png").string() + ": 8001×8000，超过上限 32768px 或 64000000 像素) / " +
                "Picture too large (" + (dir / "8001.png").string() + ": 8001×8000, over the limit of 32768 px or 64000000 pixels)");
}

// A text chunk that declares 2 GiB past the end of the data ends the read at its header, with nothing of it
// allocated; one image data chunk past the same 8 MiB cap is streamed and loads (libpng's estimate of its size
// is short for data that does not compress).
TEST(ImageErrors, ChunksPastTheAllocationCap) {
  pvtest::TempDir dir;
  auto peak_kib = [] {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
  };
  long before = peak_kib();
  for (const char* type : {"tEXt", "zTXt", "iTXt", "sPLT"}) {
    SCOPED_TRACE(type);
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) +
                            chunk("IHDR", be32(1) + be32(1) + std::string("\x08\x06\0\0\0", 5)) + be32(0x7FFFFFFF) + type;
    ASSERT_EQ(png.size(), 41u);
    auto file = dir / (std::string(type) + ".png");
    pvtest::write_file(file, png);
    auto r = pm::load_image_cached(file);
    ASSERT_FALSE(r);
    EXPECT_EQ(display_core_error(r.error()),
              "格式解析失败: 读取图片头失败 (" + file.string() + "): " + type + ": chunk data is too large / Failed to read the picture header (" +
                  file.string() + "): " + type + ": chunk data is too large");
  }
  EXPECT_LT(peak_kib() - before, 64L * 1024);
  // 16-bit RGB noise in one chunk of 9 MB: deflate's stored blocks cost more than libpng allows per row.
  const std::uint32_t w = 5000, h = 300;
  std::string raw;
  std::uint32_t seed = 1;
  for (std::uint32_t y = 0; y < h; ++y) {
    raw.push_back('\0');
    for (std::uint32_t x = 0; x < w * 6; ++x) raw.push_back(char((seed = seed * 1664525u + 1013904223u) >> 24));
  }
  std::string z(compressBound(uLong(raw.size())), '\0');
  uLongf zlen = uLongf(z.size());
  ASSERT_EQ(compress2((Bytef*)z.data(), &zlen, (const Bytef*)raw.data(), uLong(raw.size()), 9), Z_OK);
  z.resize(zlen);
  ASSERT_GT(z.size(), 8u << 20);
  // Past libpng's estimate: its size and deflate overhead of 5 bytes a row.
  ASSERT_GT(z.size(), std::size_t(h) * (w * 6 + 1) + 6 + 5 * (h + 1));
  auto big = dir / "one-idat.png";
  pvtest::write_file(big, std::string("\x89PNG\r\n\x1a\n", 8) +
                              chunk("IHDR", be32(w) + be32(h) + std::string("\x10\x02\0\0\0", 5)) + chunk("IDAT", z) +
                              chunk("IEND", ""));
  auto r = pm::load_image_cached(big);
  ASSERT_TRUE(r) << display_core_error(r.error());
  EXPECT_EQ(r->meta.width, w);
  EXPECT_EQ(r->meta.colorType, "Rgb16");
}

// Whole text chunks over the cap inside a valid picture are passed over: the picture decodes to the pixels
// it has without them, and ImageMagick reads the same files.
TEST(ImageErrors, OversizedTextChunksAreSkipped) {
  pvtest::TempDir dir;
  auto plain = dir / "plain.png";
  run("convert -size 40x30 -seed 5 plasma:fractal " + q(plain));
  const std::string bytes = pvtest::read_file(plain);
  ASSERT_EQ(bytes.substr(12, 4), "IHDR");
  auto want = pm::load_image_cached(plain);
  ASSERT_TRUE(want) << display_core_error(want.error());
  // Noise, so that the compressed forms stay over the cap too.
  std::string noise(9u << 20, '\0');
  std::uint32_t seed = 7;
  for (auto& c : noise) c = char((seed = seed * 1664525u + 1013904223u) >> 24);
  std::string z(compressBound(uLong(noise.size())), '\0');
  uLongf zlen = uLongf(z.size());
  ASSERT_EQ(compress2((Bytef*)z.data(), &zlen, (const Bytef*)noise.data(), uLong(noise.size()), 1), Z_OK);
  z.resize(zlen);
  const std::pair<const char*, std::string> cases[] = {
      {"tEXt", std::string("Comment\0", 8) + noise},
      {"zTXt", std::string("Comment\0\0", 9) + z},
      {"iTXt", std::string("Comment\0\0\0en\0\0", 13) + noise},
  };
  for (const auto& [type, data] : cases) {
    SCOPED_TRACE(type);
    ASSERT_GT(data.size(), 9u << 20);
    auto file = dir / (std::string(type) + "-9m.png");
    // Before the pixels, and once more after them.
    std::size_t iend = bytes.size() - 12;
    pvtest::write_file(file, bytes.substr(0, 33) + chunk(type, data) + bytes.substr(33, iend - 33) + chunk(type, data) +
                                 bytes.substr(iend));
    EXPECT_EQ(run("identify -format '%wx%h' " + q(file)), "40x30");
    auto r = pm::load_image_cached(file);
    ASSERT_TRUE(r) << display_core_error(r.error());
    EXPECT_EQ(r->meta.width, 40u);
    EXPECT_EQ(r->meta.height, 30u);
    EXPECT_TRUE(r->pixels->rgba == want->pixels->rgba);
    auto m = pm::read_image_metadata(file);
    ASSERT_TRUE(m) << display_core_error(m.error());
    EXPECT_EQ(m->width, 40u);
    auto p = pm::read_image_metadata(plain);
    ASSERT_TRUE(p);
    const auto c = pm::compare_image_metadata(*p, *m);
    const std::string said = std::string(type) + ": too large to read";
    const auto row = std::find_if(c.rows.begin(), c.rows.end(), [](const auto& r) { return r.key == "unreadChunks"; });
    ASSERT_NE(row, c.rows.end());
    EXPECT_EQ(row->left, "");
    EXPECT_EQ(row->right, said + ", " + said);
    EXPECT_TRUE(row->differs);
  }
  // Pictures without such chunks have no such row.
  auto p = pm::read_image_metadata(plain);
  ASSERT_TRUE(p);
  for (const auto& r : pm::compare_image_metadata(*p, *p).rows) EXPECT_NE(r.key, "unreadChunks");
}

TEST(ImageErrors, EveryFormatCutShortFailsToDecode) {
  pvtest::TempDir dir;
  run("convert -size 64x48 -seed 3 plasma:fractal " + q(dir / "src.ppm"));
  for (const char* ext : {"png", "jpg", "gif", "webp", "tif", "bmp", "ico"}) {
    SCOPED_TRACE(ext);
    auto full = dir / (std::string("full.") + ext);
    run("convert " + q(dir / "src.ppm") + " " + q(full));
    std::string bytes = pvtest::read_file(full);
    // Cut inside the pixels, and cut inside the header.
    for (std::size_t keep : {bytes.size() * 2 / 3, std::size_t(10)}) {
      auto cut = dir / (std::to_string(keep) + "." + ext);
      pvtest::write_file(cut, bytes.substr(0, keep));
      auto r = pm::load_image_cached(cut);
      ASSERT_FALSE(r) << keep;
      std::string text = display_core_error(r.error());
      EXPECT_TRUE(text.starts_with("格式解析失败: 读取图片头失败 (") || text.starts_with("格式解析失败: 解码图片失败 (")) << text;
    }
  }
}

TEST(ImageErrors, PathsThatAreNoRegularFile) {
  pvtest::TempDir dir;
  auto missing = dir / "missing.png";
  EXPECT_EQ(display_core_error(pm::load_image_cached(missing).error()), "文件或目录不存在: " + missing.string());
  EXPECT_EQ(display_core_error(pm::load_image_cached(dir.path()).error()), "文件或目录不存在: " + dir.path().string());
  auto fifo = dir / "fifo.png";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A FIFO or device exists: it is no regular file, and is not opened.
  for (const std::filesystem::path& p : {fifo, std::filesystem::path("/dev/zero")})
    EXPECT_EQ(display_core_error(pm::load_image_cached(p).error()),
              "输入参数无效: 不是普通文件 / Not a regular file: " + p.string());
  auto r = pm::read_image_file(dir / "a" / ".." / "b.png");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, paravonix::core::CoreErrorKind::PermissionDenied);
}

TEST(ImageErrors, FileSizeLimitIsInclusive) {
  pvtest::TempDir dir;
  auto at = dir / "at.png", over = dir / "over.png";
  std::string head = png_header_only(1, 1);
  pvtest::write_file(at, head);
  pvtest::write_file(over, head);
  ASSERT_EQ(::truncate(at.c_str(), off_t(pm::kMaxImageFileBytes)), 0);
  ASSERT_EQ(::truncate(over.c_str(), off_t(pm::kMaxImageFileBytes + 1)), 0);
  auto r = pm::read_image_file(at);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->size(), pm::kMaxImageFileBytes);
  auto big = pm::load_image_cached(over);
  ASSERT_FALSE(big);
  EXPECT_EQ(display_core_error(big.error()), "文件过大: " + over.string() + " 超过图片对比大小上限 128 MB / " + over.string() +
                                                   " exceeds the 128 MB picture compare size limit");
  // A compare with one picture over the limit reads neither before it refuses.
  auto small = dir / "small.png";
  pvtest::write_file(small, head);
  const auto reads = pm::detail::image_file_reads();
  for (const auto& [l, rt] : {std::pair{small, over}, std::pair{over, small}}) {
    auto d = pm::diff_images(l, rt, 0, false);
    ASSERT_FALSE(d);
    EXPECT_EQ(display_core_error(d.error()), "文件过大: " + over.string() + " 超过图片对比大小上限 128 MB / " + over.string() +
                                                   " exceeds the 128 MB picture compare size limit");
  }
  EXPECT_EQ(pm::detail::image_file_reads(), reads);
}

TEST(ImageErrors, DimensionRuleBoundaries) {
  EXPECT_TRUE(pm::check_image_dimensions(8000, 8000, "x"));
  EXPECT_TRUE(pm::check_image_dimensions(32768, 1953, "x"));
  EXPECT_FALSE(pm::check_image_dimensions(32769, 1, "x"));
  EXPECT_FALSE(pm::check_image_dimensions(1, 32769, "x"));
  auto e = pm::check_image_dimensions(8001, 8000, "diff canvas");
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().kind, paravonix::core::CoreErrorKind::TooLarge);
  EXPECT_EQ(e.error().message, "图片尺寸过大 (diff canvas: 8001×8000，超过上限 32768px 或 64000000 像素) / Picture too large (diff canvas: "
            "8001×8000, over the limit of 32768 px or 64000000 pixels)");
}

// The pixel decoders over bytes (the fuzz targets' and the metadata reader's way in): a GIF or WebP that declares
// more pixels than a picture may have is refused before its canvas is made, whatever the header reader says.
TEST(ImageErrors, PixelDecodeRefusesDeclaredSizesAboveThePictureLimit) {
  const std::string palette = std::string("\0\0\0\xff\xff\xff", 6);
  auto gif_frame = [&](unsigned sw, unsigned sh, unsigned fw, unsigned fh) {
    return "GIF89a" + le16(sw) + le16(sh) + std::string("\x80\0\0", 3) + palette + "," + le16(0) + le16(0) + le16(fw) +
           le16(fh) + std::string("\0\x02\x02\x4c\x01\0;", 7);
  };
  auto webp_canvas = [](std::uint32_t w, std::uint32_t h) {
    auto le24 = [](std::uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16)}; };
    std::string vp8x = "VP8X" + le32(10) + std::string("\x02\0\0\0", 4) + le24(w - 1) + le24(h - 1);
    return "RIFF" + le32(std::uint32_t(4 + vp8x.size())) + "WEBP" + vp8x;
  };
  struct Case {
    const char* name;
    pm::ImageFormat format;
    std::string bytes;
  };
  const Case cases[] = {
      {"gif screen 8001x8000", pm::ImageFormat::gif, gif_frame(8001, 8000, 1, 1)},
      {"gif frame 8001x8000 on a small screen", pm::ImageFormat::gif, gif_frame(4, 4, 8001, 8000)},
      {"webp canvas 8001x8000", pm::ImageFormat::webp, webp_canvas(8001, 8000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pm::PixelBuffer out;
    auto r = pm::decode_image_pixels(c.format, c.bytes, out);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "The image is too large for the decoder limits");
    EXPECT_LT(out.rgba.size(), std::size_t(1) << 20);
  }
  // Within the limit but holding no image: refused before the screen is made.
  pm::PixelBuffer none;
  auto empty = pm::decode_image_pixels(pm::ImageFormat::gif, gif_header(8000, 8000), none);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "GIF holds no image");
  EXPECT_TRUE(none.rgba.empty());
  // The header alone still reads, so the loader keeps its own text for such a picture.
  auto h = pm::decode_image_header(pm::ImageFormat::gif, gif_frame(8001, 8000, 1, 1));
  ASSERT_TRUE(h);
  EXPECT_EQ(h->width, 8001u);
}

// A header that promises more than the file holds: the alpha mask a 52-byte header leaves out, cut off
// one byte after the header (as a BMP and as an icon's image), and pixels declared far past the data,
// which are refused before a buffer of their size is made.
TEST(ImageErrors, BitmapHeadersPastTheirData) {
  pvtest::TempDir dir;
  const std::filesystem::path seeds = std::filesystem::path(PARAVONIX_SOURCE_ROOT) / "fuzz" / "corpus";
  const std::pair<std::filesystem::path, std::size_t> cases[] = {
      {seeds / "image_bmp_fuzz" / "alpha-mask-cut.bmp", 67},
      {seeds / "image_ico_fuzz" / "alpha-mask-cut.ico", 75},
      {seeds / "image_bmp_fuzz" / "declares-more-than-it-holds.bmp", 250},
  };
  for (const auto& [seed, size] : cases) {
    SCOPED_TRACE(seed.filename().string());
    const std::string bytes = pvtest::read_file(seed);
    ASSERT_EQ(bytes.size(), size);
    auto file = dir / seed.filename().string();
    pvtest::write_file(file, bytes);
    auto r = pm::load_image_cached(file);
    ASSERT_FALSE(r);
    const std::string text = display_core_error(r.error());
    EXPECT_TRUE(text.starts_with("格式解析失败: ")) << text;
    EXPECT_NE(text.find("(" + file.string() + "): BMP data is truncated"), std::string::npos) << text;
  }
  // 1094 × 10283 pixels would be 45 MB: the child that decodes them grows its peak by far less.
  const std::string big = pvtest::read_file(seeds / "image_bmp_fuzz" / "declares-more-than-it-holds.bmp");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rusage before{}, after{};
    ::getrusage(RUSAGE_SELF, &before);
    pm::PixelBuffer out;
    auto r = pm::decode_image_pixels(pm::ImageFormat::bmp, big, out);
    ::getrusage(RUSAGE_SELF, &after);
    if (r || r.error() != "BMP data is truncated") ::_exit(1);
    ::_exit(after.ru_maxrss - before.ru_maxrss < 20L * 1024 ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: not refused as truncated, 2: the peak grew by 20 MB or more";
}
