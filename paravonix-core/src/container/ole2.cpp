/*
 * Parses an OLE2 compound file held in memory and extracts named streams. Opening checks the
 * header, gathers the numbers of the FAT sectors, loads the FAT and then follows it through the
 * directory chain; that order matters, since a chain can be walked only once the FAT is loaded.
 * Reading a stream finds its directory entry and follows either the FAT or, for small streams, the
 * mini FAT. CompoundFile views the input bytes, so they must outlive it, while returned streams
 * are copies.
 */
#include "paravonix/core/ole2.hpp"

#include <algorithm>
#include <limits>

#include "document/document_messages.hpp"
#include "document/text_util.hpp"

namespace paravonix::core {

namespace {

constexpr std::uint32_t kMaxRegSect = 0xFFFFFFFA;
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kFreeSect = 0xFFFFFFFF;
constexpr std::uint64_t kInitialCap = 4ull << 20;
constexpr std::uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

CoreError parse_err(std::string_view m) { return CoreError::parse(std::string(m)); }

// (n + k) x size without overflow.
bool sector_offset(std::uint64_t n, std::uint64_t k, std::uint64_t size, std::uint64_t& out) {
  // The header fills the slot before sector 0, so callers pass k = 1 for a sector's start and k =
  // 2 for its end: with 512-byte sectors, sector 0 covers bytes 512 to 1023.
  const std::uint64_t idx = n + k;
  if (idx < n) return false;
  if (idx != 0 && size > std::numeric_limits<std::uint64_t>::max() / idx) return false;
  out = idx * size;
  return true;
}

// Takes one 128-byte directory record. The name length counts bytes including the terminator, so
// it is clamped to the 64-byte field, rounded down to whole UTF-16 units and stripped of trailing
// NULs. The upper half of the size is read only for 4096-byte sectors, as writers of the 512-byte
// form may leave it undefined.
CompoundEntry decode_entry(std::span<const std::uint8_t> e, bool wideSize) {
  CompoundEntry out;
  std::size_t nameBytes = std::min<std::size_t>(read_le_u16(e, 64), 64) & ~std::size_t{1};
  doctext::append_utf16le(out.name, e.subspan(0, nameBytes), true);
  while (!out.name.empty() && out.name.back() == '\0') out.name.pop_back();
  out.size = wideSize ? (static_cast<std::uint64_t>(read_le_u32(e, 120)) |
                         (static_cast<std::uint64_t>(read_le_u32(e, 124)) << 32))
                      : read_le_u32(e, 120);
  out.startSector = read_le_u32(e, 116);
  out.objectType = e[66];
  return out;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace

// No bounds check: the caller must ensure that o + 1 is inside b.
std::uint16_t read_le_u16(std::span<const std::uint8_t> b, std::size_t o) {
  return static_cast<std::uint16_t>(b[o] | (b[o + 1] << 8));
}
std::uint32_t read_le_u32(std::span<const std::uint8_t> b, std::size_t o) {
  return static_cast<std::uint32_t>(b[o]) | (static_cast<std::uint32_t>(b[o + 1]) << 8) |
         (static_cast<std::uint32_t>(b[o + 2]) << 16) | (static_cast<std::uint32_t>(b[o + 3]) << 24);
}

// Demands a complete sector, as FAT and DIFAT tables are read whole; read_sector_chain instead
// accepts a file that ends inside its last sector.
CoreResult<std::span<const std::uint8_t>> read_full_sector(const CompoundFile& f, std::uint32_t n) {
  std::uint64_t start = 0, end = 0;
  if (!sector_offset(n, 1, f.sectorSize, start) || !sector_offset(n, 2, f.sectorSize, end))
    return std::unexpected(parse_err(docmsg::kOleOffsetOverflow));
  if (end > f.data.size()) return std::unexpected(parse_err(docmsg::kOleTruncatedFile));
  return f.data.subspan(static_cast<std::size_t>(start), f.sectorSize);
}

// With a limit, copies at most that many bytes and may return fewer if the chain ends early.
// Without one, it runs to the end of the chain and fails once the data would exceed cap.
CoreResult<std::vector<std::uint8_t>> read_sector_chain(const CompoundFile& f, std::uint32_t start,
                                                        std::optional<std::uint64_t> limit, std::uint64_t cap) {
  std::vector<std::uint8_t> out;
  if (start == kEndOfChain || start == kFreeSect) return out;
  if (limit) {
    if (*limit > cap) return std::unexpected(CoreError::too_large(std::string(docmsg::kOleChainOver32)));
    if (*limit == 0) return out;
    out.reserve(static_cast<std::size_t>(std::min(*limit, kInitialCap)));
  } else {
    out.reserve(f.sectorSize);
  }
  // One flag per sector bounds the walk: a link back to a visited sector is a cycle and would
  // otherwise repeat data.
  std::vector<bool> visited(static_cast<std::size_t>(f.sectorCount), false);
  std::uint32_t n = start;
  for (;;) {
    if (n == kEndOfChain || n == kFreeSect) return out;
    if (n > kMaxRegSect || n >= f.sectorCount) return std::unexpected(parse_err(docmsg::kOleSectorOob));
    if (visited[n]) return std::unexpected(parse_err(docmsg::kOleFatCycle));
    visited[n] = true;
    std::uint64_t off = 0;
    if (!sector_offset(n, 1, f.sectorSize, off)) return std::unexpected(parse_err(docmsg::kOleOffsetOverflow));
    if (off >= f.data.size()) return std::unexpected(parse_err(docmsg::kOleTruncatedSector));
    const std::uint64_t len = std::min<std::uint64_t>(f.sectorSize, f.data.size() - off);
    const std::uint8_t* p = f.data.data() + off;
    if (limit) {
      const std::uint64_t take = std::min<std::uint64_t>(len, *limit - out.size());
      out.insert(out.end(), p, p + take);
      if (out.size() >= *limit) return out;
    } else {
      if (out.size() + len > cap)
        return std::unexpected(CoreError::too_large(std::string(docmsg::kOleChainOver32)));
      out.insert(out.end(), p, p + len);
    }
    // A sector the FAT does not cover ends the chain without an error.
    n = n < f.fat.size() ? f.fat[n] : kEndOfChain;
  }
}

CoreResult<CompoundFile> open_compound_file(std::span<const std::uint8_t> b) {
  // The 512-byte minimum covers the fixed header reads below; the last FAT slot in the header ends
  // at 76 + 4 x 109 = 512.
  if (b.size() < 512 || !std::equal(kSignature, kSignature + 8, b.begin()))
    return std::unexpected(parse_err(docmsg::kOleNotValid));
  if (read_le_u16(b, 28) != 0xFFFE) return std::unexpected(parse_err(docmsg::kOleByteOrder));
  const std::uint16_t shift = read_le_u16(b, 30);
  if (shift != 9 && shift != 12)
    return std::unexpected(CoreError::parse(docmsg::fill(docmsg::kOleSectorShift, {std::to_string(shift)})));
  CompoundFile f;
  f.data = b;
  f.sectorSize = 1u << shift;
  // Also keeps the subtraction for body from wrapping when sectors are 4096 bytes.
  if (b.size() < f.sectorSize) return std::unexpected(parse_err(docmsg::kOleIncompleteHeader));
  const std::uint16_t miniShift = read_le_u16(b, 32);
  if (miniShift < 4 || miniShift >= shift)
    return std::unexpected(CoreError::parse(docmsg::fill(docmsg::kOleMiniShift, {std::to_string(miniShift)})));
  f.miniSectorShift = miniShift;
  const std::uint64_t body = b.size() - f.sectorSize;
  // Rounds up so a partial last sector counts: a 1000-byte body with 512-byte sectors gives 2.
  f.sectorCount = body / f.sectorSize + (body % f.sectorSize != 0 ? 1 : 0);
  f.miniStreamCutoff = read_le_u32(b, 56);
  f.firstMiniFatSector = read_le_u32(b, 60);
  f.miniFatSectorCount = read_le_u32(b, 64);

  std::vector<std::uint32_t> fatSectors;
  for (std::size_t i = 0; i < 109; ++i) {
    const std::uint32_t v = read_le_u32(b, 76 + 4 * i);
    if (v <= kMaxRegSect) fatSectors.push_back(v);
  }
  const std::uint32_t firstDifat = read_le_u32(b, 68), difatCount = read_le_u32(b, 72);
  if (firstDifat < 0xFFFFFFFB && difatCount != 0) {
    // The walk ends at the smallest of the declared count, 4096 and the number of sectors, even if
    // the links go on.
    const std::uint64_t maxWalk = std::min<std::uint64_t>({difatCount, 4096, f.sectorCount});
    std::vector<bool> seen(static_cast<std::size_t>(f.sectorCount), false);
    std::uint32_t s = firstDifat;
    for (std::uint64_t walked = 0; walked < maxWalk && s <= kMaxRegSect; ++walked) {
      if (s >= f.sectorCount) return std::unexpected(parse_err(docmsg::kOleDifatOob));
      if (seen[s]) return std::unexpected(parse_err(docmsg::kOleDifatCycle));
      seen[s] = true;
      auto sec = read_full_sector(f, s);
      if (!sec) return std::unexpected(sec.error());
      const std::size_t per = f.sectorSize / 4;
      // The last slot links to the next DIFAT sector, so a 512-byte sector holds 127 FAT sector
      // numbers.
      for (std::size_t k = 0; k + 1 < per; ++k) {
        const std::uint32_t v = read_le_u32(*sec, 4 * k);
        if (v > kMaxRegSect) continue;
        fatSectors.push_back(v);
        if (fatSectors.size() > f.sectorCount) return std::unexpected(parse_err(docmsg::kOleFatTooMany));
      }
      s = read_le_u32(*sec, 4 * (per - 1));
    }
  }
  const std::uint32_t declaredFat = read_le_u32(b, 44);
  // Drops surplus sectors when the header declares fewer; a zero or larger count leaves the list
  // alone.
  if (declaredFat != 0 && declaredFat < fatSectors.size()) fatSectors.resize(declaredFat);
  if (fatSectors.empty() || fatSectors.size() > f.sectorCount) return std::unexpected(parse_err(docmsg::kOleFatInvalid));

  f.fat.reserve(fatSectors.size() * (f.sectorSize / 4));
  // Position in f.fat is the sector number, so the sectors are appended in list order: with 128
  // links each, sector 300 has its link at slot 44 of the third.
  for (const std::uint32_t s : fatSectors) {
    auto sec = read_full_sector(f, s);
    if (!sec) return std::unexpected(sec.error());
    for (std::size_t k = 0; k < f.sectorSize / 4; ++k) f.fat.push_back(read_le_u32(*sec, 4 * k));
  }

  auto dir = read_sector_chain(f, read_le_u32(b, 48), std::nullopt);
  if (!dir) return std::unexpected(dir.error());
  const std::span<const std::uint8_t> d(*dir);
  // A trailing piece under 128 bytes is ignored. Unused records are skipped, so indexes into
  // f.entries are not directory IDs.
  for (std::size_t off = 0; off + 128 <= d.size(); off += 128) {
    const auto e = d.subspan(off, 128);
    if (e[66] == 0) continue;
    f.entries.push_back(decode_entry(e, shift == 12));
  }
  return f;
}

// Searches the entries as a flat list, ignoring the storage they sit in; the first stream whose
// name matches wins.
CoreResult<std::vector<std::uint8_t>> read_compound_stream(const CompoundFile& f, std::string_view name,
                                                           std::uint64_t cap) {
  const CompoundEntry* entry = nullptr;
  for (const auto& e : f.entries)
    if (e.objectType == 2 && ascii_iequal(e.name, name)) {
      entry = &e;
      break;
    }
  if (!entry) return std::unexpected(CoreError::parse(docmsg::fill(docmsg::kOleMissingStream, {name})));
  if (entry->size > cap)
    return std::unexpected(CoreError::too_large(docmsg::fill(docmsg::kOleStreamOver32, {name})));
  if (entry->size == 0) return std::vector<std::uint8_t>{};
  // Large streams use ordinary sectors; smaller ones are packed into the mini stream, which the
  // root entry owns.
  if (entry->size >= f.miniStreamCutoff) return read_sector_chain(f, entry->startSector, entry->size, cap);

  const CompoundEntry* root = nullptr;
  for (const auto& e : f.entries)
    if (e.objectType == 5) {
      root = &e;
      break;
    }
  if (!root) return std::unexpected(parse_err(docmsg::kOleNoRoot));

  CoreResult<std::vector<std::uint8_t>> miniFatBytes;
  if (f.miniFatSectorCount != 0) {
    // The mini FAT length is its sector count times the sector size, held to
    // kMaxCompoundStreamBytes; with a count of zero the chain is read to its end.
    std::uint64_t lim = kMaxCompoundStreamBytes;
    if (f.miniFatSectorCount <= kMaxCompoundStreamBytes / f.sectorSize)
      lim = std::min<std::uint64_t>(static_cast<std::uint64_t>(f.miniFatSectorCount) * f.sectorSize, kMaxCompoundStreamBytes);
    miniFatBytes = read_sector_chain(f, f.firstMiniFatSector, lim);
  } else {
    miniFatBytes = read_sector_chain(f, f.firstMiniFatSector, std::nullopt);
  }
  if (!miniFatBytes) return std::unexpected(miniFatBytes.error());
  const std::size_t miniFatLen = miniFatBytes->size() / 4;
  auto miniStream = read_sector_chain(f, root->startSector, root->size);
  if (!miniStream) return std::unexpected(miniStream.error());

  const std::uint64_t miniSize = 1ull << f.miniSectorShift;
  const std::uint64_t streamLen = miniStream->size();
  const std::uint64_t miniCount = streamLen / miniSize + (streamLen % miniSize != 0 ? 1 : 0);
  std::vector<bool> visited(static_cast<std::size_t>(miniCount), false);
  std::vector<std::uint8_t> out;
  out.reserve(static_cast<std::size_t>(std::min(entry->size, kInitialCap)));
  std::uint32_t m = entry->startSector;
  // Mini sector numbers index the mini stream, not the file. If the chain ends early, the result
  // is shorter than entry->size.
  while (m != kEndOfChain && m != kFreeSect && out.size() < entry->size) {
    if (m > kMaxRegSect || m >= miniCount) return std::unexpected(parse_err(docmsg::kOleMiniOob));
    if (visited[m]) return std::unexpected(parse_err(docmsg::kOleMiniCycle));
    visited[m] = true;
    const std::uint64_t off = m * miniSize;
    // A 100-byte entry with 64-byte mini sectors copies 64 and then 36 bytes.
    const std::uint64_t len = std::min({miniSize, streamLen - off, entry->size - out.size()});
    out.insert(out.end(), miniStream->begin() + static_cast<std::ptrdiff_t>(off),
               miniStream->begin() + static_cast<std::ptrdiff_t>(off + len));
    m = m < miniFatLen ? read_le_u32(*miniFatBytes, 4 * static_cast<std::size_t>(m)) : kEndOfChain;
  }
  return out;
}

}  // namespace paravonix::core
