/*
 * Assembles file images in memory and hands them back as byte vectors. Little-endian append and
 * patch helpers sit at the bottom; the ZIP and compound file builders are written on them, and the
 * Word and PowerPoint builders wrap their streams in a compound file. Some inputs let a caller
 * write sizes, checksums or tables that disagree with the data. Calls share no state. Records are
 * built from the inside out, since a parent's length is known only once its children are complete.
 */
#pragma once
// Builders for small ZIP packages, compound files and legacy Word/PowerPoint streams used as
// fixtures where a real tool cannot produce the damaged or extreme input a test needs.
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <ostream>

#include "paravonix/core/error.hpp"
#include "store_test_util.hpp"

namespace paravonix::core {
// GoogleTest finds PrintTo by argument-dependent lookup, so this has to stay in the namespace of
// CoreError to be used in failure messages.
inline void PrintTo(const CoreError& e, std::ostream* os) { *os << display_core_error(e); }
}  // namespace paravonix::core

namespace doctest_util {

using Bytes = std::vector<std::uint8_t>;

// What an independent reader prints for `cmd`; empty when it is missing or fails.
inline std::string peer_output(const std::string& cmd) {
  int status = -1;
  std::string out = pvtest::run_capture(cmd, &status);
  // A command that succeeds but prints nothing also gives an empty string, so the text alone does
  // not tell success from failure.
  return status == 0 ? out : std::string();
}

// The error of a result, or a marker value when it unexpectedly succeeded (never UB).
template <class R>
auto error_of(const R& r) -> std::decay_t<decltype(r.error())> {
  using E = std::decay_t<decltype(r.error())>;
  if (r) {
    // The branch not taken is never instantiated, so a string error needs no `kind` member. Other
    // error types must be constructible from a kind and a message; the marker carries their
    // default kind.
    if constexpr (std::is_same_v<E, std::string>) return "<succeeded>";
    else return E{E{}.kind, "<succeeded>"};
  }
  return r.error();
}

inline Bytes to_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }
inline std::string to_string(const Bytes& b) { return std::string(b.begin(), b.end()); }

