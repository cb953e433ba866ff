/*
 * Reads ZIP archives, from memory or from an open file, through one Source interface. Opening
 * finds the end record, walks the central directory into a list of entries and refuses archives
 * whose entries share bytes. Opening an entry then checks its local header and hands back a reader
 * that streams stored or raw deflate data and checks length and CRC-32 at the end. Archive and
 * readers share the source by shared_ptr, so a reader may outlive its archive; bytes passed in as
 * a span are borrowed and must outlive both.
 */
#include "paravonix/core/zip.hpp"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <system_error>

#include <unistd.h>

#include "paravonix/core/encoding.hpp"

namespace paravonix::core::zip {

namespace {

// The reader's own descriptions; callers put their own prefix before them.
namespace msg {
constexpr const char* kNoEndRecord = "end of central directory record not found";
constexpr const char* kBadZip64 = "ZIP64 end of central directory record is invalid";
constexpr const char* kMultiDisk = "multi-disk archives are not supported";
constexpr const char* kDirOutside = "central directory lies outside the file";
constexpr const char* kBadDirEntry = "central directory entry {} is invalid";
constexpr const char* kCountMismatch = "central directory holds fewer entries than declared ({} of {})";
constexpr const char* kEncrypted = "entry is encrypted: {}";
constexpr const char* kMethod = "unsupported compression method {}: {}";
constexpr const char* kBadLocal = "local header of {} is invalid";
constexpr const char* kDataOutside = "data of {} lies outside the file";
constexpr const char* kInflate = "invalid deflate data: {}";
constexpr const char* kTruncated = "deflate data ends early";
constexpr const char* kSizeMismatch = "size mismatch (declared {}, found {})";
constexpr const char* kCrcMismatch = "CRC-32 mismatch";
constexpr const char* kNoIndex = "no entry at index {}";
constexpr const char* kShortRead = "unexpected end of file";
constexpr const char* kOverlap = "data of {} and {} overlap (possible zip bomb)";
}  // namespace msg

constexpr std::uint32_t kEocdSig = 0x06054b50;
constexpr std::uint32_t kEocd64LocSig = 0x07064b50;
constexpr std::uint32_t kEocd64Sig = 0x06064b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::uint32_t kLocalSig = 0x04034b50;

// The byte readers do no bounds check; callers first establish the range with fits, need or a
// length test.
std::uint16_t u16(Bytes d, std::size_t o) { return static_cast<std::uint16_t>(d[o] | (d[o + 1] << 8)); }
std::uint32_t u32(Bytes d, std::size_t o) {
  return static_cast<std::uint32_t>(d[o]) | (static_cast<std::uint32_t>(d[o + 1]) << 8) |
         (static_cast<std::uint32_t>(d[o + 2]) << 16) | (static_cast<std::uint32_t>(d[o + 3]) << 24);
}
std::uint64_t u64(Bytes d, std::size_t o) {
  return static_cast<std::uint64_t>(u32(d, o)) | (static_cast<std::uint64_t>(u32(d, o + 4)) << 32);
}

// Compares by subtraction because off + len could wrap: off 10 and len 2^64 - 5 would add up to 5
// and seem to fit in 100 bytes.
bool fits(std::uint64_t off, std::uint64_t len, std::uint64_t size) { return off <= size && len <= size - off; }


// Views the caller's bytes without copying or owning them; contiguous lets readers skip read_at
// and use the memory directly.
class MemorySource final : public Source {
 public:
  explicit MemorySource(Bytes d) : d_(d) {}
  std::uint64_t size() const override { return d_.size(); }
  std::expected<void, std::string> read_at(std::uint64_t off, std::uint8_t* out, std::size_t n) const override {
    if (!fits(off, n, d_.size())) return std::unexpected(std::string(msg::kShortRead));
    std::memcpy(out, d_.data() + off, n);
    return {};
  }
  const std::uint8_t* contiguous() const override { return d_.data(); }

