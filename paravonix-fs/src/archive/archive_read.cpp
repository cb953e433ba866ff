// One file entry of an archive read whole, within the entry cap and, for tar streams, the byte budget.
#include <fcntl.h>
#include <sys/stat.h>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <functional>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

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
  constexpr std::size_t kStep = 65'536;
  // Read straight into the text, grown without zeroing: every byte is read into before it is looked at.
  std::size_t got = 0;
  while (got < kCap) {
    if (out.size() - got < kStep) {
      const std::size_t next = static_cast<std::size_t>(std::min<std::uint64_t>(std::max(2 * out.size(), got + kStep), kCap));
      out.resize_and_overwrite(next, [](char*, std::size_t n) { return n; });
    }
    const std::size_t want = std::min(out.size() - got, kStep);
    auto r = read(reinterpret_cast<std::uint8_t*>(out.data() + got), want);
    if (!r) return std::unexpected(core::CoreError::io(r.error().message));
    if (*r == 0) break;
    got += *r;
  }
  out.resize(got);
  if (out.size() > MAX_ARCHIVE_ENTRY_BYTES)
    return std::unexpected(
        core::CoreError::invalid_input(fmt::format("压缩包条目超出安全读取上限 ({0} MB): {1} / Archive entry over the {0} MB read safety limit: {1}", 128, vpath)));
  return out;
}

}  // namespace archive

namespace {

// One parsed archive with a name index, shared by every entry read of it: a compare of a 50k-entry side reads
// each entry once, and parsing the central directory per read made that quadratic.
struct ZipIndex {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtim{}, ctim{};
  std::optional<core::zip::ZipArchive> zip;
  struct Copy {
    std::uint32_t index;
    bool dir;
  };
  // Every entry under its normalised name, in archive order.
  std::unordered_map<std::string, std::vector<Copy>> byName;

  bool matches(const struct stat& st) const {
    return dev == st.st_dev && ino == st.st_ino && size == st.st_size && mtim.tv_sec == st.st_mtim.tv_sec &&
           mtim.tv_nsec == st.st_mtim.tv_nsec && ctim.tv_sec == st.st_ctim.tv_sec && ctim.tv_nsec == st.st_ctim.tv_nsec;
  }
};

// The few archives read last (two compare sides, with room for nesting); bounded by count.
constexpr std::size_t kZipCacheSlots = 4;
std::mutex g_zipMu;
std::vector<std::shared_ptr<const ZipIndex>> g_zipCache;  // most recent first

core::CoreResult<std::shared_ptr<const ZipIndex>> zip_index(const std::filesystem::path& path, const struct stat& want) {
  std::lock_guard lock(g_zipMu);
  for (std::size_t k = 0; k < g_zipCache.size(); ++k)
    if (g_zipCache[k]->matches(want)) {
      if (k != 0) std::rotate(g_zipCache.begin(), g_zipCache.begin() + static_cast<std::ptrdiff_t>(k),
                              g_zipCache.begin() + static_cast<std::ptrdiff_t>(k) + 1);
      return g_zipCache.front();
    }
  auto fd = detail::open_regular(path);
  if (!fd) return std::unexpected(fd.error());
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return std::unexpected(detail::io_errno(errno));
  const int raw = ::dup(fd->get());
  if (raw < 0) return std::unexpected(detail::io_errno(errno));
  auto zip = core::zip::ZipArchive::open(core::zip::file_source(raw, static_cast<std::uint64_t>(st.st_size)));
  if (!zip) return std::unexpected(core::CoreError::parse(fmt::format("读取 ZIP 压缩包失败: {0} / Could not read the ZIP archive: {0}", zip.error())));
  auto idx = std::make_shared<ZipIndex>();
  idx->dev = st.st_dev;
  idx->ino = st.st_ino;
  idx->size = st.st_size;
  idx->mtim = st.st_mtim;
  idx->ctim = st.st_ctim;
  const auto& entries = zip->entries();
  idx->byName.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string name = core::zip::decoded_name(entries[i]);
    auto n = normalize_entry_path(name);
    if (!n) continue;
    const bool dir = !name.empty() && (name.back() == '/' || name.back() == '\\');
    idx->byName[std::move(*n)].push_back({static_cast<std::uint32_t>(i), dir});
  }
  idx->zip = std::move(*zip);
  // Replaced in place (another inode, or the same one rewritten): only the fresh index answers from now on.
  if (!idx->matches(want)) return std::shared_ptr<const ZipIndex>(std::move(idx));
  g_zipCache.insert(g_zipCache.begin(), idx);
  if (g_zipCache.size() > kZipCacheSlots) g_zipCache.pop_back();
  return std::shared_ptr<const ZipIndex>(std::move(idx));
}

