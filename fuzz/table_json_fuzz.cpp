// JSON array tables: any bytes, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "paravonix/table/table_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)paravonix::table::parse_table_text(text, true, std::nullopt, true);
  return 0;
}
