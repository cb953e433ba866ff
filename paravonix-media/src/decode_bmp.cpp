// BMP and ICO, our own: every BMP header size, 1-32 bits per pixel, bit fields, RLE4/RLE8; ICO entries
// that hold a PNG or a DIB with its AND mask.
#include <array>
#include <bit>
#include <cstring>
#include <vector>

#include "decoders.hpp"

namespace paravonix::media::dec {
namespace {

// Turns a BMP file, or one entry of an ICO file, into RGBA rows. Both entry points rely on
// parse_dib, whose Dib carries the size, row order, channel masks, palette and end of the headers
// to the pixel loops. decode_rle handles the two run-length forms, decode_plain the other forms
// and the icon's AND mask. Both store pixels through put, which settles the row order. With a null
// `out` the entry points stop once the header is known. Sizes are checked against the decoder
// limits in parse_dib, before a pixel buffer is prepared from them.
std::uint32_t u16(const unsigned char* p) { return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8; }
std::uint32_t u32(const unsigned char* p) { return u16(p) | u16(p + 2) << 16; }

// One colour channel inside a 16- or 32-bit pixel. A zero mask means the channel is absent: get
// then returns 0 and never reaches the division by max.
struct Mask {
  std::uint32_t mask = 0;
  int shift = 0;
  std::uint32_t max = 0;
  void set(std::uint32_t m) {
    mask = m;
    // countr_zero(0) is 32, and shifting a 32-bit value by 32 is undefined.
    if (!m) return;
    shift = std::countr_zero(m);
    max = m >> shift;
  }
  std::uint8_t get(std::uint32_t v) const {
    if (!mask) return 0;
    // Scales the field to 0-255 with rounding: mask 0x7C00 has shift 10 and max 31, so a field of
    // 16 gives (16 * 255 + 15) / 31 = 132. 64 bits hold the product even for a 32-bit wide mask.
    std::uint64_t x = (v & mask) >> shift;
    return std::uint8_t((x * 255 + max / 2) / max);
  }
};

struct Dib {
  // 64-bit, so that negating the lowest 32-bit height cannot overflow.
  std::int64_t width = 0, height = 0;
  bool top_down = false;
  unsigned bpp = 0;
  std::uint32_t compression = 0;
  Mask r, g, b, a;
  std::vector<std::array<std::uint8_t, 3>> palette;
  std::size_t header_end = 0;  // offset of what follows the header, masks and palette
};

constexpr const char* kTruncated = "BMP data is truncated";

// `d` starts at the DIB header; `icon` halves the height (XOR + AND masks).
std::expected<Dib, std::string> parse_dib(const unsigned char* d, std::size_t n, bool icon) {
  if (n < 4) return std::unexpected(std::string(kTruncated));
  Dib dib;
  std::uint32_t hs = u32(d);
  if (hs != 12 && hs != 16 && hs != 40 && hs != 52 && hs != 56 && hs != 64 && hs != 108 && hs != 124)
    return std::unexpected("Unsupported BMP header size " + std::to_string(hs));
  if (n < hs) return std::unexpected(std::string(kTruncated));
  std::size_t pal_entry = 4;
  if (hs == 12) {
    dib.width = u16(d + 4);
    dib.height = std::int16_t(u16(d + 6));
    dib.bpp = u16(d + 10);
    pal_entry = 3;
  } else {
    dib.width = std::int32_t(u32(d + 4));
    dib.height = std::int32_t(u32(d + 8));
    dib.bpp = u16(d + 14);
    // The 16-byte header ends before this field and counts as uncompressed.
    dib.compression = hs >= 20 ? u32(d + 16) : 0;
  }
  // A negative height marks rows stored top first. The sign goes before the halving and the range
  // check below.
  if (dib.height < 0) {
    dib.top_down = true;
    dib.height = -dib.height;
  }
  // An icon's height counts colour rows and mask rows together, so 64 becomes 32. A height of 1
  // becomes 0 and fails the next test.
  if (icon) dib.height /= 2;
  if (dib.width <= 0 || dib.height <= 0) return std::unexpected(std::string("Invalid BMP size"));
  if (!within_decoder_limits(std::uint64_t(dib.width), std::uint64_t(dib.height)))
    return std::unexpected(std::string(kLimitsText));
  switch (dib.bpp) {
    case 1: case 2: case 4: case 8: case 16: case 24: case 32: break;
    default: return std::unexpected("Unsupported BMP bit depth " + std::to_string(dib.bpp));
  }
  std::uint32_t c = dib.compression;
  bool os2 = hs == 16 || hs == 64;
  // Tested first, so that code 3 under these two headers is not taken for bit fields.
  if (os2 && c > 2) return std::unexpected("Unsupported BMP compression " + std::to_string(c));
  if (c != 0 && c != 1 && c != 2 && c != 3 && c != 6)
    return std::unexpected("Unsupported BMP compression " + std::to_string(c));
  if ((c == 1 && dib.bpp != 8) || (c == 2 && dib.bpp != 4) || ((c == 3 || c == 6) && dib.bpp != 16 && dib.bpp != 32))
    return std::unexpected(std::string("Invalid BMP compression for its bit depth"));
  // Icon pixels go through decode_plain only, which cannot read runs.
  if (icon && (c == 1 || c == 2)) return std::unexpected(std::string("Invalid icon bitmap"));
  std::size_t pos = hs;
  if (c == 3 || c == 6) {
    std::size_t masks = c == 6 ? 16 : 12;
    const unsigned char* m;
    if (hs >= 52) {
      // The header holds the colour masks; a 52-byte one has no room for the alpha mask, which then
      // follows it.
      m = d + 40;
      if (c == 6 && hs < 56) {
        if (n < pos + 4) return std::unexpected(std::string(kTruncated));
        pos += 4;
      }
    } else {
      if (n < pos + masks) return std::unexpected(std::string(kTruncated));
      m = d + pos;
      pos += masks;
    }
    dib.r.set(u32(m));
    dib.g.set(u32(m + 4));
    dib.b.set(u32(m + 8));
    // The alpha mask is the fourth word: inside the header from 56 bytes on, otherwise in the
    // bytes that pos has just passed over.
    if (c == 6 || hs >= 56) dib.a.set(u32(m + 12));
  } else if (dib.bpp == 16) {
    // Without bit fields a 16-bit pixel has 5 bits per channel. The alpha mask stays unset, so the
    // top bit is ignored.
    dib.r.set(0x7C00);
    dib.g.set(0x03E0);
    dib.b.set(0x001F);
  } else if (dib.bpp == 32) {
    dib.r.set(0x00FF0000);
    dib.g.set(0x0000FF00);
    dib.b.set(0x000000FF);
  }
  if (dib.bpp <= 8) {
    std::uint32_t count = hs >= 36 ? u32(d + 32) : 0;
    std::uint32_t full = 1u << dib.bpp;
    if (count == 0 || count > full) count = full;
    if (n < pos + std::size_t(count) * pal_entry) {
      // Some writers give fewer entries than the header says; take what fits before the pixels.
      count = std::uint32_t((n - pos) / pal_entry);
    }
    // Sized for every index the bit depth can express, not for the entries present, so pixel loops
    // index it without a check. An 8-bit picture with 20 entries gets 256, the last 236 black.
    dib.palette.resize(full, {0, 0, 0});
    for (std::uint32_t i = 0; i < count; ++i) {
      const unsigned char* p = d + pos + std::size_t(i) * pal_entry;
      dib.palette[i] = {p[2], p[1], p[0]};
    }
    pos += std::size_t(count) * pal_entry;
  }
  dib.header_end = pos;
  return dib;
}

void put(PixelBuffer& out, const Dib& dib, std::uint32_t x, std::uint32_t row, std::uint8_t r, std::uint8_t g,
         std::uint8_t b, std::uint8_t a) {
  // Stored rows run bottom up unless top_down is set: with height 10, stored row 0 lands on y 9.
  std::uint32_t y = dib.top_down ? row : std::uint32_t(dib.height) - 1 - row;
  std::uint8_t* p = out.rgba.data() + (std::size_t(y) * out.width + x) * 4;
  p[0] = r;
  p[1] = g;
  p[2] = b;
  p[3] = a;
}

std::expected<void, std::string> decode_rle(const Dib& dib, const unsigned char* s, std::size_t n, PixelBuffer& out) {
  // Pixels the stream skips stay black.
  for (std::size_t i = 3; i < out.rgba.size(); i += 4) out.rgba[i] = 255;
  std::uint32_t w = std::uint32_t(dib.width), h = std::uint32_t(dib.height);
  std::uint32_t x = 0, row = 0;
  std::size_t i = 0;
  bool four = dib.compression == 2;
  // Pixels outside the picture are dropped but x still advances, so an overlong run is cut at the
  // right edge and does not wrap to the next row.
  auto emit = [&](unsigned idx) {
    if (x < w && row < h) {
      const auto& c = dib.palette[idx];
      put(out, dib, x, row, c[0], c[1], c[2], 255);
    }
    ++x;
  };
  while (true) {
    if (i + 2 > n) return std::unexpected(std::string(kTruncated));
    unsigned count = s[i], val = s[i + 1];
    i += 2;
    if (count > 0) {
      // A run repeats one index, or in RLE4 alternates the two halves of the byte, high half
      // first: count 3 with value 0x5A gives 5, 10, 5.
      for (unsigned k = 0; k < count; ++k) emit(four ? ((k & 1) ? (val & 15) : (val >> 4)) : val);
      continue;
    }
    if (val == 0) {
      x = 0;
      ++row;
    } else if (val == 1) {
      return {};
    } else if (val == 2) {
      // A delta moves the position right and onward by rows without painting.
      if (i + 2 > n) return std::unexpected(std::string(kTruncated));
      x += s[i];
      row += s[i + 1];
      i += 2;
    } else {
      // Values from 3 up announce that many literal indices. RLE4 packs two in a byte, so 5
      // indices take 3 bytes.
      std::size_t len = four ? (val + 1) / 2 : val;
      if (i + len > n) return std::unexpected(std::string(kTruncated));
      for (unsigned k = 0; k < val; ++k) emit(four ? ((k & 1) ? (s[i + k / 2] & 15) : (s[i + k / 2] >> 4)) : s[i + k]);
      // Literal data is padded to an even length: 3 bytes advance i by 4. Without this the next
      // count would be read from the padding.
      i += (len + 1) & ~std::size_t(1);
    }
    // Once the rows are full the stream may end without its end marker.
    if (row >= h) return {};
  }
}

// Rows are padded to 4 bytes: 5 pixels of 24 bits need 15 bytes and take 16. parse_dib refuses a
// zero width, so the result is at least 4 and can be divided by.
std::size_t plain_stride(const Dib& dib) { return ((std::size_t(dib.width) * dib.bpp + 31) / 32) * 4; }

// Whether `n` bytes hold every row the header of an uncompressed or bit-field DIB declares: checked before
// the pixel buffer is sized from that header.
bool plain_fits(const Dib& dib, std::size_t n) { return n / plain_stride(dib) >= std::uint64_t(dib.height); }

// Pixels of an uncompressed or bit-field DIB; `mask` (icons) is the AND mask after the pixels.
std::expected<bool, std::string> decode_plain(const Dib& dib, const unsigned char* s, std::size_t n, PixelBuffer& out,
                                              bool icon) {
  std::uint32_t w = std::uint32_t(dib.width), h = std::uint32_t(dib.height);
  std::size_t stride = plain_stride(dib);
  if (!plain_fits(dib, n)) return std::unexpected(std::string(kTruncated));
  bool any_alpha = false;
  // A 32-bit BMP without an alpha mask is opaque whatever its fourth byte holds; in an icon that
  // byte may be alpha.
  bool has_alpha = dib.a.mask != 0 || (icon && dib.bpp == 32);
  for (std::uint32_t row = 0; row < h; ++row) {
    const unsigned char* p = s + stride * row;
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t r, g, b, a = 255;
      if (dib.bpp <= 8) {
        unsigned bit = x * dib.bpp;
        // The leftmost pixel sits in the highest bits. At 4 bits, x 3 starts at bit 12, so the
        // shift is 0 and the low half of p[1] is taken.
        unsigned idx = (p[bit / 8] >> (8 - dib.bpp - bit % 8)) & ((1u << dib.bpp) - 1);
        const auto& c = dib.palette[idx];
        r = c[0];
        g = c[1];
        b = c[2];
      } else if (dib.bpp == 24) {
        b = p[x * 3];
        g = p[x * 3 + 1];
        r = p[x * 3 + 2];
      } else {
        std::uint32_t v = dib.bpp == 16 ? u16(p + x * 2) : u32(p + x * 4);
        if (icon && dib.bpp == 32 && !dib.a.mask) {
          b = std::uint8_t(v);
          g = std::uint8_t(v >> 8);
          r = std::uint8_t(v >> 16);
          a = std::uint8_t(v >> 24);
        } else {
          r = dib.r.get(v);
          g = dib.g.get(v);
          b = dib.b.get(v);
          if (dib.a.mask) a = dib.a.get(v);
        }
      }
      // Separates a 32-bit icon that uses its alpha byte from one that leaves it zero throughout;
      // the latter must take its transparency from the AND mask.
      if (has_alpha && a) any_alpha = true;
      put(out, dib, x, row, r, g, b, a);
    }
  }
  if (!icon) return has_alpha;
  // The AND mask: set bits are transparent. A 32-bit icon with real alpha keeps its own.
  std::size_t mstride = ((std::size_t(w) + 31) / 32) * 4;
  const unsigned char* m = s + stride * h;
  std::size_t left = n - stride * h;
  bool use_mask = !(dib.bpp == 32 && any_alpha);
  if (use_mask && left / mstride >= h) {
    for (std::uint32_t row = 0; row < h; ++row)
      for (std::uint32_t x = 0; x < w; ++x) {
        bool clear = (m[mstride * row + x / 8] >> (7 - x % 8)) & 1;
        std::uint32_t y = dib.top_down ? row : h - 1 - row;
        out.rgba[(std::size_t(y) * w + x) * 4 + 3] = clear ? 0 : 255;
      }
  } else if (use_mask) {
    // Too few bytes remain for a whole mask, so the icon becomes opaque.
    for (std::size_t i = 3; i < out.rgba.size(); i += 4) out.rgba[i] = 255;
  }
  return true;
}

}  // namespace

