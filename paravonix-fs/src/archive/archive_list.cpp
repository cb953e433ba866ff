// Archives listed as compare sides: ZIP from its directory, tar, tar.gz and gz read through once.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <tbb/parallel_for.h>
#include <tbb/task_group.h>

#include <cstring>
#include <unordered_map>

#include <fmt/format.h>

#include "archive/archive_impl.hpp"
#include "archive/archive_messages.hpp"
#include "archive/stream.hpp"
#include "archive/tar_reader.hpp"
#include "compare/file_read.hpp"
#include "compare/text_util.hpp"
#include "paravonix/core/encoding.hpp"
#include "paravonix/core/file_kind.hpp"
#include "paravonix/core/paths.hpp"
#include "paravonix/core/zip.hpp"

namespace paravonix::fs {

namespace archive {

namespace {

std::string last_segment(const std::string& rel) {
  const auto s = rel.rfind('/');
  return s == std::string::npos ? rel : rel.substr(s + 1);
}

}  // namespace

bool entry_kept(const ListCtx& c, const std::string& rel, bool isDir) {
  if (c.maxDepth) {
    const std::uint64_t depth = static_cast<std::uint64_t>(std::count(rel.begin(), rel.end(), '/')) + 1;
    if (depth > *c.maxDepth) return false;
  }
  if (c.exclude) {
    if (c.exclude->matches(rel) || c.exclude->matches(last_segment(rel))) return false;
    std::string anc = rel;
    for (auto s = anc.rfind('/'); s != std::string::npos; s = anc.rfind('/')) {
      anc.resize(s);
      if (c.exclude->matches(anc) || c.exclude->matches(last_segment(anc))) return false;
    }
  }
  if (!isDir && c.include && !(c.include->matches(rel) || c.include->matches(last_segment(rel)))) return false;
  return true;
}

SideEntry make_entry(const ListCtx& c, const std::string& rel, bool isDir) {
  SideEntry e;
  e.relPath = rel;
  e.fullPath = fmt::format("{}!/{}", c.display, rel);
  e.isDir = isDir;
  e.isArchiveEntry = true;
  e.sourcePath = c.archive.string();
  return e;
}

namespace {

// Every record holds its path twice (relative and display form) besides the key: deep trees of long names grow
// with the square of a path's length, so the listing's total is bounded before a record is made.
core::CoreResult<void> charge(ListCtx& c, std::size_t relLen) {
  const std::uint64_t cost = 2 * static_cast<std::uint64_t>(relLen) + c.display.size() + 2;
  if (cost > msg::kMaxListingPathBytes - std::min(c.pathBytes, msg::kMaxListingPathBytes))
    return std::unexpected(core::CoreError::invalid_input(
        fmt::format(fmt::runtime(msg::kListingPathBytes), msg::kMaxListingPathBytes >> 20, c.archive.string())));
  c.pathBytes += cost;
  return {};
}

}  // namespace

core::CoreResult<void> insert_archive_parent_folders(ListCtx& c, const std::string& rel) {
  // The ancestors are the path's own prefixes: one of them is copied only when it is not listed yet.
  thread_local std::string anc;
  for (auto s = rel.find('/'); s != std::string::npos; s = rel.find('/', s + 1)) {
    anc.assign(rel, 0, s);
    if (c.map.find(anc) != c.map.end()) continue;
    if (auto k = charge(c, s); !k) return k;
    c.map.emplace(anc, make_entry(c, anc, true));
  }
  return {};
}

core::CoreResult<void> put_entry(ListCtx& c, SideEntry e) {
  // One search serves both the replacement and the insertion.
  auto it = c.map.lower_bound(e.relPath);
  if (it != c.map.end() && it->first == e.relPath) {
    it->second = std::move(e);
    return {};
  }
  if (auto k = charge(c, e.relPath.size()); !k) return k;
  std::string key = e.relPath;
  c.map.emplace_hint(it, std::move(key), std::move(e));
  return {};
}

bool refuse_entry(ListCtx& c, std::string_view name) {
  auto why = entry_path_refusal(name);
  if (!why) return false;
  c.refused.emplace_back(core::refused_name_display(name), std::move(*why));
  return true;
}

core::CoreResult<void> put_refused(ListCtx& c) {
  std::size_t n = 0;
  for (auto& [shown, why] : c.refused) {
    ++n;
    if (!entry_kept(c, shown, false)) continue;
    // Never in place of a listed entry, nor of another refused one shown alike.
    std::string key = shown;
    for (std::size_t k = n; c.map.contains(key); k += c.refused.size()) key = fmt::format("{} ({})", shown, k);
    SideEntry e = make_entry(c, key, false);
    e.error = std::move(why);
    if (auto k = put_entry(c, std::move(e)); !k) return k;
  }
  c.refused.clear();
  return {};
}

core::CoreResult<Hashed> hash_content(const ReadFn& read, std::uint64_t limit,
                                      const std::function<core::CoreError()>& over_limit) {
  Hashed h;
  // One chunk buffer per thread, left uninitialised: listings hash many small entries.
  thread_local std::unique_ptr<std::uint8_t[]> chunk(new std::uint8_t[65'536]);
  const std::span<std::uint8_t> buf(chunk.get(), 65'536);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  uLong crc = crc32_z(0, nullptr, 0);
  bool first = true;
  for (;;) {
    auto r = read(buf.data(), buf.size());
    if (!r) {
      EVP_MD_CTX_free(ctx);
      return std::unexpected(r.error());
    }
    if (*r == 0) break;
    if (first) {
      h.binary = core::looks_binary(
          std::string_view(reinterpret_cast<const char*>(buf.data()), std::min<std::size_t>(*r, 8192)));
      first = false;
    }
    h.count = h.count + *r < h.count ? UINT64_MAX : h.count + *r;
    if (h.count > limit) {
      EVP_MD_CTX_free(ctx);
      return std::unexpected(over_limit());
    }
    crc = crc32_z(crc, buf.data(), *r);
    EVP_DigestUpdate(ctx, buf.data(), *r);
  }
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx, h.sha.data(), &len);
  EVP_MD_CTX_free(ctx);
  h.crc = static_cast<std::uint32_t>(crc);
  return h;
}

}  // namespace archive

namespace {

using archive::ListCtx;

core::CoreError scan_limit_error(std::uint64_t mb) {
  return core::CoreError::invalid_input(fmt::format("压缩包条目超出安全扫描上限 ({0} MB) / Archive entries over the {0} MB scan safety limit", mb));
}

SideEntry file_entry(const ListCtx& c, const std::string& rel, std::uint64_t size, std::int64_t mtime,
                     const archive::Hashed* h) {
  SideEntry e = archive::make_entry(c, rel, false);
  e.size = size;
  e.modifiedMs = mtime;
  if (h) {
    e.crc32 = h->crc;
    e.sha256 = h->sha;
    e.binary = h->binary;
  }
  return e;
}

core::CoreResult<void> put_file(ListCtx& c, const std::string& rel, std::uint64_t size, std::int64_t mtime,
                                const archive::Hashed* h) {
  return archive::put_entry(c, file_entry(c, rel, size, mtime, h));
}

core::CoreResult<void> list_zip(ListCtx& c) {
  auto fd = detail::open_regular(c.archive);
  if (!fd) return std::unexpected(fd.error());
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return std::unexpected(detail::io_errno(errno));
  const int raw = ::dup(fd->get());
  if (raw < 0) return std::unexpected(detail::io_errno(errno));
  std::uint64_t declared = 0;
  auto zip = core::zip::ZipArchive::open(core::zip::file_source(raw, static_cast<std::uint64_t>(st.st_size)),
                                         MAX_ARCHIVE_ENTRIES, &declared);
  if (!zip) {
    if (zip.error() == core::zip::kTooManyEntries)
      return std::unexpected(core::CoreError::invalid_input(
          fmt::format("ZIP 压缩包条目数 ({0}) 超过安全上限 ({1}) / The ZIP archive has {0} entries, over the safety limit of {1}",
                      declared, MAX_ARCHIVE_ENTRIES)));
    return std::unexpected(
        core::CoreError::parse(fmt::format("无法读取 ZIP 压缩包 {0}: {1} / Could not read the ZIP archive {0}: {1}", c.archive.string(), zip.error())));
  }
  const auto& entries = zip->entries();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // An entry that cannot be opened (encrypted, another method, a bad local header) is listed as an error: left
    // out, two archives of different secrets would compare identical.
    auto opened = zip->open_entry(i);
    const auto& ze = entries[i];
    const std::string name = core::zip::decoded_name(ze);
    auto rel = normalize_entry_path(name);
    if (!rel) {
      archive::refuse_entry(c, name);
      continue;
    }
    const bool isDir = !name.empty() && (name.back() == '/' || name.back() == '\\');
    if (!archive::entry_kept(c, *rel, isDir)) continue;
    if (auto k = archive::insert_archive_parent_folders(c, *rel); !k) return k;
    SideEntry e = archive::make_entry(c, *rel, isDir);
    e.modifiedMs = dos_time_to_ms(ze.dosDate, ze.dosTime);
    // Made on a Unix system with a link's mode: the data is the link's target.
    const bool isLink = !isDir && (ze.versionMadeBy >> 8) == 3 && ((ze.externalAttributes >> 16) & S_IFMT) == S_IFLNK;
    if (!isDir && !isLink) {
      e.size = ze.uncompressedSize;
      e.crc32 = ze.crc32;
    }
    if (!opened) {
      e.error = opened.error();
      e.crc32.reset();
    } else if (isLink) {
      constexpr std::uint64_t kMaxLinkTarget = 4096;
      auto target = opened->read_up_to(kMaxLinkTarget + 1);
      if (!target) e.error = target.error();
      else if (target->size() > kMaxLinkTarget)
        e.error = fmt::format("链接目标超过 {0} 字节 / The link target is longer than {0} bytes", kMaxLinkTarget);
      else {
        e.linkTarget = std::string(target->begin(), target->end());
        e.size = e.linkTarget->size();
      }
    }
    if (auto k = archive::put_entry(c, std::move(e)); !k) return k;
  }
  return {};
}

// The entry's bytes against the peer folder's file, read side by side; empty when that file cannot be read
// through (the data is then drained, and the caller reads the entry again if it must).
struct PeerVerdict {
  std::optional<bool> equal;
  archive::Hashed h;  // crc, binary, count; no digest
};

core::CoreResult<std::optional<PeerVerdict>> compare_with_peer(archive::TarReader& tar, const std::filesystem::path& file) {
  auto fd = detail::open_regular(file);
  if (!fd) return std::optional<PeerVerdict>{};
  thread_local std::unique_ptr<std::uint8_t[]> chunk(new std::uint8_t[2 * 65'536]);
  std::uint8_t* a = chunk.get();
  char* b = reinterpret_cast<char*>(a + 65'536);
  PeerVerdict v;
  bool same = true, peerOk = true, first = true;
  uLong crc = crc32_z(0, nullptr, 0);
  for (;;) {
    auto r = tar.read_data(a, 65'536);
    if (!r) {
      if (r.error().kind == core::CoreErrorKind::InvalidInput) return std::unexpected(r.error());
      return std::unexpected(core::CoreError::io(r.error().message));
    }
    if (*r == 0) break;
    if (first) {
      v.h.binary = core::looks_binary(std::string_view(reinterpret_cast<const char*>(a), std::min<std::size_t>(*r, 8192)));
      first = false;
    }
    v.h.count += *r;
    if (v.h.count > MAX_ARCHIVE_ENTRY_BYTES) return std::unexpected(scan_limit_error(128));
    crc = crc32_z(crc, a, *r);
    if (same && peerOk) {
      auto n = detail::fill(fd->get(), b, *r);
      if (!n) peerOk = false;
      else if (*n != *r || std::memcmp(a, b, *r) != 0) same = false;
    }
  }
  if (same && peerOk) {
    char one;
    auto n = detail::fill(fd->get(), &one, 1);
    if (!n) peerOk = false;
    else if (*n != 0) same = false;
  }
  v.h.crc = static_cast<std::uint32_t>(crc);
  if (peerOk || !same) v.equal = same;
  return std::optional<PeerVerdict>(std::move(v));
}

// Small entries' bytes gathered while inflating and compared with the folder's files on the pool, one batch
// in flight while the next fills: the inflating thread never waits on a folder read.
class PeerBatches {
 public:
  static constexpr std::size_t kSmall = 1'048'576, kBatchBytes = 4'194'304, kBatchItems = 512;
  // The folder is opened once: each file is then found from it, not walked to from the top of its path.
  explicit PeerBatches(ListCtx& c)
      : c_(c), rootFd_(::open(c.peerRoot->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  ~PeerBatches() {
    tg_.wait();
    if (rootFd_ >= 0) ::close(rootFd_);
  }
  PeerBatches(const PeerBatches&) = delete;
  PeerBatches& operator=(const PeerBatches&) = delete;

  // Reads the current entry into the filling batch; its checksum, kind and verdict land in c.map[rel] by finish()
  // at the latest, all worked out on the pool.
  core::CoreResult<void> add(archive::TarReader& tar, const std::string& rel, std::uint64_t size,
                             std::int64_t mtime) {
    // A record still being compared is waited for before it is replaced; that may swap the batches, so it comes
    // before anything is written into the filling one. Nothing else changes the map until the record goes in.
    auto at = c_.map.lower_bound(rel);
    const bool exists = at != c_.map.end() && at->first == rel;
    if (exists && pending(&at->second)) finish();
    Batch& b = fill_;
    const std::size_t off = b.size;
    b.reserve(off + static_cast<std::size_t>(size) + 1);
    std::size_t got = 0;
    for (;;) {
      auto r = tar.read_data(b.data.get() + off + got, size + 1 - got);
      if (!r) {
        if (r.error().kind == core::CoreErrorKind::InvalidInput) return std::unexpected(r.error());
        return std::unexpected(core::CoreError::io(r.error().message));
      }
      if (*r == 0) break;
      got += *r;
      if (got == size + 1) return std::unexpected(scan_limit_error(128));  // more than declared
    }
    b.size = off + got;
    SideEntry e = archive::make_entry(c_, rel, false);
    e.size = size;
    e.modifiedMs = mtime;
    SideEntry* rec = nullptr;
    if (exists) {
      at->second = std::move(e);
      rec = &at->second;
    } else {
      if (auto k = archive::charge(c_, rel.size()); !k) return k;
      rec = &c_.map.emplace_hint(at, rel, std::move(e))->second;
    }
    b.items.push_back({rec, off, got, std::nullopt, 0, false});
    if (b.size >= kBatchBytes || b.items.size() >= kBatchItems) launch();
    return {};
  }

  // Every record goes in through here: one that replaces a record still being compared waits for it first.
  core::CoreResult<void> put(SideEntry e) {
    auto at = c_.map.lower_bound(e.relPath);
    if (at != c_.map.end() && at->first == e.relPath) {
      if (pending(&at->second)) finish();
      at->second = std::move(e);
      return {};
    }
    if (auto k = archive::charge(c_, e.relPath.size()); !k) return k;
    std::string key = e.relPath;
    c_.map.emplace_hint(at, std::move(key), std::move(e));
    return {};
  }

  void finish() {
    launch();
    tg_.wait();
    apply(flight_);
  }

 private:
  // Only a replacement asks: duplicate names are rare.
  bool pending(const SideEntry* rec) const {
    for (const Batch* b : {&fill_, &flight_})
      for (const Item& it : b->items)
        if (it.rec == rec) return true;
    return false;
  }

  // Records stay where they are while others go in; one is replaced only after its batch is applied.
  struct Item {
    SideEntry* rec;
    std::size_t off, len;
    std::optional<bool> equal;
    std::uint32_t crc = 0;
    bool binary = false;
  };
  // Grown without zeroing: every byte is read into before it is looked at.
  struct Batch {
    std::unique_ptr<std::uint8_t[]> data;
    std::size_t size = 0, cap = 0;
    std::vector<Item> items;
    void reserve(std::size_t need) {
      if (need <= cap) return;
      const std::size_t next = std::max({need, 2 * cap, kBatchBytes + kSmall + 1});
      std::unique_ptr<std::uint8_t[]> p(new std::uint8_t[next]);
      if (size) std::memcpy(p.get(), data.get(), size);
      data = std::move(p);
      cap = next;
    }
  };

  void launch() {
    tg_.wait();
    apply(flight_);
    std::swap(flight_, fill_);
    fill_.size = 0;
    fill_.items.clear();
    if (flight_.items.empty()) return;
    tg_.run([this] {
      tbb::parallel_for(std::size_t{0}, flight_.items.size(), [this](std::size_t k) {
        Item& it = flight_.items[k];
        const std::uint8_t* p = flight_.data.get() + it.off;
        it.crc = static_cast<std::uint32_t>(crc32_z(crc32_z(0, nullptr, 0), p, it.len));
        it.binary = it.len != 0 &&
                    core::looks_binary(std::string_view(reinterpret_cast<const char*>(p), std::min<std::size_t>(it.len, 8192)));
        it.equal = equal_to_file(it.rec->relPath, p, it.len);
      });
    });
  }

  void apply(Batch& b) {
    for (Item& it : b.items) {
      it.rec->crc32 = it.crc;
      it.rec->binary = it.binary;
      if (it.equal) it.rec->peerEqual = it.equal;
    }
    b.items.clear();
    b.size = 0;
  }

  // Empty when the file cannot be read through.
  std::optional<bool> equal_to_file(const std::string& rel, const std::uint8_t* p, std::size_t n) const {
    constexpr int kFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    detail::Fd fd(rootFd_ >= 0 ? ::openat(rootFd_, rel.c_str(), kFlags) : ::open((*c_.peerRoot / rel).c_str(), kFlags));
    if (fd.get() < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    thread_local std::unique_ptr<char[]> buf(new char[kSmall + 1]);
    // A file that ends where its size says is read through in one call; anything else is read on to its end.
    const ssize_t first = ::read(fd.get(), buf.get(), n + 1);
    std::size_t got = first > 0 ? static_cast<std::size_t>(first) : 0;
    if (!(first >= 0 && got == n && static_cast<std::uint64_t>(st.st_size) == n) && got <= n) {
      auto more = detail::fill(fd.get(), buf.get() + got, n + 1 - got);
      if (!more) return std::nullopt;
      got += *more;
    }
    return got == n && std::memcmp(buf.get(), p, n) == 0;
  }

  ListCtx& c_;
  int rootFd_;
  Batch fill_, flight_;
  tbb::task_group tg_;
};

std::int64_t tar_mtime_ms(const std::optional<std::int64_t>& s) {
  if (!s) return 0;
  std::int64_t out = 0;
  if (__builtin_mul_overflow(*s, 1000, &out)) return *s < 0 ? INT64_MIN : INT64_MAX;
  return out;
}

// Whether the folder's files at `a` and `b` are one file (hard links of each other there too).
bool same_peer_file(const std::filesystem::path& root, const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  return ::stat((root / a).c_str(), &sa) == 0 && ::stat((root / b).c_str(), &sb) == 0 && S_ISREG(sa.st_mode) &&
         sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Hard links the listing could not give their content's facts (the file they name was left out, or, against a
// folder, that folder holds another file under the link's name): one more walk hashes what every item holds
// and gives each of them its digests, so that no compare reads the archive again once per link.
void hash_unresolved_links(ListCtx& c, bool gz, const std::unordered_map<std::string, std::uint64_t>& links) {
  auto fd = detail::open_regular(c.archive);
  if (!fd) return;
  std::unique_ptr<archive::ByteStream> s = std::make_unique<archive::FileStream>(std::move(*fd));
  if (gz) s = std::make_unique<archive::ReadAheadStream>(std::make_unique<archive::GzipStream>(std::move(s)));
  archive::LimitedArchiveReader limited(std::move(s), MAX_ARCHIVE_TOTAL_BYTES);
  archive::TarReader tar(limited);
  std::unordered_map<std::string, archive::Hashed> held;  // what each name holds so far
  for (std::uint64_t count = 0;; ++count) {
    auto item = tar.next();
    if (!item || !*item || count >= MAX_ARCHIVE_ENTRIES) return;
    const archive::TarItem& it = **item;
    if (!it.regular() && !it.directory() && !it.hard_link() && !it.symlink()) continue;
    auto rel = normalize_entry_path(detail::lossy_utf8(it.path));
    if (!rel) continue;
    if (it.regular()) {
      auto h = archive::hash_content([&](std::uint8_t* o, std::size_t n) { return tar.read_data(o, n); },
                                     MAX_ARCHIVE_ENTRY_BYTES, [] { return scan_limit_error(128); });
      if (!h) return;
      held.insert_or_assign(*rel, *h);
      continue;
    }
    std::optional<archive::Hashed> linked;
    if (it.hard_link()) {
      const auto target = normalize_entry_path(detail::lossy_utf8(it.linkName));
      const auto t = target ? held.find(*target) : held.end();
      if (t != held.end()) linked = t->second;
    }
    if (!linked) {
      held.erase(*rel);
      continue;
    }
    held.insert_or_assign(*rel, *linked);
    const auto want = links.find(*rel);
    if (want == links.end() || want->second != count) continue;
    const auto e = c.map.find(*rel);
    if (e == c.map.end() || e->second.size != linked->count) continue;
    e->second.crc32 = linked->crc;
    e->second.sha256 = linked->sha;
    e->second.binary = linked->binary;
  }
}

core::CoreResult<void> list_tar(ListCtx& c, bool gz) {
  auto fd = detail::open_regular(c.archive);
  if (!fd) return std::unexpected(fd.error());
  std::unique_ptr<archive::ByteStream> s = std::make_unique<archive::FileStream>(std::move(*fd));
  if (gz) s = std::make_unique<archive::ReadAheadStream>(std::make_unique<archive::GzipStream>(std::move(s)));
  archive::LimitedArchiveReader limited(std::move(s), MAX_ARCHIVE_TOTAL_BYTES);
  archive::TarReader tar(limited);
  std::optional<PeerBatches> batches;
  if (c.peerRoot) batches.emplace(c);
  const auto put = [&](SideEntry e) { return batches ? batches->put(std::move(e)) : archive::put_entry(c, std::move(e)); };
  // A hard link holds the content of the last file stored under the name it gives, listed or not: a listed one
  // is its record in the map, the size of one left out is kept here.
  std::unordered_map<std::string, std::uint64_t> unlistedSizes;
  const auto size_held = [&](const std::string& name) -> std::optional<std::uint64_t> {
    if (const auto u = unlistedSizes.find(name); u != unlistedSizes.end()) return u->second;
    const auto m = c.map.find(name);
    if (m == c.map.end() || m->second.isDir || m->second.linkTarget || m->second.error) return std::nullopt;
    return m->second.size;
  };
  // Hard links still without their content's facts, by name: the item whose record the map holds.
  std::unordered_map<std::string, std::uint64_t> unresolved;
  std::uint64_t count = 0;
  for (;;) {
    auto item = tar.next();
    if (item && !*item) {
      if (batches) batches->finish();
      break;
    }
    if (++count > MAX_ARCHIVE_ENTRIES)
      return std::unexpected(
          core::CoreError::invalid_input(fmt::format("TAR 压缩包条目数超出安全上限 ({0}) / The TAR archive has more entries than the safety limit of {0}", MAX_ARCHIVE_ENTRIES)));
    if (!item) {
      const auto [zh, en] = core::bilingual_halves(item.error().message);
      return std::unexpected(core::CoreError::parse(
          fmt::format("解析 TAR 条目失败 {0}: {1} / Could not parse a TAR entry of {0}: {2}", c.archive.string(), zh, en)));
    }
    const archive::TarItem& it = **item;
    if (it.regular()) {
      if (it.size > MAX_ARCHIVE_ENTRY_BYTES)
        return std::unexpected(core::CoreError::invalid_input(fmt::format("TAR 压缩包条目超出安全上限 ({0} MB) / TAR entry over the {0} MB safety limit", 128)));
    } else if (!it.directory() && !it.hard_link() && !it.symlink()) {
      continue;
    }
    const std::string name = detail::lossy_utf8(it.path);
    auto rel = normalize_entry_path(name);
    if (!rel) {
      archive::refuse_entry(c, name);
      continue;
    }
    std::optional<std::string> target;
    std::optional<std::uint64_t> linkedSize;
    if (it.hard_link()) {
      target = normalize_entry_path(detail::lossy_utf8(it.linkName));
      if (target) {
        if (batches) batches->finish();  // the record it names may still be on its way
        linkedSize = size_held(*target);
      }
    }
    const bool kept = archive::entry_kept(c, *rel, it.directory());
    if (!unresolved.empty()) unresolved.erase(*rel);
    if (!kept) {
      if (it.regular()) unlistedSizes.insert_or_assign(*rel, it.size);
      else if (linkedSize) unlistedSizes.insert_or_assign(*rel, *linkedSize);
      else unlistedSizes.erase(*rel);
      continue;
    }
    if (!unlistedSizes.empty()) unlistedSizes.erase(*rel);
    if (auto k = archive::insert_archive_parent_folders(c, *rel); !k) return k;
    if (it.directory()) {
      SideEntry e = archive::make_entry(c, *rel, true);
      e.modifiedMs = tar_mtime_ms(it.mtime);
      if (auto k = put(std::move(e)); !k) return k;
      continue;
    }
    if (it.symlink()) {
      // Listed as a link is in a folder: never followed, its target's bytes kept.
      SideEntry e = archive::make_entry(c, *rel, false);
      e.modifiedMs = tar_mtime_ms(it.mtime);
      e.size = it.linkName.size();
      e.linkTarget = it.linkName;
      if (auto k = put(std::move(e)); !k) return k;
      continue;
    }
    if (it.hard_link()) {
      SideEntry e = archive::make_entry(c, *rel, false);
      e.modifiedMs = tar_mtime_ms(it.mtime);
      if (!linkedSize) {
        e.error = fmt::format("硬链接的目标不在压缩包中: {0} / The hard link's target is not in the archive: {0}",
                              core::refused_name_display(it.linkName));
      } else {
        e.size = *linkedSize;
        // The bytes are those of the file it names: so are its facts and, where the folder holds that same file
        // under both names, its verdict.
        const auto t = c.map.find(*target);
        if (t != c.map.end() && !t->second.isDir && !t->second.linkTarget && !t->second.error &&
            t->second.size == e.size && !unlistedSizes.contains(*target)) {
          e.crc32 = t->second.crc32;
          e.sha256 = t->second.sha256;
          e.binary = t->second.binary;
          if (batches && t->second.peerEqual && core::is_valid_utf8(it.path) && core::is_valid_utf8(it.linkName) &&
              same_peer_file(*c.peerRoot, *rel, *target))
            e.peerEqual = t->second.peerEqual;
        }
        if (!e.sha256 && !e.peerEqual) unresolved.insert_or_assign(*rel, count - 1);
      }
      if (auto k = put(std::move(e)); !k) return k;
      continue;
    }
    // Names that are not UTF-8 would be looked up under their lossy form: those are hashed instead.
    if (batches && core::is_valid_utf8(it.path) && it.size <= PeerBatches::kSmall) {
      if (auto k = batches->add(tar, *rel, it.size, tar_mtime_ms(it.mtime)); !k) return k;
      continue;
    }
    if (batches && core::is_valid_utf8(it.path)) {
      auto v = compare_with_peer(tar, *c.peerRoot / *rel);
      if (!v) return std::unexpected(v.error());
      if (*v) {
        SideEntry e = archive::make_entry(c, *rel, false);
        e.size = it.size;
        e.modifiedMs = tar_mtime_ms(it.mtime);
        e.crc32 = (*v)->h.crc;
        e.binary = (*v)->h.binary;
        e.peerEqual = (*v)->equal;
        if (auto k = put(std::move(e)); !k) return k;
        continue;
      }
    }
    auto h = archive::hash_content([&](std::uint8_t* o, std::size_t n) { return tar.read_data(o, n); },
                                   MAX_ARCHIVE_ENTRY_BYTES, [] { return scan_limit_error(128); });
    if (!h) {
      if (h.error().kind == core::CoreErrorKind::InvalidInput) return std::unexpected(h.error());
      return std::unexpected(core::CoreError::io(h.error().message));
    }
    if (auto k = put(file_entry(c, *rel, it.size, tar_mtime_ms(it.mtime), &*h)); !k) return k;
  }
  if (!unresolved.empty()) hash_unresolved_links(c, gz, unresolved);
  return {};
}

core::CoreResult<void> list_gz(ListCtx& c) {
  auto fd = detail::open_regular(c.archive);
  if (!fd) return std::unexpected(fd.error());
  struct stat st {};
  std::int64_t fileMs = 0;
  if (::fstat(fd->get(), &st) == 0) fileMs = detail::stat_time_ms(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  archive::GzipStream gzs(std::make_unique<archive::FileStream>(std::move(*fd)));
  const std::string name = gz_entry_name(c.archive, gzs.header_read() ? gzs.header_name() : std::nullopt);
  if (!archive::entry_kept(c, name, false)) return {};
  auto h = archive::hash_content([&](std::uint8_t* o, std::size_t n) { return gzs.read(o, n); },
                                 MAX_ARCHIVE_ENTRY_BYTES, [] { return scan_limit_error(128); });
  if (!h) {
    const auto why = core::core_error_halves(h.error());
    return std::unexpected(core::CoreError::parse(
        fmt::format("无法读取 GZIP 文件 {0}: {1} / Could not read the GZIP file {0}: {2}", c.archive.string(), why.first,
                    why.second)));
  }
  const std::int64_t mtime =
      gzs.header_read() && gzs.header_mtime() != 0 ? static_cast<std::int64_t>(gzs.header_mtime()) * 1000 : fileMs;
  return put_file(c, name, h->count, mtime, &*h);
}

}  // namespace

core::CoreResult<SideMap> list_tar_against_folder(const std::filesystem::path& archive, const core::MaskSet* include,
                                                  const core::MaskSet* exclude, std::optional<std::uint64_t> max_depth,
                                                  const std::filesystem::path& peer_root) {
  const auto kind = core::archive_kind_from_path(archive);
  if (kind == ArchiveKind::zip) {
    auto map = list_archive_entries(archive, include, exclude, max_depth);
    if (map) archive::compare_zip_with_folder(archive, *map, peer_root);
    return map;
  }
  if (kind != ArchiveKind::tar && kind != ArchiveKind::tarGz) return list_archive_entries(archive, include, exclude, max_depth);
  ListCtx c{archive, core::display_path(archive), include, exclude, max_depth, {}};
  c.peerRoot = &peer_root;
  if (auto r = list_tar(c, *kind == ArchiveKind::tarGz); !r) return std::unexpected(r.error());
  if (auto r = archive::put_refused(c); !r) return std::unexpected(r.error());
  return std::move(c.map);
}

core::CoreResult<SideMap> list_archive_entries(const std::filesystem::path& archive, const core::MaskSet* include,
                                               const core::MaskSet* exclude, std::optional<std::uint64_t> max_depth) {
  struct stat st {};
  std::string last = archive.filename().string();
  std::optional<ArchiveKind> kind;
  if (::stat(archive.c_str(), &st) == 0 && S_ISREG(st.st_mode) && core::is_valid_utf8(last))
    kind = core::archive_kind_from_name(last);
  if (!kind)
    return std::unexpected(core::CoreError::invalid_input(
        fmt::format("不支持的压缩包格式 / Unsupported archive format: {}", archive.string())));
  ListCtx c{archive, core::display_path(archive), include, exclude, max_depth, {}};
  core::CoreResult<void> r;
  switch (*kind) {
    case ArchiveKind::zip: r = list_zip(c); break;
    case ArchiveKind::tar: r = list_tar(c, false); break;
    case ArchiveKind::tarGz: r = list_tar(c, true); break;
    case ArchiveKind::gz: r = list_gz(c); break;
    case ArchiveKind::sevenZip: r = archive::list_7z(c); break;
  }
  if (r) r = archive::put_refused(c);
  if (!r) return std::unexpected(r.error());
  return std::move(c.map);
}

}  // namespace paravonix::fs
