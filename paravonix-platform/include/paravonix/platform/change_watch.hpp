#pragma once
// File-change notifications: folders watched alone or with their subtree, delivered on a thread of the watcher.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace paravonix::platform {

enum class ChangeKind { any, access, create, modify, remove, other };

struct ChangeNotice {
  bool error = false;
  std::string message;  // when error
  ChangeKind kind = ChangeKind::any;
  std::vector<std::filesystem::path> paths;  // absolute
};

using ChangeCallback = std::function<void(const ChangeNotice&)>;

class ChangeWatcher {
 public:
  // Stops the notifications: once it returns the callback is not called again.
  virtual ~ChangeWatcher() = default;
  // A folder alone, or with everything below it (folders created later included; links and mount points are
  // not followed).
  virtual std::expected<void, std::string> add_folder(const std::filesystem::path& folder, bool recursive) = 0;
};

// inotify underneath: one descriptor per watcher. A queue overflow arrives as one `any` notice naming the
// watched folders, so nothing changes unseen.
std::expected<std::unique_ptr<ChangeWatcher>, std::string> make_change_watcher(ChangeCallback callback);

}  // namespace paravonix::platform
