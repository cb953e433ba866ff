#include "paravonix/core/zip.hpp"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>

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
}  // namespace msg

constexpr std::uint32_t kEocdSig = 0x06054b50;
constexpr std::uint32_t kEocd64LocSig = 0x07064b50;
constexpr std::uint32_t kEocd64Sig = 0x06064b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::uint32_t kLocalSig = 0x04034b50;

std::uint16_t u16(Bytes d, std::size_t o) { return static_cast<std::uint16_t>(d[o] | (d[o + 1] << 8)); }
std::uint32_t u32(Bytes d, std::size_t o) {
  return static_cast<std::uint32_t>(d[o]) | (static_cast<std::uint32_t>(d[o + 1]) << 8) |
         (static_cast<std::uint32_t>(d[o + 2]) << 16) | (static_cast<std::uint32_t>(d[o + 3]) << 24);
}
std::uint64_t u64(Bytes d, std::size_t o) {
  return static_cast<std::uint64_t>(u32(d, o)) | (static_cast<std::uint64_t>(u32(d, o + 4)) << 32);
}

bool fits(std::uint64_t off, std::uint64_t len, std::uint64_t size) { return off <= size && len <= size - off; }

}  // namespace

struct ZipEntryReader::State {
  std::string name;
  const std::uint8_t* in = nullptr;
  std::uint64_t inLeft = 0;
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

  std::expected<void, std::string> finish() {
    done = true;
    if (produced != wantSize) return std::unexpected(fmt::format(msg::kSizeMismatch, wantSize, produced));
    if (crc != wantCrc) return std::unexpected(std::string(msg::kCrcMismatch));
    return {};
  }
};

ZipEntryReader::ZipEntryReader(std::unique_ptr<State> s) : s_(std::move(s)) {}
ZipEntryReader::ZipEntryReader(ZipEntryReader&&) noexcept = default;
ZipEntryReader& ZipEntryReader::operator=(ZipEntryReader&&) noexcept = default;
ZipEntryReader::~ZipEntryReader() = default;

