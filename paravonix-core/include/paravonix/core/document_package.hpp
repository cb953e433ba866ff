#pragma once
// Office ZIP packages opened over bytes in memory, with the limits every document read shares.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "paravonix/core/error.hpp"
#include "paravonix/core/zip.hpp"

namespace paravonix::core {

inline constexpr std::size_t kMaxPackageEntries = 20000;
inline constexpr std::uint64_t kMaxPackageEntryBytes = 32ull << 20;
inline constexpr std::uint64_t kMaxPackageTotalBytes = 64ull << 20;

// Reads the caller's bytes in place: it must not outlive them.
struct DocumentPackage {
  zip::ZipArchive archive;
  // Entry names with "\\" as "/" and ASCII letters lower-cased -> first entry of that name.
  std::unordered_map<std::string, std::size_t> byName;
  std::size_t entry_count() const { return archive.entries().size(); }
  const std::string& entry_name(std::size_t i) const { return archive.entries()[i].name; }
};

CoreError package_read_error(std::string_view reader_error);
CoreResult<DocumentPackage> open_document_package(std::span<const std::uint8_t> bytes);
CoreResult<zip::ZipEntryReader> open_package_entry(const DocumentPackage& pkg, std::size_t index);
// `name` only names the entry in messages.
CoreResult<std::vector<std::uint8_t>> read_package_entry(zip::ZipEntryReader& entry, std::string_view name,
                                                         std::uint64_t budget);
// The budget left of one extraction's 64 MiB once `running_total` bytes were read.
std::uint64_t package_budget(std::uint64_t running_total);
// nullopt: no entry of that name. The first match (backslashes as slashes, ASCII case ignored) wins;
// on success the bytes read are added to `running_total` (saturating).
CoreResult<std::optional<std::vector<std::uint8_t>>> read_package_part(const DocumentPackage& pkg,
                                                                       std::string_view name,
                                                                       std::uint64_t& running_total);

}  // namespace paravonix::core
