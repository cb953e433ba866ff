// ListObjectsV2 answers come from the server; its dates go through the RFC 3339 reader.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "paravonix/remote/protocols.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace paravonix::remote;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)parse_s3_list_page(text);
  (void)parse_rfc3339_ms(text);
  return 0;
}