 private:
  Bytes d_;
};

// Owns fd and closes it when the last user of the source is gone. pread leaves the file position
// alone, so readers sharing the descriptor do not disturb each other.
class FileSource final : public Source {
 public:
  FileSource(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  ~FileSource() override { ::close(fd_); }
  std::uint64_t size() const override { return size_; }
  std::expected<void, std::string> read_at(std::uint64_t off, std::uint8_t* out, std::size_t n) const override {
    // pread may return fewer bytes than asked, so the loop goes on until n is met; a call
    // interrupted by a signal is retried, and 0 means the file ended before its recorded size.
    while (n > 0) {
      const ssize_t r = ::pread(fd_, out, n, static_cast<off_t>(off));
      if (r < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(std::error_code(errno, std::system_category()).message());
      }
      if (r == 0) return std::unexpected(std::string(msg::kShortRead));
      out += r;
      n -= static_cast<std::size_t>(r);
      off += static_cast<std::uint64_t>(r);
    }
    return {};
  }

 private:
  int fd_;
  std::uint64_t size_;
};

// A window over the source, refilled forward as the central directory is walked.
class Window {
 public:
  explicit Window(const Source& s) : s_(s) {
    if (const std::uint8_t* c = s.contiguous()) mem_ = Bytes(c, s.size());
  }
  // Makes [off, off + n) readable through view(); the range must lie within the source.
  std::expected<Bytes, std::string> need(std::uint64_t off, std::size_t n) {
    if (!fits(off, n, s_.size())) return std::unexpected(std::string(msg::kShortRead));
    if (!mem_.empty() || s_.size() == 0) return mem_.subspan(static_cast<std::size_t>(off), n);
    if (off < base_ || off + n > base_ + buf_.size()) {
      // Reads at least 256 KiB where the source has it, starting at off, so a walk over many small
      // records needs few reads. A refill overwrites buf_, so spans returned earlier must not be
      // used after another call.
      const std::uint64_t want = std::min<std::uint64_t>(std::max<std::size_t>(n, kFill), s_.size() - off);
      buf_.resize(static_cast<std::size_t>(want));
      if (auto r = s_.read_at(off, buf_.data(), buf_.size()); !r) return std::unexpected(r.error());
      base_ = off;
    }
    return Bytes(buf_.data() + (off - base_), n);
  }

 private:
  static constexpr std::size_t kFill = 256 * 1024;
  const Source& s_;
  Bytes mem_;
  std::vector<std::uint8_t> buf_;
  std::uint64_t base_ = 0;
};

}  // namespace

std::shared_ptr<const Source> file_source(int fd, std::uint64_t size) { return std::make_shared<FileSource>(fd, size); }

// Gives the entry name as UTF-8. A name that is valid UTF-8 is returned as is even without the
// flag; one flagged but invalid goes through the decoder; the rest are read as CP437.
std::string decoded_name(const ZipEntry& e) {
  if (e.utf8Name() || is_valid_utf8(e.name))
    return e.utf8Name() && !is_valid_utf8(e.name) ? decode_without_bom(utf8_encoding(), e.name) : e.name;
  // CP437, the upper half; the lower half is ASCII.
  static constexpr char16_t kHigh[128] = {
      0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
      0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
      0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
      0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
      0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
      0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
      0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
      0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
      0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
      0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};
  std::string out;
  out.reserve(e.name.size() * 2);
  for (unsigned char c : e.name) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    // Table values all lie below 0x10000, so two or three UTF-8 bytes are enough: byte 0x82 maps
    // to U+00E9 and gives C3 A9, byte 0xC4 maps to U+2500 and gives E2 94 80.
    const char16_t u = kHigh[c - 0x80];
    if (u < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (u >> 6)));
      out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (u >> 12)));
      out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    }
  }
  return out;
}

