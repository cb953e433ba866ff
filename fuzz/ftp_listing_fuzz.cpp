// MLSD and LIST transfers come from the server: split them, read both forms, and the MLSD dates.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "paravonix/remote/protocols.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace paravonix::remote;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto lines = split_listing_lines(text);
  (void)parse_mlsd_lines(lines);
  (void)parse_list_lines(lines);
  (void)parse_mlsd_modify_ms(text);
  return 0;
}
