// The standard's decoders, each one pass over the bytes into UTF-8.
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <vector>

#include "encoding/encoding_impl.hpp"

namespace paravonix::core {
namespace enc {
namespace {

using u8 = std::uint8_t;

// The unsigned cast matters: where char is signed, a byte such as 0xE2 would be negative and the
// range tests would fail.
inline u8 at(std::string_view b, std::size_t i) { return static_cast<u8>(b[i]); }

// Length of the leading run of ASCII bytes.
std::size_t ascii_run(std::string_view b, std::size_t i) {
  const std::size_t n = b.size();
  std::size_t j = i;
  // Tests the top bits of eight bytes at once; memcpy allows any alignment. A word with a high bit
  // is left to the byte loop, which finds the exact end.
  while (j + 8 <= n) {
    std::uint64_t w;
    std::memcpy(&w, b.data() + j, 8);
    if (w & 0x8080808080808080ULL) break;
    j += 8;
  }
  while (j < n && at(b, j) < 0x80) ++j;
  return j - i;
}

// One UTF-8 sequence at i: its code point and length, or length of the maximal bad subpart with ok=false.
struct Utf8Step {
  std::uint32_t cp;
  // At least 1 even on error, so a caller that adds it to its position always moves forward.
  std::size_t len;
  bool ok;
};

inline Utf8Step utf8_step(std::string_view b, std::size_t i) {
  const std::size_t n = b.size();
  u8 c = at(b, i);
  if (c < 0x80) return {c, 1, true};
  int need;
  // The narrowed range applies to the second byte only. It shuts out overlong forms (E0, F0),
  // surrogates (ED) and values above U+10FFFF (F4).
  u8 lower = 0x80, upper = 0xBF;
  std::uint32_t cp;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    if (c == 0xE0) lower = 0xA0;
    if (c == 0xED) upper = 0x9F;
    need = 2;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    if (c == 0xF0) lower = 0x90;
    if (c == 0xF4) upper = 0x8F;
    need = 3;
    cp = c & 0x07;
  } else {
    return {kReplacement, 1, false};
  }
  std::size_t j = i + 1;
  for (int k = 0; k < need; ++k, ++j) {
    if (j >= n) return {kReplacement, j - i, false};
    u8 d = at(b, j);
    // The offending byte is not counted, so it is read again as a new start: E2 82 41 gives a bad
    // length of 2 and then "A".
    if (d < lower || d > upper) return {kReplacement, j - i, false};
    lower = 0x80;
    upper = 0xBF;
    // Each trail byte adds six bits: E2 82 AC goes 0x02, 0x82, 0x20AC.
    cp = (cp << 6) | (d & 0x3F);
  }
  return {cp, j - i, true};
}

// The one loop of the decoders that pass ASCII through: runs of ASCII are copied, and at any other byte the
// encoding's step writes what the bytes there stand for and says how many it read (at least one). A step may
// write up to 8 bytes without reserving.
template <typename Step>
std::string decode_with(std::string_view b, Step step) {
  // A first guess at the size, not a bound; the loop asks for more room before each step.
  Utf8Out out(b.size() + b.size() / 2);
  const std::size_t n = b.size();
  std::size_t i = 0;
  while (i < n) {
    if (at(b, i) < 0x80) {
      std::size_t run = ascii_run(b, i);
      out.put_bytes(b.data() + i, run);
      i += run;
      continue;
    }
    out.reserve_more(8);
    i += step(b, i, out);
  }
  return out.take();
}

// The end of a two-byte step: the pair's code point, or U+FFFD with an ASCII trail byte left to be read again.
inline std::size_t pair_or_error(Utf8Out& out, std::uint32_t cp, u8 trail) {
  // Zero means that the tables have no mapping. Giving back an ASCII trail keeps a character such
  // as "<" from vanishing into a broken pair.
  if (cp) {
    out.put_cp(cp);
    return 2;
  }
  out.put_cp(kReplacement);
  return trail < 0x80 ? 1 : 2;
}

// A lead byte with no trail byte after it, or a byte no sequence starts with.
inline std::size_t lone_error(Utf8Out& out) {
  out.put_cp(kReplacement);
  return 1;
}

// A good sequence is copied as it stands, with no need to encode its code point again.
struct Utf8Decode {
  std::size_t operator()(std::string_view b, std::size_t i, Utf8Out& out) const {
    Utf8Step s = utf8_step(b, i);
    if (s.ok) out.put_bytes(b.data() + i, s.len);
    else out.put_cp(kReplacement);
    return s.len;
  }
};

// The table covers 0x80 to 0xFF. Subtracting 0x80 cannot go below zero because decode_with handles
// ASCII itself. The count goes through a pointer because the step is passed by value.
struct SingleByteDecodeCounting {
  const std::uint16_t* table;
  std::uint64_t* bad;
  std::size_t operator()(std::string_view b, std::size_t i, Utf8Out& out) const {
    std::uint16_t cp = table[at(b, i) - 0x80];
    if (!cp) ++*bad;
    out.put_cp(cp ? cp : kReplacement);
    return 1;
  }
};

// The same lookup without the counter, for callers that do not ask how many bytes had no mapping.
struct SingleByteDecode {
  const std::uint16_t* table;
  std::size_t operator()(std::string_view b, std::size_t i, Utf8Out& out) const {
    std::uint16_t cp = table[at(b, i) - 0x80];
    out.put_cp(cp ? cp : kReplacement);
    return 1;
  }
};

std::string decode_utf8(std::string_view b) {
  // Well-formed input, once checked, is a plain copy; the slower stepping loop runs only when
  // something needs replacing.
  if (is_valid_utf8(b)) return std::string(b);
  return decode_with(b, Utf8Decode{});
}

std::string decode_utf16(std::string_view b, bool be) {
  Utf8Out out(b.size() + b.size() / 2);
  const std::size_t n = b.size();
  // A lead surrogate waits here, with nothing written, until the next unit shows whether it has a
  // partner; zero means none is waiting.
  std::uint32_t lead_surrogate = 0;
  std::size_t i = 0;
  for (; i + 1 < n; i += 2) {
    std::uint32_t cu = be ? (std::uint32_t(at(b, i)) << 8) | at(b, i + 1) : (std::uint32_t(at(b, i + 1)) << 8) | at(b, i);
    out.reserve_more(8);
    if (lead_surrogate) {
      std::uint32_t ls = lead_surrogate;
      lead_surrogate = 0;
      if (cu >= 0xDC00 && cu <= 0xDFFF) {
        // For example, D83D followed by DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        out.put_cp(0x10000 + ((ls - 0xD800) << 10) + (cu - 0xDC00));
        continue;
      }
      // The waiting lead had no partner. The current unit is still handled below, since it may be
      // an ordinary character or a new lead.
      out.put_cp(kReplacement);
    }
    if (cu >= 0xD800 && cu <= 0xDBFF) {
      lead_surrogate = cu;
    } else if (cu >= 0xDC00 && cu <= 0xDFFF) {
      out.put_cp(kReplacement);
    } else {
      out.put_cp(cu);
    }
  }
  out.reserve_more(4);
  // A waiting lead and an odd last byte together give a single U+FFFD.
  if (lead_surrogate || i < n) out.put_cp(kReplacement);
  return out.take();
}

// Maps the pointer of a four-byte sequence to its code point, or returns 0 where there is none.
// Within a range, pointers and code points rise together, so one entry plus a distance is enough.
std::uint32_t gb18030_range_code_point(std::uint32_t pointer) {
  if ((pointer > 39419 && pointer < 189000) || pointer > 1237575) return 0;
  if (pointer == 7457) return 0xE7C7;
  const RangeEntry* first = kGb18030Ranges;
  const RangeEntry* last = kGb18030Ranges + kGb18030RangeCount;
  const RangeEntry* it =
      std::upper_bound(first, last, pointer, [](std::uint32_t p, const RangeEntry& e) { return p < e.pointer; });
  // upper_bound stops at the first range that starts after the pointer, so the one before holds
  // it. This needs a sorted table whose first range starts no later than the pointer.
  --it;
  return it->code_point + (pointer - it->pointer);
}

// The UTF-8 form of each two-byte pointer's code point: bytes in the low three, length in the top byte.
const std::uint32_t* gb18030_utf8_table() {
  // Built on the first call and shared afterwards; the language makes this initialization happen
  // once even when threads race.
  static const std::vector<std::uint32_t> t = [] {
    std::vector<std::uint32_t> v(kIndex_gb18030_size, 0);
    for (int p = 0; p < kIndex_gb18030_size; ++p) {
      std::uint32_t cp = kIndex_gb18030[p];
      if (!cp) continue;
      std::string u;
      append_utf8(u, cp);
      std::uint32_t packed = 0;
      // U+4E00 is E4 B8 80 and packs to 0x0380B8E4. A fourth byte would collide with the length,
      // so the index must hold code points below 0x10000. Holes stay 0.
      for (std::size_t k = 0; k < u.size(); ++k) packed |= std::uint32_t(static_cast<u8>(u[k])) << (8 * k);
      v[p] = packed | (std::uint32_t(u.size()) << 24);
    }
    return v;
  }();
  return t.data();
}

struct Gb18030Decode {
  // Fetched once when the step is made, so the per-character path does not go through the static's
  // initialization check.
  const std::uint32_t* utf8 = gb18030_utf8_table();
  std::size_t operator()(std::string_view b, std::size_t i, Utf8Out& out) const {
    const std::size_t n = b.size();
    const u8 c = at(b, i);
    // the common two-byte form, straight from the table
    if (c != 0x80 && c != 0xFF && i + 1 < n) {
      u8 d = at(b, i + 1);
      if ((d >= 0x40 && d <= 0x7E) || (d >= 0x80 && d <= 0xFE)) {
        // Trail bytes skip 0x7F, hence the two offsets: 0x7E maps to 62 and 0x80 to 63. B0 A1
        // gives 47 * 190 + 96 = 9026.
        std::uint32_t pointer = std::uint32_t(c - 0x81) * 190 + (d - (d < 0x7F ? 0x40 : 0x41));
        std::uint32_t packed = pointer < std::uint32_t(kIndex_gb18030_size) ? utf8[pointer] : 0;
        if (packed) {
          out.put_packed(packed);
          return 2;
        }
      }
    }
    // Also reached by a well-shaped pair with no mapping, which ends as an error in pair_or_error.
    return rest(b, i, out);
  }

