// Picture loading: the one reader of picture files, recognition by content, the decoded-picture cache
// and the PNG data URLs.
#include "paravonix/media/image.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <zlib.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <list>

#include "decoders.hpp"
#include "image_util.hpp"
#include "paravonix/core/file_io.hpp"
#include "paravonix/core/paths.hpp"
#include "paravonix/core/poison_lock.hpp"
#include "paravonix/platform/base64.hpp"

namespace paravonix::media {

// The enumerator's value is the index, so this table and the one in color_type_bits must both
// follow the declaration order of ColorType. There is no range check: a value beyond the last
// entry would read past the array.
std::string_view color_type_name(ColorType t) {
  static constexpr std::string_view names[] = {"L8",  "La8",  "Rgb8",  "Rgba8",  "L16",
                                               "La16", "Rgb16", "Rgba16", "Rgb32F", "Rgba32F"};
  return names[static_cast<int>(t)];
}
// Bits for a whole pixel rather than for one channel: Rgb16 is 3 × 16 = 48 and Rgba32F is 4 × 32 =
// 128.
std::uint16_t color_type_bits(ColorType t) {
  static constexpr std::uint16_t bits[] = {8, 16, 24, 32, 16, 32, 48, 64, 96, 128};
  return bits[static_cast<int>(t)];
}
bool color_type_has_alpha(ColorType t) {
  return t == ColorType::La8 || t == ColorType::Rgba8 || t == ColorType::La16 || t == ColorType::Rgba16 ||
         t == ColorType::Rgba32F;
}

namespace {

// A pattern for the first bytes of a file. Each file byte is ANDed with the mask byte at its
// position before the comparison; positions past the end of the mask are compared unchanged, so an
// empty mask means an exact match.
struct Signature {
  std::string_view sig;
  std::string_view mask;
  ImageFormat format;
};

using namespace std::string_view_literals;
// Tried from top to bottom, and the first match wins. The sv suffix matters: it keeps the embedded
// NUL bytes, where a plain C string would end at the first one. In the RIFF entry the mask blanks
// bytes 4 to 7, the length field that differs from file to file, and the signature holds zeros
// there to match.
const Signature kSignatures[] = {
    {"\x89PNG\r\n\x1a\n"sv, {}, ImageFormat::png},
    {"\xFF\xD8\xFF"sv, {}, ImageFormat::jpeg},
    {"GIF89a"sv, {}, ImageFormat::gif},
    {"GIF87a"sv, {}, ImageFormat::gif},
    {"RIFF\0\0\0\0WEBP"sv, "\xFF\xFF\xFF\xFF\0\0\0\0"sv, ImageFormat::webp},
    {"MM\0\x2A"sv, {}, ImageFormat::tiff},
    {"II\x2A\0"sv, {}, ImageFormat::tiff},
    {"DDS "sv, {}, ImageFormat::dds},
    {"BM"sv, {}, ImageFormat::bmp},
    {"\0\0\x01\0"sv, {}, ImageFormat::ico},
    {"#?RADIANCE"sv, {}, ImageFormat::hdr},
    {"\0\0\0\0ftypavif"sv, "\xFF\xFF\0\0"sv, ImageFormat::avif},
    {"\x76\x2F\x31\x01"sv, {}, ImageFormat::exr},
    {"qoif"sv, {}, ImageFormat::qoi},
    {"P1"sv, {}, ImageFormat::pnm},
    {"P2"sv, {}, ImageFormat::pnm},
    {"P3"sv, {}, ImageFormat::pnm},
    {"P4"sv, {}, ImageFormat::pnm},
    {"P5"sv, {}, ImageFormat::pnm},
    {"P6"sv, {}, ImageFormat::pnm},
    {"P7"sv, {}, ImageFormat::pnm},
    {"farbfeld"sv, {}, ImageFormat::farbfeld},
};

// Counts the files read_image_file has opened, so a load answered from the cache leaves it
// unchanged. It is atomic because pictures are loaded on several threads at once.
std::atomic<std::uint64_t> g_file_reads{0};

}  // namespace

// Looks at content alone, not at the file name. The longest signature has 12 bytes, so the 16-byte
// head covers them all; a longer entry in the table would need a longer head, or the size test
// below would skip it every time.
std::optional<ImageFormat> detect_image_format(std::string_view bytes) {
  std::string_view head = bytes.substr(0, 16);
  for (const auto& s : kSignatures) {
    // Input shorter than this signature cannot match it, but a shorter signature may still fit.
    // Empty input falls through all of them and gives nullopt.
    if (head.size() < s.sig.size()) continue;
    bool ok = true;
    for (std::size_t i = 0; i < s.sig.size() && ok; ++i) {
      auto c = static_cast<unsigned char>(head[i]);
      if (i < s.mask.size()) c &= static_cast<unsigned char>(s.mask[i]);
      ok = c == static_cast<unsigned char>(s.sig[i]);
    }
    if (ok) return s.format;
  }
  return std::nullopt;
}

std::string_view image_format_name(ImageFormat f) {
  switch (f) {
    case ImageFormat::png: return "PNG";
    case ImageFormat::jpeg: return "JPEG";
    case ImageFormat::gif: return "GIF";
    case ImageFormat::webp: return "WEBP";
    case ImageFormat::tiff: return "TIFF";
    case ImageFormat::bmp: return "BMP";
    case ImageFormat::ico: return "ICO";
    case ImageFormat::dds: return "DDS";
    case ImageFormat::hdr: return "Radiance HDR";
    case ImageFormat::avif: return "AVIF";
    case ImageFormat::exr: return "OpenEXR";
    case ImageFormat::qoi: return "QOI";
    case ImageFormat::pnm: return "PNM";
    case ImageFormat::farbfeld: return "farbfeld";
  }
  return "";
}

// Depends on the declaration order of ImageFormat: everything up to and including ico counts as
// decodable. A new enumerator placed before ico changes the answer here, and the two decode
// switches below, which list formats by name, must be kept in step.
bool image_format_decodable(ImageFormat f) { return static_cast<int>(f) <= static_cast<int>(ImageFormat::ico); }

// Calls the same decoders as decode_image_pixels but with a null buffer, so the caller learns size
// and color type without providing room for pixels. Callers check the dimensions on this result
// before they go on.
std::expected<ImageHeader, std::string> decode_image_header(ImageFormat f, std::string_view bytes) {
  switch (f) {
    case ImageFormat::png: return dec::png(bytes, nullptr);
    case ImageFormat::jpeg: return dec::jpeg(bytes, nullptr);
    case ImageFormat::gif: return dec::gif(bytes, nullptr);
    case ImageFormat::webp: return dec::webp(bytes, nullptr);
    case ImageFormat::tiff: return dec::tiff(bytes, nullptr);
    case ImageFormat::bmp: return dec::bmp(bytes, nullptr);
    case ImageFormat::ico: return dec::ico(bytes, nullptr);
    default: return std::unexpected(fmt::format("The image format {} is not supported", image_format_name(f)));
  }
}

// An allocation failure inside a decoder comes back as an ordinary error text, so one huge picture
// fails by itself instead of unwinding through the parallel tasks that called it. Other exceptions
// still propagate.
std::expected<ImageHeader, std::string> decode_image_pixels(ImageFormat f, std::string_view bytes, PixelBuffer& out) {
  try {
    switch (f) {
      case ImageFormat::png: return dec::png(bytes, &out);
      case ImageFormat::jpeg: return dec::jpeg(bytes, &out);
      case ImageFormat::gif: return dec::gif(bytes, &out);
      case ImageFormat::webp: return dec::webp(bytes, &out);
      case ImageFormat::tiff: return dec::tiff(bytes, &out);
      case ImageFormat::bmp: return dec::bmp(bytes, &out);
      case ImageFormat::ico: return dec::ico(bytes, &out);
      default: return std::unexpected(fmt::format("The image format {} is not supported", image_format_name(f)));
    }
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("Out of memory"));
  }
}

