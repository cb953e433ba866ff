// ZIP files read by offset through core's reader: list, decode names, read every entry.
#include <cstddef>
#include <cstdint>

#include "archive_fuzz_util.hpp"
#include "paravonix/fs/archive.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace pfs = paravonix::fs;
  const auto path = archive_fuzz::scratch("in.zip", data, size);
  auto listed = pfs::list_archive_entries(path, nullptr, nullptr, std::nullopt);
  if (listed)
    for (const auto& [rel, e] : *listed)
      if (!e.isDir) (void)pfs::read_archive_entry(path, rel);
  (void)pfs::read_archive_entry(path, "./x\\y.txt");
  return 0;
}
