#pragma once
// The per-format decoders behind decode_image_header / decode_image_pixels. Each reads from memory,
// checks the declared size against the limits before it allocates, and converts row by row into RGBA.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "paravonix/media/image.hpp"

namespace paravonix::media::dec {

using Result = std::expected<ImageHeader, std::string>;

// out == nullptr: header only.
Result png(std::string_view bytes, PixelBuffer* out);
Result jpeg(std::string_view bytes, PixelBuffer* out);
Result gif(std::string_view bytes, PixelBuffer* out);
Result webp(std::string_view bytes, PixelBuffer* out);
Result tiff(std::string_view bytes, PixelBuffer* out);
Result bmp(std::string_view bytes, PixelBuffer* out);
Result ico(std::string_view bytes, PixelBuffer* out);

inline constexpr const char* kLimitsText = "The image is too large for the decoder limits";

// The sides against the decoder limits; the pixel count is the loader's own check.
inline bool within_decoder_limits(std::uint64_t w, std::uint64_t h) {
  return w <= kMaxImageSide && h <= kMaxImageSide && w * h * 4 <= kMaxDecoderAlloc;
}

// The program's own picture limit (the loader's check after the header), for decoders whose work grows with the
// declared size whatever the file's length: a pixel decode refuses above it before any decode work.
inline bool within_picture_limit(std::uint64_t w, std::uint64_t h) {
  return w <= kMaxImageSide && h <= kMaxImageSide && w * h <= kMaxImagePixels;
}

inline void prepare(PixelBuffer& out, std::uint32_t w, std::uint32_t h) {
  out.width = w;
  out.height = h;
  out.rgba.assign(std::size_t(w) * h * 4, 0);
}

inline std::uint8_t from16(std::uint32_t v) { return std::uint8_t((v + 128) / 257); }

// One pixel's `ch` samples (gray, gray and alpha, RGB or RGBA; 8 bits each) as RGBA.
inline void put_rgba(std::uint8_t* d, const std::uint8_t (&v)[4], int ch) {
  if (ch <= 2) {
    d[0] = d[1] = d[2] = v[0];
    d[3] = ch == 2 ? v[1] : 255;
  } else {
    d[0] = v[0];
    d[1] = v[1];
    d[2] = v[2];
    d[3] = ch == 4 ? v[3] : 255;
  }
}

}  // namespace paravonix::media::dec