  // The euro sign, the four-byte form and the errors, out of the hot path's way.
  [[gnu::noinline]] static std::size_t rest(std::string_view b, std::size_t i, Utf8Out& out) {
    const std::size_t n = b.size();
    const u8 c = at(b, i);
    if (c == 0x80) {
      out.put_cp(0x20AC);
      return 1;
    }
    if (c == 0xFF || i + 1 >= n) return lone_error(out);
    const u8 d = at(b, i + 1);
    if (d >= 0x30 && d <= 0x39) {
      // four-byte form: first, second, third, fourth
      if (i + 2 >= n) {
        // The input ends inside a four-byte form, so all that remains becomes one U+FFFD.
        out.put_cp(kReplacement);
        return n - i;
      }
      u8 t = at(b, i + 2);
      if (t < 0x81 || t > 0xFE) return lone_error(out);  // second and third are read again
      if (i + 3 >= n) {
        out.put_cp(kReplacement);
        return n - i;
      }
      u8 f = at(b, i + 3);
      // Only the first byte is used up: 81 30 81 41 gives U+FFFD, then "0", then 81 41 read as a
      // pair.
      if (f < 0x30 || f > 0x39) return lone_error(out);
      // The bytes act as digits of sizes 126, 10, 126 and 10. 90 30 81 30 gives 15 * 10 * 126 * 10
      // = 189000, the first pointer after the gap in gb18030_range_code_point.
      std::uint32_t pointer = ((std::uint32_t(c - 0x81) * 10 + (d - 0x30)) * 126 + (t - 0x81)) * 10 + (f - 0x30);
      std::uint32_t cp = gb18030_range_code_point(pointer);
      out.put_cp(cp ? cp : kReplacement);
      return 4;
    }
    std::uint32_t cp = 0;
    if ((d >= 0x40 && d <= 0x7E) || (d >= 0x80 && d <= 0xFE)) {
      std::uint32_t pointer = std::uint32_t(c - 0x81) * 190 + (d - (d < 0x7F ? 0x40 : 0x41));
      if (pointer < std::uint32_t(kIndex_gb18030_size)) cp = kIndex_gb18030[pointer];
    }
    return pair_or_error(out, cp, d);
  }
};

struct Big5Decode {
  std::size_t operator()(std::string_view b, std::size_t i, Utf8Out& out) const {
    const u8 c = at(b, i);
    if (c < 0x81 || c > 0xFE || i + 1 >= b.size()) return lone_error(out);
    const u8 d = at(b, i + 1);
    std::uint32_t cp = 0;
    if ((d >= 0x40 && d <= 0x7E) || (d >= 0xA1 && d <= 0xFE)) {
      // Each lead has 157 slots: 63 for trails 0x40 to 0x7E and 94 from 0xA1 on. 88 62 gives 7 *
      // 157 + 34 = 1133, one of the special cases below.
      std::uint32_t pointer = std::uint32_t(c - 0x81) * 157 + (d - (d < 0x7F ? 0x40 : 0x62));
      // the four pointers that stand for two code points
      switch (pointer) {
        case 1133: out.put_cp(0xCA); out.put_cp(0x304); return 2;
        case 1135: out.put_cp(0xCA); out.put_cp(0x30C); return 2;
        case 1164: out.put_cp(0xEA); out.put_cp(0x304); return 2;
        case 1166: out.put_cp(0xEA); out.put_cp(0x30C); return 2;
        default: break;
      }
      // Comes after the switch, because a table entry can give just one code point.
      if (pointer < std::uint32_t(kIndex_big5_size)) cp = kIndex_big5[pointer];
    }
    return pair_or_error(out, cp, d);
  }
};

struct EucJpDecode {
  std::size_t operator()(std::string_view b, std::size_t i, Utf8Out& out) const {
    const std::size_t n = b.size();
    const u8 c = at(b, i);
    if (!(c == 0x8E || c == 0x8F || (c >= 0xA1 && c <= 0xFE)) || i + 1 >= n) return lone_error(out);
    const u8 d = at(b, i + 1);
    if (c == 0x8E && d >= 0xA1 && d <= 0xDF) {
      // Half-width katakana follow the byte order: 8E B1 gives U+FF71.
      out.put_cp(0xFF61 - 0xA1 + d);
      return 2;
    }
    // JIS X 0212 takes a third byte: the pair after 0x8F
    const bool jis0212 = c == 0x8F && d >= 0xA1 && d <= 0xFE;
    // With the 0x8F prefix, the lead of the pair is the second byte, and the rest of the method
    // works from there.
    const std::size_t lead_at = jis0212 ? i + 1 : i;
    if (lead_at + 1 >= n) {
      out.put_cp(kReplacement);
      return n - i;
    }
    u8 l = at(b, lead_at);
    u8 t = at(b, lead_at + 1);
    std::uint32_t cp = 0;
    // A byte 0x8E whose trail was not katakana also arrives here, fails the lead range and ends as
    // an error.
    if (l >= 0xA1 && l <= 0xFE && t >= 0xA1 && t <= 0xFE) {
      std::uint32_t pointer = std::uint32_t(l - 0xA1) * 94 + (t - 0xA1);
      if (jis0212) {
        if (pointer < std::uint32_t(kIndex_jis0212_size)) cp = kIndex_jis0212[pointer];
      } else if (pointer < std::uint32_t(kIndex_jis0208_size)) {
        cp = kIndex_jis0208[pointer];
      }
    }
    // Adds the 0x8F prefix to the count: a good three-byte form returns 3, while 8F A1 41 returns
    // 2 and leaves "A" to be read again.
    return (lead_at - i) + pair_or_error(out, cp, t);
  }
};

struct ShiftJisDecode {
  std::size_t operator()(std::string_view b, std::size_t i, Utf8Out& out) const {
    const u8 c = at(b, i);
    if (c == 0x80) {
      out.put_cp(0x80);
      return 1;
    }
    if (c >= 0xA1 && c <= 0xDF) {
      out.put_cp(0xFF61 - 0xA1 + c);
      return 1;
    }
    if (!((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)) || i + 1 >= b.size()) return lone_error(out);
    const u8 d = at(b, i + 1);
    std::uint32_t cp = 0;
    if ((d >= 0x40 && d <= 0x7E) || (d >= 0x80 && d <= 0xFC)) {
      // Leads 0x9F and 0xE0 become rows 30 and 31, closing the gap that the single-byte katakana
      // occupy. E0 40 gives 31 * 188 = 5828.
      std::uint32_t pointer = std::uint32_t(c - (c < 0xA0 ? 0x81 : 0xC1)) * 188 + (d - (d < 0x7F ? 0x40 : 0x41));
      // This block goes by arithmetic to the private use area and is tested before the table: F0
      // 40 is pointer 8836 and gives U+E000, F9 FC is 10715 and gives U+E757.
      if (pointer >= 8836 && pointer <= 10715) cp = 0xE000 - 8836 + pointer;
      else if (pointer < std::uint32_t(kIndex_jis0208_size)) cp = kIndex_jis0208[pointer];
    }
    return pair_or_error(out, cp, d);
  }
};

struct EucKrDecode {
  std::size_t operator()(std::string_view b, std::size_t i, Utf8Out& out) const {
    const u8 c = at(b, i);
    if (c < 0x81 || c > 0xFE || i + 1 >= b.size()) return lone_error(out);
    const u8 d = at(b, i + 1);
    std::uint32_t cp = 0;
    if (d >= 0x41 && d <= 0xFE) {
      // Trails run from 0x41 to 0xFE in one row of 190 with no gap taken out; positions without a
      // character must be 0 in the table.
      std::uint32_t pointer = std::uint32_t(c - 0x81) * 190 + (d - 0x41);
      if (pointer < std::uint32_t(kIndex_euc_kr_size)) cp = kIndex_euc_kr[pointer];
    }
    return pair_or_error(out, cp, d);
  }
};

// A state machine, since escape sequences decide how later bytes are read. The state follows the
// current byte, while output_state remembers the set chosen by the last good escape, to return to
// after a broken one.
std::string decode_iso_2022_jp(std::string_view b) {
  enum State { Ascii, Roman, Katakana, LeadByte, TrailByte, EscapeStart, Escape };
  Utf8Out out(b.size() + b.size() / 2);
  const std::size_t n = b.size();
  State state = Ascii, output_state = Ascii;
  // True from a good escape until something is read in the new set; a second good escape while it
  // is true writes U+FFFD.
  bool output = false;
  u8 lead = 0;
  std::size_t i = 0;
  auto error = [&] { out.put_cp(kReplacement); };
  // i == n is the end of the queue; it may be "read" more than once when bytes are put back.
  while (true) {
    out.reserve_more(8);
    const bool end = i >= n;
    const int c = end ? -1 : at(b, i);
    // Advances before the byte is handled, so the branches below put bytes back by lowering i.
    ++i;
    switch (state) {
      case Ascii:
      case Roman:
        if (c == 0x1B) {
          state = EscapeStart;
        } else if (end) {
          return out.take();
        } else if (state == Roman && c == 0x5C) {
          output = false;
          out.put_cp(0xA5);
        } else if (state == Roman && c == 0x7E) {
          output = false;
          out.put_cp(0x203E);
        } else if (c <= 0x7F && c != 0x0E && c != 0x0F) {
          output = false;
          out.put_cp(static_cast<std::uint32_t>(c));
        } else {
          output = false;
          error();
        }
        break;
      case Katakana:
        if (c == 0x1B) state = EscapeStart;
        else if (end) return out.take();
        else if (c >= 0x21 && c <= 0x5F) {
          output = false;
          out.put_cp(0xFF61 - 0x21 + static_cast<std::uint32_t>(c));
        } else {
          output = false;
          error();
        }
        break;
      case LeadByte:
        if (c == 0x1B) state = EscapeStart;
        else if (end) return out.take();
        else if (c >= 0x21 && c <= 0x7E) {
          output = false;
          lead = static_cast<u8>(c);
          state = TrailByte;
        } else {
          output = false;
          error();
        }
        break;
      case TrailByte:
        if (c == 0x1B) {
          // The waiting lead byte is lost and reported, but the escape still counts and may switch
          // the set.
          state = EscapeStart;
          error();
        } else if (end) {
          state = LeadByte;
          // Puts the end back, so the next pass sees it in LeadByte and returns after the error
          // for the lone lead has been written.
          --i;
          error();
        } else if (c >= 0x21 && c <= 0x7E) {
          state = LeadByte;
          std::uint32_t pointer = std::uint32_t(lead - 0x21) * 94 + std::uint32_t(c - 0x21);
          std::uint32_t cp = pointer < std::uint32_t(kIndex_jis0208_size) ? kIndex_jis0208[pointer] : 0;
          if (cp) out.put_cp(cp);
          else error();
        } else {
          state = LeadByte;
          error();
        }
        break;
      case EscapeStart:
        if (c == 0x24 || c == 0x28) {
          lead = static_cast<u8>(c);
          state = Escape;
        } else {
          // Only the escape byte is dropped; the byte after it is read again in the set that was
          // in force.
          --i;
          output = false;
          state = output_state;
          error();
        }
        break;
      case Escape: {
        u8 l = lead;
        lead = 0;
        int st = -1;
        if (l == 0x28 && c == 0x42) st = Ascii;
        else if (l == 0x28 && c == 0x4A) st = Roman;
        else if (l == 0x28 && c == 0x49) st = Katakana;
        else if (l == 0x24 && (c == 0x40 || c == 0x42)) st = LeadByte;
        if (st >= 0) {
          state = output_state = static_cast<State>(st);
          // ESC ( B directly followed by ESC ( J gives one U+FFFD for the second escape. The first
          // escape of an input gives none, as output starts false.
          bool was = output;
          output = true;
          if (was) error();
          break;
        }
        i -= 2;  // lead and this byte are read again
        output = false;
        state = output_state;
        error();
        break;
      }
    }
  }
}

std::string decode_x_user_defined(std::string_view b) {
  // Three bytes for each input byte is the most this mapping can need, so the loop makes no
  // further reservations.
  Utf8Out out(b.size() * 3);
  for (std::size_t i = 0; i < b.size(); ++i) {
    u8 c = at(b, i);
    // High bytes keep their order in the private use area: 0x80 gives U+F780 and 0xFF gives
    // U+F7FF.
    out.put_cp(c < 0x80 ? c : 0xF780 + c - 0x80);
  }
  return out.take();
}

}  // namespace

// The position must be below the size, as the first byte is read unchecked. An ill-formed sequence
// returns kReplacement and is stepped over as a unit.
std::uint32_t next_code_point(std::string_view s, std::size_t& i) {
  Utf8Step st = utf8_step(s, i);
  i += st.len;
  return st.cp;
}

// Picks the shortest form: 0xE9 becomes C3 A9. Surrogates and values above 0x10FFFF are not
// checked for, so callers must pass real characters.
void append_utf8(std::string& out, std::uint32_t cp) {
  char buf[4];
  std::size_t n;
  if (cp < 0x80) {
    buf[0] = static_cast<char>(cp);
    n = 1;
  } else if (cp < 0x800) {
    buf[0] = static_cast<char>(0xC0 | (cp >> 6));
    buf[1] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 2;
  } else if (cp < 0x10000) {
    buf[0] = static_cast<char>(0xE0 | (cp >> 12));
    buf[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    buf[2] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 3;
  } else {
    buf[0] = static_cast<char>(0xF0 | (cp >> 18));
    buf[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    buf[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    buf[3] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 4;
  }
  out.append(buf, n);
}

}  // namespace enc

namespace {

// A shift-based DFA over bytes (state = row[byte] >> state); 0 is the accepting state, 6 the error state.
struct Utf8Dfa {
  // Each byte value has one word holding the next state for all nine current states, six bits
  // apiece, 54 bits in use.
  std::uint64_t row[256];
  constexpr Utf8Dfa() : row{} {
    // states: 0 accept, 1 one more, 2 two more, 3 three more, 4 E0 (A0..BF), 5 ED (80..9F),
    // 7 F0 (90..BF), 8 F4 (80..8F), 6 error; each state is a 6-bit shift amount (state * 6)
    constexpr int A = 0, C1 = 1, C2 = 2, C3 = 3, E0 = 4, ED = 5, ER = 6, F0 = 7, F4 = 8;
    // Stores the target already multiplied by six, so a looked-up state is itself the next shift.
    // For E2 82 AC the state runs 0, 12, 6, 0. The OR relies on the rows starting at zero.
    auto set = [&](int byte, int from, int to) { row[byte] |= std::uint64_t(to * 6) << (from * 6); };
    for (int b = 0; b < 256; ++b) {
      for (int st = 0; st <= 8; ++st) {
        int to = ER;
        const bool cont = b >= 0x80 && b <= 0xBF;
        switch (st) {
          case A:
            if (b < 0x80) to = A;
            else if (b >= 0xC2 && b <= 0xDF) to = C1;
            else if (b == 0xE0) to = E0;
            else if (b == 0xED) to = ED;
            else if (b >= 0xE1 && b <= 0xEF) to = C2;
            else if (b == 0xF0) to = F0;
            else if (b >= 0xF1 && b <= 0xF3) to = C3;
            else if (b == 0xF4) to = F4;
            break;
          case C1: to = cont ? A : ER; break;
          case C2: to = cont ? C1 : ER; break;
          case C3: to = cont ? C2 : ER; break;
          case E0: to = (b >= 0xA0 && b <= 0xBF) ? C1 : ER; break;
          case ED: to = (b >= 0x80 && b <= 0x9F) ? C1 : ER; break;
          case F0: to = (b >= 0x90 && b <= 0xBF) ? C2 : ER; break;
          case F4: to = (b >= 0x80 && b <= 0x8F) ? C2 : ER; break;
          // The error state leads only to itself, which is what lets utf8_dfa_valid look for it
          // once in a while rather than at each byte.
          default: to = ER; break;
        }
        set(b, st, to);
      }
    }
  }
};
constexpr Utf8Dfa kUtf8Dfa;

}  // namespace

// Past runs of ASCII, 16 bytes at a time.
static std::size_t skip_ascii16(const unsigned char* p, std::size_t i, std::size_t n) {
  while (i + 16 <= n) {
    std::uint64_t w0, w1;
    std::memcpy(&w0, p + i, 8);
    std::memcpy(&w1, p + i + 8, 8);
    if ((w0 | w1) & 0x8080808080808080ULL) break;
    i += 16;
  }
  return i;
}

static bool utf8_dfa_valid(std::string_view b) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(b.data());
  const std::size_t n = b.size();
  std::size_t i = 0;
  std::uint64_t state = 0;
  while (i < n) {
    // Skipping is allowed only between sequences; within one, an ASCII byte is an error that the
    // automaton has to see.
    if (state == 0) i = skip_ascii16(p, i, n);
    // Blocks of up to 64 bytes keep the error test out of the inner loop, and a bad input is still
    // left early.
    const std::size_t stop = std::min(n, i + 64);
    for (; i < stop; ++i) state = (kUtf8Dfa.row[p[i]] >> (state & 63)) & 63;
    if (state == 6 * 6) return false;
  }
  // Input that ends inside a sequence leaves another state than 0 and so counts as invalid.
  return state == 0;
}

// ASCII is passed eight bytes at a time, jumping to the first byte that is not; each other sequence is checked on
// its own, so that the walk is back to whole words right after it.
std::size_t enc::utf8_first_invalid(std::string_view b, std::size_t i) {
  // The walk must begin at the start of a sequence. It returns the offset of the first ill-formed
  // one, or the size when there is none.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(b.data());
  const std::size_t n = b.size();
  while (i < n) {
    if (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, p + i, 8);
      const std::uint64_t high = w & 0x8080808080808080ULL;
      if (!high) {
        i += 8;
        continue;
      }
      // On a little-endian machine the lowest set bit belongs to the earliest byte: a high bit in
      // the third byte is bit 23, and 23 / 8 = 2.
      i += static_cast<std::size_t>(std::countr_zero(high)) / 8;
    } else if (p[i] < 0x80) {
      ++i;
      continue;
    }
    const unsigned char c = p[i];
    std::size_t need;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) need = 1;
    else if (c >= 0xE0 && c <= 0xEF) need = 2, lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
    else if (c >= 0xF0 && c <= 0xF4) need = 3, lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
    else return i;
    // A sequence cut off by the end of the view is ill-formed at its first byte. This also keeps
    // the reads below within bounds.
    if (i + need >= n) return i;
    if (p[i + 1] < lo || p[i + 1] > hi) return i;
    for (std::size_t k = 2; k <= need; ++k)
      if ((p[i + k] & 0xC0) != 0x80) return i;
    i += need + 1;
  }
  return n;
}

