#pragma once
// The desktop Trash: moving paths there so that a deletion can be undone.
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

namespace paravonix::platform {

class Trash {
 public:
  virtual ~Trash() = default;
  // Moves each path (its parent made canonical, its last name kept, so a link goes and its target stays).
  // Stops at the first failure and describes it; earlier paths stay in the Trash. Never deletes for good.
  virtual std::expected<void, std::string> move_to_trash(std::span<const std::filesystem::path> paths) = 0;
};

// The freedesktop Trash through GIO.
std::shared_ptr<Trash> make_desktop_trash();

// The facility every caller uses; the desktop Trash unless a test installed another.
std::shared_ptr<Trash> trash();
// Installs a replacement (nullptr restores the desktop Trash); returns the previous one.
std::shared_ptr<Trash> set_trash(std::shared_ptr<Trash> replacement);

}  // namespace paravonix::platform
