/*
 * Maps a file name to an archive kind by its suffix alone, after dropping trailing separators and
 * folding ASCII capitals; the contents are not looked at.
 */
#include "paravonix/core/archive_kind.hpp"

#include <string>

namespace paravonix::core {

std::optional<ArchiveKind> archive_kind_from_name(std::string_view name) {
  while (!name.empty() && (name.back() == '/' || name.back() == '\\')) name.remove_suffix(1);
  std::string lower(name);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  const std::string_view s = lower;
  // Tested before the last-dot split, because "a.tar.gz" would otherwise yield "gz" and be taken
  // for a plain gzip file.
  if (s.ends_with(".tar.gz") || s.ends_with(".tgz")) return ArchiveKind::tarGz;
  const auto dot = s.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view ext = s.substr(dot + 1);
  static constexpr std::string_view kZipFamily[] = {"zip", "jar", "war", "ear", "apk", "aar", "nupkg", "vsix", "whl"};
  for (std::string_view z : kZipFamily)
    if (ext == z) return ArchiveKind::zip;
  if (ext == "tar") return ArchiveKind::tar;
  if (ext == "gz") return ArchiveKind::gz;
  if (ext == "7z") return ArchiveKind::sevenZip;
  return std::nullopt;
}

}  // namespace paravonix::core