bool is_valid_utf8(std::string_view b) {
  constexpr std::size_t kPiece = 4 << 20;
  // Below 8 MiB there would be fewer than two full pieces, so the check runs on the calling
  // thread.
  if (b.size() < 2 * kPiece) return utf8_dfa_valid(b);
  // Pieces start at a byte that is no continuation byte, so each is valid alone exactly when the whole is.
  std::vector<std::size_t> cuts{0};
  for (std::size_t at = kPiece; at < b.size(); at += kPiece) {
    std::size_t c = at;
    while (c < b.size() && c < at + 4 && (static_cast<unsigned char>(b[c]) & 0xC0) == 0x80) ++c;
    if (c > cuts.back() && c < b.size()) cuts.push_back(c);
  }
  cuts.push_back(b.size());
  std::atomic<bool> ok{true};
  // Isolation keeps this thread, while it waits, from picking up unrelated tasks of an outer
  // parallel loop.
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(std::size_t(0), cuts.size() - 1, [&](std::size_t k) {
      // The flag only spares work on later pieces, so relaxed order is enough; parallel_for has
      // joined them all before the result is read.
      if (ok.load(std::memory_order_relaxed) && !utf8_dfa_valid(b.substr(cuts[k], cuts[k + 1] - cuts[k])))
        ok.store(false, std::memory_order_relaxed);
    });
  });
  return ok.load();
}

