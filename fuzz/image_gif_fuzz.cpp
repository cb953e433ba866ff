// The GIF decoder on arbitrary bytes: header alone, then the pixels.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "paravonix/media/image.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace pm = paravonix::media;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto header = pm::decode_image_header(pm::ImageFormat::gif, bytes);
  if (!header) return 0;
  // A canvas is filled whole whatever the file holds: above 4M pixels (16 MB) that costs a second or more under the
  // sanitizers and runs the same code, so the search spends its time on more inputs instead. The decoder's own
  // limit checks are tested in the module's tests.
  if (std::uint64_t(header->width) * header->height > (std::uint64_t(1) << 22)) return 0;
  pm::PixelBuffer out;
  (void)pm::decode_image_pixels(pm::ImageFormat::gif, bytes, out);
  return 0;
}