core::CoreResult<std::string> read_zip_entry(const std::filesystem::path& path, const struct stat& st,
                                             const std::string& rel, const std::string& vpath) {
  auto idx = zip_index(path, st);
  if (!idx) return std::unexpected(idx.error());
  const auto& zip = *(*idx)->zip;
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
  auto it = (*idx)->byName.find(rel);
  if (it == (*idx)->byName.end()) return std::unexpected(core::CoreError::not_found(vpath));
  for (std::size_t k = it->second.size(); k-- > 0;) {
    const auto& c = it->second[k];
    auto r = zip.open_entry_shared(c.index);
    if (!r) continue;
    if (c.dir) break;
    return read_one(*r);
  }
  return std::unexpected(core::CoreError::not_found(vpath));
}

// Whether the copy of `rel` that the listing shows equals the folder's file there, read side by side with reused
// buffers; empty when that cannot be told without the entry's own read (which then reports what went wrong).
// `peer`, when given, is the folder's own scan record of the file: its type and size are known, and the file is
// opened, read once and closed. `span` holds the archive's bytes from `span_at` when the caller read them.
std::optional<bool> zip_entry_equals_file(const ZipIndex& z, const std::vector<ZipIndex::Copy>& copies, int rootFd,
                                          const std::string& rel, const SideEntry* peer, core::zip::Bytes span,
                                          std::uint64_t span_at) {
  constexpr std::size_t kChunk = 65'536;
  thread_local std::unique_ptr<std::uint8_t[]> chunk(new std::uint8_t[2 * kChunk + 1]);  // the file's part: a byte more
  std::uint8_t* a = chunk.get();
  char* b = reinterpret_cast<char*>(a + kChunk);
  for (std::size_t k = copies.size(); k-- > 0;) {
    auto r = span.empty() ? z.zip->open_entry_shared(copies[k].index) : z.zip->open_entry_in(copies[k].index, span, span_at);
    if (!r) continue;
    if (copies[k].dir) return std::nullopt;
    const std::uint64_t want = z.zip->entries()[copies[k].index].uncompressedSize;
    // Sizes that differ, and what is no plain file, are told apart by the compare itself, without reading.
    if (peer && peer->size != want) return std::nullopt;
    constexpr int kFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    detail::Fd fd(::openat(rootFd, rel.c_str(), kFlags));
    if (fd.get() < 0) return std::nullopt;
    if (peer && want <= kChunk) {
      // The entry whole, then the file in one read of a byte more: a file that still ends where its scan said
      // answers with that many bytes at once.
      std::size_t n = 0;
      for (;;) {
        auto got = r->read(a + n, kChunk - n);
        if (!got) return std::nullopt;
        if (*got == 0) break;
        n += *got;
        if (n == kChunk) {
          std::uint8_t one;
          auto more = r->read(&one, 1);  // the reader checks the declared size and the CRC at the end
          if (!more || *more != 0) return std::nullopt;
          break;
        }
      }
      ssize_t m;
      do m = ::read(fd.get(), b, n + 1);
      while (m < 0 && errno == EINTR);
      if (m < 0) return std::nullopt;
      std::size_t have = static_cast<std::size_t>(m);
      if (have < n) {
        auto rest = detail::fill(fd.get(), b + have, n + 1 - have);
        if (!rest) return std::nullopt;
        have += *rest;
      }
      return have == n && std::memcmp(a, b, n) == 0;
    }
    struct stat st {};
    if (!peer && (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != want))
      return std::nullopt;
    bool same = true;
    std::uint64_t total = 0;
    for (;;) {
      auto n = r->read(a, kChunk);
      if (!n) return std::nullopt;
      if (*n == 0) break;
      total += *n;
      if (total > MAX_ARCHIVE_ENTRY_BYTES) return std::nullopt;
      // After a difference the entry is still read to its end: damage further on is the entry read's to report.
      if (!same) continue;
      auto m = detail::fill(fd.get(), b, *n);
      if (!m) return std::nullopt;
      same = *m == *n && std::memcmp(a, b, *n) == 0;
    }
    if (same) {
      char one;
      auto m = detail::fill(fd.get(), &one, 1);
      if (!m) return std::nullopt;
      same = *m == 0;
    }
    return same;
  }
  return std::nullopt;
}

}  // namespace