namespace {

constexpr std::size_t kUtf8Piece = 4 << 20;

// Where a large input is cut to be looked at in pieces side by side: at a byte that is no continuation byte (or the
// fifth of a run of them), so that every piece reads alone as it reads within the whole, and an ill-formed sequence
// of the whole starts at the same place in its piece.
std::vector<std::size_t> utf8_cuts(std::string_view b) {
  // The list starts with 0, ends with the size and rises strictly, so piece k runs from cuts[k] up
  // to cuts[k + 1].
  std::vector<std::size_t> cuts{0};
  for (std::size_t at = kUtf8Piece; at < b.size(); at += kUtf8Piece) {
    std::size_t c = at;
    while (c < b.size() && c < at + 4 && (static_cast<unsigned char>(b[c]) & 0xC0) == 0x80) ++c;
    if (c > cuts.back() && c < b.size()) cuts.push_back(c);
  }
  cuts.push_back(b.size());
  return cuts;
}

}  // namespace

std::size_t enc::utf8_first_invalid_of(std::string_view b) {
  // The check of the whole is the quicker walk over text that is mostly not ASCII.
  if (is_valid_utf8(b)) return b.size();
  if (b.size() < 2 * kUtf8Piece) return utf8_first_invalid(b, 0);
  // The first ill-formed sequence of the first piece that has one; pieces after it are not looked at once known.
  const std::vector<std::size_t> cuts = utf8_cuts(b);
  // Holds the lowest bad offset found so far; the size stands for none.
  std::atomic<std::size_t> first{b.size()};
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(std::size_t(0), cuts.size() - 1, [&](std::size_t k) {
      if (cuts[k] >= first.load(std::memory_order_relaxed)) return;
      // Only the end of the view is trimmed, not its start, so the result is an offset into the
      // whole input.
      const std::size_t at = utf8_first_invalid(b.substr(0, cuts[k + 1]), cuts[k]);
      if (at >= cuts[k + 1]) return;
      // Lowers the value but cannot raise it: a failed exchange reloads was, and the loop ends
      // once another piece has stored a smaller offset. With 900 stored, 500 replaces it and a
      // later 700 does not.
      for (std::size_t was = first.load(); at < was && !first.compare_exchange_weak(was, at);) {
      }
    });
  });
  return first.load();
}

