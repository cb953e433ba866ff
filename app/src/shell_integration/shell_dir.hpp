#pragma once
// The per-user shell folder for launch hand-over files (core::shell_ipc_dir): $XDG_RUNTIME_DIR/paravonix, else
// $XDG_CACHE_HOME/paravonix (~/.cache/paravonix); mode 0700 and owned by us, never a shared /tmp.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace paravonix::app {

// Creates the folder when missing; refuses one that is a link, not ours, or open to others.
std::expected<std::filesystem::path, std::string> shell_ipc_dir();
// Makes sure `dir` is a private folder of this user (creating it 0700).
std::expected<void, std::string> ensure_private_dir(const std::filesystem::path& dir);
// Writes a 0600 temporary file (O_EXCL) beside `target` and renames it over the target.
bool write_private_file(const std::filesystem::path& target, std::string_view bytes);

}  // namespace paravonix::app
