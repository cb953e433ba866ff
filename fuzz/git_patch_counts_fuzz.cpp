// The readers of `git diff -p --raw -z` output: the raw records in front and the line counts of the patch
// after them. Any bytes, never a crash; the patch starts inside the text and every record has a status.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "paravonix/git/git_ops.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  namespace g = paravonix::git;
  std::vector<g::GitRawRecord> records;
  std::size_t at = 0;
  if (auto ns = g::split_raw_records(text, records, at)) {
    if (at > text.size()) std::abort();
    for (const auto& r : records)
      if (r.status.empty()) std::abort();
    (void)g::parse_name_status(*ns);
    (void)g::count_patch_sections(text.substr(at));
  }
  (void)g::count_patch_sections(text);
  return 0;
}