Result bmp(std::string_view bytes, PixelBuffer* out) {
  auto* d = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size();
  // 14 bytes of file header plus the 4-byte size field that begins the DIB.
  if (n < 18) return std::unexpected(std::string(kTruncated));
  std::uint32_t offset = u32(d + 10);
  auto dib = parse_dib(d + 14, n - 14, false);
  if (!dib) return std::unexpected(dib.error());
  ImageHeader h{std::uint32_t(dib->width), std::uint32_t(dib->height),
                dib->a.mask ? ColorType::Rgba8 : ColorType::Rgb8};
  if (!out) return h;
  // An offset that points into the headers, zero included, is replaced by the first byte after the
  // masks and palette.
  std::size_t start = offset >= 14 + dib->header_end ? offset : 14 + dib->header_end;
  if (start > n) return std::unexpected(std::string(kTruncated));
  const bool rle = dib->compression == 1 || dib->compression == 2;
  // Run-length data has no size that follows from the header, so decode_rle finds a cut-off stream
  // only as it reads.
  if (!rle && !plain_fits(*dib, n - start)) return std::unexpected(std::string(kTruncated));
  prepare(*out, h.width, h.height);
  if (rle) {
    if (auto r = decode_rle(*dib, d + start, n - start, *out); !r) return std::unexpected(r.error());
    return h;
  }
  if (auto r = decode_plain(*dib, d + start, n - start, *out, false); !r) return std::unexpected(r.error());
  return h;
}

