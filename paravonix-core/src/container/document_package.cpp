/*
 * Opens a ZIP-based document from memory and reads parts by name under size limits. Opening builds
 * an index from folded names to entry positions; a part read looks the name up there, opens the
 * entry and charges its bytes to a running total that the caller keeps across calls. The package
 * views the input bytes without owning them, so they must outlive it.
 */
#include "paravonix/core/document_package.hpp"

#include <algorithm>
#include <limits>
#include <string>

#include "document/document_messages.hpp"

namespace paravonix::core {

namespace {

std::string folded_part_name(std::string_view name) {
  std::string s(name);
  for (char& c : s) {
    if (c == '\\') c = '/';
    else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return s;
}

}  // namespace

CoreError package_read_error(std::string_view reader_error) {
  return CoreError::parse(docmsg::fill(docmsg::kPackageRead, {reader_error}));
}

CoreResult<DocumentPackage> open_document_package(std::span<const std::uint8_t> bytes) {
  auto a = zip::ZipArchive::open(bytes, kMaxPackageEntries);
  if (!a && a.error() != zip::kTooManyEntries) return std::unexpected(package_read_error(a.error()));
  // Past the line above, a failed open can only mean too many entries, so it becomes an input
  // error, not a parse error.
  if (!a || a->entries().size() > kMaxPackageEntries)
    return std::unexpected(CoreError::invalid_input(
        docmsg::fill(docmsg::kPackageTooManyEntries, {std::to_string(kMaxPackageEntries)})));
  DocumentPackage pkg{std::move(*a), {}};
  const auto& entries = pkg.archive.entries();
  pkg.byName.reserve(entries.size());
  // try_emplace keeps the first entry when two names fold to the same key.
  for (std::size_t i = 0; i < entries.size(); ++i) pkg.byName.try_emplace(folded_part_name(entries[i].name), i);
  return pkg;
}

CoreResult<zip::ZipEntryReader> open_package_entry(const DocumentPackage& pkg, std::size_t index) {
  auto r = pkg.archive.open_entry(index);
  if (!r) return std::unexpected(package_read_error(r.error()));
  return std::move(*r);
}

CoreResult<std::vector<std::uint8_t>> read_package_entry(zip::ZipEntryReader& entry, std::string_view name,
                                                         std::uint64_t budget) {
  // Asking for one byte past the limit tells a full entry from an oversized one: with budget 10,
  // an 11-byte result fails below.
  auto data = entry.read_up_to(std::min(budget, kMaxPackageEntryBytes) + 1);
  if (!data) return std::unexpected(CoreError::io(data.error()));
  if (data->size() > kMaxPackageEntryBytes)
    return std::unexpected(CoreError::too_large(docmsg::fill(docmsg::kEntryOver32, {name})));
  if (data->size() > budget)
    return std::unexpected(CoreError::too_large(docmsg::fill(docmsg::kTotalOver64, {name})));
  return std::move(*data);
}

std::uint64_t package_budget(std::uint64_t running_total) {
  // Zero once spent, which still admits an empty part.
  return running_total >= kMaxPackageTotalBytes ? 0 : kMaxPackageTotalBytes - running_total;
}

CoreResult<std::optional<std::vector<std::uint8_t>>> read_package_part(const DocumentPackage& pkg,
                                                                       std::string_view name,
                                                                       std::uint64_t& running_total) {
  const auto found = pkg.byName.find(folded_part_name(name));
  if (found != pkg.byName.end()) {
    const std::size_t i = found->second;
    auto reader = open_package_entry(pkg, i);
    if (!reader) return std::unexpected(reader.error());
    std::string shown = pkg.archive.entries()[i].name;
    std::replace(shown.begin(), shown.end(), '\\', '/');
    auto data = read_package_entry(*reader, shown, package_budget(running_total));
    if (!data) return std::unexpected(data.error());
    const std::uint64_t n = data->size();
    // Added only after a successful read, and held at the maximum rather than wrapping.
    running_total = n > std::numeric_limits<std::uint64_t>::max() - running_total
                        ? std::numeric_limits<std::uint64_t>::max()
                        : running_total + n;
    return std::optional<std::vector<std::uint8_t>>(std::move(*data));
  }
  // A missing part is an empty optional, not an error.
  return std::optional<std::vector<std::uint8_t>>();
}

}  // namespace paravonix::core
