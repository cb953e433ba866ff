// Tar and tar.gz streams from outside: list them, then read the first listed file and a missing one.
#include <cstddef>
#include <cstdint>

#include "archive_fuzz_util.hpp"
#include "paravonix/fs/archive.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace pfs = paravonix::fs;
  // The first byte chooses plain tar or tar.gz.
  const bool gz = size > 0 && (data[0] & 1);
  const auto path = archive_fuzz::scratch(gz ? "in.tar.gz" : "in.tar", data + (size ? 1 : 0), size ? size - 1 : 0);
  auto listed = pfs::list_archive_entries(path, nullptr, nullptr, std::nullopt);
  if (listed)
    for (const auto& [rel, e] : *listed)
      if (!e.isDir) {
        (void)pfs::read_archive_entry(path, rel);
        break;
      }
  (void)pfs::read_archive_entry(path, "no/such/entry");
  return 0;
}
