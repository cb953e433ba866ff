// The ZIP reader: the central directory, then every entry read up to a bound.
#include "fuzz_input.hpp"
#include "paravonix/core/zip.hpp"

using namespace paravonix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto archive = core::zip::ZipArchive::open({data, size}, 20000);
  if (!archive) return 0;
  std::size_t n = std::min<std::size_t>(archive->entries().size(), 64);
  for (std::size_t i = 0; i < n; ++i) {
    auto entry = archive->open_entry(i);
    if (!entry) continue;
    auto bytes = entry->read_up_to(1 << 20);
    if (bytes && bytes->size() > (1u << 20)) fuzz::fail("entry read past its bound");
  }
  return 0;
}
