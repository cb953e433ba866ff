// One file entry of an archive read whole, within the entry cap and, for tar streams, the byte budget.
#include <sys/stat.h>

#include <fmt/format.h>

#include "archive/archive_impl.hpp"
#include "archive/stream.hpp"
#include "archive/tar_reader.hpp"
#include "compare/file_read.hpp"
#include "compare/text_util.hpp"
#include "paravonix/core/encoding.hpp"
#include "paravonix/core/paths.hpp"
#include "paravonix/core/virtual_path.hpp"
#include "paravonix/core/zip.hpp"

namespace paravonix::fs {

namespace archive {

bool may_normalise_differently(std::string_view name) {
  return name.find('\\') != std::string_view::npos || name.starts_with("./") ||
         name.find("//") != std::string_view::npos || (!name.empty() && name.back() == '/');
}

core::CoreResult<std::string> read_entry_capped(const ReadFn& read, const std::string& vpath) {
  std::string out;
  constexpr std::uint64_t kCap = MAX_ARCHIVE_ENTRY_BYTES + 1;
  std::vector<std::uint8_t> buf(65'536);
  while (out.size() < kCap) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), kCap - out.size()));
    auto r = read(buf.data(), want);
    if (!r) return std::unexpected(core::CoreError::io(r.error().message));
    if (*r == 0) break;
    out.append(reinterpret_cast<const char*>(buf.data()), *r);
  }
  if (out.size() > MAX_ARCHIVE_ENTRY_BYTES)
    return std::unexpected(
        core::CoreError::invalid_input(fmt::format("压缩包条目超出安全读取上限 ({} MB): {}", 128, vpath)));
  return out;
}

}  // namespace archive

namespace {

core::CoreResult<std::string> read_zip_entry(const std::filesystem::path& path, const std::string& rel,
                                             const std::string& vpath) {
  auto fd = detail::open_regular(path);
  if (!fd) return std::unexpected(fd.error());
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return std::unexpected(detail::io_errno(errno));
  const int raw = ::dup(fd->get());
  if (raw < 0) return std::unexpected(detail::io_errno(errno));
  auto zip = core::zip::ZipArchive::open(core::zip::file_source(raw, static_cast<std::uint64_t>(st.st_size)));
  if (!zip) return std::unexpected(core::CoreError::parse(fmt::format("读取 ZIP 压缩包失败: {}", zip.error())));
  const auto& entries = zip->entries();
  auto read_one = [&](core::zip::ZipEntryReader& r) {
    return archive::read_entry_capped(
        [&](std::uint8_t* o, std::size_t n) -> core::CoreResult<std::size_t> {
          auto k = r.read(o, n);
          if (!k) return std::unexpected(core::CoreError::io(k.error()));
          return *k;
        },
        vpath);
  };
  // The copy the listing shows: the last openable entry whose normalised name is `rel` (a folder there hides
  // the files before it, as extracting would).
  for (std::size_t i = entries.size(); i-- > 0;) {
    const std::string name = core::zip::decoded_name(entries[i]);
    if (name != rel && (name.size() < rel.size() || !archive::may_normalise_differently(name))) continue;
    auto n = normalize_entry_path(name);
    if (!n || *n != rel) continue;
    auto r = zip->open_entry(i);
    if (!r) continue;
    if (!name.empty() && (name.back() == '/' || name.back() == '\\')) break;
    return read_one(*r);
  }
  return std::unexpected(core::CoreError::not_found(vpath));
}

// A path stored twice is read from its last copy, the one extraction leaves and the listing shows: the walk
// goes to the end, and an earlier copy's content is dropped when the next one comes.
core::CoreResult<std::string> read_tar_entry(archive::ByteStream& src, const std::string& rel, const std::string& vpath) {
  archive::TarReader tar(src);
  std::optional<core::CoreResult<std::string>> held;  // empty: no copy yet, or a folder came last
  for (;;) {
    auto item = tar.next();
    if (!item) return std::unexpected(core::CoreError::parse(fmt::format("读取 TAR 条目失败: {}", item.error().message)));
    if (!*item) break;
    if (!(*item)->regular() && !(*item)->directory()) continue;
    auto n = normalize_entry_path(detail::lossy_utf8((*item)->path));
    if (!n || *n != rel) continue;
    held.reset();
    if ((*item)->directory()) continue;
    auto r = archive::read_entry_capped([&](std::uint8_t* o, std::size_t k) { return tar.read_data(o, k); }, vpath);
    // A failed read leaves the stream where it cannot be walked on.
    if (!r && r.error().kind != core::CoreErrorKind::InvalidInput) return r;
    held = std::move(r);
  }
  if (!held) return std::unexpected(core::CoreError::not_found(vpath));
  return std::move(*held);
}

core::CoreResult<std::string> read_gz_entry(const std::filesystem::path& path, const std::string& rel,
                                            const std::string& vpath) {
  auto fd = detail::open_regular(path);
  if (!fd) return std::unexpected(fd.error());
  archive::GzipStream gzs(std::make_unique<archive::FileStream>(std::move(*fd)));
  const std::string name = gz_entry_name(path, gzs.header_read() ? gzs.header_name() : std::nullopt);
  if (name != rel) return std::unexpected(core::CoreError::not_found(vpath));
  return archive::read_entry_capped([&](std::uint8_t* o, std::size_t k) { return gzs.read(o, k); }, vpath);
}

}  // namespace

core::CoreResult<std::string> read_archive_entry(const std::filesystem::path& archive, const std::string& entry) {
  if (auto v = core::validate_user_path(archive); !v) return std::unexpected(v.error());
  struct stat st {};
  if (::stat(archive.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return std::unexpected(core::CoreError::not_found(archive.string()));
  auto rel = normalize_entry_path(entry);
  if (!rel)
    return std::unexpected(core::CoreError::permission_denied(
        fmt::format("非法的压缩包条目路径 / Invalid archive entry path: {}", entry)));
  const std::string last = archive.filename().string();
  std::optional<ArchiveKind> kind;
  if (!last.empty() && core::is_valid_utf8(last)) kind = core::archive_kind_from_name(last);
  if (!kind)
    return std::unexpected(core::CoreError::invalid_input(
        fmt::format("不支持的压缩包格式 / Unsupported archive format: {}", archive.string())));
  const std::string vpath = fmt::format("{}!/{}", archive.string(), *rel);
  switch (*kind) {
    case ArchiveKind::zip: return read_zip_entry(archive, *rel, vpath);
    case ArchiveKind::tar:
    case ArchiveKind::tarGz: {
      auto fd = detail::open_regular(archive);
      if (!fd) return std::unexpected(fd.error());
      std::unique_ptr<archive::ByteStream> s = std::make_unique<archive::FileStream>(std::move(*fd));
      if (*kind == ArchiveKind::tarGz) s = std::make_unique<archive::GzipStream>(std::move(s));
      archive::LimitedArchiveReader limited(std::move(s), MAX_ARCHIVE_TOTAL_BYTES);
      return read_tar_entry(limited, *rel, vpath);
    }
    case ArchiveKind::gz: return read_gz_entry(archive, *rel, vpath);
    case ArchiveKind::sevenZip: return archive::read_7z_entry(archive, *rel, vpath);
  }
  return std::unexpected(core::CoreError::internal("unknown archive kind"));
}

void install_archive_entry_reader() { core::set_archive_entry_reader(&read_archive_entry); }

}  // namespace paravonix::fs
