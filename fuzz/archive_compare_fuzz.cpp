// Archives from outside read the way a compare uses them: one entry by a name the user or a saved session gives
// (any text), and two archives compared as folders under each criterion. Input: a byte of kinds (left, right),
// a byte of options, the entry name and the left archive as length-prefixed parts, then the right archive.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_input.hpp"
#include "paravonix/fs/archive.hpp"
#include "paravonix/fs/folder_compare.hpp"
#include "scratch_dir.hpp"

namespace pfs = paravonix::fs;
using paravonix::fuzz::Input;

namespace {

const char* archive_name(unsigned kind, const char* side) {
  static std::string names[2];
  static const char* const ext[] = {".zip", ".tar", ".tar.gz", ".7z", ".gz", ".tgz"};
  std::string& n = names[side[0] == 'r'];
  n = std::string(side) + ext[kind % 6];
  return n.c_str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in{data, size};
  const std::uint8_t kinds = in.take_byte(), opts = in.take_byte();
  const std::string name(in.take_part());
  const auto left_bytes = in.take_part();
  const auto right_bytes = in.text();
  const auto left = paravonix::fuzz::scratch_file(archive_name(kinds & 7, "left"), left_bytes.data(), left_bytes.size());
  const auto right =
      paravonix::fuzz::scratch_file(archive_name((kinds >> 3) & 7, "right"), right_bytes.data(), right_bytes.size());

  // An entry by name: what is read must be what the listing says it is.
  if (auto got = pfs::read_archive_entry(left, name)) {
    if (got->size() > pfs::MAX_ARCHIVE_ENTRY_BYTES) paravonix::fuzz::fail("an entry read past its cap");
    if (auto listed = pfs::list_archive_entries(left, nullptr, nullptr, std::nullopt)) {
      if (auto norm = pfs::normalize_entry_path(name)) {
        auto it = listed->find(*norm);
        if (it != listed->end() && !it->second.isDir && it->second.size != got->size())
          paravonix::fuzz::fail("an entry read by name differs in size from its listing");
      }
    }
  }

  pfs::FolderCompareOptions options;
  static const pfs::CompareCriteria criteria[] = {pfs::CompareCriteria::binary, pfs::CompareCriteria::timestampSize,
                                                  pfs::CompareCriteria::crc32, pfs::CompareCriteria::sha256,
                                                  pfs::CompareCriteria::rulesBased};
  options.criteria = criteria[(opts & 7) % 5];
  options.detectRenames = opts & 8;
  options.ignoreEmptyDirs = opts & 16;
  if (opts & 32) options.maxDepth = 1;
  (void)pfs::compare_folders(left, right, options);
  return 0;
}

// Its 7z inputs reach libarchive, which sizes buffers from the archive's own numbers and copes with a failed
// allocation: requests above 2 GB are refused, as in sevenz_archive_fuzz.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1:max_allocation_size_mb=2048"; }
