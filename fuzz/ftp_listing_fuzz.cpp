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
  // The same bytes as libcurl hands a transfer over, with and without CR LF pairs said to have been made LF.
  for (bool mlsd : {false, true})
    for (std::uint64_t wire : {std::uint64_t{size}, std::uint64_t{size} + size % 7})
      if (auto got = read_listing_transfer(text, wire, mlsd))
        for (const auto& e : got->entries)
          if (!e.error && !listed_name_ok(e.relPath)) paravonix::fuzz::fail("a transfer's name that is no single segment");
  (void)parse_mlsd_modify_ms(text);
  return 0;
}
