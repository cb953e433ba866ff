#pragma once
// One picture file as the picture compare uses it: its facts, a preview the page can show, and its
// pixels as shared 8-bit RGBA, with a small process-wide cache of decoded pictures.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "paravonix/core/error.hpp"
#include "paravonix/core/json.hpp"

namespace paravonix::media {

namespace pj = paravonix::core::json;
using core::CoreError;
using core::CoreResult;

inline constexpr std::uint64_t kMaxImageFileBytes = 134'217'728;
inline constexpr std::uint32_t kMaxImageSide = 32768;
inline constexpr std::uint64_t kMaxImagePixels = 64'000'000;
inline constexpr std::uint64_t kMaxDecoderAlloc = 512'000'000;
inline constexpr std::size_t kImageCacheEntries = 4;
inline constexpr std::uint64_t kImageCacheCost = 268'435'456;

struct ImageMetaDto {
  std::string path;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string format;
  std::string colorType;
  std::uint64_t fileSize = 0;
  std::string sha256;
  std::string dataUrl;
};
PARAVONIX_RECORD(ImageMetaDto, PV_FIELD(path, pj::req), PV_FIELD(width, pj::req), PV_FIELD(height, pj::req),
                 PV_FIELD(format, pj::req), PV_FIELD(colorType, pj::req), PV_FIELD(fileSize, pj::req),
                 PV_FIELD(sha256, pj::req), PV_FIELD(dataUrl, pj::req));

// Leaves new bytes uninitialised on resize: large buffers are first touched by the threads that fill them.
template <typename T>
struct DefaultInitAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = DefaultInitAllocator<U>;
  };
  DefaultInitAllocator() = default;
  template <typename U>
  DefaultInitAllocator(const DefaultInitAllocator<U>&) noexcept {}
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... A>
  void construct(U* p, A&&... a) {
    ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
  }
};
using PixelBytes = std::vector<std::uint8_t, DefaultInitAllocator<std::uint8_t>>;

// Rows top to bottom, pixels left to right, R G B A each. Never changed once filled.
struct PixelBuffer {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PixelBytes rgba;
};

struct LoadedImage {
  ImageMetaDto meta;
  std::shared_ptr<const PixelBuffer> pixels;
};

enum class ImageFormat { png, jpeg, gif, webp, tiff, bmp, ico, dds, hdr, avif, exr, qoi, pnm, farbfeld };

// The colour types a decoder delivers, in the decoder's order.
enum class ColorType : std::uint8_t { L8, La8, Rgb8, Rgba8, L16, La16, Rgb16, Rgba16, Rgb32F, Rgba32F };
std::string_view color_type_name(ColorType t);
std::uint16_t color_type_bits(ColorType t);
bool color_type_has_alpha(ColorType t);

// By content only (the first 16 bytes); none when no signature matches.
std::optional<ImageFormat> detect_image_format(std::string_view bytes);
// "PNG", "JPEG", ... for the decodable formats; the format's plain name for the others.
std::string_view image_format_name(ImageFormat f);
bool image_format_decodable(ImageFormat f);

CoreResult<std::string> read_image_file(const std::filesystem::path& path);
// TooLarge when the file is over the picture file-size limit; anything else is left to the reader.
CoreResult<void> check_image_file_size(const std::filesystem::path& path);
CoreResult<LoadedImage> load_image_cached(const std::filesystem::path& path);
CoreResult<void> check_image_dimensions(std::uint32_t width, std::uint32_t height, std::string_view name);
CoreResult<std::string> encode_png_data_url(const PixelBuffer& pixels);

// The PNG bytes behind encode_png_data_url (zlib level 1, row bands deflated in parallel).
CoreResult<std::string> encode_png_rgba(const PixelBuffer& pixels);

struct ImageHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  ColorType colorType = ColorType::Rgba8;
  // Ancillary chunks passed over unread because they are larger than the decoder reads (PNG), by type.
  std::vector<std::string> unreadChunks{};
};

// The decoders over bytes in memory, for the loader, the facts of one picture and the fuzz targets.
// The error is the decoder's own reason text.
std::expected<ImageHeader, std::string> decode_image_header(ImageFormat f, std::string_view bytes);
std::expected<ImageHeader, std::string> decode_image_pixels(ImageFormat f, std::string_view bytes, PixelBuffer& out);

namespace detail {
void clear_image_cache();
std::size_t image_cache_size();
// How many times a file was read by the loader (tests).
std::uint64_t image_file_reads();
}  // namespace detail

}  // namespace paravonix::media