// Gives the starts in ascending order, or nothing when there are more than most, so that a badly
// broken input does not build a huge list.
std::optional<std::vector<std::size_t>> enc::utf8_invalid_starts(std::string_view b, std::size_t most) {
  const std::vector<std::size_t> cuts =
      b.size() < 2 * kUtf8Piece ? std::vector<std::size_t>{0, b.size()} : utf8_cuts(b);
  // Each piece writes to a list of its own, so no lock is needed, and joining them in piece order
  // keeps the offsets sorted.
  std::vector<std::vector<std::size_t>> found(cuts.size() - 1);
  std::atomic<bool> over{false};
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(std::size_t(0), cuts.size() - 1, [&](std::size_t k) {
      const std::string_view piece = b.substr(0, cuts[k + 1]);
      for (std::size_t i = utf8_first_invalid(piece, cuts[k]); i < piece.size(); i = utf8_first_invalid(piece, i)) {
        // Checked before the push, so exactly most entries in a piece are still accepted and one
        // more gives up. The other pieces see the flag and stop too.
        if (found[k].size() == most || over.load(std::memory_order_relaxed)) return over.store(true);
        found[k].push_back(i);
        // Steps over the whole bad subpart; otherwise its remaining bytes would be reported as
        // further starts.
        i += utf8_invalid_length(piece, i);
      }
    });
  });
  if (over.load()) return std::nullopt;
  std::vector<std::size_t> all;
  for (const auto& f : found) all.insert(all.end(), f.begin(), f.end());
  // Pieces may each stay within the limit while their sum does not.
  if (all.size() > most) return std::nullopt;
  return all;
}