namespace archive {

void compare_zip_with_folder(const std::filesystem::path& path, SideMap& map, const std::filesystem::path& peer_root,
                             const SideMap* peer) {
  if (!core::validate_user_path(path)) return;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  auto idx = zip_index(path, st);
  if (!idx) return;
  const ZipIndex& z = **idx;
  struct Job {
    SideEntry* rec;
    const std::vector<ZipIndex::Copy>* copies;
    const SideEntry* peer;
  };
  std::vector<Job> jobs;
  for (auto& [rel, e] : map) {
    if (e.isDir || e.error || !e.isArchiveEntry || e.size > MAX_ARCHIVE_ENTRY_BYTES) continue;
    const SideEntry* other = nullptr;
    if (peer) {
      const auto p = peer->find(rel);
      // Only a plain file of the same size needs its bytes read.
      if (p == peer->end() || p->second.isDir || p->second.error || p->second.linkTarget || p->second.notRegular ||
          p->second.isArchiveEntry || p->second.size != e.size)
        continue;
      other = &p->second;
    }
    auto it = z.byName.find(rel);
    if (it != z.byName.end()) jobs.push_back({&e, &it->second, other});
  }
  // In the order of the central directory, which is the order of the data: the archive is read front to back.
  std::sort(jobs.begin(), jobs.end(),
            [](const Job& x, const Job& y) { return x.copies->back().index < y.copies->back().index; });
  // The folder is opened once: each file is then found from it, not walked to from the top of its path.
  detail::Fd root(::open(peer_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root.get() < 0) return;
  const auto& entries = z.zip->entries();
  // Where an entry's bytes may end: its local header repeats the name, and its extra field is seldom longer.
  const auto reach = [&](const Job& j) {
    const auto& e = entries[j.copies->back().index];
    return e.localHeaderOffset + 30 + e.name.size() + 1024 + e.compressedSize;
  };
  constexpr std::uint64_t kSpan = 4'194'304;
  // Contiguous runs on the pool, each read in order, a few MiB of the archive in one read; every record is
  // written by one task only.
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, jobs.size(), 64), [&](const tbb::blocked_range<std::size_t>& r) {
    thread_local std::vector<std::uint8_t> span;
    for (std::size_t k = r.begin(); k != r.end();) {
      const std::uint64_t lo = entries[jobs[k].copies->back().index].localHeaderOffset;
      std::uint64_t hi = reach(jobs[k]);
      std::size_t end = k + 1;
      if (hi - lo <= kSpan) {
        for (; end != r.end(); ++end) {
          const std::uint64_t at = entries[jobs[end].copies->back().index].localHeaderOffset;
          const std::uint64_t to = std::max(hi, reach(jobs[end]));
          if (at < lo || to - lo > kSpan) break;
          hi = to;
        }
      }
      core::zip::Bytes window;
      if (hi - lo <= kSpan) {
        span.resize(static_cast<std::size_t>(hi - lo));
        if (auto got = z.zip->read_span(lo, span.data(), span.size())) window = core::zip::Bytes(span.data(), *got);
      }
      for (; k != end; ++k)
        jobs[k].rec->peerEqual =
            zip_entry_equals_file(z, *jobs[k].copies, root.get(), jobs[k].rec->relPath, jobs[k].peer, window, lo);
    }
  });
}

}  // namespace archive

