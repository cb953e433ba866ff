#pragma once
// The undo journal of an in-place patch: the old bytes of every run, kept beside the file while the runs are
// written, so that a patch killed half-way is rolled back at the next open of the file.
//
// It is named ".paravonix-undo-" + the file's name (or + "h" and a hash of the name when that is too long) and
// appears only complete: it is written under a ".paravonix-tmp-<pid>-<n>.tmp" name, synced, and linked into
// place. Its writer holds an exclusive flock on it until it is removed, so a journal that can be locked is one
// whose writer is gone.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "paravonix/core/error.hpp"

namespace paravonix::hex::detail {

inline constexpr std::string_view kJournalPrefix = ".paravonix-undo-";

// Bytes to put at an offset; lists of them are ascending and do not overlap.
struct Piece {
  std::uint64_t start = 0;
  const std::uint8_t* bytes = nullptr;
  std::size_t size = 0;
};
using PwriteFn = ssize_t (*)(int, const void*, std::size_t, off_t);
// Writes the pieces. Pieces within 1 MiB of each other inside the first `fileLen` bytes go out as one positioned
// write of their span, the file's current bytes between them read just before: a million scattered one-byte
// changes cost a few dozen writes instead of a million. 0, or the errno of the first failure; with `keepGoing`
// the later spans are still tried after a failure.
int write_pieces(int fd, const std::vector<Piece>& pieces, std::uint64_t fileLen, PwriteFn pwrite_fn,
                 bool keepGoing = false);

std::string journal_name(std::string_view file_name);

struct JournalRun {
  std::uint64_t start = 0;
  const std::uint8_t* bytes = nullptr;  // the new bytes
  std::size_t size = 0;
  const std::uint8_t* old = nullptr;  // the old bytes below the old length
  std::size_t oldSize = 0;
};

enum class Recovery {
  none,        // no journal, or one that is not ours to act on
  rolledBack,  // the old bytes are back and the journal is gone
  discarded,   // a damaged journal, or one the file no longer matches, was removed unapplied
  busy,        // its writer is still at work
  failed,      // the journal stays: the old bytes could not be put back
};

// Looks for the journal of `name` in the folder `dirfd` and rolls it back.
Recovery recover_patch_journal(int dirfd, const std::string& name, std::string* why = nullptr);
// The same by path, at the cost of one failed open when there is no journal.
Recovery recover_patch_journal(const std::filesystem::path& path);

// A journal in place; removed by `commit` (the patch stands) or by `drop` after a complete in-process rollback.
class Journal {
 public:
  Journal() = default;
  Journal(Journal&& o) noexcept;
  Journal& operator=(Journal&& o) noexcept;
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  static core::CoreResult<Journal> write(int dirfd, const std::string& name, const struct stat& st,
                                         std::uint64_t oldLen, const std::vector<JournalRun>& runs);
  // Removes it; a journal that cannot be unlinked is emptied so that it is never applied.
  void remove();

 private:
  int fd_ = -1;
  int dirfd_ = -1;
  std::string name_;
};

}  // namespace paravonix::hex::detail
