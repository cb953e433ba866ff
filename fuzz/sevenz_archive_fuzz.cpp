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

// libarchive sizes some buffers from the archive's own numbers (8.3 GB for one crafted header) and copes with a
// failed allocation. libFuzzer's malloc limit would stop the run on such a request although nothing is used yet, so
// the allocator refuses any single request above 2 GB, as an address-space limit does outside the fuzzer; libarchive
// then gives its error. Memory really used stays under the run's RSS limit.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1:max_allocation_size_mb=2048"; }
