#pragma once
// Checks every path from the interface before it is touched, shows full paths, and writes files atomically.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "paravonix/core/archive_kind.hpp"
#include "paravonix/core/error.hpp"

namespace paravonix::core {

// Refuses an empty (or all-blank) path, a NUL character and any ".." component ("/" and "\" both
// separate). Nothing is looked up on disk.
CoreResult<void> validate_user_path(const std::filesystem::path& path);

// Text typed, pasted or dropped by a user: trimmed, surrounding double quotes removed, "~", "~/rest"
// and "~\rest" expanded to the home folder, then checked by validate_user_path. Not made absolute.
CoreResult<std::filesystem::path> resolve_user_path(std::string_view text);

// HOME, else USERPROFILE; an empty value gives none.
std::optional<std::filesystem::path> home_dir();

// The text shown or returned for a full path: without the "\\?\" / "\\?\UNC\" prefixes; bytes that
// are not UTF-8 become U+FFFD.
std::string display_path(const std::filesystem::path& path);

// An entry name that cannot be used as a path (from an archive or a server), shown as one harmless segment that
// is never opened: "/" and "\" become U+2215 and U+29F5, control bytes their pictures (U+2400 on), bytes that
// are not UTF-8 U+FFFD, a name of dots only gets U+2024 for each dot, an empty name is "(空 / empty)"; cut
// after 200 bytes with "…".
std::string refused_name_display(std::string_view raw);
// The error of a listed entry under a refused name `shown`; `zh` and `en` say why.
std::string refused_name_text(std::string_view shown, std::string_view zh, std::string_view en);

// Writes `bytes` to a 0600 temporary beside the target (unnamed where the file system allows, see temp_file.hpp),
// syncs it, gives it the target's mode (and owner where allowed), puts it over the target and syncs the folder. A
// symbolic link is followed: the file it points to is replaced and the link stays; in a world-writable sticky
// folder only a link of the caller's or of the folder's owner is followed (as the kernel's rule has it). Missing
// parent folders are created first. On failure the target is untouched and no temporary file remains. An existing
// target that is no regular file is refused. Files named like temporaries are left where they are, unless they
// carry proof that they are leftovers of a writer that has ended.
std::expected<void, std::error_code> atomic_write_file(const std::filesystem::path& target, std::string_view bytes);
inline std::expected<void, std::error_code> atomic_write_file(const std::filesystem::path& target,
                                                              std::span<const std::uint8_t> bytes) {
  return atomic_write_file(target, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// atomic_write_file for the program's own state: the file is 0600 whatever its mode was or the umask is, and
// missing parent folders are made 0700.
std::expected<void, std::error_code> atomic_write_private_file(const std::filesystem::path& target,
                                                               std::string_view bytes);
// Creates the missing folders of `dir` one by one, each 0700; those that exist are left as they are.
std::expected<void, std::error_code> create_private_directories(const std::filesystem::path& dir);

// The error category of atomic_write_file's own failures; they compare equal to the std::errc named.
enum class AtomicWriteError : int {
  tempNamesExhausted = 1,  // std::errc::file_exists
  writeZero = 2,           // std::errc::io_error
  notRegularFile = 3,      // std::errc::invalid_argument: the target is a folder, FIFO, device or socket
  // std::errc::permission_denied: a link on the way is another user's, in a world-writable sticky folder
  foreignLinkInStickyFolder = 4,
};
const std::error_category& atomic_write_category();
std::error_code make_error_code(AtomicWriteError e);

// The extension of the last component is "pvsnap" in any ASCII case.
bool is_snapshot_path(const std::filesystem::path& path);

// The archive kind of an existing regular file (links followed) by its name; none otherwise.
std::optional<ArchiveKind> archive_kind_from_path(const std::filesystem::path& path);
bool is_archive_path(const std::filesystem::path& path);

namespace detail {
// The value the next temporary name will take (tests pre-create the names that follow).
std::uint64_t peek_temp_name_counter();
// Called with the temporary file (its name, or its descriptor's entry under /proc while it has none) once its bytes
// are synced, before its mode is set and it is moved; an error it returns fails the write there. nullptr removes it.
using TempFileHook = std::error_code (*)(const std::filesystem::path& temp);
void set_temp_file_hook(TempFileHook hook);
}  // namespace detail

}  // namespace paravonix::core

template <>
struct std::is_error_code_enum<paravonix::core::AtomicWriteError> : std::true_type {};
