// The readers of git's machine output (status, name-status, numstat, blame, branch and stash lists):
// any bytes, never a crash, and every status entry keeps its one-letter fields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "paravonix/git/git_ops.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  namespace g = paravonix::git;
  for (const auto& e : g::parse_porcelain_status(text))
    if (e.indexStatus.size() != 1 || e.worktreeStatus.size() != 1) std::abort();
  (void)g::parse_name_status(text);
  (void)g::parse_numstat(text);
  for (const auto& l : g::parse_blame_porcelain(text))
    if (l.hash.size() < 7 || l.shortHash.size() != 7) std::abort();
  (void)g::parse_branch_lines(text);
  (void)g::parse_stash_lines(text);
  (void)g::parse_log_records(text);
  return 0;
}
