#pragma once
// Archives browsed as read-only folders: entry paths, listings and single entry reads.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "paravonix/core/archive_kind.hpp"
#include "paravonix/core/error.hpp"
#include "paravonix/core/glob_mask.hpp"
#include "paravonix/fs/folder_compare.hpp"

namespace paravonix::fs {

using core::ArchiveKind;

inline constexpr std::uint64_t MAX_ARCHIVE_ENTRY_BYTES = 134'217'728;
inline constexpr std::uint64_t MAX_ARCHIVE_TOTAL_BYTES = 1'073'741'824;
inline constexpr std::uint64_t MAX_ARCHIVE_ENTRIES = 100'000;
// Data of 7z entries decoded only to reach later ones, per listing.
inline constexpr std::uint64_t MAX_ARCHIVE_DISCARD_BYTES = 1'073'741'824;

// The normalised relative path, or none when the text is refused (empty, NUL, absolute, drive prefix,
// "." or ".." segments, more than 64 segments).
std::optional<std::string> normalize_entry_path(std::string_view text);
// The error text of an entry listed under `text` when normalize_entry_path refuses it (its shown name and why);
// none when the text is a usable path or names the archive's top folder ("./", ".").
std::optional<std::string> entry_path_refusal(std::string_view text);

// The one entry of a .gz archive: the header's name, else the file name less ".gz", else "content".
std::string gz_entry_name(const std::filesystem::path& archive, const std::optional<std::string>& header_name);

// Milliseconds since 1970 of a DOS date and time read as the machine's local time; 0 when invalid.
std::int64_t dos_time_to_ms(std::uint16_t dos_date, std::uint16_t dos_time);

core::CoreResult<SideMap> list_archive_entries(const std::filesystem::path& archive, const core::MaskSet* include,
                                               const core::MaskSet* exclude, std::optional<std::uint64_t> max_depth);

// A tar, tar.gz or zip side listed for a byte compare with the folder `peer_root`: each file entry's bytes are
// compared with the file of the same path there as they inflate (SideEntry::peerEqual) instead of hashed.
core::CoreResult<SideMap> list_tar_against_folder(const std::filesystem::path& archive, const core::MaskSet* include,
                                                  const core::MaskSet* exclude, std::optional<std::uint64_t> max_depth,
                                                  const std::filesystem::path& peer_root);

// The whole content of one file entry, at most MAX_ARCHIVE_ENTRY_BYTES.
core::CoreResult<std::string> read_archive_entry(const std::filesystem::path& archive, const std::string& entry);

// Makes read_archive_entry the reader behind core's archive virtual paths.
void install_archive_entry_reader();

}  // namespace paravonix::fs
