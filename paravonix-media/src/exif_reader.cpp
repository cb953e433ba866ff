// Our own EXIF reader: the containers' published places for the block, then the TIFF structure with
// every offset checked against the block.
#include <cstring>
#include <set>

#include "paravonix/media/exif.hpp"

namespace paravonix::media {
namespace {

// Finds the EXIF block in a TIFF, JPEG, PNG, HEIF or WebP file and turns its directories into a
// flat list of fields. read_exif_fields recognises the container by its leading bytes, and the
// matching block function walks segments, chunks or boxes to return a view expected to start at
// the TIFF byte-order mark. TiffWalker then follows the directory chain and the nested directories
// inside that view. The views point into the caller's bytes, which must stay alive throughout. If
// no block is found or the walk fails, the caller's list stays as it was.
constexpr std::size_t kLookAhead = 4096;
// A chain of more than this many directories fails the whole read; it is not cut short.
constexpr int kMaxChain = 8;

std::uint32_t be32(const unsigned char* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

bool starts(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Walks the marker segments after the two-byte start marker. An APP1 segment without the Exif
// prefix, such as XMP, is passed over like any other segment.
std::optional<std::string_view> jpeg_block(std::string_view f) {
  auto* d = reinterpret_cast<const unsigned char*>(f.data());
  std::size_t i = 2, n = f.size();
  while (i + 4 <= n) {
    if (d[i] != 0xFF) return std::nullopt;
    unsigned m = d[i + 1];
    // A marker may be preceded by extra 0xFF fill bytes, so the walk moves on by one byte only.
    if (m == 0xFF) {
      ++i;
      continue;
    }
    // These markers stand alone; reading a length after them would misplace every later segment.
    if (m == 0xD8 || m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {
      i += 2;
      continue;
    }
    // The walk ends at the end marker or the start of scan data, which is not made of
    // length-prefixed segments.
    if (m == 0xD9 || m == 0xDA) return std::nullopt;
    std::size_t len = std::size_t(d[i + 2]) << 8 | d[i + 3];
    // The length counts its own two bytes: 16 means 14 bytes of payload and a next marker at i +
    // 18. A value below 2 would make len - 2 wrap.
    if (len < 2 || i + 2 + len > n) return std::nullopt;
    std::string_view payload = f.substr(i + 4, len - 2);
    if (m == 0xE1 && starts(payload, std::string_view("Exif\0\0", 6))) return payload.substr(6);
    i += 2 + len;
  }
  return std::nullopt;
}

std::optional<std::string_view> png_block(std::string_view f) {
  auto* d = reinterpret_cast<const unsigned char*>(f.data());
  std::size_t i = 8, n = f.size();
  while (i + 12 <= n) {
    std::uint64_t len = be32(d + i);
    // The 12 bytes are length, type and CRC. The loop condition guarantees that they fit, so the
    // subtraction cannot wrap.
    if (len > n - i - 12) return std::nullopt;
    std::string_view type = f.substr(i + 4, 4);
    if (type == "eXIf") return f.substr(i + 8, std::size_t(len));
    if (type == "IEND") return std::nullopt;
    i += 12 + std::size_t(len);
  }
  return std::nullopt;
}

std::optional<std::string_view> webp_block(std::string_view f) {
  std::size_t i = 12, n = f.size();
  while (i + 8 <= n) {
    auto* d = reinterpret_cast<const unsigned char*>(f.data() + i + 4);
    std::uint64_t len = std::uint32_t(d[0]) | std::uint32_t(d[1]) << 8 | std::uint32_t(d[2]) << 16 | std::uint32_t(d[3]) << 24;
    if (len > n - i - 8) return std::nullopt;
    if (f.substr(i, 4) == "EXIF") {
      std::string_view b = f.substr(i + 8, std::size_t(len));
      // Some writers keep the JPEG "Exif\0\0" prefix here.
      if (starts(b, std::string_view("Exif\0\0", 6))) b.remove_prefix(6);
      return b;
    }
    // RIFF chunks are padded to even length, and the pad byte is not counted in len: a length of 5
    // advances 8 + 5 + 1 = 14 bytes.
    i += 8 + std::size_t(len) + (len & 1);
  }
  return std::nullopt;
}

// ISO base media boxes: size, type, optional 64-bit size.
struct Box {
  std::string_view type;
  std::string_view body;
};

// Takes one box off the front of s. A false return means either the end or a malformed size, and
// leaves s as it was. Size 1 announces a 64-bit size after the type, and size 0 extends the box to
// the end of s.
bool next_box(std::string_view& s, Box& b) {
  if (s.size() < 8) return false;
  auto* d = reinterpret_cast<const unsigned char*>(s.data());
  std::uint64_t size = be32(d);
  std::size_t head = 8;
  if (size == 1) {
    if (s.size() < 16) return false;
    size = std::uint64_t(be32(d + 8)) << 32 | be32(d + 12);
    head = 16;
  } else if (size == 0) {
    size = s.size();
  }
  // A size below the header length would wrap the body length, so it ends the walk.
  if (size < head || size > s.size()) return false;
  b.type = s.substr(4, 4);
  b.body = s.substr(head, std::size_t(size - head));
  s.remove_prefix(std::size_t(size));
  return true;
}

std::uint64_t read_be(const unsigned char* p, int n) {
  std::uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}

// Resolves the EXIF item in two steps: iinf gives the id of the item typed "Exif", and iloc gives
// that id's place in the file. The two boxes may come in either order, so iloc is only remembered
// during the walk and parsed afterwards.
std::optional<std::string_view> heif_block(std::string_view f) {
  std::string_view s = f;
  Box b;
  if (!next_box(s, b) || b.type != "ftyp" || b.body.size() < 8) return std::nullopt;
  bool brand = false;
  // Compatible brands start at byte 8, after the major brand and minor version; only they are
  // compared.
  for (std::size_t i = 8; i + 4 <= b.body.size(); i += 4)
    if (b.body.substr(i, 4) == "mif1" || b.body.substr(i, 4) == "msf1") brand = true;
  if (!brand) return std::nullopt;
  std::string_view meta;
  while (next_box(s, b))
    if (b.type == "meta") meta = b.body;
  if (meta.size() < 4) return std::nullopt;
  meta.remove_prefix(4);  // version and flags
  std::optional<std::uint32_t> exif_item;
  std::string_view iloc;
  while (next_box(meta, b)) {
    if (b.type == "iinf") {
      std::string_view in = b.body;
      if (in.size() < 6) return std::nullopt;
      unsigned ver = std::uint8_t(in[0]);
      in.remove_prefix(ver == 0 ? 6 : 8);
      Box e;
      while (next_box(in, e)) {
        if (e.type != "infe" || e.body.size() < 12) continue;
        auto* d = reinterpret_cast<const unsigned char*>(e.body.data());
        unsigned ev = d[0];
        // Entries before version 2 carry no four-character item type to compare.
        if (ev < 2) continue;
        // Version 2 has a 16-bit id and later ones a 32-bit id, so the type sits at 4 + 2 + 2 = 8
        // or 4 + 4 + 2 = 10.
        std::size_t idlen = ev == 2 ? 2 : 4;
        if (e.body.size() < 4 + idlen + 2 + 4) continue;
        std::uint32_t id = std::uint32_t(read_be(d + 4, int(idlen)));
        if (e.body.substr(4 + idlen + 2, 4) == "Exif") exif_item = id;
      }
    } else if (b.type == "iloc") {
      iloc = b.body;
    }
  }
  if (!exif_item || iloc.size() < 8) return std::nullopt;
  auto* d = reinterpret_cast<const unsigned char*>(iloc.data());
  unsigned ver = d[0];
  // Field widths in bytes are packed as half-bytes: 0x44 in d[4] means 4-byte offsets and 4-byte
  // lengths. Before version 1 the last half-byte is not an index size.
  int off_size = d[4] >> 4, len_size = d[4] & 15, base_size = d[5] >> 4, idx_size = ver >= 1 ? d[5] & 15 : 0;
  std::size_t p = 6;
  std::size_t n = iloc.size();
  std::uint32_t items;
  if (ver < 2) {
    if (p + 2 > n) return std::nullopt;
    items = std::uint32_t(read_be(d + p, 2));
    p += 2;
  } else {
    if (p + 4 > n) return std::nullopt;
    items = std::uint32_t(read_be(d + p, 4));
    p += 4;
  }
  // Entries vary in length, so each one must be parsed in full to find the next, even when its id
  // is not the one sought.
  for (std::uint32_t it = 0; it < items; ++it) {
    int id_size = ver < 2 ? 2 : 4;
    if (p + std::size_t(id_size) > n) return std::nullopt;
    std::uint32_t id = std::uint32_t(read_be(d + p, id_size));
    p += std::size_t(id_size);
    unsigned method = 0;
    if (ver >= 1) {
      if (p + 2 > n) return std::nullopt;
      method = d[p + 1] & 15;
      p += 2;
    }
    if (p + 2 + std::size_t(base_size) + 2 > n) return std::nullopt;
    p += 2;  // data reference index
    std::uint64_t base = read_be(d + p, base_size);
    p += std::size_t(base_size);
    unsigned extents = unsigned(read_be(d + p, 2));
    p += 2;
    std::size_t ext_bytes = std::size_t(idx_size + off_size + len_size);
    if (extents == 0 || p + ext_bytes * extents > n) return std::nullopt;
    std::uint64_t off = read_be(d + p + std::size_t(idx_size), off_size);
    std::uint64_t len = read_be(d + p + std::size_t(idx_size + off_size), len_size);
    p += ext_bytes * extents;
    if (id != *exif_item) continue;
    // Method 0 means offsets into the file itself; the other methods are refused.
    if (method != 0) return std::nullopt;
    std::uint64_t start = base + off;
    if (start > f.size() || len > f.size() - start || len < 4) return std::nullopt;
    std::string_view item = f.substr(std::size_t(start), std::size_t(len));
    // The item opens with a 32-bit distance from the end of that word to the TIFF header: a value
    // of 6 skips an "Exif\0\0" prefix, so the block starts at byte 10. The len < 4 test above
    // keeps the next subtraction from wrapping.
    std::uint32_t skip = be32(reinterpret_cast<const unsigned char*>(item.data()));
    if (skip > item.size() - 4) return std::nullopt;
    return item.substr(4 + skip);
  }
  return std::nullopt;
}

// Reads the TIFF structure inside one block. u16, u32 and u64 do no bounds checks, so callers must
// prove the range first, and le_ must be set before any of them is used.
class TiffWalker {
 public:
  TiffWalker(std::string_view block, std::vector<ExifField>& out) : b_(block), out_(out) {}

  bool run() {
    if (b_.size() < 8) return false;
    if (b_.substr(0, 2) == "II") le_ = true;
    else if (b_.substr(0, 2) == "MM") le_ = false;
    else return false;
    if (u16(2) != 42) return false;
    std::uint32_t ifd = u32(4);
    // Each step uses the next offset returned by dir, and zero ends the chain. The index is stored
    // in the fields, nested ones included, to tell the chain's directories apart.
    for (int image = 0; ifd != 0; ++image) {
      if (image >= kMaxChain) return false;
      auto next = dir(ifd, ExifGroup::Tiff, std::uint32_t(image));
      if (!next) return false;
      ifd = *next;
    }
    return true;
  }

 private:
  std::uint32_t u16(std::size_t at) const {
    auto* p = reinterpret_cast<const unsigned char*>(b_.data() + at);
    return le_ ? std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 : std::uint32_t(p[0]) << 8 | p[1];
  }
  std::uint32_t u32(std::size_t at) const {
    return le_ ? u16(at) | u16(at + 2) << 16 : u16(at) << 16 | u16(at + 2);
  }
  std::uint64_t u64(std::size_t at) const {
    return le_ ? std::uint64_t(u32(at)) | std::uint64_t(u32(at + 4)) << 32
               : std::uint64_t(u32(at)) << 32 | u32(at + 4);
  }

  // Returns the offset of the next directory in the chain.
  std::optional<std::uint32_t> dir(std::uint32_t at, ExifGroup group, std::uint32_t image) {
    // One set covers chained and nested directories, so a loop fails, and so does any second
    // reference to the same offset.
    if (!seen_.insert(at).second) return std::nullopt;
    if (std::uint64_t(at) + 2 > b_.size()) return std::nullopt;
    std::uint32_t n = u16(at);
    // Two count bytes and 12 bytes per entry: a directory at 8 with 3 entries ends at 8 + 2 + 36 =
    // 46.
    std::uint64_t end = std::uint64_t(at) + 2 + std::uint64_t(n) * 12;
    if (end + 4 > b_.size()) {
      // The next-directory word may be missing at the very end of a block.
      if (end > b_.size()) return std::nullopt;
    }
    for (std::uint32_t i = 0; i < n; ++i) {
      std::size_t e = std::size_t(at) + 2 + std::size_t(i) * 12;
      ExifField f;
      f.tag = std::uint16_t(u16(e));
      f.type = std::uint16_t(u16(e + 2));
      f.count = u32(e + 4);
      f.offset = u32(e + 8);
      f.group = group;
      f.image = image;
      std::optional<ExifGroup> child;
      if (group == ExifGroup::Tiff && f.tag == 34665) child = ExifGroup::Exif;
      else if (group == ExifGroup::Tiff && f.tag == 34853) child = ExifGroup::Gps;
      else if (group == ExifGroup::Exif && f.tag == 40965) child = ExifGroup::Interop;
      if (child) {
        // The pointers are offsets into this block, not facts of the picture.
        if ((f.type != 4 && f.type != 13) || f.count != 1) return std::nullopt;
        // The nested directory's own next offset is ignored. Recursion stays shallow, as a child
        // is entered only from Tiff to Exif or Gps and from Exif to Interop.
        if (!dir(f.offset, *child, image)) return std::nullopt;
        continue;
      }
      if (!value(e + 8, f)) return std::nullopt;
      out_.push_back(std::move(f));
    }
    return end + 4 <= b_.size() ? u32(std::size_t(end)) : 0;
  }

  // Decodes one entry's values into the list that suits its type. word is the position of the
  // entry's last four bytes, which hold either the values or their offset.
  bool value(std::size_t word, ExifField& f) {
    static constexpr int sizes[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
    if (f.type == 0 || f.type > 12) return true;  // unknown type: kept with its raw words
    std::uint64_t total = std::uint64_t(f.count) * sizes[f.type];
    std::size_t at = word;
    // Up to four bytes are stored in the entry itself: two 16-bit values fit, three need 6 bytes
    // and are read at the offset. Subtracting the offset only after checking it avoids wrapping.
    if (total > 4) {
      if (f.offset > b_.size() || total > b_.size() - f.offset) return false;
      at = f.offset;
    }
    std::size_t n = f.count;
    auto* p = reinterpret_cast<const unsigned char*>(b_.data() + at);
    switch (f.type) {
      case 1: for (std::size_t i = 0; i < n; ++i) f.ints.push_back(p[i]); break;
      // The casts for the signed types restore the sign, so byte 0xFF is stored as -1 rather than
      // 255.
      case 6: for (std::size_t i = 0; i < n; ++i) f.ints.push_back(std::int8_t(p[i])); break;
      case 3: for (std::size_t i = 0; i < n; ++i) f.ints.push_back(u16(at + i * 2)); break;
      case 8: for (std::size_t i = 0; i < n; ++i) f.ints.push_back(std::int16_t(u16(at + i * 2))); break;
      case 4: for (std::size_t i = 0; i < n; ++i) f.ints.push_back(u32(at + i * 4)); break;
      case 9: for (std::size_t i = 0; i < n; ++i) f.ints.push_back(std::int32_t(u32(at + i * 4))); break;
      case 5:
        for (std::size_t i = 0; i < n; ++i) f.rationals.emplace_back(u32(at + i * 8), u32(at + i * 8 + 4));
        break;
      case 10:
        for (std::size_t i = 0; i < n; ++i)
          f.rationals.emplace_back(std::int32_t(u32(at + i * 8)), std::int32_t(u32(at + i * 8 + 4)));
        break;
      case 11:
        for (std::size_t i = 0; i < n; ++i) {
          // u32 applies the block's byte order first; memcpy then reinterprets the resulting bits
          // as a float.
          std::uint32_t v = u32(at + i * 4);
          float x;
          std::memcpy(&x, &v, 4);
          f.reals.push_back(x);
        }
        break;
      case 12:
        for (std::size_t i = 0; i < n; ++i) {
          std::uint64_t v = u64(at + i * 8);
          double x;
          std::memcpy(&x, &v, 8);
          f.reals.push_back(x);
        }
        break;
      case 2: {
        std::string_view s(b_.data() + at, n);
        std::size_t start = 0;
        // Splits at NULs, as one entry may hold several strings: "a\0b\0" gives "a", "b" and an
        // empty tail, which is dropped below. Text without a final NUL is kept whole.
        while (true) {
          std::size_t z = s.find('\0', start);
          if (z == std::string_view::npos) {
            f.texts.emplace_back(s.substr(start));
            break;
          }
          f.texts.emplace_back(s.substr(start, z - start));
          start = z + 1;
        }
        if (!f.texts.empty() && f.texts.back().empty()) f.texts.pop_back();
        break;
      }
      case 7: f.bytes.assign(b_.data() + at, n); break;
    }
    return true;
  }

  std::string_view b_;
  std::vector<ExifField>& out_;
  bool le_ = true;
  std::set<std::uint32_t> seen_;
};

}  // namespace

bool read_exif_fields(std::string_view file, std::vector<ExifField>& out) {
  std::string_view head = file.substr(0, kLookAhead);
  std::optional<std::string_view> block;
  // A TIFF file is its own block, so its offsets count from the start of the file.
  if (starts(head, std::string_view("MM\0\x2A", 4)) || starts(head, std::string_view("II\x2A\0", 4))) block = file;
  else if (starts(head, "\xFF\xD8")) block = jpeg_block(file);
  else if (starts(head, "\x89PNG\r\n\x1a\n")) block = png_block(file);
  else if (head.size() >= 12 && head.substr(4, 4) == "ftyp") block = heif_block(file);
  else if (head.size() >= 12 && starts(head, "RIFF") && head.substr(8, 4) == "WEBP") block = webp_block(file);
  if (!block) return false;
  // Fields are gathered in a local list and moved out only after a full walk; on success they
  // replace whatever out held.
  std::vector<ExifField> fields;
  TiffWalker w(*block, fields);
  if (!w.run()) return false;
  out = std::move(fields);
  return true;
}

}  // namespace paravonix::media