CoreResult<void> check_image_dimensions(std::uint32_t width, std::uint32_t height, std::string_view name) {
  // The product is formed in 64 bits, because 65536 × 65536 would wrap to 0 in 32 bits and pass
  // the test. Both limits are inclusive.
  if (width > kMaxImageSide || height > kMaxImageSide || std::uint64_t(width) * height > kMaxImagePixels)
    return std::unexpected(CoreError::too_large(fmt::format("图片尺寸过大 ({0}: {1}×{2}，超过上限 {3}px 或 {4} 像素) / "
                                                            "Picture too large ({0}: {1}×{2}, over the limit of {3} px or {4} pixels)", name, width,
                                                            height, kMaxImageSide, kMaxImagePixels)));
  return {};
}

namespace {
// The 128 MB in the text is a literal, so it has to be changed together with kMaxImageFileBytes.
CoreError image_file_too_large(const std::filesystem::path& path) {
  return CoreError::too_large(fmt::format("{0} 超过图片对比大小上限 128 MB / {0} exceeds the 128 MB picture compare size limit", path.string()));
}
}  // namespace

// A cheap test before any reading. It reports nothing but excess size: a missing file, a directory
// or a device passes here and gets its proper error from read_image_file.
CoreResult<void> check_image_file_size(const std::filesystem::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && std::uint64_t(st.st_size) > kMaxImageFileBytes)
    return std::unexpected(image_file_too_large(path));
  return {};
}

