// The BMP decoder on arbitrary bytes: header alone, then the pixels.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "paravonix/media/image.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace pm = paravonix::media;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (!pm::decode_image_header(pm::ImageFormat::bmp, bytes)) return 0;
  pm::PixelBuffer out;
  (void)pm::decode_image_pixels(pm::ImageFormat::bmp, bytes, out);
  return 0;
}
