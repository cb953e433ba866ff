#pragma once
// The desktop Trash: moving paths there so that a deletion can be undone.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace paravonix::platform {

class Trash {
 public:
  virtual ~Trash() = default;
  // Moves each path (its parent made canonical, its last name kept, so a link goes and its target stays).
  // Stops at the first failure and describes it; earlier paths stay in the Trash. Never deletes for good.
  virtual std::expected<void, std::string> move_to_trash(std::span<const std::filesystem::path> paths) = 0;
  // Moves the entry `name` of the folder open as `dirfd`, never looking that folder up again; `shown` is the
  // absolute path recorded for restoring it, kept only while its folder part still leads to `dirfd` (else the
  // folder's own present location is recorded, or the move refused). A replacement that only knows paths takes
  // `shown`.
  virtual std::expected<void, std::string> move_to_trash_at(int dirfd, const std::string& name,
                                                            const std::filesystem::path& shown) {
    (void)dirfd;
    (void)name;
    const std::filesystem::path one[] = {shown};
    return move_to_trash(one);
  }
  // As move_to_trash_at, and then `check` is shown the moved item (a descriptor of it where it lies in the Trash,
  // which no one finds by its old path): when it answers false the item goes back under its name and the move
  // fails. A replacement that only knows paths moves without the check.
  virtual std::expected<void, std::string> move_checked_to_trash_at(int dirfd, const std::string& name,
                                                                    const std::filesystem::path& shown,
                                                                    const std::function<bool(int)>& check) {
    (void)check;
    return move_to_trash_at(dirfd, name, shown);
  }
  // Removes what an earlier run of this program left half-made in the Trash that would take items from `near`
  // (an info file it wrote whose item never arrived). Entries of other programs and items are never touched.
  virtual void sweep(const std::filesystem::path& near) { (void)near; }
};

// Where the folder open as `dirfd` stands now: its absolute path as the system tells it, when that path leads back
// to the same folder; none otherwise (the folder removed, the path too long, no /proc).
std::optional<std::filesystem::path> folder_location(int dirfd);

// The freedesktop Trash: the home one, or the top folder's one for an item on another file system.
std::shared_ptr<Trash> make_desktop_trash();

// The facility every caller uses; the desktop Trash unless a test installed another.
std::shared_ptr<Trash> trash();
// Installs a replacement (nullptr restores the desktop Trash); returns the previous one.
std::shared_ptr<Trash> set_trash(std::shared_ptr<Trash> replacement);

}  // namespace paravonix::platform