// Progress of one reader. With mem set, at is an offset into mem, which may be a caller's span
// rather than the whole source; otherwise it is an offset into src.
struct ZipEntryReader::State {
  std::string name;
  std::shared_ptr<const Source> src;
  const std::uint8_t* mem = nullptr;  // the source's bytes when in memory
  std::uint64_t at = 0;               // next compressed byte
  std::uint64_t inLeft = 0;
  std::vector<std::uint8_t> inBuf;    // file sources: compressed bytes read ahead
  std::size_t inPos = 0;
  bool deflate = false;
  bool done = false;
  bool zInit = false;
  z_stream z{};
  std::uint64_t produced = 0;
  std::uint32_t crc = 0;
  std::uint32_t wantCrc = 0;
  std::uint64_t wantSize = 0;

  ~State() {
    if (zInit) inflateEnd(&z);
  }

  // Marks the end before checking, so a mismatch is reported once and later reads return 0.
  std::expected<void, std::string> finish() {
    done = true;
    if (produced != wantSize) return std::unexpected(fmt::format(msg::kSizeMismatch, wantSize, produced));
    if (crc != wantCrc) return std::unexpected(std::string(msg::kCrcMismatch));
    return {};
  }

  // The next run of compressed input, at most `cap` bytes; `consume` then moves past what was used.
  std::expected<Bytes, std::string> input(std::size_t cap) {
    if (mem) return Bytes(mem + at, static_cast<std::size_t>(std::min<std::uint64_t>(cap, inLeft)));
    // Refills only when the buffer is used up; at has moved along with inPos, so it then points
    // just past the buffered bytes.
    if (inPos == inBuf.size()) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(64 * 1024, inLeft));
      inBuf.resize(n);
      inPos = 0;
      if (n > 0) {
        if (auto r = src->read_at(at, inBuf.data(), n); !r) return std::unexpected(r.error());
      }
    }
    return Bytes(inBuf.data() + inPos, std::min(cap, inBuf.size() - inPos));
  }
  void consume(std::size_t n) {
    at += n;
    inLeft -= n;
    if (!mem) inPos += n;
  }
};

ZipEntryReader::ZipEntryReader(std::unique_ptr<State> s) : s_(std::move(s)) {}
ZipEntryReader::ZipEntryReader(ZipEntryReader&&) noexcept = default;
ZipEntryReader& ZipEntryReader::operator=(ZipEntryReader&&) noexcept = default;
ZipEntryReader::~ZipEntryReader() = default;

// Returns how many bytes it wrote, or 0 at the end. The size and CRC-32 checks run when the end is
// reached, which for deflate can take one more call after the last data, so a caller who wants
// them must read until 0. If the checks fail, the error replaces the count, even though out
// already holds the last bytes.
std::expected<std::size_t, std::string> ZipEntryReader::read(std::uint8_t* out, std::size_t cap) {
  State& s = *s_;
  if (s.done || cap == 0) return 0;
  std::size_t got = 0;
  bool ended = false;
  if (!s.deflate) {
    got = static_cast<std::size_t>(std::min<std::uint64_t>(cap, s.inLeft));
    if (s.mem) {
      std::memcpy(out, s.mem + s.at, got);
    } else if (got > 0) {
      if (auto r = s.src->read_at(s.at, out, got); !r) {
        s.done = true;
        return std::unexpected(r.error());
      }
    }
    s.at += got;
    s.inLeft -= got;
    ended = s.inLeft == 0;
  } else {
    // zlib counts in uInt, so a larger request is cut and the caller gets a shorter read.
    const uInt outCap = static_cast<uInt>(std::min<std::size_t>(cap, std::numeric_limits<uInt>::max()));
    s.z.next_out = out;
    s.z.avail_out = outCap;
    // Repeats only while nothing has been produced, because a return of 0 would look like the end
    // of the entry; inflate may consume input without giving output.
    while (s.z.avail_out == outCap) {
      auto in = s.input(std::numeric_limits<uInt>::max());
      if (!in) {
        s.done = true;
        return std::unexpected(in.error());
      }
      const uInt inChunk = static_cast<uInt>(in->size());
      s.z.next_in = const_cast<Bytef*>(in->data());
      s.z.avail_in = inChunk;
      const int rc = inflate(&s.z, Z_NO_FLUSH);
      s.consume(inChunk - s.z.avail_in);
      if (rc == Z_STREAM_END) {
        ended = true;
        break;
      }
      // With output space free, this means that input ran out before the end of the stream.
      if (rc == Z_BUF_ERROR) {
        s.done = true;
        return std::unexpected(std::string(msg::kTruncated));
      }
      if (rc != Z_OK) {
        s.done = true;
        return std::unexpected(fmt::format(msg::kInflate, s.z.msg ? s.z.msg : "error"));
      }
    }
    got = outCap - s.z.avail_out;
  }
  s.crc = static_cast<std::uint32_t>(crc32_z(s.crc, out, got));
  s.produced += got;
  if (ended) {
    if (auto r = s.finish(); !r) return std::unexpected(r.error());
  }
  return got;
}

