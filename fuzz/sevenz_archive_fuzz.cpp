// 7z archives from outside: our own header reading, the listing walk and an entry read over libarchive.
#include <cstddef>
#include <cstdint>

#include "archive_fuzz_util.hpp"
#include "paravonix/fs/archive.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace pfs = paravonix::fs;
  const auto path = archive_fuzz::scratch("in.7z", data, size);
  auto listed = pfs::list_archive_entries(path, nullptr, nullptr, std::nullopt);
  if (listed)
    for (const auto& [rel, e] : *listed)
      if (!e.isDir) {
        (void)pfs::read_archive_entry(path, rel);
        break;
      }
  return 0;
}
