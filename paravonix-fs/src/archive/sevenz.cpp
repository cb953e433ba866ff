// 7z archives through libarchive, one archive object per call, entries in archive order.
#include <archive.h>
#include <archive_entry.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "archive/archive_impl.hpp"
#include "archive/sevenz_header.hpp"
#include "archive/stream.hpp"
#include "compare/file_read.hpp"

namespace paravonix::fs::archive {

namespace {

// libarchive turns the UTF-16 names of 7z headers into the thread's locale; a UTF-8 one keeps every name.
class Utf8Locale {
 public:
  // The locale is made once for the process and never freed; uselocale then switches the calling
  // thread only, so other threads keep theirs. The second name is tried when the first is not
  // installed.
  Utf8Locale() {
    static const locale_t utf8 = [] {
      locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
      return l ? l : newlocale(LC_CTYPE_MASK, "en_US.UTF-8", static_cast<locale_t>(0));
    }();
    // With neither locale available previous_ stays 0, the thread's locale is left as it was and
    // the destructor has nothing to put back.
    if (utf8) previous_ = uselocale(utf8);
  }
  ~Utf8Locale() {
    if (previous_) uselocale(previous_);
  }
  // A copy would put the old locale back a second time, perhaps while the first object still
  // relies on the new one.
  Utf8Locale(const Utf8Locale&) = delete;
  Utf8Locale& operator=(const Utf8Locale&) = delete;