// Collects up to max_bytes and stops there without an error, so a caller that must detect longer
// data asks for one byte more than it allows. That extra byte also makes an entry of exactly the
// allowed size run to its end checks.
std::expected<std::vector<std::uint8_t>, std::string> ZipEntryReader::read_up_to(std::uint64_t max_bytes) {
  std::vector<std::uint8_t> out;
  constexpr std::uint64_t kInitialCap = 4u << 20;
  // The declared size is only a hint from the file, so no more than 4 MiB is reserved on its word.
  out.reserve(static_cast<std::size_t>(std::min({s_->wantSize, max_bytes, kInitialCap})));
  constexpr std::size_t kChunk = 64 * 1024;
  while (out.size() < max_bytes) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, max_bytes - out.size()));
    const std::size_t at = out.size();
    out.resize(at + want);
    auto n = read(out.data() + at, want);
    if (!n) return std::unexpected(n.error());
    out.resize(at + *n);
    if (*n == 0) break;
  }
  return out;
}

std::expected<ZipArchive, std::string> ZipArchive::open(Bytes d, std::uint64_t max_entries) {
  return open(std::make_shared<MemorySource>(d), max_entries, nullptr);
}

// The steps depend on each other: end record, then its ZIP64 counterpart if a locator precedes it,
// then the limits, then the directory walk and the overlap test. declared, when given, receives
// the entry count even if the archive is then refused for having too many.
std::expected<ZipArchive, std::string> ZipArchive::open(std::shared_ptr<const Source> src, std::uint64_t max_entries,
                                                        std::uint64_t* declared) {
  const std::uint64_t size = src->size();
  if (size < 22) return std::unexpected(std::string(msg::kNoEndRecord));
  Window win(*src);
  // The end record sits in the last 22 + 65535 bytes; the last one whose comment fits is taken.
  const std::uint64_t lowest = size > 22 + 65535 ? size - 22 - 65535 : 0;
  auto tail = win.need(lowest, static_cast<std::size_t>(size - lowest));
  if (!tail) return std::unexpected(tail.error());
  // Copied because the ZIP64 read below may refill the window that tail points into.
  const std::vector<std::uint8_t> t(tail->begin(), tail->end());
  const Bytes tb(t);
  std::uint64_t eocd = std::numeric_limits<std::uint64_t>::max();
  // Scans backwards from the last place a 22-byte record fits; for a 100-byte file p starts at 78.
  for (std::uint64_t p = t.size() - 22 + 1; p-- > 0;) {
    if (u32(tb, p) == kEocdSig && lowest + p + 22 + u16(tb, p + 20) <= size) {
      eocd = p;
      break;
    }
  }
  if (eocd == std::numeric_limits<std::uint64_t>::max()) return std::unexpected(std::string(msg::kNoEndRecord));

  std::uint64_t disk = u16(tb, eocd + 4), cdDisk = u16(tb, eocd + 6);
  std::uint64_t onDisk = u16(tb, eocd + 8), total = u16(tb, eocd + 10);
  std::uint64_t cdSize = u32(tb, eocd + 12), cdOffset = u32(tb, eocd + 16);
  // The 20-byte locator sits directly before the end record. When present, the 64-bit record
  // replaces the 16- and 32-bit values, which may be saturated.
  if (eocd >= 20 && u32(tb, eocd - 20) == kEocd64LocSig) {
    const std::uint64_t at = u64(tb, eocd - 20 + 8);
    if (u32(tb, eocd - 20 + 4) != 0 || u32(tb, eocd - 20 + 16) > 1) return std::unexpected(std::string(msg::kMultiDisk));
    if (!fits(at, 56, size)) return std::unexpected(std::string(msg::kBadZip64));
    auto z = win.need(at, 56);
    if (!z) return std::unexpected(z.error());
    const std::vector<std::uint8_t> zr(z->begin(), z->end());
    const Bytes zb(zr);
    if (u32(zb, 0) != kEocd64Sig) return std::unexpected(std::string(msg::kBadZip64));
    disk = u32(zb, 16);
    cdDisk = u32(zb, 20);
    onDisk = u64(zb, 24);
    total = u64(zb, 32);
    cdSize = u64(zb, 40);
    cdOffset = u64(zb, 48);
  }
  if (declared) *declared = total;
  if (disk != 0 || cdDisk != 0 || onDisk != total) return std::unexpected(std::string(msg::kMultiDisk));
  if (!fits(cdOffset, cdSize, size)) return std::unexpected(std::string(msg::kDirOutside));
  if (total > max_entries) return std::unexpected(std::string(kTooManyEntries));

  ZipArchive a;
  a.src_ = src;
  // A directory record takes at least 46 bytes, so cdSize bounds the reservation when the declared
  // count is too high.
  a.entries_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(total, cdSize / 46)));
  std::uint64_t p = cdOffset;
  const std::uint64_t end = cdOffset + cdSize;
  for (std::uint64_t i = 0; i < total; ++i) {
    // p never passes end, because the step at the bottom is checked against the remaining length
    // first; the subtraction thus cannot wrap.
    if (end - p < 46) return std::unexpected(fmt::format(msg::kCountMismatch, i, total));
    auto fixed = win.need(p, 46);
    if (!fixed) return std::unexpected(fixed.error());
    if (u32(*fixed, 0) != kCentralSig) return std::unexpected(fmt::format(msg::kBadDirEntry, i));
    const std::uint16_t nameLen = u16(*fixed, 28), extraLen = u16(*fixed, 30), commentLen = u16(*fixed, 32);
    if (end - p - 46 < static_cast<std::uint64_t>(nameLen) + extraLen + commentLen)
      return std::unexpected(fmt::format(msg::kBadDirEntry, i));
    // Asks again for the whole record without its comment. This may refill the window, so fixed is
    // not used after it.
    auto rec = win.need(p, 46 + static_cast<std::size_t>(nameLen) + extraLen);
    if (!rec) return std::unexpected(rec.error());
    const Bytes d = *rec;
    ZipEntry e;
    e.versionMadeBy = u16(d, 4);
    e.flags = u16(d, 8);
    e.method = u16(d, 10);
    e.dosTime = u16(d, 12);
    e.dosDate = u16(d, 14);
    e.crc32 = u32(d, 16);
    e.compressedSize = u32(d, 20);
    e.uncompressedSize = u32(d, 24);
    std::uint32_t diskStart = u16(d, 34);
    e.externalAttributes = u32(d, 38);
    e.localHeaderOffset = u32(d, 42);
    e.name.assign(reinterpret_cast<const char*>(d.data() + 46), nameLen);
    // ZIP64 extra: only the fields that are saturated in the fixed header are present, in order.
    std::uint64_t x = 46 + nameLen;
    const std::uint64_t xEnd = x + extraLen;
    while (xEnd - x >= 4) {
      const std::uint16_t id = u16(d, x), len = u16(d, x + 2);
      // A block that runs past the extra area ends the scan without an error, leaving the header's
      // values in place.
      if (xEnd - x - 4 < len) break;
      if (id == 0x0001) {
        std::uint64_t f = x + 4;
        const std::uint64_t fEnd = f + len;
        // Each call takes the next 8 bytes, so the test order below must follow the layout: if
        // only localHeaderOffset is saturated, the block's first 8 bytes are that offset.
        auto take = [&](std::uint64_t& v) -> bool {
          if (fEnd - f < 8) return false;
          v = u64(d, f);
          f += 8;
          return true;
        };
        bool ok = true;
        if (e.uncompressedSize == 0xFFFFFFFF) ok = ok && take(e.uncompressedSize);
        if (e.compressedSize == 0xFFFFFFFF) ok = ok && take(e.compressedSize);
        if (e.localHeaderOffset == 0xFFFFFFFF) ok = ok && take(e.localHeaderOffset);
        if (ok && diskStart == 0xFFFF) {
          if (fEnd - f < 4) ok = false;
          else diskStart = u32(d, f);
        }
        if (!ok) return std::unexpected(fmt::format(msg::kBadDirEntry, i));
      }
      x += 4 + len;
    }
    if (diskStart != 0) return std::unexpected(std::string(msg::kMultiDisk));
    a.entries_.push_back(std::move(e));
    p += 46 + static_cast<std::uint64_t>(nameLen) + extraLen + commentLen;
  }
  // Entries sharing bytes (one stream behind many names) are the zip-bomb form: refused as a whole. An entry spans
  // at least its fixed local header and its compressed data; the exact span is checked when it is opened.
  std::vector<std::pair<std::uint64_t, std::size_t>> order;
  order.reserve(a.entries_.size());
  for (std::size_t i = 0; i < a.entries_.size(); ++i) order.emplace_back(a.entries_[i].localHeaderOffset, i);
  // Sorted by offset, each entry needs comparing only with the furthest end so far. One at 0 with
  // 100 compressed bytes reaches 130, so a next header at 120 is refused, as are two entries with
  // the same offset.
  std::sort(order.begin(), order.end());
  std::uint64_t reach = 0;
  std::size_t reachBy = 0;
  for (std::size_t k = 0; k < order.size(); ++k) {
    const auto& [lh, i] = order[k];
    if (k > 0 && lh < reach)
      return std::unexpected(fmt::format(msg::kOverlap, a.entries_[reachBy].name, a.entries_[i].name));
    const std::uint64_t c = a.entries_[i].compressedSize;
    const std::uint64_t end = c > std::numeric_limits<std::uint64_t>::max() - 30 - lh ? std::numeric_limits<std::uint64_t>::max()
                                                                                      : lh + 30 + c;
    if (end > reach) {
      reach = end;
      reachBy = i;
    }
  }
  a.starts_.reserve(order.size());
  // Kept sorted, for the binary search in open_entry_impl.
  for (const auto& o : order) a.starts_.push_back(o.first);
  return a;
}

