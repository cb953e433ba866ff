/*
 * Parses a 7z archive's header straight from its bytes, through a forward-only cursor, and
 * collects facts about the entries by file index. read_7z_header locates the header from the first
 * 32 bytes, unpacks it with decode_folder for as long as it is itself encoded, then walks its
 * sections in order. The Streams that read_streams fills describe the coders, whose dictionaries
 * cap_dictionaries rewrites in a copy of the same bytes; read_files fills in names, times and
 * flags. The bool helpers return false on malformed input with the cursor part-way through, so a
 * caller must give up, not retry.
 */
#include "archive/sevenz_header.hpp"

#include "paravonix/core/utf8.hpp"

#include <lzma.h>

#include <algorithm>
#include <cstring>
#include <span>

namespace paravonix::fs::archive {

namespace {

// Checked before a buffer is allocated for the stored header, its packed form or its unpacked
// form. 64 << 20 is 67,108,864 bytes.
constexpr std::uint64_t kMaxHeaderBytes = 64u << 20;
using E = SevenZHeaderError;

// Ids that open a section or property; kEnd closes the list it appears in. The stream readers
// reject an id they do not expect, while read_files steps over one it does not handle.
enum : std::uint8_t {
  kEnd = 0x00, kHeader = 0x01, kArchiveProperties = 0x02, kAdditionalStreamsInfo = 0x03, kMainStreamsInfo = 0x04,
  kFilesInfo = 0x05, kPackInfo = 0x06, kUnPackInfo = 0x07, kSubStreamsInfo = 0x08, kSize = 0x09, kCRC = 0x0A,
  kFolder = 0x0B, kCodersUnPackSize = 0x0C, kNumUnPackStream = 0x0D, kEmptyStream = 0x0E, kEmptyFile = 0x0F,
  kAnti = 0x10, kName = 0x11, kMTime = 0x14, kEncodedHeader = 0x17
};

// Reads forward over bytes it does not own, so the buffer must outlive the cursor and keep its
// size. p_ must not pass d_.size(): the checks below subtract the two and would wrap.
class Cursor {
 public:
  explicit Cursor(std::span<const std::uint8_t> d) : d_(d) {}
  bool byte(std::uint8_t& b) {
    if (p_ >= d_.size()) return false;
    b = d_[p_++];
    return true;
  }
  // Variable-length integer: the leading one bits of the first byte count the bytes that follow,
  // low byte first, and its remaining bits become the top of the value. For 0x81 0x02, one byte
  // follows and gives 2, then 0x81 & 0x3F = 1 lands at bit 8, so v = 258. A first byte of 0xFF
  // takes eight further bytes.
  bool number(std::uint64_t& v) {
    std::uint8_t first = 0;
    if (!byte(first)) return false;
    std::uint8_t mask = 0x80;
    v = 0;
    for (int i = 0; i < 8; ++i) {
      if ((first & mask) == 0) {
        v |= static_cast<std::uint64_t>(first & (mask - 1)) << (8 * i);
        return true;
      }
      std::uint8_t b = 0;
      if (!byte(b)) return false;
      v |= static_cast<std::uint64_t>(b) << (8 * i);
      mask >>= 1;
    }
    return true;
  }
  bool skip(std::uint64_t n) {
    // Compares with what is left instead of adding to p_, because p_ + n could wrap for a huge n.
    if (n > d_.size() - p_) return false;
    p_ += static_cast<std::size_t>(n);
    return true;
  }
  bool u64le(std::uint64_t& v) {
    if (d_.size() - p_ < 8) return false;
    v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | d_[p_ + static_cast<std::size_t>(i)];
    p_ += 8;
    return true;
  }
  // Bits run from the top of each byte down: 0xA0 sets entries 0 and 2. Ten entries take two
  // bytes, and the unused low bits of the last byte are ignored.
  bool bits(std::uint64_t n, std::vector<bool>& out) {
    out.assign(static_cast<std::size_t>(n), false);
    std::uint8_t b = 0, mask = 0;
    for (std::uint64_t i = 0; i < n; ++i) {
      if (mask == 0) {
        if (!byte(b)) return false;
        mask = 0x80;
      }
      out[static_cast<std::size_t>(i)] = (b & mask) != 0;
      mask >>= 1;
    }
    return true;
  }
  // "All defined" byte, else a bit vector.
  bool defined(std::uint64_t n, std::vector<bool>& out) {
    std::uint8_t all = 0;
    if (!byte(all)) return false;
    if (all) {
      out.assign(static_cast<std::size_t>(n), true);
      return true;
    }
    return bits(n, out);
  }
  std::size_t left() const { return d_.size() - p_; }
  std::size_t pos() const { return p_; }
  // Does no check of its own: the caller must have compared n with left() first, as subspan past
  // the end is undefined.
  std::span<const std::uint8_t> take(std::size_t n) {
    auto s = d_.subspan(p_, n);
    p_ += n;
    return s;
  }

