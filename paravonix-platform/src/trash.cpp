#include "paravonix/platform/trash.hpp"

#include <gio/gio.h>

#include <mutex>
#include <system_error>

namespace paravonix::platform {

namespace {

// The path given to GIO: the parent folder resolved, the last name as it stands.
std::expected<std::filesystem::path, std::string> trash_target(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(path, ec);
  if (ec) return std::unexpected(ec.message());
  std::filesystem::path name = abs.filename();
  if (name.empty()) abs = abs.parent_path(), name = abs.filename();
  if (name.empty()) return std::unexpected("no file name: " + path.string());
  std::filesystem::path parent = std::filesystem::canonical(abs.parent_path(), ec);
  if (ec) return std::unexpected(ec.message());
  return parent / name;
}

class DesktopTrash final : public Trash {
 public:
  std::expected<void, std::string> move_to_trash(std::span<const std::filesystem::path> paths) override {
    // GIO makes the home Trash folder but not the data folder that holds it.
    (void)g_mkdir_with_parents(g_get_user_data_dir(), 0700);
    for (const auto& p : paths) {
      auto target = trash_target(p);
      if (!target) return std::unexpected(target.error());
      GFile* file = g_file_new_for_path(target->c_str());
      GError* err = nullptr;
      const gboolean ok = g_file_trash(file, nullptr, &err);
      g_object_unref(file);
      if (!ok) {
        std::string msg = err != nullptr && err->message != nullptr ? err->message : "g_file_trash failed";
        if (err != nullptr) g_error_free(err);
        return std::unexpected(std::move(msg));
      }
    }
    return {};
  }
};

std::mutex g_mutex;
std::shared_ptr<Trash> g_trash;

}  // namespace

std::shared_ptr<Trash> make_desktop_trash() { return std::make_shared<DesktopTrash>(); }

std::shared_ptr<Trash> trash() {
  std::lock_guard lock(g_mutex);
  if (!g_trash) g_trash = make_desktop_trash();
  return g_trash;
}

std::shared_ptr<Trash> set_trash(std::shared_ptr<Trash> replacement) {
  std::lock_guard lock(g_mutex);
  auto old = std::move(g_trash);
  g_trash = std::move(replacement);
  return old;
}

}  // namespace paravonix::platform