inline Bytes read_fixture(const std::string& name) {
  // A file that cannot be opened yields an empty vector, not an error.
  std::ifstream f(std::string(PARAVONIX_TEST_DATA) + "/documents/" + name, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Keeps only the low 16 bits, low byte first: 0x12345 is appended as 45 23.
inline void put16(Bytes& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void put32(Bytes& b, std::uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}
inline void put64(Bytes& b, std::uint64_t v) {
  put32(b, static_cast<std::uint32_t>(v));
  put32(b, static_cast<std::uint32_t>(v >> 32));
}
// Patches bytes that already exist and never grows the vector, so `at + 4` must not exceed its
// size.
inline void set32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void set16(Bytes& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

struct ZipItem {
  std::string name{};
  Bytes data{};
  bool deflate = true;
  // Copied unchanged into the local and central headers; setting a bit does not alter how the data
  // itself is written.
  std::uint16_t flags = 0;
  // When set, the stored sizes claim this instead of the real uncompressed size.
  std::int64_t claimedSize = -1;
  bool badCrc = false;
};

inline Bytes deflate_raw(const Bytes& in) {
  z_stream z{};
  // Negative window bits make zlib emit a bare deflate stream without its own header and checksum,
  // which is the form ZIP method 8 stores.
  deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // The bound has to be asked after the init call, as it depends on those settings. With this much
  // room a single Z_FINISH call can complete, and `total_out` then trims the excess.
  Bytes out(deflateBound(&z, in.size()) + 16);
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// A ZIP with the entries in the given order; `zip64` writes ZIP64 sizes, offsets and end records.
inline Bytes make_zip(const std::vector<ZipItem>& items, bool zip64 = false) {
  // The central directory grows alongside the local entries and is appended after the last one,
  // when its own offset is known.
  Bytes out, central;
  for (const auto& it : items) {
    const Bytes comp = it.deflate ? deflate_raw(it.data) : it.data;
    std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, it.data.data(), static_cast<uInt>(it.data.size())));
    // Flipping one bit guarantees a mismatch; both headers receive the same wrong value.
    if (it.badCrc) crc ^= 1;
    // Zero is a valid claim, hence the negative default. The claim reaches the local header, the
    // central header and the ZIP64 field alike, while the compressed size stays true.
    const std::uint64_t usize = it.claimedSize >= 0 ? static_cast<std::uint64_t>(it.claimedSize) : it.data.size();
    // Must be taken before the local header is appended, because the central record points at that
    // header's first byte.
    const std::uint64_t offset = out.size();
    put32(out, 0x04034b50);
    put16(out, 20);
    put16(out, it.flags);
    put16(out, it.deflate ? 8 : 0);
    put32(out, 0);
    put32(out, crc);
    put32(out, static_cast<std::uint32_t>(comp.size()));
    put32(out, static_cast<std::uint32_t>(usize));
    put16(out, static_cast<std::uint32_t>(it.name.size()));
    put16(out, 0);
    out.insert(out.end(), it.name.begin(), it.name.end());
    out.insert(out.end(), comp.begin(), comp.end());

    put32(central, 0x02014b50);
    put16(central, 45);
    put16(central, 20);
    put16(central, it.flags);
    put16(central, it.deflate ? 8 : 0);
    put32(central, 0);
    put32(central, crc);
    put32(central, zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(comp.size()));
    put32(central, zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(usize));
    put16(central, static_cast<std::uint32_t>(it.name.size()));
    // The extra field is a 2-byte id, a 2-byte length and three 8-byte values: 4 + 24 = 28. Local
    // headers get no such field and keep their 32-bit sizes even when `zip64` is set.
    put16(central, zip64 ? 28 : 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put32(central, 0);
    put32(central, zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(offset));
    central.insert(central.end(), it.name.begin(), it.name.end());
    if (zip64) {
      put16(central, 1);
      put16(central, 24);
      put64(central, usize);
      put64(central, comp.size());
      put64(central, offset);
    }
  }
  const std::uint64_t cdOffset = out.size();
  out.insert(out.end(), central.begin(), central.end());
  const std::uint64_t n = items.size();
  if (zip64) {
    const std::uint64_t eocd64 = out.size();
    put32(out, 0x06064b50);
    // This length leaves out the signature and the length field itself: 2 + 2 + 4 + 4 + 4 * 8 =
    // 44. It must change if fields are added.
    put64(out, 44);
    put16(out, 45);
    put16(out, 45);
    put32(out, 0);
    put32(out, 0);
    put64(out, n);
    put64(out, n);
    put64(out, central.size());
    put64(out, cdOffset);
    put32(out, 0x07064b50);
    put32(out, 0);
    put64(out, eocd64);
    put32(out, 1);
  }
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  // Without `zip64` the count saturates: 70000 items are all written, but 65535 is reported.
  put16(out, zip64 ? 0xFFFF : static_cast<std::uint32_t>(n > 0xFFFF ? 0xFFFF : n));
  put16(out, zip64 ? 0xFFFF : static_cast<std::uint32_t>(n > 0xFFFF ? 0xFFFF : n));
  put32(out, zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(central.size()));
  put32(out, zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(cdOffset));
  put16(out, 0);
  return out;
}

struct CfbStream {
  std::string name{};
  Bytes data{};
};

// A version-3 (512-byte sectors) or version-4 (4096) compound file; streams below `cutoff`
// live in the mini stream. Layout: data chains, mini stream, MiniFAT, directory, then FAT sectors.
inline Bytes make_cfb(const std::vector<CfbStream>& streams, std::uint32_t cutoff = 4096, int shift = 9) {
  const std::size_t ss = std::size_t{1} << shift;
  std::vector<Bytes> sectors;
  std::vector<std::uint32_t> fat;
  // Cuts data into zero-padded sectors, links them in `fat` and returns the first sector's number.
  // `sectors` and `fat` grow in step, so an index means the same in both. As the first call with
  // 512-byte sectors, 1100 bytes fill sectors 0 to 2 and add links 1, 2 and the end marker
  // 0xFFFFFFFE.
  auto alloc = [&](const Bytes& data) -> std::uint32_t {
    if (data.empty()) return 0xFFFFFFFE;
    const std::uint32_t first = static_cast<std::uint32_t>(sectors.size());
    for (std::size_t off = 0; off < data.size(); off += ss) {
      Bytes s(ss, 0);
      std::memcpy(s.data(), data.data() + off, std::min(ss, data.size() - off));
      sectors.push_back(std::move(s));
      fat.push_back(off + ss < data.size() ? static_cast<std::uint32_t>(sectors.size()) : 0xFFFFFFFE);
    }
    return first;
  };
  Bytes mini, miniFat;
  std::vector<std::uint32_t> starts;
  for (const auto& s : streams) {
    // The cutoff itself belongs to the regular side: with 4096, a stream of 4095 bytes goes to the
    // mini stream and one of 4096 gets its own sectors.
    if (s.data.size() >= cutoff) {
      starts.push_back(alloc(s.data));
      continue;
    }
    if (s.data.empty()) {
      starts.push_back(0xFFFFFFFE);
      continue;
    }
    // Mini sectors are numbered in 64-byte units within `mini`, independently of the regular
    // sectors. A first stream of 100 bytes takes units 0 and 1, with MiniFAT links 1 and the end
    // marker.
    const std::uint32_t first = static_cast<std::uint32_t>(mini.size() / 64);
    for (std::size_t off = 0; off < s.data.size(); off += 64) {
      Bytes piece(64, 0);
      std::memcpy(piece.data(), s.data.data() + off, std::min<std::size_t>(64, s.data.size() - off));
      mini.insert(mini.end(), piece.begin(), piece.end());
      put32(miniFat, off + 64 < s.data.size() ? static_cast<std::uint32_t>(mini.size() / 64) : 0xFFFFFFFE);
    }
    starts.push_back(first);
  }
  const std::uint32_t miniStart = alloc(mini);
  const std::uint32_t miniFatStart = alloc(miniFat);
  const std::uint32_t miniFatCount = static_cast<std::uint32_t>((miniFat.size() + ss - 1) / ss);

  Bytes dir;
  // Appends one 128-byte directory entry. Names are widened by adding a zero byte, so they should
  // be ASCII, and at most 31 characters leave room for the terminator before the length at offset
  // 64. That length counts the terminator: "1Table" gives 14.
  auto entry = [&](std::string_view name, std::uint8_t type, std::uint32_t start, std::uint64_t size,
                   std::uint32_t child, std::uint32_t right) {
    Bytes e(128, 0);
    std::size_t i = 0;
    for (const char c : name) {
      e[i++] = static_cast<std::uint8_t>(c);
      e[i++] = 0;
    }
    set16(e, 64, static_cast<std::uint32_t>(2 * (name.size() + 1)));
    e[66] = type;
    e[67] = 1;
    set32(e, 68, 0xFFFFFFFF);
    set32(e, 72, right);
    set32(e, 76, child);
    set32(e, 116, start);
    set32(e, 120, static_cast<std::uint32_t>(size));
    set32(e, 124, static_cast<std::uint32_t>(size >> 32));
    dir.insert(dir.end(), e.begin(), e.end());
  };
  // The root entry doubles as the owner of the mini stream, so its start and size describe `mini`.
  // Entry numbers are positions in `dir`: the root is 0 and stream i is i + 1.
  entry("Root Entry", 5, mini.empty() ? 0xFFFFFFFE : miniStart, mini.size(), streams.empty() ? 0xFFFFFFFF : 1,
        0xFFFFFFFF);
  // Streams hang off the root as a chain of right siblings in the given order: with three, entry 1
  // points to 2, 2 to 3, and 3 to none.
  for (std::size_t i = 0; i < streams.size(); ++i)
    entry(streams[i].name, 2, starts[i], streams[i].data.size(), 0xFFFFFFFF,
          i + 1 < streams.size() ? static_cast<std::uint32_t>(i + 2) : 0xFFFFFFFF);
  const std::uint32_t dirStart = alloc(dir);

  const std::size_t perFat = ss / 4;
  // The FAT must also describe its own sectors, so k appears on both sides. With 128 links per
  // sector, 127 other sectors need one FAT sector, but 128 need two.
  std::size_t k = 1;
  while (k * perFat < sectors.size() + k) ++k;
  const std::uint32_t fatStart = static_cast<std::uint32_t>(sectors.size());
  // FAT sectors are marked as such instead of being chained; the links left over in the last one
  // are marked free.
  for (std::size_t i = 0; i < k; ++i) fat.push_back(0xFFFFFFFD);
  fat.resize(k * perFat, 0xFFFFFFFF);
  for (std::size_t i = 0; i < k; ++i) {
    Bytes s;
    for (std::size_t j = 0; j < perFat; ++j) put32(s, fat[i * perFat + j]);
    sectors.push_back(std::move(s));
  }

  // The header fills one whole sector, so sector n starts at byte (n + 1) * ss.
  Bytes out(ss, 0);
  const std::uint8_t sig[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  std::memcpy(out.data(), sig, 8);
  set16(out, 24, 0x3E);
  set16(out, 26, shift == 9 ? 3 : 4);
  set16(out, 28, 0xFFFE);
  set16(out, 30, static_cast<std::uint32_t>(shift));
  // Mini sector size as a shift: 1 << 6 is the 64 used when filling `mini`, and the two must
  // agree.
  set16(out, 32, 6);
  set32(out, 44, static_cast<std::uint32_t>(k));
  set32(out, 48, dirStart);
  set32(out, 56, cutoff);
  set32(out, 60, miniFat.empty() ? 0xFFFFFFFE : miniFatStart);
  set32(out, 64, miniFatCount);
  set32(out, 68, 0xFFFFFFFE);
  set32(out, 72, 0);
  for (std::size_t i = 0; i < 109; ++i)
    set32(out, 76 + 4 * i, i < k ? fatStart + static_cast<std::uint32_t>(i) : 0xFFFFFFFF);
  for (const auto& s : sectors) out.insert(out.end(), s.begin(), s.end());
  return out;
}

// A Word 97 document whose main text is one piece: 8-bit (`compressed`) or UTF-16.
struct DocFixture {
  std::u16string text{};
  bool compressed = false;
  std::uint16_t ident = 0xA5EC;
  std::uint16_t flags = 0x0200;  // table stream "1Table"
  // Zero or more replaces the character count in the header only; the piece table still ends at
  // the real text length.
  std::int64_t ccpOverride = -1;
  Bytes clxOverride{};  // when not empty, used as the Clx
};

inline Bytes make_doc(const DocFixture& d) {
  Bytes wd(1536, 0);
  set16(wd, 0, d.ident);
  set16(wd, 10, d.flags);
  const std::uint32_t textAt = 1024;
  for (const char16_t c : d.text) {
    // Only the low byte survives, so compressed text should hold characters up to 0xFF.
    if (d.compressed) wd.push_back(static_cast<std::uint8_t>(c));
    else put16(wd, c);
  }
  wd.resize(wd.size() + 16, 0);
  set32(wd, 76, d.ccpOverride >= 0 ? static_cast<std::uint32_t>(d.ccpOverride) : static_cast<std::uint32_t>(d.text.size()));
  Bytes clx = d.clxOverride;
  // An override is stored verbatim with its true length, so an empty Clx cannot be asked for: it
  // selects the default built here.
  if (clx.empty()) {
    clx.push_back(0x01);  // one property entry, to be passed over
    put16(clx, 2);
    clx.push_back(0xAA);
    clx.push_back(0xBB);
    clx.push_back(0x02);
    Bytes plc;
    put32(plc, 0);
    put32(plc, static_cast<std::uint32_t>(d.text.size()));
    put16(plc, 0);
    // Both forms point at byte 1536, where the text begins. The 8-bit form stores twice the offset
    // with a flag bit: 0x40000000 | 3072 = 0x40000C00. Resizing the zeroed block at the top of
    // `wd` means changing this sum too.
    const std::uint32_t fc = d.compressed ? (0x40000000u | ((textAt + 512) * 2)) : textAt + 512;
    put32(plc, fc);
    put16(plc, 0);
    put32(clx, static_cast<std::uint32_t>(plc.size()));
    clx.insert(clx.end(), plc.begin(), plc.end());
  }
  // The leading 64 zero bytes give the Clx a nonzero offset, so a reader has to honour the offset
  // in the header to find it.
  Bytes table(64, 0);
  const std::uint32_t fcClx = static_cast<std::uint32_t>(table.size());
  table.insert(table.end(), clx.begin(), clx.end());
  set32(wd, 418, fcClx);
  set32(wd, 422, static_cast<std::uint32_t>(clx.size()));
  // The text sits after 1536 bytes of FIB and padding.
  (void)textAt;
  return make_cfb({{"WordDocument", wd}, {(d.flags & 0x0200) ? "1Table" : "0Table", table}}, 4096,
                  wd.size() > (8u << 20) ? 12 : 9);
}

// PowerPoint records.
inline Bytes ppt_record(std::uint16_t verInst, std::uint16_t type, const Bytes& body) {
  Bytes r;
  put16(r, verInst);
  put16(r, type);
  put32(r, static_cast<std::uint32_t>(body.size()));
  r.insert(r.end(), body.begin(), body.end());
  return r;
}
inline Bytes ppt_container(std::uint16_t type, const std::vector<Bytes>& children, std::uint16_t instance = 0) {
  Bytes body;
  for (const auto& c : children) body.insert(body.end(), c.begin(), c.end());
  // The low four bits, all set, mark a container, and the instance takes the twelve above:
  // instance 1 gives 0x001F. Children must already be complete records.
  return ppt_record(static_cast<std::uint16_t>(0x000F | (instance << 4)), type, body);
}
inline Bytes ppt_text8(std::string_view s) { return ppt_record(0, 4008, to_bytes(s)); }
inline Bytes ppt_text16(std::u16string_view s) {
  Bytes b;
  for (const char16_t c : s) put16(b, c);
  return ppt_record(0, 4000, b);
}
// Joins complete top-level records in the given order, without adding any, as the only stream of
// the file.
inline Bytes ppt_file(const std::vector<Bytes>& top) {
  Bytes stream;
  for (const auto& r : top) stream.insert(stream.end(), r.begin(), r.end());
  return make_cfb({{"PowerPoint Document", stream}}, 4096, stream.size() > (8u << 20) ? 12 : 9);
}

}  // namespace doctest_util
