#pragma once
// Files at a Git revision ("git::root::ref::rel") and archive entries ("archive!/entry") as local files:
// the working-tree file itself, or a temporary blob in a small process-wide cache.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "paravonix/core/error.hpp"

namespace paravonix::core {

inline constexpr std::uint64_t kVirtualContentLimit = 67'108'864;
inline constexpr std::string_view kEmptyTreeId = "4b825dc642cb6eb9a060e54bf8d69288fbee4904";

struct GitVirtualPath {
  std::string root;
  std::string reference;
  std::string relative;
};
std::optional<GitVirtualPath> parse_git_virtual_path(std::string_view text);

std::optional<std::pair<std::string, std::string>> split_archive_virtual_path(std::string_view text);
std::optional<std::pair<std::string, std::string>> parse_archive_virtual_path(std::string_view text);

CoreResult<std::string> normalize_virtual_relative_path(std::string_view rel);
CoreResult<std::filesystem::path> resolve_inside_repository(const std::filesystem::path& root, std::string_view rel);

// One temporary blob file, deleted when the last holder lets go.
struct VirtualBlob {
  std::filesystem::path path;
  explicit VirtualBlob(std::filesystem::path p) : path(std::move(p)) {}
  ~VirtualBlob();
  VirtualBlob(const VirtualBlob&) = delete;
  VirtualBlob& operator=(const VirtualBlob&) = delete;
};

struct MaterializedPath {
  std::filesystem::path path;
  std::shared_ptr<VirtualBlob> blob;  // none for a file that already existed
};

CoreResult<MaterializedPath> materialize_virtual_path(std::string_view text, bool allow_missing);

std::shared_ptr<VirtualBlob> lookup_virtual_blob(const std::string& key);
CoreResult<std::shared_ptr<VirtualBlob>> store_virtual_blob(const std::string& key, std::string_view ext,
                                                            std::string_view bytes);
void clear_virtual_blob_cache();
std::string virtual_blob_extension(std::string_view rel);
unsigned __int128 virtual_file_stamp(const std::filesystem::path& path);
std::string stamp_text(unsigned __int128 stamp);

// $XDG_RUNTIME_DIR/paravonix (else $XDG_CACHE_HOME/paravonix, else ~/.cache/paravonix), 0700, owner checked.
std::filesystem::path shell_ipc_dir();
// shell_ipc_dir()/vblobs-{pid}, computed and created once per process.
std::filesystem::path virtual_blob_dir();
// Empties the blob cache and removes the blob folder (at exit).
void remove_virtual_blob_dir();

// Installed by the archive module when it lands; until then archive entries are unreadable.
using ArchiveEntryReader = CoreResult<std::string> (*)(const std::filesystem::path& archive, const std::string& entry);
void set_archive_entry_reader(ArchiveEntryReader reader);
CoreResult<std::string> read_archive_entry(const std::filesystem::path& archive, const std::string& entry);

}  // namespace paravonix::core