std::string decode_without_bom(const Encoding& e, std::string_view b) {
  using enc::EncodingId;
  // A byte order mark gets no special care here and decodes as a character; whatwg_decode removes
  // it first.
  switch (e.id) {
    case EncodingId::utf_8: return enc::decode_utf8(b);
    case EncodingId::utf_16le: return enc::decode_utf16(b, false);
    case EncodingId::utf_16be: return enc::decode_utf16(b, true);
    case EncodingId::gbk:
    case EncodingId::gb18030: return enc::decode_with(b, enc::Gb18030Decode{});
    case EncodingId::big5: return enc::decode_with(b, enc::Big5Decode{});
    case EncodingId::euc_jp: return enc::decode_with(b, enc::EucJpDecode{});
    case EncodingId::iso_2022_jp: return enc::decode_iso_2022_jp(b);
    case EncodingId::shift_jis: return enc::decode_with(b, enc::ShiftJisDecode{});
    case EncodingId::euc_kr: return enc::decode_with(b, enc::EucKrDecode{});
    // Any input that is not empty becomes a single U+FFFD, whatever its length.
    case EncodingId::replacement: return b.empty() ? std::string() : std::string("\xEF\xBF\xBD");
    case EncodingId::x_user_defined: return enc::decode_x_user_defined(b);
    default: {
      // Relies on the single-byte ids being consecutive from kFirstSingleByte, in the row order of
      // kSingleByte. A new encoding of another kind needs its own case, or it would index this
      // table.
      int row = static_cast<int>(e.id) - enc::kFirstSingleByte;
      return enc::decode_with(b, enc::SingleByteDecode{enc::kSingleByte[row]});
    }
  }
}