Result ico(std::string_view bytes, PixelBuffer* out) {
  auto* d = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size();
  if (n < 6) return std::unexpected(std::string("ICO data is truncated"));
  std::uint32_t count = u16(d + 4);
  if (count == 0) return std::unexpected(std::string("ICO holds no image"));
  if (n < 6 + std::size_t(count) * 16) return std::unexpected(std::string("ICO data is truncated"));
  // Largest area, then deepest.
  std::size_t best = 0;
  std::uint64_t best_area = 0;
  unsigned best_bits = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    const unsigned char* e = d + 6 + i * 16;
    // A side byte of 0 stands for 256, since 256 does not fit in a byte.
    std::uint64_t w = e[0] ? e[0] : 256, h = e[1] ? e[1] : 256;
    unsigned bits = u16(e + 6);
    // An equal area is won by more bits, and a full tie keeps the earlier entry.
    if (i == 0 || w * h > best_area || (w * h == best_area && bits > best_bits)) {
      best = i;
      best_area = w * h;
      best_bits = bits;
    }
  }
  const unsigned char* e = d + 6 + best * 16;
  std::uint64_t size = u32(e + 8), off = u32(e + 12);
  // The offset is tested first, so that n - off cannot wrap below zero.
  if (off > n || size > n - off) return std::unexpected(std::string("ICO data is truncated"));
  std::string_view entry(bytes.data() + off, std::size_t(size));
  static constexpr unsigned char kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (entry.size() >= 8 && std::memcmp(entry.data(), kPng, 8) == 0) return png(entry, out);
  // Parsing is bounded by the entry's own size, so header_end cannot exceed it and the
  // subtractions below stay in range. The size returned comes from this header, not from the
  // directory entry.
  auto dib = parse_dib(d + off, std::size_t(size), true);
  if (!dib) return std::unexpected(dib.error());
  // Always RGBA, because the AND mask can make pixels transparent at any bit depth.
  ImageHeader h{std::uint32_t(dib->width), std::uint32_t(dib->height), ColorType::Rgba8};
  if (!out) return h;
  if (!plain_fits(*dib, std::size_t(size) - dib->header_end)) return std::unexpected(std::string(kTruncated));
  prepare(*out, h.width, h.height);
  if (auto r = decode_plain(*dib, d + off + dib->header_end, std::size_t(size) - dib->header_end, *out, true); !r)
    return std::unexpected(r.error());
  return h;
}

}  // namespace paravonix::media::dec