 private:
  locale_t previous_ = static_cast<locale_t>(0);
};

// The archive's bytes with another header: a start header pointing past the end of the file, where the capped
// header follows. Everything else is read from the file as it is.
struct PatchedSource {
  detail::Fd fd;
  // Taken once at open; positions from here on belong to `header`, so it is the border between the
  // two and must not change during a read.
  std::uint64_t fileSize = 0;
  // Stands in for the file's first 32 bytes; filled by open_7z before the first callback runs.
  std::uint8_t start[32]{};
  std::vector<std::uint8_t> header;
  // Position in the joined bytes, shared by read, seek and skip; the descriptor's own offset is
  // never used.
  std::uint64_t pos = 0;
  std::vector<std::uint8_t> buf = std::vector<std::uint8_t>(65'536);

  std::uint64_t size() const { return fileSize + header.size(); }
  // Hands out one block from whichever region holds `pos`. With a file of 1000 bytes and a header
  // of 200, positions 0 to 31 come from `start`, 32 to 999 from the file, 1000 to 1199 from
  // `header`, and 1200 returns 0 for the end. A block never crosses a border, so a short one is
  // normal.
  static la_ssize_t read(struct archive* a, void* self, const void** out) {
    auto& s = *static_cast<PatchedSource*>(self);
    if (s.pos < 32) {
      *out = s.start + s.pos;
      const la_ssize_t n = static_cast<la_ssize_t>(32 - s.pos);
      s.pos = 32;
      return n;
    }
    if (s.pos < s.fileSize) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(s.buf.size(), s.fileSize - s.pos));
      ssize_t n;
      do n = ::pread(s.fd.get(), s.buf.data(), want, static_cast<off_t>(s.pos));
      while (n < 0 && errno == EINTR);
      // Zero bytes before fileSize means the file has shrunk since it was opened; that is reported
      // as EIO, since returning 0 would look like a regular end.
      if (n <= 0) {
        archive_set_error(a, n < 0 ? errno : EIO, "read error");
        return -1;
      }
      *out = s.buf.data();
      s.pos += static_cast<std::uint64_t>(n);
      return n;
    }
    // Given out in one block without a copy: `header` is not touched after the open, so the
    // pointer stays valid.
    if (s.pos < s.size()) {
      *out = s.header.data() + (s.pos - s.fileSize);
      const la_ssize_t n = static_cast<la_ssize_t>(s.size() - s.pos);
      s.pos = s.size();
      return n;
    }
    return 0;
  }
  // The end is that of the joined bytes, not of the file. A target past it is accepted, and the
  // next read then returns 0; a negative one fails and leaves `pos` alone.
  static la_int64_t seek(struct archive*, void* self, la_int64_t off, int whence) {
    auto& s = *static_cast<PatchedSource*>(self);
    const la_int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<la_int64_t>(s.pos)
                                                                          : static_cast<la_int64_t>(s.size());
    const la_int64_t to = base + off;
    if (to < 0) return ARCHIVE_FATAL;
    s.pos = static_cast<std::uint64_t>(to);
    return to;
  }
  // Moves at most to the end and returns the distance really moved; a negative count moves
  // nothing.
  static la_int64_t skip(struct archive*, void* self, la_int64_t n) {
    auto& s = *static_cast<PatchedSource*>(self);
    const std::uint64_t left = s.size() > s.pos ? s.size() - s.pos : 0;
    const std::uint64_t k = std::min<std::uint64_t>(left, n > 0 ? static_cast<std::uint64_t>(n) : 0);
    s.pos += k;
    return static_cast<la_int64_t>(k);
  }
};

// The order of the members matters: `locale` is built first and destroyed last, so everything
// libarchive does, the final free included, happens under the UTF-8 locale. The destructor's body
// runs before any member goes, which keeps the callbacks' data alive during archive_read_free.
struct Archive7z {
  Utf8Locale locale;
  std::unique_ptr<PatchedSource> patched;  // outlives `a`
  struct archive* a = archive_read_new();
  ~Archive7z() { archive_read_free(a); }
  std::string error() const {
    const char* e = archive_error_string(a);
    return e ? e : "unknown error";
  }
};

// Tries the UTF-8 form first, then the bytes in the thread's locale; an entry with neither gets an
// empty name.
std::string entry_name(struct archive_entry* e) {
  if (const char* u = archive_entry_pathname_utf8(e)) return u;
  if (const char* p = archive_entry_pathname(e)) return p;
  return {};
}

// The header's own spelling where it was read: the reader folds names that differ only in normalisation.
std::string entry_name(struct archive_entry* e, const std::expected<SevenZHeader, SevenZHeaderError>& own,
                       std::uint64_t index) {
  // The names are used only when there is exactly one per file; with a count that differs, an
  // index could pick another file's name.
  if (own && own->names.size() == own->numFiles && index < own->names.size()) return own->names[index];
  return entry_name(e);
}

std::int64_t entry_mtime_ms(struct archive_entry* e) {
  if (!archive_entry_mtime_is_set(e)) return 0;
  const __int128 ns = static_cast<__int128>(archive_entry_mtime(e)) * 1'000'000'000 + archive_entry_mtime_nsec(e);
  return static_cast<std::int64_t>(ns / 1'000'000);
}

// Reads and drops the current entry's data, counting it against `budget`; the error is the walk's.
std::optional<std::string> discard(struct archive* a, std::uint64_t& budget) {
  // `budget` is the caller's, so it runs down over all the entries dropped in one walk. A block
  // larger than what is left fails before the subtraction, which keeps the unsigned value from
  // wrapping.
  std::vector<std::uint8_t> buf(65'536);
  for (;;) {
    const la_ssize_t r = archive_read_data(a, buf.data(), buf.size());
    if (r < 0) {
      const char* e = archive_error_string(a);
      return e ? e : "read error";
    }
    if (r == 0) return std::nullopt;
    if (static_cast<std::uint64_t>(r) > budget) return std::string(kBudgetMessage);
    budget -= static_cast<std::uint64_t>(r);
  }
}

// Reads whichever entry `a` stands on at the time of the call, so it must be used before the next
// header is asked for and while the archive object lives.
ReadFn data_reader(struct archive* a) {
  return [a](std::uint8_t* out, std::size_t n) -> core::CoreResult<std::size_t> {
    const la_ssize_t r = archive_read_data(a, out, n);
    if (r < 0) {
      const char* e = archive_error_string(a);
      return std::unexpected(core::CoreError::io(e ? e : "read error"));
    }
    return static_cast<std::size_t>(r);
  };
}

// Our own reading of the header; none when it cannot be read (libarchive then speaks for the archive).
std::expected<SevenZHeader, SevenZHeaderError> own_header(const std::filesystem::path& path) {
  auto fd = detail::open_regular(path);
  if (!fd) return std::unexpected(SevenZHeaderError::damaged);
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return std::unexpected(SevenZHeaderError::damaged);
  const int raw = fd->get();
  // The callback borrows the descriptor, which `fd` keeps open until this call has returned.
  return read_7z_header(
      [raw](std::uint64_t off, std::uint8_t* out, std::size_t n) {
        // pread may return less than asked, so it is repeated until all `n` bytes are there; an
        // end of file before that is a failure, never a partial success.
        while (n > 0) {
          const ssize_t r = ::pread(raw, out, n, static_cast<off_t>(off));
          if (r < 0 && errno == EINTR) continue;
          if (r <= 0) return false;
          out += r;
          n -= static_cast<std::size_t>(r);
          off += static_cast<std::uint64_t>(r);
        }
        return true;
      },
      static_cast<std::uint64_t>(st.st_size));
}

// A header whose dictionaries claim more than their coders unpack is given to libarchive capped: it would reserve
// the claimed size (4 GiB at most) for each decoder.
bool open_7z(Archive7z& z, const std::filesystem::path& path, const std::expected<SevenZHeader, SevenZHeaderError>& own) {
  archive_read_support_format_7zip(z.a);
  // No capped header means nothing has to be replaced, and libarchive opens the path itself; the
  // same way is taken below when the file cannot be opened or measured here.
  if (!own || own->cappedHeader.empty()) return archive_read_open_filename(z.a, path.c_str(), 65'536) == ARCHIVE_OK;
  auto fd = detail::open_regular(path);
  struct stat st {};
  if (!fd || ::fstat(fd->get(), &st) != 0) return archive_read_open_filename(z.a, path.c_str(), 65'536) == ARCHIVE_OK;
  z.patched = std::make_unique<PatchedSource>();
  PatchedSource& s = *z.patched;
  s.fd = std::move(*fd);
  s.fileSize = static_cast<std::uint64_t>(st.st_size);
  s.header = own->cappedHeader;
  if (::pread(s.fd.get(), s.start, 8, 0) != 8) return false;  // signature and version as they are
  // Writes the low `n` bytes of `v` in little-endian order: 0x1234 over 4 bytes becomes 34 12 00
  // 00.
  auto put = [&](std::size_t at, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) s.start[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  // The offset counts from the end of the 32-byte start header: for a file of 1000 bytes it is
  // 968, which lands on position 1000, the first byte of the capped header.
  put(12, s.fileSize - 32, 8);
  put(20, s.header.size(), 8);
  put(28, crc32_z(0, s.header.data(), s.header.size()), 4);
  // This checksum covers bytes 12 to 31, the three fields just written, so it has to come last; a
  // change to any of them afterwards would make it wrong.
  put(8, crc32_z(0, s.start + 12, 20), 4);
  archive_read_set_read_callback(z.a, &PatchedSource::read);
  archive_read_set_seek_callback(z.a, &PatchedSource::seek);
  archive_read_set_skip_callback(z.a, &PatchedSource::skip);
  archive_read_set_callback_data(z.a, &s);
  return archive_read_open1(z.a) == ARCHIVE_OK;
}

}  // namespace

// Walks the archive once, with libarchive's entries and our own header kept in step by index. Data
// can only be had while its entry is current, so each file is hashed or dropped before the next
// header; the first error ends the listing.
core::CoreResult<void> list_7z(ListCtx& c) {
  Archive7z z;
  const std::string path = c.archive.string();
  auto open_error = [&](const std::string& why) {
    const auto [zh, en] = core::bilingual_halves(why);
    return core::CoreError::parse(fmt::format("无法读取 7Z 压缩包 {0}: {1} / Could not read the 7z archive {0}: {2}", path, zh, en));
  };
  auto walk_error = [&](const std::string& why) {
    const auto [zh, en] = core::bilingual_halves(why);
    return core::CoreError::parse(fmt::format("扫描 7Z 压缩包失败 {0}: {1} / Could not scan the 7z archive {0}: {2}", path, zh, en));
  };
  // Read before libarchive opens anything, since open_7z needs the capped header from it.
  const auto own = own_header(c.archive);
  if (!open_7z(z, c.archive, own)) return std::unexpected(open_error(z.error()));
  if (!own && own.error() == SevenZHeaderError::encrypted) return std::unexpected(open_error("the header is encrypted"));
  // Refuses before any entry is decoded; the count in the loop covers archives whose header we
  // could not read ourselves.
  if (own && own->numFiles > MAX_ARCHIVE_ENTRIES)
    return std::unexpected(core::CoreError::invalid_input(
        fmt::format("7Z 压缩包条目数 ({0}) 超过安全上限 ({1}) / The 7z archive has {0} entries, over the safety limit of {1}",
                    own->numFiles, MAX_ARCHIVE_ENTRIES)));
  // `total` counts the bytes hashed for listed files, `discardBudget` what is left for files
  // dropped unlisted or for links, so neither uses up the other's limit.
  std::uint64_t total = 0, discardBudget = MAX_ARCHIVE_DISCARD_BYTES, count = 0;
  bool first = true;
  for (;;) {
    struct archive_entry* e = nullptr;
    const int rc = archive_read_next_header(z.a, &e);
    if (rc == ARCHIVE_EOF) break;
    // A warning still yields a usable entry. A failure on the very first header is reported as an
    // archive that could not be read, a later one as a scan that broke off.
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return std::unexpected(first ? open_error(z.error()) : walk_error(z.error()));
    first = false;
    // Taken before any `continue`, so entries left out of the listing still advance it and later
    // ones keep their own names and times.
    const std::uint64_t index = count;
    if (++count > MAX_ARCHIVE_ENTRIES)
      return std::unexpected(core::CoreError::invalid_input(
          fmt::format("7Z 压缩包条目数 ({0}) 超过安全上限 ({1}) / The 7z archive has {0} entries, over the safety limit of {1}",
                      count, MAX_ARCHIVE_ENTRIES)));
    // libarchive reports the files in header order; its index is ours.
    const bool known = own && own->numFiles >= count && index < own->anti.size();
    if (known && own->anti[index]) continue;
    const bool isDir = archive_entry_filetype(e) == AE_IFDIR;
    const bool isLink = archive_entry_filetype(e) == AE_IFLNK;
    const std::string name = entry_name(e, own, index);
    auto rel = normalize_entry_path(name);
    // Comes before the filter, so an encrypted file ends the listing even where its path would not
    // have been kept.
    if (!isDir && archive_entry_is_data_encrypted(e)) return std::unexpected(walk_error("entry data is encrypted"));
    if (!rel) refuse_entry(c, name);
    if (!rel || !entry_kept(c, *rel, isDir)) {
      // A file that is not listed is still decoded to its end, and a failure in it fails the whole
      // listing.
      if (!isDir)
        if (auto err = discard(z.a, discardBudget)) return std::unexpected(walk_error(*err));
      continue;
    }
    if (auto k = insert_archive_parent_folders(c, *rel); !k) return k;
    SideEntry se = make_entry(c, *rel, isDir);
    // libarchive gives 0 for times before 1970; the header's own FILETIME is exact.
    se.modifiedMs = known ? (own->mtime[index] ? filetime_to_ms(*own->mtime[index]) : 0) : entry_mtime_ms(e);
    if (isLink) {
      // Listed as a link is in a folder: never followed, its target's bytes kept.
      const char* target = archive_entry_symlink(e);
      se.linkTarget = target ? target : "";
      se.size = se.linkTarget->size();
      if (auto err = discard(z.a, discardBudget)) return std::unexpected(walk_error(*err));
    } else if (!isDir) {
      // The size the archive declares, 0 when it gives none; it is checked before decoding and is
      // the one recorded, while the limits below work on the bytes really decoded.
      const std::uint64_t size = archive_entry_size_is_set(e) ? static_cast<std::uint64_t>(archive_entry_size(e)) : 0;
      if (size > MAX_ARCHIVE_ENTRY_BYTES)
        return std::unexpected(core::CoreError::invalid_input(fmt::format("7Z 条目超出安全上限 ({0} MB): {1} / 7z entry over the {0} MB safety limit: {1}", 128, *rel)));
      // The smaller of the entry cap and what the whole archive has left: with 10 MiB left, an
      // entry gets at most 10 MiB. The comparison avoids an unsigned subtraction below zero.
      const std::uint64_t allowance =
          std::min(MAX_ARCHIVE_ENTRY_BYTES, total >= MAX_ARCHIVE_TOTAL_BYTES ? 0 : MAX_ARCHIVE_TOTAL_BYTES - total);
      auto h = hash_content(data_reader(z.a), allowance, [&] {
        return core::CoreError::invalid_input(fmt::format("压缩包条目超出安全扫描上限 ({0} MB) / Archive entries over the {0} MB scan safety limit",
                                                                    allowance / 1'048'576));
      });
      if (!h) return std::unexpected(h.error());
      // Held at the maximum, so the next allowance becomes 0 at worst.
      total = std::min(MAX_ARCHIVE_TOTAL_BYTES, total + h->count);
      se.size = size;
      se.crc32 = h->crc;
      se.sha256 = h->sha;
      se.binary = h->binary;
    }
    if (auto k = put_entry(c, std::move(se)); !k) return k;
  }
  return {};
}

// Walks from the start until an item's normalised name equals `rel` and returns the data of that
// first match, without looking at later items.
core::CoreResult<std::string> read_7z_entry(const std::filesystem::path& archive, const std::string& rel,
                                            const std::string& vpath) {
  Archive7z z;
  auto walk_error = [](const std::string& why) {
    const auto [zh, en] = core::bilingual_halves(why);
    return core::CoreError::parse(fmt::format("解压 7Z 条目失败: {} / Could not extract the 7z entry: {}", zh, en));
  };
  const auto own = own_header(archive);
  if (!open_7z(z, archive, own))
    return std::unexpected(core::CoreError::parse(fmt::format("读取 7Z 压缩包失败: {0} / Could not read the 7z archive: {0}", z.error())));
  // One budget for the whole call: the files dropped on the way and the wanted entry draw on it
  // together.
  std::uint64_t budget = MAX_ARCHIVE_TOTAL_BYTES;
  if (!own && own.error() == SevenZHeaderError::encrypted)
    return std::unexpected(core::CoreError::parse("读取 7Z 压缩包失败: the header is encrypted / Could not read the 7z archive: the header is encrypted"));
  bool first = true;
  // The index rises in the loop header, so every `continue` below keeps it in step with our own
  // header.
  for (std::uint64_t index = 0;; ++index) {
    struct archive_entry* e = nullptr;
    const int rc = archive_read_next_header(z.a, &e);
    if (rc == ARCHIVE_EOF) return std::unexpected(core::CoreError::not_found(vpath));
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) {
      if (first) return std::unexpected(core::CoreError::parse(fmt::format("读取 7Z 压缩包失败: {0} / Could not read the 7z archive: {0}", z.error())));
      return std::unexpected(walk_error(z.error()));
    }
    first = false;
    // A folder is passed over even when its name is `rel`, so asking for one ends as not found.
    if (archive_entry_filetype(e) == AE_IFDIR) continue;
    if (own && index < own->anti.size() && own->anti[index]) continue;  // a deletion marker has no data
    auto n = normalize_entry_path(entry_name(e, own, index));
    // The listing shows a link with its target, but it has no content to give here; this is
    // settled before its data or encryption is looked at.
    if (n && *n == rel && archive_entry_filetype(e) == AE_IFLNK) return std::unexpected(core::CoreError::not_found(vpath));
    // Unlike in the listing, an encrypted file elsewhere in the archive does not stop the read of
    // a plain one.
    if (archive_entry_is_data_encrypted(e)) {
      if (n && *n == rel) return std::unexpected(walk_error("entry data is encrypted"));
      continue;  // its data is never decoded
    }
    if (!n || *n != rel) {
      if (auto err = discard(z.a, budget)) return std::unexpected(walk_error(*err));
      continue;
    }
    // The wanted entry's bytes count against what is left of the budget too.
    const ReadFn inner = data_reader(z.a);
    return read_entry_capped(
        [&](std::uint8_t* o, std::size_t k) -> core::CoreResult<std::size_t> {
          // Each block is checked before it is subtracted. The final read of 0 bytes passes even
          // with nothing left, so an entry that uses the budget up exactly still succeeds.
          auto r = inner(o, k);
          if (!r) return r;
          if (*r > budget) return std::unexpected(core::CoreError::io(kBudgetMessage));
          budget -= *r;
          return r;
        },
        vpath);
  }
}

}  // namespace paravonix::fs::archive
