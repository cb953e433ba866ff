#pragma once
// Pieces the listing, the entry reader and the 7z branch share.
#include <openssl/evp.h>
#include <zlib.h>

#include <functional>
#include <string>
#include <vector>

#include "paravonix/fs/archive.hpp"

namespace paravonix::fs::archive {

struct ListCtx {
  const std::filesystem::path& archive;
  std::string display;  // display form of the archive path
  const core::MaskSet* include;
  const core::MaskSet* exclude;
  std::optional<std::uint64_t> maxDepth;
  SideMap map;
  std::uint64_t pathBytes = 0;  // relPath and fullPath bytes of every record in `map`
  const std::filesystem::path* peerRoot = nullptr;  // folder whose files tar entries are compared with
  // Error texts of the entries whose names were refused, put in as error records once the listing is done.
  std::vector<std::pair<std::string, std::string>> refused{};  // shown name, error text
};

// Entry steps 2 to 4: depth, exclude, include (files only). `rel` is normalised.
bool entry_kept(const ListCtx& c, const std::string& rel, bool isDir);
// Both fail once the listing's paths pass msg::kMaxListingPathBytes.
core::CoreResult<void> insert_archive_parent_folders(ListCtx& c, const std::string& rel);
// Inserts or replaces the record under its relPath.
core::CoreResult<void> put_entry(ListCtx& c, SideEntry e);
SideEntry make_entry(const ListCtx& c, const std::string& rel, bool isDir);
// Notes the entry named `name` when normalize_entry_path refuses it; false when the name is usable.
bool refuse_entry(ListCtx& c, std::string_view name);
// One error record per refused name, each under its own shown name at the top of the listing.
core::CoreResult<void> put_refused(ListCtx& c);

struct Hashed {
  std::uint32_t crc = 0;
  Sha256Digest sha{};
  bool binary = false;
  std::uint64_t count = 0;
};

// Reads `read` to its end in 64 KiB chunks; when the running count passes `limit`, fails with
// `over_limit()`.
using ReadFn = std::function<core::CoreResult<std::size_t>(std::uint8_t*, std::size_t)>;
core::CoreResult<Hashed> hash_content(const ReadFn& read, std::uint64_t limit,
                                      const std::function<core::CoreError()>& over_limit);

// Everything up to MAX_ARCHIVE_ENTRY_BYTES; more fails with the read-limit message naming `vpath`.
core::CoreResult<std::string> read_entry_capped(const ReadFn& read, const std::string& vpath);
// A zip's file records listed against the folder `peer_root`: each one's bytes compared with that folder's file
// at the same path in one pass over the archive (SideEntry::peerEqual); a record that cannot be told stays empty.
// `peer`, when given, is that folder's scan: only plain files of an entry's size are then read, each once.
void compare_zip_with_folder(const std::filesystem::path& archive, SideMap& map, const std::filesystem::path& peer_root,
                             const SideMap* peer = nullptr);

// False when normalising `name` can only give `name` itself or a refusal (no backslash, no leading "./", no
// doubled or trailing slash): the lookup then needs no normalising.
bool may_normalise_differently(std::string_view name);

core::CoreResult<void> list_7z(ListCtx& c);
core::CoreResult<std::string> read_7z_entry(const std::filesystem::path& archive, const std::string& entry,
                                            const std::string& vpath);

}  // namespace paravonix::fs::archive
