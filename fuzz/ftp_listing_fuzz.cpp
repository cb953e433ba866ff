// MLSD and LIST transfers come from the server: split them, read both forms, and the MLSD dates.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_input.hpp"
#include "paravonix/remote/protocols.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace paravonix::remote;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto lines = split_listing_lines(text);
  // A listed entry is a usable name; a refused one is shown under a name that is no path either way.
  for (const auto& entries : {parse_mlsd_lines(lines), parse_list_lines(lines)})
    for (const auto& e : entries)
      if (e.error ? e.relPath.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos : !listed_name_ok(e.relPath))
        paravonix::fuzz::fail("a listed name that is no single segment");
  (void)parse_mlsd_modify_ms(text);
  return 0;
}