// For file sources this may refill ahead_, a buffer shared by calls on this archive, so such calls
// must not overlap in time; open_entry_shared leaves that buffer alone.
std::expected<ZipEntryReader, std::string> ZipArchive::open_entry(std::size_t index) const {
  return open_entry_impl(index, true);
}

std::expected<ZipEntryReader, std::string> ZipArchive::open_entry_shared(std::size_t index) const {
  return open_entry_impl(index, false);
}

// Serves the header and data from span where they lie inside it, span_at being the offset of its
// first byte in the source. The reader may keep pointing into span, so span must outlive it.
std::expected<ZipEntryReader, std::string> ZipArchive::open_entry_in(std::size_t index, Bytes span,
                                                                    std::uint64_t span_at) const {
  return open_entry_impl(index, false, span, span_at);
}

// Reads raw archive bytes, cut at the end of the source, and returns 0 at or past it. The result
// can serve as the span of open_entry_in with the same offset.
std::expected<std::size_t, std::string> ZipArchive::read_span(std::uint64_t offset, std::uint8_t* out,
                                                              std::size_t n) const {
  const std::uint64_t size = src_->size();
  if (offset >= size) return 0;
  const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(n, size - offset));
  if (auto r = src_->read_at(offset, out, k); !r) return std::unexpected(r.error());
  return k;
}

