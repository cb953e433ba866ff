// The EXIF reader and the tag rendering on arbitrary bytes (any container).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "paravonix/media/exif.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)paravonix::media::read_exif_tags(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
