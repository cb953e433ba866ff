// .pvsnap files from outside: the strict reader, then the scan's use of what it read.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "archive_fuzz_util.hpp"
#include "paravonix/fs/snapshot.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace pfs = paravonix::fs;
  auto snap = pfs::parse_folder_snapshot(std::string_view(reinterpret_cast<const char*>(data), size));
  if (snap) (void)pfs::serialize_folder_snapshot(*snap);
  const auto path = archive_fuzz::scratch("in.pvsnap", data, size);
  (void)pfs::scan_compare_side(path, pfs::FolderCompareOptions{}, nullptr, nullptr);
  return 0;
}