std::expected<std::size_t, std::string> ZipEntryReader::read(std::uint8_t* out, std::size_t cap) {
  State& s = *s_;
  if (s.done || cap == 0) return 0;
  std::size_t got = 0;
  bool ended = false;
  if (!s.deflate) {
    got = static_cast<std::size_t>(std::min<std::uint64_t>(cap, s.inLeft));
    std::memcpy(out, s.in, got);
    s.in += got;
    s.inLeft -= got;
    ended = s.inLeft == 0;
  } else {
    const uInt outCap = static_cast<uInt>(std::min<std::size_t>(cap, std::numeric_limits<uInt>::max()));
    s.z.next_out = out;
    s.z.avail_out = outCap;
    while (s.z.avail_out == outCap) {
      const uInt inChunk = static_cast<uInt>(std::min<std::uint64_t>(s.inLeft, std::numeric_limits<uInt>::max()));
      s.z.next_in = const_cast<Bytef*>(s.in);
      s.z.avail_in = inChunk;
      const int rc = inflate(&s.z, Z_NO_FLUSH);
      const uInt used = inChunk - s.z.avail_in;
      s.in += used;
      s.inLeft -= used;
      if (rc == Z_STREAM_END) {
        ended = true;
        break;
      }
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

std::expected<std::vector<std::uint8_t>, std::string> ZipEntryReader::read_up_to(std::uint64_t max_bytes) {
  std::vector<std::uint8_t> out;
  constexpr std::uint64_t kInitialCap = 4u << 20;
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
  const std::uint64_t size = d.size();
  if (size < 22) return std::unexpected(std::string(msg::kNoEndRecord));
  // The end record sits in the last 22 + 65535 bytes; the last one whose comment fits is taken.
  std::uint64_t eocd = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t lowest = size > 22 + 65535 ? size - 22 - 65535 : 0;
  for (std::uint64_t p = size - 22 + 1; p-- > lowest;) {
    if (u32(d, p) == kEocdSig && p + 22 + u16(d, p + 20) <= size) {
      eocd = p;
      break;
    }
  }
  if (eocd == std::numeric_limits<std::uint64_t>::max()) return std::unexpected(std::string(msg::kNoEndRecord));

  std::uint64_t disk = u16(d, eocd + 4), cdDisk = u16(d, eocd + 6);
  std::uint64_t onDisk = u16(d, eocd + 8), total = u16(d, eocd + 10);
  std::uint64_t cdSize = u32(d, eocd + 12), cdOffset = u32(d, eocd + 16);
  if (eocd >= 20 && u32(d, eocd - 20) == kEocd64LocSig) {
    const std::uint64_t at = u64(d, eocd - 20 + 8);
    if (u32(d, eocd - 20 + 4) != 0 || u32(d, eocd - 20 + 16) > 1) return std::unexpected(std::string(msg::kMultiDisk));
    if (!fits(at, 56, size) || u32(d, at) != kEocd64Sig) return std::unexpected(std::string(msg::kBadZip64));
    disk = u32(d, at + 16);
    cdDisk = u32(d, at + 20);
    onDisk = u64(d, at + 24);
    total = u64(d, at + 32);
    cdSize = u64(d, at + 40);
    cdOffset = u64(d, at + 48);
  }
  if (disk != 0 || cdDisk != 0 || onDisk != total) return std::unexpected(std::string(msg::kMultiDisk));
  if (!fits(cdOffset, cdSize, size)) return std::unexpected(std::string(msg::kDirOutside));
  if (total > max_entries) return std::unexpected(std::string(kTooManyEntries));

  ZipArchive a;
  a.data_ = d;
  a.entries_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(total, cdSize / 46)));
  std::uint64_t p = cdOffset;
  const std::uint64_t end = cdOffset + cdSize;
  for (std::uint64_t i = 0; i < total; ++i) {
    if (end - p < 46) return std::unexpected(fmt::format(msg::kCountMismatch, i, total));
    if (u32(d, p) != kCentralSig) return std::unexpected(fmt::format(msg::kBadDirEntry, i));
    const std::uint16_t nameLen = u16(d, p + 28), extraLen = u16(d, p + 30), commentLen = u16(d, p + 32);
    if (end - p - 46 < static_cast<std::uint64_t>(nameLen) + extraLen + commentLen)
      return std::unexpected(fmt::format(msg::kBadDirEntry, i));
    ZipEntry e;
    e.versionMadeBy = u16(d, p + 4);
    e.flags = u16(d, p + 8);
    e.method = u16(d, p + 10);
    e.dosTime = u16(d, p + 12);
    e.dosDate = u16(d, p + 14);
    e.crc32 = u32(d, p + 16);
    e.compressedSize = u32(d, p + 20);
    e.uncompressedSize = u32(d, p + 24);
    std::uint32_t diskStart = u16(d, p + 34);
    e.externalAttributes = u32(d, p + 38);
    e.localHeaderOffset = u32(d, p + 42);
    e.name.assign(reinterpret_cast<const char*>(d.data() + p + 46), nameLen);
    // ZIP64 extra: only the fields that are saturated in the fixed header are present, in order.
    std::uint64_t x = p + 46 + nameLen;
    const std::uint64_t xEnd = x + extraLen;
    while (xEnd - x >= 4) {
      const std::uint16_t id = u16(d, x), len = u16(d, x + 2);
      if (xEnd - x - 4 < len) break;
      if (id == 0x0001) {
        std::uint64_t f = x + 4;
        const std::uint64_t fEnd = f + len;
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
  return a;
}

std::expected<ZipEntryReader, std::string> ZipArchive::open_entry(std::size_t index) const {
  if (index >= entries_.size()) return std::unexpected(fmt::format(msg::kNoIndex, index));
  const ZipEntry& e = entries_[index];
  if (e.encrypted()) return std::unexpected(fmt::format(msg::kEncrypted, e.name));
  if (e.method != 0 && e.method != 8) return std::unexpected(fmt::format(msg::kMethod, e.method, e.name));
  const Bytes d = data_;
  const std::uint64_t lh = e.localHeaderOffset;
  if (!fits(lh, 30, d.size()) || u32(d, lh) != kLocalSig) return std::unexpected(fmt::format(msg::kBadLocal, e.name));
  const std::uint64_t start = lh + 30 + u16(d, lh + 26) + u16(d, lh + 28);
  if (!fits(start, e.compressedSize, d.size())) return std::unexpected(fmt::format(msg::kDataOutside, e.name));

  auto s = std::make_unique<ZipEntryReader::State>();
  s->name = e.name;
  s->in = d.data() + start;
  s->inLeft = e.compressedSize;
  s->deflate = e.method == 8;
  s->wantCrc = e.crc32;
  s->wantSize = e.uncompressedSize;
  if (s->deflate) {
    if (inflateInit2(&s->z, -MAX_WBITS) != Z_OK) return std::unexpected(fmt::format(msg::kInflate, "init"));
    s->zInit = true;
  } else if (s->inLeft == 0) {
    if (auto r = s->finish(); !r) return std::unexpected(r.error());
  }
  return ZipEntryReader(std::move(s));
}

}  // namespace paravonix::core::zip
