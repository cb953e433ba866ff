#pragma once
// The temporaries every writer makes beside its target. Where the file system can, a temporary has no name at all
// until it takes the target's place, so a writer killed half-way leaves nothing behind. Where it cannot, the
// temporary is named and carries proof of its owner (boot, process and the process's start), so that a later look
// at the folder tells a killed writer's leftover from a file of the user's that merely has such a name.
#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace paravonix::core {

// The extended attribute that holds a named temporary's proof of its owner.
inline constexpr const char* kTempOwnerAttribute = "user.paravonix.temp";

// A family of temporary names: `prefix` + "{pid}-{n}.tmp", n from the family's process-wide counter.
struct TempNameFamily {
  std::string_view prefix;
  std::atomic<std::uint64_t>* counter;
};

// The names ".paravonix-tmp-…" and ".paravonix-copy-…" the writers' temporaries may carry.
bool is_temp_name(std::string_view name);

class FolderTemp {
 public:
  // A new temporary in the open folder `dirfd` (which must outlive it), 0600, open for writing (and reading when
  // `readable`). Unnamed where the file system allows; else under the first free name of `family` (32 tried; a
  // link there is never followed), its proof set before anything is written. Fails with ECANCELED once the
  // process is ending. Leftovers of ended writers in the folder are removed first.
  static std::expected<FolderTemp, std::error_code> open(int dirfd, TempNameFamily family, bool readable = false);

  FolderTemp() = default;
  FolderTemp(FolderTemp&& o) noexcept;
  FolderTemp& operator=(FolderTemp&& o) noexcept;
  FolderTemp(const FolderTemp&) = delete;
  FolderTemp& operator=(const FolderTemp&) = delete;
  ~FolderTemp() { discard(); }

  int fd() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }
  // Its own name in the folder, empty while it has none.
  const std::string& name() const { return name_; }
  // A path that opens the temporary itself: its name in `folder`, or its descriptor's entry under /proc.
  std::string shown_in(std::string_view folder) const;

  // Gives the file the name `target` in its folder: over a file standing there when `replace`, else only where
  // nothing stands (EEXIST otherwise). Afterwards the temporary has no name of its own; the descriptor stays open.
  std::error_code place(const std::string& target, bool replace);
  // Closes the descriptor; 0 or the errno of the close.
  int close();
  // Hands the descriptor over to the caller (after a place: nothing is left to remove).
  int release();
  // Closes the descriptor and removes the name it still has, if any.
  void discard();

 private:
  int fd_ = -1;
  int dirfd_ = -1;
  std::string name_;  // named temporary: its name; unnamed: the free name a replace links it under first
  bool unnamed_ = false;
  bool proved_ = false;
  std::uint64_t noted_ = 0;
  TempNameFamily family_{};
};

// What a file named like a temporary is: no temporary of ours (no proof, or proof of another name or folder),
// one whose writer is still running, one whose writer has ended, or one of another boot or process namespace.
enum class TempLeftover { none, live, ended, elsewhere };
TempLeftover classify_temp_leftover(int dirfd, const char* name, const struct stat& st);

// Removes the leftovers of ended writers in the open folder; the number removed. A folder that has not changed
// since this process last swept it, and then held no other process's temporary in the making, is not read again.
std::size_t sweep_temp_leftovers(int dirfd);

namespace detail {
// Tests: makes every temporary a named one, as on a file system that cannot make unnamed files.
void set_unnamed_temps_allowed(bool allowed);

// A named temporary's proof, as its extended attribute holds it: "1 {boot} {pidns} {pid} {start} {dev} {ino} {name}"
// (the folder's device and inode, the temporary's own name). Anything else is no proof.
struct TempProof {
  std::string boot, pidns, name;
  std::uint64_t pid = 0, start = 0, dev = 0, ino = 0;
};
std::optional<TempProof> parse_temp_proof(std::string_view text);
std::string temp_proof_text(const TempProof& proof);
}  // namespace detail

}  // namespace paravonix::core