std::string enc::decode_counting_invalid(const Encoding& e, std::string_view b, std::optional<std::uint64_t>& invalid) {
  using enc::EncodingId;
  // Counts bytes, not sequences: a cut-off E2 82 adds 2, though it gives one U+FFFD.
  std::uint64_t bad = 0;
  switch (e.id) {
    case EncodingId::utf_8: {
      if (is_valid_utf8(b)) {
        invalid = 0;
        return std::string(b);
      }
      // Valid runs are copied whole; the ill-formed sequences between them are found side by side where there are
      // few, else stepped through.
      std::string out;
      out.reserve(b.size() + 64);
      // Up to 65536 bad sequences are listed first and the gaps copied. For 61 FF 62 the list is
      // {1}: "a" is copied, U+FFFD written, bad becomes 1, and "b" follows as the tail.
      if (const auto starts = utf8_invalid_starts(b, 1 << 16)) {
        std::size_t i = 0;
        for (const std::size_t j : *starts) {
          out.append(b.data() + i, j - i);
          out.append("\xEF\xBF\xBD");
          const std::size_t len = enc::utf8_invalid_length(b, j);
          bad += len;
          i = j + len;
        }
        out.append(b.data() + i, b.size() - i);
        invalid = bad;
        return out;
      }
      // Too many errors to list, so search and repair take turns in one pass, with the same text
      // and count as the listed way.
      for (std::size_t i = 0; i < b.size();) {
        const std::size_t j = enc::utf8_first_invalid(b, i);
        out.append(b.data() + i, j - i);
        if (j >= b.size()) break;
        const std::size_t len = enc::utf8_step(b, j).len;
        out.append("\xEF\xBF\xBD");
        bad += len;
        i = j + len;
      }
      invalid = bad;
      return out;
    }
    case EncodingId::replacement:
      // Nothing of this input is really decoded, so all its bytes count as invalid.
      invalid = b.size();
      return decode_without_bom(e, b);
    // For these encodings invalid is left as the caller passed it, so a caller can tell "not
    // counted" from zero only by handing in an empty optional.
    case EncodingId::utf_16le:
    case EncodingId::utf_16be:
    case EncodingId::gbk:
    case EncodingId::gb18030:
    case EncodingId::big5:
    case EncodingId::euc_jp:
    case EncodingId::iso_2022_jp:
    case EncodingId::shift_jis:
    case EncodingId::euc_kr:
    case EncodingId::x_user_defined: return decode_without_bom(e, b);
    default: {
      int row = static_cast<int>(e.id) - enc::kFirstSingleByte;
      std::string out = enc::decode_with(b, enc::SingleByteDecodeCounting{enc::kSingleByte[row], &bad});
      invalid = bad;
      return out;
    }
  }
}

// Meant for an offset where a sequence is known to be ill-formed; at a good one it returns that
// sequence's ordinary length.
std::size_t enc::utf8_invalid_length(std::string_view b, std::size_t i) { return utf8_step(b, i).len; }

// A byte order mark outranks the encoding passed in: input labelled as windows-1252 but starting
// with EF BB BF is decoded as UTF-8. One mark is removed; a second would stay in the text.
std::string whatwg_decode(const Encoding& e, std::string_view b) {
  if (b.size() >= 3 && b.substr(0, 3) == "\xEF\xBB\xBF") return decode_without_bom(utf8_encoding(), b.substr(3));
  if (b.size() >= 2 && b.substr(0, 2) == "\xFE\xFF") return decode_without_bom(utf16be_encoding(), b.substr(2));
  if (b.size() >= 2 && b.substr(0, 2) == "\xFF\xFE") return decode_without_bom(utf16le_encoding(), b.substr(2));
  return decode_without_bom(e, b);
}

}  // namespace paravonix::core