// Returns the whole file or an error, never a truncated prefix. The size is tested twice, once
// from stat before opening and again while reading, since the file can grow in between.
CoreResult<std::string> read_image_file(const std::filesystem::path& path) {
  if (auto v = core::validate_user_path(path); !v) return std::unexpected(v.error());
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return std::unexpected(CoreError::not_found(path.string()));
  // A device or FIFO exists: it is named for what it is, and never opened (a FIFO would block the read).
  if (!S_ISREG(st.st_mode)) return std::unexpected(core::non_regular_file_error(path, 0));
  auto too_large = [&] { return image_file_too_large(path); };
  if (std::uint64_t(st.st_size) > kMaxImageFileBytes) return std::unexpected(too_large());
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return std::unexpected(CoreError::io(std::error_code(errno, std::system_category())));
  g_file_reads.fetch_add(1);
  std::string out;
  // The reservation stops at 8 MiB, so a large reported size does not claim its memory up front; a
  // 100 MiB file starts with 8 MiB and the string grows as data arrives.
  out.reserve(std::min<std::uint64_t>(std::uint64_t(st.st_size), 8u << 20));
  char buf[1 << 16];
  bool failed = false;
  int err = 0;
  while (true) {
    std::size_t n = std::fread(buf, 1, sizeof buf, f);
    if (n > 0) {
      // Room for one byte more than the limit. That extra byte is how the check after the loop
      // tells a file of exactly the limit, which is accepted, from a longer one. At this point out
      // holds at most the limit, so the subtraction cannot wrap.
      std::size_t room = kMaxImageFileBytes + 1 - out.size();
      out.append(buf, std::min(n, room));
      if (out.size() > kMaxImageFileBytes) break;
    }
    // A short fread means end of file or an error, and ferror tells which. The errno value is
    // saved here because the fclose below may overwrite it; EIO stands in when errno is 0.
    if (n < sizeof buf) {
      if (std::ferror(f)) {
        failed = true;
        err = errno ? errno : EIO;
      }
      break;
    }
  }
  std::fclose(f);
  if (failed) return std::unexpected(CoreError::io(std::error_code(err, std::system_category())));
  if (out.size() > kMaxImageFileBytes) return std::unexpected(too_large());
  return out;
}

// ---------------------------------------------------------------------------------------------------------
// Encoding helpers

std::string base64_encode(std::string_view prefix, std::string_view bytes) {
  std::string out(prefix);
  platform::append_base64(out, bytes);
  return out;
}

// Two lowercase digits per byte, high half first: byte 0xAF becomes "af", and the 32-byte digest
// becomes 64 characters.
std::string sha256_hex(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out(len * 2, '0');
  for (unsigned i = 0; i < len; ++i) {
    out[i * 2] = hex[md[i] >> 4];
    out[i * 2 + 1] = hex[md[i] & 15];
  }
  return out;
}

namespace {

// Most significant byte first, as PNG and the zlib trailer require: 256 is written as 00 00 01 00.
void put_be32(std::string& s, std::uint32_t v) {
  char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  s.append(b, 4);
}

// Writes length, type, data and CRC. The length counts the data alone, while the CRC covers type
// and data. The data view must not point into out, because the appends may move its storage before
// the CRC reads the data.
void put_chunk(std::string& out, const char* type, std::string_view data) {
  put_be32(out, std::uint32_t(data.size()));
  std::size_t at = out.size();
  out.append(type, 4);
  out.append(data);
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(out.data() + at), uInt(4));
  // crc32 with a null buffer restarts at 0, so an empty chunk must not pass one.
  if (!data.empty()) crc = crc32_z(crc, reinterpret_cast<const Bytef*>(data.data()), data.size());
  put_be32(out, std::uint32_t(crc));
}

}  // namespace