 private:
  std::span<const std::uint8_t> d_;
  std::size_t p_ = 0;
};

struct Coder {
  std::vector<std::uint8_t> id, props;
  std::uint64_t inStreams = 1, outStreams = 1;
  std::size_t propsAt = 0;  // where the properties lie in the header being read
};
// unpackSizes holds one entry per output stream, numbered across the coders in order, so a coder's
// sizes start at the sum of outStreams of the coders before it.
struct Folder {
  std::vector<Coder> coders;
  std::uint64_t totalOut = 0, totalIn = 0;
  std::vector<std::uint64_t> unpackSizes;
  bool crcDefined = false;
};
struct Streams {
  std::uint64_t packPos = 0;
  std::vector<std::uint64_t> packSizes;
  std::vector<Folder> folders;
  std::vector<std::uint64_t> subCounts;
};

// Steps over the 4-byte CRCs without keeping them; only entries marked as defined have one. With
// three entries of which two are defined, 8 bytes are skipped. The definedOut vector has exactly n
// entries on success.
bool read_digests(Cursor& c, std::uint64_t n, std::vector<bool>* definedOut = nullptr) {
  std::vector<bool> def;
  if (!c.defined(n, def)) return false;
  std::uint64_t k = 0;
  for (bool d : def) k += d;
  if (definedOut) *definedOut = def;
  return c.skip(4 * k);
}

bool read_pack_info(Cursor& c, Streams& s) {
  std::uint64_t n = 0;
  // A stored size takes at least one byte, so a count above the bytes left cannot be honest; the
  // test also limits the resize below.
  if (!c.number(s.packPos) || !c.number(n) || n > c.left()) return false;
  for (;;) {
    std::uint64_t id = 0;
    if (!c.number(id)) return false;
    if (id == kEnd) return true;
    if (id == kSize) {
      s.packSizes.resize(static_cast<std::size_t>(n));
      for (auto& v : s.packSizes)
        if (!c.number(v)) return false;
    } else if (id == kCRC) {
      if (!read_digests(c, n)) return false;
    } else {
      return false;
    }
  }
}

// Low four bits of the flags give the id's length, 0x10 says that stream counts follow, 0x20 that
// properties follow. Without 0x10 the coder keeps its default of one input and one output. The
// limits of 64 coders and 64 streams each keep totalOut at 4096 or less, which bounds the later
// resize of unpackSizes.
bool read_folder(Cursor& c, Folder& f) {
  std::uint64_t numCoders = 0;
  if (!c.number(numCoders) || numCoders == 0 || numCoders > 64) return false;
  for (std::uint64_t i = 0; i < numCoders; ++i) {
    std::uint8_t flags = 0;
    if (!c.byte(flags)) return false;
    Coder k;
    const std::size_t idSize = flags & 0x0F;
    if (c.left() < idSize) return false;
    auto id = c.take(idSize);
    k.id.assign(id.begin(), id.end());
    if (flags & 0x10) {
      if (!c.number(k.inStreams) || !c.number(k.outStreams) || k.inStreams > 64 || k.outStreams > 64) return false;
    }
    if (flags & 0x20) {
      std::uint64_t n = 0;
      if (!c.number(n) || n > c.left()) return false;
      // Must be taken before the bytes are, since cap_dictionaries later patches the header at
      // this offset.
      k.propsAt = c.pos();
      auto p = c.take(static_cast<std::size_t>(n));
      k.props.assign(p.begin(), p.end());
    }
    f.totalIn += k.inStreams;
    f.totalOut += k.outStreams;
    f.coders.push_back(std::move(k));
  }
  if (f.totalOut == 0) return false;
  // All outputs but the final one feed another coder's input, so there is one pair fewer than
  // outputs. The pairs are read only to move past them.
  const std::uint64_t bindPairs = f.totalOut - 1;
  for (std::uint64_t i = 0; i < bindPairs; ++i) {
    std::uint64_t a = 0, b = 0;
    if (!c.number(a) || !c.number(b)) return false;
  }
  if (f.totalIn < bindPairs) return false;
  // Inputs not fed by a coder come from packed streams. Their indices are stored only when there
  // are several: 7 inputs and 4 outputs give 3 pairs and 4 indices, while a single plain coder
  // gives 0 pairs and no index.
  const std::uint64_t packed = f.totalIn - bindPairs;
  if (packed > 1)
    for (std::uint64_t i = 0; i < packed; ++i) {
      std::uint64_t x = 0;
      if (!c.number(x)) return false;
    }
  return true;
}

bool read_unpack_info(Cursor& c, Streams& s) {
  std::uint64_t id = 0, n = 0;
  std::uint8_t external = 0;
  if (!c.number(id) || id != kFolder || !c.number(n) || n > c.left() || !c.byte(external) || external != 0) return false;
  s.folders.resize(static_cast<std::size_t>(n));
  for (auto& f : s.folders)
    if (!read_folder(c, f)) return false;
  if (!c.number(id) || id != kCodersUnPackSize) return false;
  // The sizes follow only after all the folders, so this needs a second pass, using the totalOut
  // that read_folder summed.
  for (auto& f : s.folders) {
    f.unpackSizes.resize(static_cast<std::size_t>(f.totalOut));
    for (auto& v : f.unpackSizes)
      if (!c.number(v)) return false;
  }
  for (;;) {
    if (!c.number(id)) return false;
    if (id == kEnd) return true;
    if (id != kCRC) return false;
    std::vector<bool> def;
    if (!read_digests(c, n, &def)) return false;
    // def has n entries and so has folders, so the indices match. read_substreams relies on this
    // flag to know how many CRCs it will meet.
    for (std::size_t i = 0; i < s.folders.size(); ++i) s.folders[i].crcDefined = def[i];
  }
}

bool read_substreams(Cursor& c, Streams& s) {
  // A folder holds one file unless a count says otherwise. The counts are matched to s.folders, so
  // read_unpack_info has to have run first for them to mean anything.
  s.subCounts.assign(s.folders.size(), 1);
  std::uint64_t id = 0;
  if (!c.number(id)) return false;
  if (id == kNumUnPackStream) {
    for (auto& n : s.subCounts)
      if (!c.number(n) || n > (1u << 24)) return false;
    if (!c.number(id)) return false;
  }
  if (id == kSize) {
    // The last size of a folder is not stored, as it follows from the folder's total: 3 files
    // store 2 sizes, and 1 or 0 files store none.
    for (std::uint64_t n : s.subCounts)
      for (std::uint64_t i = 1; i < n; ++i) {
        std::uint64_t v = 0;
        if (!c.number(v)) return false;
      }
    if (!c.number(id)) return false;
  }
  while (id != kEnd) {
    if (id != kCRC) return false;
    std::uint64_t unknown = 0;
    // A folder with a single file and a CRC of its own does not repeat it here. Folders of 1 file
    // with a CRC and 3 files without one leave 3 digests to step over; a wrong count would
    // misplace everything after them.
    for (std::size_t i = 0; i < s.folders.size(); ++i)
      if (!(s.subCounts[i] == 1 && s.folders[i].crcDefined)) unknown += s.subCounts[i];
    if (!read_digests(c, unknown)) return false;
    if (!c.number(id)) return false;
  }
  return true;
}

bool read_streams(Cursor& c, Streams& s) {
  for (;;) {
    std::uint64_t id = 0;
    if (!c.number(id)) return false;
    if (id == kEnd) return true;
    if (id == kPackInfo) {
      if (!read_pack_info(c, s)) return false;
    } else if (id == kUnPackInfo) {
      if (!read_unpack_info(c, s)) return false;
    } else if (id == kSubStreamsInfo) {
      if (!read_substreams(c, s)) return false;
    } else {
      return false;
    }
  }
}

// The stored UTF-16LE names as UTF-8, exactly as stored (no normalisation; a lone surrogate becomes U+FFFD);
// empty when they cannot be read, and the reader's own names are used.
std::vector<std::string> names_of(Cursor& p, std::size_t n) {
  std::vector<std::string> out;
  std::uint8_t external = 0;
  if (!p.byte(external) || external != 0) return {};
  out.reserve(n);
  auto unit = [&](std::uint16_t& u) {
    std::uint8_t lo = 0, hi = 0;
    if (!p.byte(lo) || !p.byte(hi)) return false;
    u = static_cast<std::uint16_t>(lo | (hi << 8));
    return true;
  };
  const auto put = core::utf8::append_utf8;
  for (std::size_t i = 0; i < n; ++i) {
    std::string name;
    std::uint16_t u = 0;
    std::optional<std::uint16_t> pending;  // a high surrogate waiting for its low half
    for (;;) {
      if (!unit(u)) return {};
      if (pending) {
        // Joins the two halves: 0xD83D then 0xDE00 gives 0x10000 + (0x3D << 10 | 0x200) = 0x1F600.
        if (u >= 0xDC00 && u <= 0xDFFF) {
          put(name, 0x10000 + ((static_cast<char32_t>(*pending - 0xD800) << 10) | (u - 0xDC00)));
          pending.reset();
          continue;
        }
        // The waiting half had no partner. The current unit is still handled below, as it may end
        // the name or start a new pair.
        put(name, 0xFFFD);
        pending.reset();
      }
      if (u == 0) break;
      if (u >= 0xD800 && u <= 0xDBFF) pending = u;
      else if (u >= 0xDC00 && u <= 0xDFFF) put(name, 0xFFFD);
      else put(name, u);
    }
    out.push_back(std::move(name));
  }
  return out;
}

// Reads a list of properties, each with its own byte size. Returning true does not mean that the
// vectors are filled: above the limit only numFiles is set, so callers must check vector sizes
// before indexing by file.
bool read_files(Cursor& c, SevenZHeader& h) {
  if (!c.number(h.numFiles)) return false;
  // Each file takes at least one bit of some vector; a count beyond the header's size is a lie, but it is
  // still the declared count, reported before anything is allocated for it.
  if (h.numFiles > 100'000'000) return true;
  const std::size_t n = static_cast<std::size_t>(h.numFiles);
  h.emptyStream.assign(n, false);
  h.anti.assign(n, false);
  h.mtime.assign(n, std::nullopt);
  std::uint64_t numEmpty = 0;
  for (;;) {
    std::uint64_t type = 0, size = 0;
    if (!c.number(type)) return false;
    if (type == kEnd) return true;
    if (!c.number(size) || size > c.left()) return false;
    // Each property gets a cursor over its own bytes. A bad one cannot read into its neighbour,
    // and c already stands at the next property, so unhandled types need no code.
    Cursor p(c.take(static_cast<std::size_t>(size)));
    if (type == kEmptyStream) {
      if (!p.bits(h.numFiles, h.emptyStream)) return false;
      numEmpty = 0;
      // Anti bits are stored for stream-less entries only, so this count must be known before
      // kAnti is read.
      for (bool b : h.emptyStream) numEmpty += b;
    } else if (type == kAnti) {
      std::vector<bool> anti;
      if (!p.bits(numEmpty, anti)) return false;
      std::size_t k = 0;
      // Spreads the compact vector over the file indices: if files 1 and 4 are empty and the bits
      // are 0, 1, only file 4 is marked.
      for (std::size_t i = 0; i < n; ++i)
        if (h.emptyStream[i]) h.anti[i] = anti[k++];
    } else if (type == kName) {
      // Unreadable names leave the list empty but do not fail the header, unlike a bad time or
      // flag vector.
      h.names = names_of(p, n);
    } else if (type == kMTime) {
      std::vector<bool> def;
      std::uint8_t external = 0;
      if (!p.defined(h.numFiles, def) || !p.byte(external) || external != 0) return false;
      for (std::size_t i = 0; i < n; ++i)
        if (def[i]) {
          // Times are stored only for the files marked as defined, back to back, so the loop must
          // go in file order.
          std::uint64_t t = 0;
          if (!p.u64le(t)) return false;
          h.mtime[i] = t;
        }
    }
  }
}

const std::vector<std::uint8_t> kLzma{0x03, 0x01, 0x01}, kLzma2{0x21};

// The dictionary an LZMA or LZMA2 coder's properties declare; none for other coders.
std::optional<std::uint64_t> dictionary(const Coder& k) {
  // Byte 0 packs other LZMA settings; bytes 1 to 4 are the dictionary size, low byte first.
  if (k.id == kLzma && k.props.size() == 5)
    return static_cast<std::uint64_t>(k.props[1]) | (static_cast<std::uint64_t>(k.props[2]) << 8) |
           (static_cast<std::uint64_t>(k.props[3]) << 16) | (static_cast<std::uint64_t>(k.props[4]) << 24);
  if (k.id == kLzma2 && k.props.size() == 1) {
    const std::uint8_t b = k.props[0] & 0x3F;
    if (b > 40) return std::nullopt;
    // Sizes alternate between 2 and 3 times a power of two: 24 gives 2 << 23 = 16 MiB, 25 gives 3
    // << 23 = 24 MiB. 40 stands for 4 GiB less one byte.
    return b == 40 ? 0xFFFFFFFFull : (static_cast<std::uint64_t>(2 | (b & 1)) << (b / 2 + 11));
  }
  return std::nullopt;
}

// No match reaches further back than the output is long: a dictionary of the output's size decodes the same bytes.
std::uint64_t dictionary_cap(std::uint64_t unpacked) { return std::max<std::uint64_t>(unpacked, 4096); }

// Cuts the dictionaries of the folders' coders in `hdr` (where `s` was read from); true when one was cut.
bool cap_dictionaries(std::vector<std::uint8_t>& hdr, const Streams& s) {
  bool cut = false;
  for (const auto& f : s.folders) {
    std::uint64_t out = 0;
    for (const auto& k : f.coders) {
      // Index of this coder's first output in unpackSizes. It has to advance even for coders that
      // are skipped below.
      const std::uint64_t first = out;
      out += k.outStreams;
      const auto dict = dictionary(k);
      if (!dict || k.outStreams != 1 || first >= f.unpackSizes.size()) continue;
      const std::uint64_t cap = dictionary_cap(f.unpackSizes[first]);
      // hdr must be byte for byte what the cursor read, or propsAt points at something else.
      // Patching in place keeps the property length, so no later offset moves.
      if (*dict <= cap || k.propsAt + k.props.size() > hdr.size()) continue;
      if (k.id == kLzma) {
        // cap is below the old dictionary here, and that came from four bytes, so cap fits in them
        // too.
        for (int i = 0; i < 4; ++i) hdr[k.propsAt + 1 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(cap >> (8 * i));
      } else {
        // Finds the smallest code that still covers cap. For 10,000 the steps are 4096, 6144, 8192
        // and 12,288, so b ends at 3.
        std::uint8_t b = 0;
        while (b < 40 && (static_cast<std::uint64_t>(2 | (b & 1)) << (b / 2 + 11)) < cap) ++b;
        hdr[k.propsAt] = b;
      }
      cut = true;
    }
  }
  return cut;
}

// Unpacks an encoded header, which is expected to be one folder with one LZMA or LZMA2 coder.
// Other layouts are reported as unsupported, so the caller can tell them from damage.
std::expected<std::vector<std::uint8_t>, E> decode_folder(const ReadAt& read_at, std::uint64_t fileSize,
                                                          const Streams& s) {
  if (s.folders.size() != 1 || s.packSizes.empty()) return std::unexpected(E::unsupported);
  const Folder& f = s.folders[0];
  if (f.coders.size() != 1) return std::unexpected(E::unsupported);
  const Coder& k = f.coders[0];
  static const std::vector<std::uint8_t> kAes{0x06, 0xF1, 0x07, 0x01};
  if (k.id == kAes) return std::unexpected(E::encrypted);
  lzma_filter filters[2] = {{LZMA_VLI_UNKNOWN, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
  if (k.id == kLzma) filters[0].id = LZMA_FILTER_LZMA1;
  else if (k.id == kLzma2) filters[0].id = LZMA_FILTER_LZMA2;
  else return std::unexpected(E::unsupported);
  // On success liblzma allocates the options with malloc, as no allocator is given. They are ours
  // to free on every path from here on.
  if (lzma_properties_decode(&filters[0], nullptr, k.props.data(), k.props.size()) != LZMA_OK)
    return std::unexpected(E::damaged);
  const std::uint64_t packAt = 32 + s.packPos, packSize = s.packSizes[0], outSize = f.unpackSizes.back();
  if (packSize > kMaxHeaderBytes || outSize > kMaxHeaderBytes || packAt > fileSize || packSize > fileSize - packAt) {
    std::free(filters[0].options);
    return std::unexpected(E::unsupported);
  }
  // The dictionary is the header's own word and may claim 4 GiB; no match can reach further back than the output
  // is long, so a dictionary of the output's size decodes the same bytes.
  if (auto* o = static_cast<lzma_options_lzma*>(filters[0].options))
    o->dict_size = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(o->dict_size, std::max<std::uint64_t>(outSize, LZMA_DICT_SIZE_MIN)));
  std::vector<std::uint8_t> in(static_cast<std::size_t>(packSize)), out(static_cast<std::size_t>(outSize));
  if (!read_at(packAt, in.data(), in.size())) {
    std::free(filters[0].options);
    return std::unexpected(E::damaged);
  }
  lzma_stream z = LZMA_STREAM_INIT;
  lzma_ret rc = lzma_raw_decoder(&z, filters);
  // The decoder has taken what it needs from the options during set-up, so they can go whether or
  // not it succeeded.
  std::free(filters[0].options);
  if (rc != LZMA_OK) return std::unexpected(E::damaged);
  z.next_in = in.data();
  z.avail_in = in.size();
  z.next_out = out.data();
  z.avail_out = out.size();
  while (z.avail_out > 0) {
    const std::uint64_t inBefore = z.total_in, outBefore = z.total_out;
    // All input is supplied at once; once it is used up, LZMA_FINISH tells the decoder that no
    // more will come.
    rc = lzma_code(&z, z.avail_in ? LZMA_RUN : LZMA_FINISH);
    if (rc != LZMA_OK) break;  // the end marker, or a fault
    // A call that neither consumes nor produces anything would repeat for ever.
    if (z.total_in == inBefore && z.total_out == outBefore) break;
  }
  // Judged by the output length and not by rc: a stream may fill the buffer without reporting an
  // end marker, while a short one is damaged.
  const bool full = z.total_out == outSize;
  lzma_end(&z);
  if (!full) return std::unexpected(E::damaged);
  return out;
}

}  // namespace

std::int64_t filetime_to_ms(std::uint64_t t) {
  // t * 100 can exceed 64 bits, hence the wider type. The constant is the nanoseconds from 1601 to
  // 1970: t = 116,444,736,000,010,000 leaves 1,000,000 ns, which is 1 ms.
  const __int128 ns = static_cast<__int128>(t) * 100 - static_cast<__int128>(11'644'473'600'000'000'000ull);
  return static_cast<std::int64_t>(ns / 1'000'000);
}

std::expected<SevenZHeader, SevenZHeaderError> read_7z_header(const ReadAt& read_at, std::uint64_t fileSize) {
  std::uint8_t sig[32];
  if (fileSize < 32 || !read_at(0, sig, 32) || std::memcmp(sig, "7z\xBC\xAF\x27\x1C", 6) != 0)
    return std::unexpected(E::notSevenZ);
  // Offset and size are little-endian, at bytes 12 and 20. The offset counts from the end of these
  // 32 bytes. A size of zero is an archive without entries and yields an empty result, not an
  // error.
  std::uint64_t off = 0, size = 0;
  for (int i = 7; i >= 0; --i) off = (off << 8) | sig[12 + i];
  for (int i = 7; i >= 0; --i) size = (size << 8) | sig[20 + i];
  if (size == 0) return SevenZHeader{};
  // The order matters: off is checked before it is subtracted, so the last difference cannot wrap.
  if (size > kMaxHeaderBytes || off > fileSize - 32 || size > fileSize - 32 - off) return std::unexpected(E::damaged);
  std::vector<std::uint8_t> hdr(static_cast<std::size_t>(size));
  if (!read_at(32 + off, hdr.data(), hdr.size())) return std::unexpected(E::damaged);
  // An encoded header whose own dictionary is too big is handed to libarchive unpacked.
  bool oversizedHeaderCoder = false;
  // An encoded header may unpack to another encoded one. Four rounds allow three such layers and
  // then the plain header; a deeper nest counts as damaged.
  for (int round = 0; round < 4; ++round) {
    Cursor c(hdr);
    std::uint8_t id = 0;
    if (!c.byte(id)) return std::unexpected(E::damaged);
    if (id == kEncodedHeader) {
      Streams s;
      if (!read_streams(c, s)) return std::unexpected(E::damaged);
      // The patched copy is thrown away; only the answer is wanted, because hdr itself is about to
      // be replaced by its unpacked form.
      std::vector<std::uint8_t> probe = hdr;
      oversizedHeaderCoder = oversizedHeaderCoder || cap_dictionaries(probe, s);
      auto dec = decode_folder(read_at, fileSize, s);
      if (!dec) return std::unexpected(dec.error());
      hdr = std::move(*dec);
      continue;
    }
    if (id != kHeader) return std::unexpected(E::damaged);
    SevenZHeader h;
    std::uint64_t pid = 0;
    if (!c.number(pid)) return std::unexpected(E::damaged);
    if (pid == kArchiveProperties) {
      for (;;) {
        std::uint64_t t = 0, n = 0;
        if (!c.number(t)) return std::unexpected(E::damaged);
        if (t == kEnd) break;
        if (!c.number(n) || !c.skip(n)) return std::unexpected(E::damaged);
      }
      if (!c.number(pid)) return std::unexpected(E::damaged);
    }
    if (pid == kAdditionalStreamsInfo) {
      // Parsed only to get past it to the next section; its contents are dropped.
      Streams s;
      if (!read_streams(c, s) || !c.number(pid)) return std::unexpected(E::damaged);
    }
    if (pid == kMainStreamsInfo) {
      Streams s;
      if (!read_streams(c, s) || !c.number(pid)) return std::unexpected(E::damaged);
      // s holds offsets into hdr, so the copy must be made before any change. It is kept if a
      // dictionary was cut here, or if the encoded header's own coder was too large and the
      // unpacked form is needed anyway.
      std::vector<std::uint8_t> capped = hdr;
      if (cap_dictionaries(capped, s) || oversizedHeaderCoder) h.cappedHeader = std::move(capped);
    } else if (oversizedHeaderCoder) {
      // With no main streams there is nothing to cut, but the unpacked header still has to be
      // handed on.
      h.cappedHeader = hdr;
    }
    if (pid == kFilesInfo) {
      if (!read_files(c, h)) return std::unexpected(E::damaged);
    }
    return h;
  }
  return std::unexpected(E::damaged);
}

}  // namespace paravonix::fs::archive