std::expected<ZipEntryReader, std::string> ZipArchive::open_entry_impl(std::size_t index, bool read_ahead, Bytes span,
                                                                       std::uint64_t span_at) const {
  if (index >= entries_.size()) return std::unexpected(fmt::format(msg::kNoIndex, index));
  const ZipEntry& e = entries_[index];
  if (e.encrypted()) return std::unexpected(fmt::format(msg::kEncrypted, e.name));
  if (e.method != 0 && e.method != 8) return std::unexpected(fmt::format(msg::kMethod, e.method, e.name));
  const std::uint64_t size = src_->size();
  const std::uint64_t lh = e.localHeaderOffset;
  if (!fits(lh, 30, size)) return std::unexpected(fmt::format(msg::kBadLocal, e.name));
  std::uint8_t local[30];
  const auto in_span = [&](std::uint64_t off, std::uint64_t n) { return off >= span_at && fits(off - span_at, n, span.size()); };
  if (const std::uint8_t* mem = src_->contiguous()) {
    std::memcpy(local, mem + lh, sizeof local);
  } else if (in_span(lh, sizeof local)) {
    std::memcpy(local, span.data() + (lh - span_at), sizeof local);
  } else if (!read_ahead) {
    if (auto r = src_->read_at(lh, local, sizeof local); !r) return std::unexpected(r.error());
  } else {
    if (lh < aheadAt_ || lh + sizeof local > aheadAt_ + ahead_.size()) {
      // Loads up to 256 KiB from this header on, so small entries opened in file order often find
      // their headers already here.
      ahead_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(256 * 1024, size - lh)));
      if (auto r = src_->read_at(lh, ahead_.data(), ahead_.size()); !r) {
        ahead_.clear();
        return std::unexpected(r.error());
      }
      aheadAt_ = lh;
    }
    std::memcpy(local, ahead_.data() + (lh - aheadAt_), sizeof local);
  }
  const Bytes lb(local, sizeof local);
  if (u32(lb, 0) != kLocalSig) return std::unexpected(fmt::format(msg::kBadLocal, e.name));
  // Name and extra lengths come from the local header, as they can differ from those in the
  // central directory.
  const std::uint64_t start = lh + 30 + u16(lb, 26) + u16(lb, 28);
  if (!fits(start, e.compressedSize, size)) return std::unexpected(fmt::format(msg::kDataOutside, e.name));
  // The data with its real name and extra lengths must end before the next entry's local header.
  if (auto next = std::upper_bound(starts_.begin(), starts_.end(), lh); next != starts_.end() &&
                                                                         start + e.compressedSize > *next) {
    std::string other;
    for (const auto& o : entries_)
      if (o.localHeaderOffset == *next) other = o.name;
    return std::unexpected(fmt::format(msg::kOverlap, e.name, other));
  }

  auto s = std::make_unique<ZipEntryReader::State>();
  s->name = e.name;
  s->src = src_;
  s->mem = src_->contiguous();
  s->at = start;
  // When span holds the data, the reader works as if in memory and at is rebased: data at 5000
  // with span_at 4096 starts at 904.
  if (!s->mem && in_span(start, e.compressedSize)) {
    s->mem = span.data();
    s->at = start - span_at;
  }
  s->inLeft = e.compressedSize;
  s->deflate = e.method == 8;
  s->wantCrc = e.crc32;
  s->wantSize = e.uncompressedSize;
  if (s->deflate) {
    // Negative window bits select raw deflate, since ZIP data carries no zlib header.
    if (inflateInit2(&s->z, -MAX_WBITS) != Z_OK) return std::unexpected(fmt::format(msg::kInflate, "init"));
    s->zInit = true;
  } else if (s->inLeft == 0) {
    // An empty stored entry has nothing to read, so its checks run now and a mismatch fails the
    // open.
    if (auto r = s->finish(); !r) return std::unexpected(r.error());
  }
  return ZipEntryReader(std::move(s));
}

}  // namespace paravonix::core::zip