namespace {

core::CoreError tar_read_error(const core::CoreError& e) {
  const auto [zh, en] = core::bilingual_halves(e.message);
  return core::CoreError::parse(fmt::format("读取 TAR 条目失败: {} / Could not read the TAR entry: {}", zh, en));
}

using OpenTar = std::function<core::CoreResult<std::unique_ptr<archive::ByteStream>>()>;

// The data of the item at `index` (counted from 0 over every item the reader yields).
core::CoreResult<std::string> read_tar_item(const OpenTar& open, std::uint64_t index, const std::string& vpath) {
  auto src = open();
  if (!src) return std::unexpected(src.error());
  archive::TarReader tar(**src);
  for (std::uint64_t i = 0;; ++i) {
    auto item = tar.next();
    if (!item) return std::unexpected(tar_read_error(item.error()));
    if (!*item) return std::unexpected(core::CoreError::not_found(vpath));
    if (i == index) return archive::read_entry_capped([&](std::uint8_t* o, std::size_t k) { return tar.read_data(o, k); }, vpath);
  }
}

// A path stored twice is read from its last copy, the one extraction leaves and the listing shows: the walk
// goes to the end, and an earlier copy's content is dropped when the next one comes. A hard link reads as the
// last copy of the path it names stored before it, found again in a second walk.
core::CoreResult<std::string> read_tar_entry(const OpenTar& open, const std::string& rel, const std::string& vpath) {
  auto src = open();
  if (!src) return std::unexpected(src.error());
  archive::TarReader tar(**src);
  struct Seen {
    std::string rel;
    char type;
    std::string link;  // a hard link's normalised target
  };
  std::vector<Seen> seen;  // every usable item, for a hard link's target
  std::optional<core::CoreResult<std::string>> held;  // empty: no copy yet, or a folder came last
  std::optional<std::size_t> link;                     // the item last stored at `rel` is this hard link
  for (;;) {
    auto item = tar.next();
    if (!item) return std::unexpected(tar_read_error(item.error()));
    if (!*item) break;
    const archive::TarItem& it = **item;
    auto n = normalize_entry_path(detail::lossy_utf8(it.path));
    std::optional<std::string> target;
    if (it.hard_link()) target = normalize_entry_path(detail::lossy_utf8(it.linkName));
    seen.push_back({n ? *n : std::string(), it.type, target ? *target : std::string()});
    if (!it.regular() && !it.directory() && !it.hard_link() && !it.symlink()) continue;
    if (!n || *n != rel) continue;
    held.reset();
    link.reset();
    if (it.directory() || it.symlink()) continue;
    if (it.hard_link()) {
      link = seen.size() - 1;
      continue;
    }
    auto r = archive::read_entry_capped([&](std::uint8_t* o, std::size_t k) { return tar.read_data(o, k); }, vpath);
    // A failed read leaves the stream where it cannot be walked on.
    if (!r && r.error().kind != core::CoreErrorKind::InvalidInput) return r;
    held = std::move(r);
  }
  if (link) {
    // Each step goes to an earlier item, so a chain of links ends.
    std::size_t at = *link;
    for (;;) {
      const std::string want = seen[at].link;
      std::optional<std::size_t> found;
      for (std::size_t k = at; k-- > 0;)
        if (!want.empty() && seen[k].rel == want && seen[k].type != '5') {
          found = k;
          break;
        }
      const char type = found ? seen[*found].type : '5';
      if (type == '0' || type == '\0') return read_tar_item(open, *found, vpath);
      if (type != '1') return std::unexpected(core::CoreError::not_found(vpath));
      at = *found;
    }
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
    case ArchiveKind::zip: return read_zip_entry(archive, st, *rel, vpath);
    case ArchiveKind::tar:
    case ArchiveKind::tarGz: {
      const bool gz = *kind == ArchiveKind::tarGz;
      const OpenTar open = [&]() -> core::CoreResult<std::unique_ptr<archive::ByteStream>> {
        auto fd = detail::open_regular(archive);
        if (!fd) return std::unexpected(fd.error());
        std::unique_ptr<archive::ByteStream> s = std::make_unique<archive::FileStream>(std::move(*fd));
        if (gz) s = std::make_unique<archive::GzipStream>(std::move(s));
        return std::unique_ptr<archive::ByteStream>(
            std::make_unique<archive::LimitedArchiveReader>(std::move(s), MAX_ARCHIVE_TOTAL_BYTES));
      };
      return read_tar_entry(open, *rel, vpath);
    }
    case ArchiveKind::gz: return read_gz_entry(archive, *rel, vpath);
    case ArchiveKind::sevenZip: return archive::read_7z_entry(archive, *rel, vpath);
  }
  return std::unexpected(core::CoreError::internal("unknown archive kind"));
}

void install_archive_entry_reader() { core::set_archive_entry_reader(&read_archive_entry); }

}  // namespace paravonix::fs