// Compresses the rows in parallel bands, then joins the pieces into one zlib stream and wraps it
// in PNG chunks. Each band writes only its own slot in parts, adlers and raw_len, so the shared
// flag is the one thing that needs to be atomic.
CoreResult<std::string> encode_png_rgba(const PixelBuffer& px) {
  const std::uint32_t w = px.width, h = px.height;
  // Later code relies on this test: a nonzero height gives at least one band, which makes
  // adlers[0] valid, and the exact size keeps the row pointers inside the buffer.
  if (w == 0 || h == 0 || px.rgba.size() != std::size_t(w) * h * 4)
    return std::unexpected(CoreError::internal("编码对比 PNG 失败 / Failed to encode the difference PNG: invalid pixel buffer"));
  const std::size_t row = std::size_t(w) * 4;
  // Bands of about 1 MiB of raw rows deflate independently; SYNC_FLUSH ends each on a byte boundary, so
  // their concatenation is one valid deflate stream (the pigz way).
  const std::size_t rows_per_band = std::max<std::size_t>(1, (1u << 20) / (row + 1));
  const std::size_t bands = (h + rows_per_band - 1) / rows_per_band;
  std::vector<std::string> parts(bands);
  std::vector<uLong> adlers(bands);
  std::vector<std::size_t> raw_len(bands);
  std::atomic<bool> failed{false};
  tbb::parallel_for(std::size_t(0), bands, [&](std::size_t b) {
    std::size_t y0 = b * rows_per_band, y1 = std::min<std::size_t>(h, y0 + rows_per_band);
    z_stream zs{};
    // The negative window size selects raw deflate, without header or checksum. Bands with their
    // own zlib headers could not be joined; the header and trailer are added once, around the
    // joined stream.
    if (deflateInit2(&zs, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      failed = true;
      return;
    }
    std::string& out = parts[b];
    raw_len[b] = (y1 - y0) * (row + 1);
    // deflateBound does not account for the marker a sync flush appends, hence the extra 64 bytes.
    // The buffer must hold the band's whole output, as the loop below supplies no further space.
    out.resize(deflateBound(&zs, raw_len[b]) + 64);
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = uInt(out.size());
    uLong adler = 1;
    static const Bytef kFilterNone = 0;  // filter None: the difference picture's flat areas deflate well anyway
    // The shared flag also stops the other bands early, since one failure discards the whole
    // picture.
    for (std::size_t y = y0; y < y1 && !failed; ++y) {
      const Bytef* line = px.rgba.data() + y * row;
      bool last = y + 1 == y1;
      zs.next_in = const_cast<Bytef*>(&kFilterNone);
      zs.avail_in = 1;
      if (deflate(&zs, Z_NO_FLUSH) != Z_OK) failed = true;
      zs.next_in = const_cast<Bytef*>(line);
      zs.avail_in = uInt(row);
      // Only the last row of the last band finishes the stream. A finish in an earlier band would
      // set the final-block bit there, and a reader would stop before the remaining bands.
      int rc = deflate(&zs, !last ? Z_NO_FLUSH : b + 1 == bands ? Z_FINISH : Z_SYNC_FLUSH);
      // Unconsumed input means the output buffer ran out. The expected result differs by position:
      // Z_STREAM_END after the finishing call, Z_OK after the others.
      if (zs.avail_in != 0 || (last && b + 1 == bands ? rc != Z_STREAM_END : rc != Z_OK)) failed = true;
      adler = adler32_z(adler32_z(adler, &kFilterNone, 1), line, row);
    }
    out.resize(out.size() - zs.avail_out);
    deflateEnd(&zs);
    adlers[b] = adler;
  });
  if (failed) return std::unexpected(CoreError::internal("编码对比 PNG 失败 / Failed to encode the difference PNG: deflate failed"));
  uLong adler = adlers[0];
  // Joins the checksums without reading the rows again. The combination needs the uncompressed
  // length of the band being added, which is why raw_len includes the filter bytes.
  for (std::size_t b = 1; b < bands; ++b) adler = adler32_combine(adler, adlers[b], z_off_t(raw_len[b]));
  std::string out;
  std::size_t total = 0;
  for (const auto& p : parts) total += p.size();
  out.reserve(total + total / 65536 * 12 + 128);
  out.append("\x89PNG\r\n\x1a\n", 8);
  std::string ihdr;
  put_be32(ihdr, w);
  put_be32(ihdr, h);
  // Eight bits per channel, RGBA, and zero for compression, filter method and interlace. The
  // explicit length keeps the NUL bytes in.
  ihdr.append("\x08\x06\x00\x00\x00", 5);
  put_chunk(out, "IHDR", ihdr);
  // The zlib stream, cut into IDAT chunks of at most 1 MiB.
  std::string stream;
  stream.reserve(total + 6);
  stream.append("\x78\x01", 2);
  for (const auto& p : parts) stream.append(p);
  put_be32(stream, std::uint32_t(adler));
  // The cuts need not line up with the bands, because a PNG reader treats the contents of
  // consecutive IDAT chunks as one stream.
  for (std::size_t at = 0; at < stream.size(); at += 1u << 20)
    put_chunk(out, "IDAT", std::string_view(stream).substr(at, 1u << 20));
  put_chunk(out, "IEND", {});
  return out;
}

CoreResult<std::string> encode_png_data_url(const PixelBuffer& pixels) {
  auto png = encode_png_rgba(pixels);
  if (!png) return std::unexpected(png.error());
  return base64_encode("data:image/png;base64,", *png);
}

// ---------------------------------------------------------------------------------------------------------
// The decoded-picture cache

namespace {

// Inode and change time are part of the key: a same-size rewrite that kept its modification time
// (cp -p, touch -r) still changes both, so it is never served stale pixels.
struct CacheKey {
  std::string path;
  std::uint64_t size = 0;
  unsigned __int128 mtime = 0;
  std::uint64_t dev = 0, ino = 0;
  unsigned __int128 ctime = 0;
  bool operator==(const CacheKey&) const = default;
};

struct CacheEntry {
  CacheKey key;
  LoadedImage image;
  std::uint64_t cost = 0;
};

// One list for the process, most recently used entry first. A lock that cannot be taken is not an
// error: the callers here then work without the cache.
core::PoisonMutex<std::list<CacheEntry>>& cache() {
  static core::PoisonMutex<std::list<CacheEntry>> c;
  return c;
}

// Times before 1970 all become 0. The 128-bit result holds nanoseconds for seconds values that
// would overflow 64 bits.
unsigned __int128 ns_since_epoch(const timespec& t) {
  if (t.tv_sec < 0) return 0;
  return static_cast<unsigned __int128>(t.tv_sec) * 1'000'000'000u + static_cast<unsigned>(t.tv_nsec);
}

std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// An empty result means the file's own bytes are not used as the preview; load_image_cached then
// encodes the decoded pixels as PNG, as it does for TIFF.
std::string_view preview_mime(ImageFormat f) {
  switch (f) {
    case ImageFormat::png: return "image/png";
    case ImageFormat::jpeg: return "image/jpeg";
    case ImageFormat::gif: return "image/gif";
    case ImageFormat::webp: return "image/webp";
    case ImageFormat::bmp: return "image/bmp";
    case ImageFormat::ico: return "image/x-icon";
    default: return {};
  }
}

}  // namespace

namespace detail {
void clear_image_cache() {
  if (auto g = cache().lock()) (*g)->clear();
}
std::size_t image_cache_size() {
  auto g = cache().lock();
  return g ? (*g)->size() : 0;
}
std::uint64_t image_file_reads() { return g_file_reads.load(); }
}  // namespace detail

// The lock is held for the lookup and again for the insertion, but not while reading and decoding,
// so other loads can proceed. Two threads may therefore decode the same picture at once; the
// insertion replaces the duplicate.
CoreResult<LoadedImage> load_image_cached(const std::filesystem::path& path) {
  std::optional<CacheKey> key;
  // The key is taken before the file is read. If the file is rewritten in between, the new content
  // is stored under the old size and times, and a later stat that sees the new ones misses. A
  // failed stat leaves no key, and the read below reports the error.
  if (struct stat st; ::stat(path.c_str(), &st) == 0) {
    key = CacheKey{core::display_path(path), std::uint64_t(st.st_size), ns_since_epoch(st.st_mtim),
                   std::uint64_t(st.st_dev), std::uint64_t(st.st_ino), ns_since_epoch(st.st_ctim)};
  }
  if (key) {
    if (auto g = cache().lock()) {
      auto& list = **g;
      for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->key == *key) {
          // Marks the entry as most recently used by relinking its node, without copying it. The
          // returned copy has its own metadata and shares the pixel buffer, so it stays valid
          // after the entry is evicted.
          list.splice(list.begin(), list, it);
          return LoadedImage{list.front().image.meta, list.front().image.pixels};
        }
      }
    }
  }
  auto bytes = read_image_file(path);
  if (!bytes) return std::unexpected(bytes.error());
  std::string shown = core::display_path(path);
  auto fmt_opt = detect_image_format(*bytes);
  if (!fmt_opt)
    return std::unexpected(
        CoreError::parse(fmt::format("读取图片头失败 ({0}): 无法识别图片格式 / Failed to read the picture header ({0}): The image format could not be determined",
                    shown)));
  ImageFormat f = *fmt_opt;
  auto header = decode_image_header(f, *bytes);
  if (!header) return std::unexpected(CoreError::parse(fmt::format("读取图片头失败 ({0}): {1} / Failed to read the picture header ({0}): {1}", shown, header.error())));
  // Tested on the header so that an oversized picture is refused before its pixels are decoded.
  if (auto c = check_image_dimensions(header->width, header->height, shown); !c) return std::unexpected(c.error());
  auto buf = std::make_shared<PixelBuffer>();
  std::expected<ImageHeader, std::string> decoded;
  std::string sha;
  std::string preview;
  auto mime = preview_mime(f);
  // The hash and the file's own preview need only the bytes: they run beside the decode.
  tbb::parallel_invoke([&] { decoded = decode_image_pixels(f, *bytes, *buf); },
                       [&] {
                         sha = sha256_hex(*bytes);
                         if (!mime.empty()) preview = base64_encode(fmt::format("data:{};base64,", mime), *bytes);
                       });
  if (!decoded) return std::unexpected(CoreError::parse(fmt::format("解码图片失败 ({0}): {1} / Failed to decode the picture ({0}): {1}", shown, decoded.error())));
  // The decoded size is tested again, because the result below takes its width and height from the
  // buffer rather than from the header.
  if (auto c = check_image_dimensions(buf->width, buf->height, shown); !c) return std::unexpected(c.error());
  LoadedImage img;
  img.meta.path = shown;
  img.meta.width = buf->width;
  img.meta.height = buf->height;
  img.meta.format = std::string(image_format_name(f));
  img.meta.colorType = std::string(color_type_name(decoded->colorType));
  img.meta.fileSize = bytes->size();
  if (!mime.empty()) {
    img.meta.dataUrl = std::move(preview);
  } else {
    auto url = encode_png_data_url(*buf);
    if (!url) return std::unexpected(url.error());
    img.meta.dataUrl = std::move(*url);
  }
  img.meta.sha256 = std::move(sha);
  img.pixels = std::move(buf);
  if (key) {
    // The cost counts pixels plus preview text. A 1000 × 1000 PNG file of 300000 bytes costs
    // 4000000 + 22 + 400000 = 4400022, where 22 is the length of the data URL prefix.
    std::uint64_t cost = sat_add(std::uint64_t(img.pixels->width) * img.pixels->height * 4, img.meta.dataUrl.size());
    // A picture above the whole budget is not stored; making room for it would empty the cache and
    // still not suffice.
    if (cost <= kImageCacheCost) {
      if (auto g = cache().lock()) {
        auto& list = **g;
        std::uint64_t total = 0;
        for (auto it = list.begin(); it != list.end();) {
          // Drops an entry another thread stored under the same key meanwhile, and leaves its cost
          // out of the total.
          if (it->key == *key) it = list.erase(it);
          else total = sat_add(total, (it++)->cost);
        }
        // Evicts from the least recently used end until one slot is free and the new cost fits.
        // With an empty list the total is 0 and the cost fits by the test above.
        while (!list.empty() && (list.size() > kImageCacheEntries - 1 || sat_add(total, cost) > kImageCacheCost)) {
          total -= list.back().cost;
          list.pop_back();
        }
        list.push_front(CacheEntry{*key, LoadedImage{img.meta, img.pixels}, cost});
      }
    }
  }
  return img;
}

}  // namespace paravonix::media
