// The OLE2 compound-file reader: the header, FAT and directory, then every stream by name.
#include "fuzz_input.hpp"
#include "paravonix/core/ole2.hpp"

using namespace paravonix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto file = core::open_compound_file({data, size});
  if (!file) return 0;
  std::size_t n = std::min<std::size_t>(file->entries.size(), 32);
  for (std::size_t i = 0; i < n; ++i) {
    const auto& e = file->entries[i];
    if (e.objectType != 2) continue;
    auto bytes = core::read_compound_stream(*file, e.name);
    if (bytes && bytes->size() > core::kMaxCompoundStreamBytes) fuzz::fail("stream past the 32 MiB limit");
  }
  if (file->sectorCount > 0) (void)core::read_sector_chain(*file, 0, std::nullopt);
  return 0;
}
