// The standard's encoders in error mode "html": an unmappable character becomes "&#N;".
#include <algorithm>
#include <array>
#include <mutex>
#include <utility>
#include <vector>

#include "encoding/encoding_impl.hpp"

namespace paravonix::core {
namespace enc {
namespace {

// Code point to pointer, sorted by code point, first pointer kept unless the table says otherwise.
using Reverse = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// Inverts an index into pairs sorted by code point. Pointers are visited in rising order, so the
// entries of a repeated code point stay in rising pointer order, which both lookups rely on. The
// default skip range, 1 to 0, is empty: no pointer is at once at least 1 and at most 0.
template <typename T>
Reverse build_reverse(const T* index, std::size_t n, std::uint32_t skip_from = 1, std::uint32_t skip_to = 0,
                      std::uint32_t min_pointer = 0) {
  Reverse r;
  r.reserve(n);
  for (std::size_t p = min_pointer; p < n; ++p) {
    // A zero entry marks a pointer with no character, so U+0000 can't be found through these
    // tables.
    if (!index[p]) continue;
    // Both bounds are inclusive.
    if (p >= skip_from && p <= skip_to) continue;
    r.emplace_back(index[p], static_cast<std::uint32_t>(p));
  }
  // stable: the first pointer of each code point comes first
  std::stable_sort(r.begin(), r.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return r;
}

// 0xFFFFFFFF: no pointer.
constexpr std::uint32_t kNone = 0xFFFFFFFFu;

// lower_bound lands on the first entry of an equal run, which is the lowest pointer. Gives kNone
// when the code point is absent or the table is empty.
std::uint32_t lookup_first(const Reverse& r, std::uint32_t cp) {
  auto it = std::lower_bound(r.begin(), r.end(), cp, [](const auto& e, std::uint32_t c) { return e.first < c; });
  return (it != r.end() && it->first == cp) ? it->second : kNone;
}

// upper_bound lands one past the equal run, so the entry before it holds the highest pointer. A
// result at begin() means there is no entry to step back to, hence the check before the decrement.
std::uint32_t lookup_last(const Reverse& r, std::uint32_t cp) {
  auto it = std::upper_bound(r.begin(), r.end(), cp, [](std::uint32_t c, const auto& e) { return c < e.first; });
  if (it == r.begin()) return kNone;
  --it;
  return it->first == cp ? it->second : kNone;
}

struct Tables {
  std::array<Reverse, kSingleByteCount> single;
  Reverse jis0208, shift_jis, euc_kr, gb18030, big5;
};

// The reverse tables are built on the first call and shared read-only from then on. A
// function-local static is initialised once even when several threads arrive together.
const Tables& tables() {
  static const Tables t = [] {
    Tables x;
    for (int row = 0; row < kSingleByteCount; ++row) x.single[row] = build_reverse(kSingleByte[row], 128);
    x.jis0208 = build_reverse(kIndex_jis0208, kIndex_jis0208_size);
    // Shift_JIS leaves out pointers 8272 to 8835, the 564 that would get lead bytes 0xED to 0xEF
    // (8272 / 188 = 44, and 44 + 0xC1 = 0xED). A character that also stands elsewhere in the index
    // is written from there.
    x.shift_jis = build_reverse(kIndex_jis0208, kIndex_jis0208_size, 8272, 8835);
    x.euc_kr = build_reverse(kIndex_euc_kr, kIndex_euc_kr_size);
    x.gb18030 = build_reverse(kIndex_gb18030, kIndex_gb18030_size);
    // Starting at pointer 32 * 157 = 5024 keeps the encoder from producing lead bytes below 0xA1.
    x.big5 = build_reverse(kIndex_big5, kIndex_big5_size, 1, 0, (0xA1 - 0x81) * 157);
    return x;
  }();
  return t;
}

// The number is decimal: U+20AC gives "&#8364;".
void put_reference(std::string& out, std::uint32_t cp) {
  out += "&#";
  out += std::to_string(cp);
  out += ';';
}

// Code points GB18030-2022 moved out of the private use area still encode to their old two bytes.
constexpr std::pair<std::uint32_t, std::uint16_t> kGb18030Pua[] = {
    {0xE78D, 0xA6D9}, {0xE78E, 0xA6DA}, {0xE78F, 0xA6DB}, {0xE790, 0xA6DC}, {0xE791, 0xA6DD}, {0xE792, 0xA6DE},
    {0xE793, 0xA6DF}, {0xE794, 0xA6EC}, {0xE795, 0xA6ED}, {0xE796, 0xA6F3}, {0xE81E, 0xFE59}, {0xE826, 0xFE61},
    {0xE82B, 0xFE66}, {0xE82C, 0xFE67}, {0xE832, 0xFE6D}, {0xE843, 0xFE7E}, {0xE854, 0xFE90}, {0xE864, 0xFEA0},
};

// Finds the last range that starts at or before cp and adds the distance into it. The caller must
// have tried the two-byte index first, since nothing here checks that cp belongs in a four-byte
// range. The step back also needs the first range to start at or below cp.
std::uint32_t gb18030_range_pointer(std::uint32_t cp) {
  if (cp == 0xE7C7) return 7457;
  const RangeEntry* first = kGb18030Ranges;
  const RangeEntry* last = kGb18030Ranges + kGb18030RangeCount;
  const RangeEntry* it =
      std::upper_bound(first, last, cp, [](std::uint32_t c, const RangeEntry& e) { return c < e.code_point; });
  --it;
  return it->pointer + (cp - it->code_point);
}

void encode_gb(std::string& out, std::uint32_t cp, bool gbk) {
  if (gbk && cp == 0x20AC) {
    out += '\x80';
    return;
  }
  // Looked at before the index, so these pairs win in both GBK and gb18030.
  for (const auto& [c, bytes] : kGb18030Pua) {
    if (c == cp) {
      out += static_cast<char>(bytes >> 8);
      out += static_cast<char>(bytes & 0xFF);
      return;
    }
  }
  std::uint32_t pointer = lookup_first(tables().gb18030, cp);
  if (pointer != kNone) {
    // Each lead byte covers 190 trails. Trails 0 to 62 become 0x40 to 0x7E and 63 to 189 become
    // 0x80 to 0xFE, stepping over 0x7F.
    std::uint32_t lead = pointer / 190 + 0x81, trail = pointer % 190;
    out += static_cast<char>(lead);
    out += static_cast<char>(trail + (trail < 0x3F ? 0x40 : 0x41));
    return;
  }
  // GBK has no four-byte form, so whatever the index lacks becomes a reference here.
  if (gbk) {
    put_reference(out, cp);
    return;
  }
  pointer = gb18030_range_pointer(cp);
  // The pointer is split into mixed-radix digits: the second and fourth bytes have 10 values, the
  // third 126. For U+E7C7, 7457 gives 0, 5, 115 and 7, written as 81 35 F4 37.
  std::uint32_t b1 = pointer / 12600;
  pointer %= 12600;
  std::uint32_t b2 = pointer / 1260;
  pointer %= 1260;
  std::uint32_t b3 = pointer / 10, b4 = pointer % 10;
  out += static_cast<char>(b1 + 0x81);
  out += static_cast<char>(b2 + 0x30);
  out += static_cast<char>(b3 + 0x81);
  out += static_cast<char>(b4 + 0x30);
}

void encode_big5(std::string& out, std::uint32_t cp) {
  const auto& r = tables().big5;
  // These six take their highest pointer in the index; the others take their lowest.
  bool last = cp == 0x2550 || cp == 0x255E || cp == 0x2561 || cp == 0x256A || cp == 0x5341 || cp == 0x5345;
  std::uint32_t pointer = last ? lookup_last(r, cp) : lookup_first(r, cp);
  if (pointer == kNone) return put_reference(out, cp);
  // Each lead byte covers 157 trails in two blocks: 0 to 62 become 0x40 to 0x7E, and 63 to 156
  // become 0xA1 to 0xFE.
  std::uint32_t lead = pointer / 157 + 0x81, trail = pointer % 157;
  out += static_cast<char>(lead);
  out += static_cast<char>(trail + (trail < 0x3F ? 0x40 : 0x62));
}

void encode_euc_jp(std::string& out, std::uint32_t cp) {
  if (cp == 0xA5) return void(out += '\x5C');
  if (cp == 0x203E) return void(out += '\x7E');
  // Half-width katakana take the prefix 0x8E and one byte from 0xA1 to 0xDF.
  if (cp >= 0xFF61 && cp <= 0xFF9F) {
    out += '\x8E';
    out += static_cast<char>(cp - 0xFF61 + 0xA1);
    return;
  }
  if (cp == 0x2212) cp = 0xFF0D;
  std::uint32_t pointer = lookup_first(tables().jis0208, cp);
  if (pointer == kNone) return put_reference(out, cp);
  out += static_cast<char>(pointer / 94 + 0xA1);
  out += static_cast<char>(pointer % 94 + 0xA1);
}

void encode_shift_jis(std::string& out, std::uint32_t cp) {
  if (cp == 0x80) return void(out += '\x80');
  if (cp == 0xA5) return void(out += '\x5C');
  if (cp == 0x203E) return void(out += '\x7E');
  // Here half-width katakana are a single byte, 0xA1 to 0xDF, with no prefix.
  if (cp >= 0xFF61 && cp <= 0xFF9F) return void(out += static_cast<char>(cp - 0xFF61 + 0xA1));
  if (cp == 0x2212) cp = 0xFF0D;
  std::uint32_t pointer = lookup_first(tables().shift_jis, cp);
  if (pointer == kNone) return put_reference(out, cp);
  std::uint32_t lead = pointer / 188, trail = pointer % 188;
  // Leads 0 to 30 become 0x81 to 0x9F, and 31 onwards starts at 0xE0, which leaves the bytes
  // between to half-width katakana. Pointer 5828 is 31 * 188, so it is written as E0 40.
  out += static_cast<char>(lead + (lead < 0x1F ? 0x81 : 0xC1));
  out += static_cast<char>(trail + (trail < 0x3F ? 0x40 : 0x41));
}

void encode_euc_kr(std::string& out, std::uint32_t cp) {
  std::uint32_t pointer = lookup_first(tables().euc_kr, cp);
  if (pointer == kNone) return put_reference(out, cp);
  out += static_cast<char>(pointer / 190 + 0x81);
  out += static_cast<char>(pointer % 190 + 0x41);
}

// A state machine over the escape sequences. A character that needs another state is put back, the
// escape is written, and the next round writes the character. "A" followed by U+3042 gives 41, 1B
// 24 42, 24 22, then 1B 28 42 at the end.
std::string encode_iso_2022_jp(std::string_view text) {
  enum State { Ascii, Roman, Jis0208 };
  State state = Ascii;
  std::string out;
  out.reserve(text.size());
  std::vector<std::uint32_t> queue;  // code points put back, read first (last element next)
  std::size_t i = 0;
  while (true) {
    std::uint32_t cp;
    if (!queue.empty()) {
      cp = queue.back();
      queue.pop_back();
    } else if (i < text.size()) {
      cp = next_code_point(text, i);
    } else {
      break;
    }
    auto error = [&](std::uint32_t c) {
      std::string ref = "&#" + std::to_string(c) + ";";
      // Pushed in reverse because the queue is read from its end. The reference then passes
      // through the loop as ordinary ASCII characters.
      for (auto it = ref.rbegin(); it != ref.rend(); ++it) queue.push_back(static_cast<unsigned char>(*it));
    };
    // Shift and escape characters copied through would be read as state changes, so they become a
    // reference to U+FFFD. In the Jis0208 state they first reach the switch to Ascii below and are
    // caught here on the next round.
    if ((state == Ascii || state == Roman) && (cp == 0x0E || cp == 0x0F || cp == 0x1B)) {
      error(kReplacement);
      continue;
    }
    if (state == Ascii && cp < 0x80) {
      out += static_cast<char>(cp);
      continue;
    }
    // In Roman the bytes 0x5C and 0x7E stand for the yen sign and the overline, so a real
    // backslash or tilde falls through to the switch to Ascii.
    if (state == Roman && ((cp < 0x80 && cp != 0x5C && cp != 0x7E) || cp == 0xA5 || cp == 0x203E)) {
      out += cp < 0x80 ? static_cast<char>(cp) : cp == 0xA5 ? '\x5C' : '\x7E';
      continue;
    }
    if (cp < 0x80) {
      queue.push_back(cp);
      state = Ascii;
      out += "\x1B\x28\x42";
      continue;
    }
    if (cp == 0xA5 || cp == 0x203E) {
      queue.push_back(cp);
      state = Roman;
      out += "\x1B\x28\x4A";
      continue;
    }
    if (cp == 0x2212) cp = 0xFF0D;
    // Half-width katakana have no form of their own here and are replaced through the table before
    // the lookup.
    if (cp >= 0xFF61 && cp <= 0xFF9F) cp = kIndex_iso_2022_jp_katakana[cp - 0xFF61];
    std::uint32_t pointer = lookup_first(tables().jis0208, cp);
    if (pointer == kNone) {
      // A reference is ASCII text, so the two-byte state is left first; the retry then reaches
      // error() below.
      if (state == Jis0208) {
        queue.push_back(cp);
        state = Ascii;
        out += "\x1B\x28\x42";
        continue;
      }
      error(cp);
      continue;
    }
    if (state != Jis0208) {
      queue.push_back(cp);
      state = Jis0208;
      out += "\x1B\x24\x42";
      continue;
    }
    // The same rows and cells as EUC-JP, but based at 0x21, so both bytes stay within seven bits.
    out += static_cast<char>(pointer / 94 + 0x21);
    out += static_cast<char>(pointer % 94 + 0x21);
  }
  // The output ends in the ASCII state, so that bytes appended after it read as ASCII.
  if (state != Ascii) out += "\x1B\x28\x42";
  return out;
}

void append_utf16(std::string& out, std::uint32_t cp, bool be) {
  auto unit = [&](std::uint32_t u) {
    if (be) {
      out += static_cast<char>(u >> 8);
      out += static_cast<char>(u & 0xFF);
    } else {
      out += static_cast<char>(u & 0xFF);
      out += static_cast<char>(u >> 8);
    }
  };
  // Above the BMP the value is split into a surrogate pair: U+1F600 leaves 0xF600, giving D83D and
  // DE00.
  if (cp >= 0x10000) {
    cp -= 0x10000;
    unit(0xD800 + (cp >> 10));
    unit(0xDC00 + (cp & 0x3FF));
  } else {
    unit(cp);
  }
}

// One character in any encoding but UTF-8, replacement and ISO-2022-JP (whose bytes depend on what came before);
// inlined into both loops, which call it for every character that is not ASCII.
[[gnu::always_inline]] inline void encode_one(EncodingId id, std::string& out, std::uint32_t cp) {
  switch (id) {
    case EncodingId::utf_16le: append_utf16(out, cp, false); break;
    case EncodingId::utf_16be: append_utf16(out, cp, true); break;
    case EncodingId::gbk: encode_gb(out, cp, true); break;
    case EncodingId::gb18030: encode_gb(out, cp, false); break;
    case EncodingId::big5: encode_big5(out, cp); break;
    case EncodingId::euc_jp: encode_euc_jp(out, cp); break;
    case EncodingId::shift_jis: encode_shift_jis(out, cp); break;
    case EncodingId::euc_kr: encode_euc_kr(out, cp); break;
    case EncodingId::x_user_defined:
      if (cp >= 0xF780 && cp <= 0xF7FF) out += static_cast<char>(cp - 0xF780 + 0x80);
      else put_reference(out, cp);
      break;
    // Whatever has no case above is taken for a single-byte encoding. Callers must deal with
    // UTF-8, replacement and ISO-2022-JP beforehand, or the row would be meaningless.
    default: {
      int row = static_cast<int>(id) - kFirstSingleByte;
      std::uint32_t pointer = lookup_first(tables().single[row], cp);
      if (pointer == kNone) put_reference(out, cp);
      else out += static_cast<char>(pointer + 0x80);
      break;
    }
  }
}

}  // namespace
}  // namespace enc

// Encodes UTF-8 text into the bytes of `e`. Ill-formed input doesn't fail: each bad sequence is
// treated as U+FFFD, also when the target is UTF-8 itself.
std::string encode_html(const Encoding& e, std::string_view text) {
  using enc::EncodingId;
  switch (e.id) {
    case EncodingId::utf_8:
    case EncodingId::replacement:
      if (is_valid_utf8(text)) return std::string(text);
      return decode_without_bom(utf8_encoding(), text);
    case EncodingId::iso_2022_jp: return enc::encode_iso_2022_jp(text);
    default: break;
  }
  std::string out;
  // Twice the size is enough for UTF-16, where ASCII grows the most, from one byte to two. For the
  // others this is a first estimate, since a reference can be longer than its character.
  out.reserve(e.id == EncodingId::utf_16le || e.id == EncodingId::utf_16be ? text.size() * 2 : text.size());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // More than a shortcut: the single-byte tables cover just the upper 128 bytes, so "A" sent to
    // encode_one would come out as "&#65;". UTF-16 is excluded because its ASCII takes two bytes.
    if (c < 0x80 && e.id != EncodingId::utf_16le && e.id != EncodingId::utf_16be) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    enc::encode_one(e.id, out, enc::next_code_point(text, i));
  }
  return out;
}

// Finds the first character, in text order, that would not survive being written in `e` and read
// back, with its line counted from 1. The Unicode encodings return at once, without a scan.
std::optional<UnencodableChar> first_unencodable_char(const Encoding& e, std::string_view text) {
  using enc::EncodingId;
  switch (e.id) {
    case EncodingId::utf_8:
    case EncodingId::replacement:
    case EncodingId::utf_16le:
    case EncodingId::utf_16be: return std::nullopt;
    default: break;
  }
  // Every legacy encoding writes ASCII as itself. Any other character is written alone and its bytes read back: an
  // unmappable one comes out as "&#N;" (mapped bytes never begin with '&'), and some mapped ones read back as another
  // character (the yen sign as 0x5C in Shift_JIS, the minus sign as the full-width hyphen-minus). Verdicts of the
  // BMP are kept, so a long text asks once per character it uses.
  std::vector<std::uint8_t> known;  // 0 not asked, 1 comes back whole
  std::string scratch, one;
  std::uint64_t line = 1;
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      // A CR before an LF is left for the LF to count, so CR LF adds one line and a lone CR adds
      // one too.
      if (c == '\n' || (c == '\r' && (i + 1 == n || text[i + 1] != '\n'))) ++line;
      const bool shift_byte = c == 0x0E || c == 0x0F || c == 0x1B;
      // encode_iso_2022_jp turns these three into references, so they are reported although they
      // are ASCII.
      if (e.id == EncodingId::iso_2022_jp && shift_byte) return UnencodableChar{c, line, std::nullopt};
      ++i;
      continue;
    }
    const std::uint32_t cp = enc::next_code_point(text, i);
    if (cp < 0x10000) {
      // The 64 KiB table is allocated at the first BMP character outside ASCII; pure ASCII text
      // does without it.
      if (known.empty()) known.resize(0x10000);
      if (known[cp]) continue;
    }
    one.clear();
    // Rebuilt from the code point rather than cut from the text, so an ill-formed sequence is
    // compared as U+FFFD.
    enc::append_utf8(one, cp);
    scratch.clear();
    if (e.id == EncodingId::iso_2022_jp) scratch = enc::encode_iso_2022_jp(one);
    else enc::encode_one(e.id, scratch, cp);
    if (!scratch.empty() && scratch.front() == '&') return UnencodableChar{cp, line, std::nullopt};
    const std::string back = decode_without_bom(e, scratch);
    if (back != one) {
      std::size_t at = 0;
      // The last field tells the two failures apart: empty when the character has no form in `e`,
      // otherwise the code point it reads back as, or 0 when nothing comes back.
      return UnencodableChar{cp, line, back.empty() ? 0 : enc::next_code_point(back, at)};
    }
    // Failures have already returned, so successes are all that needs recording. Characters above
    // the BMP are asked again each time.
    if (cp < 0x10000) known[cp] = 1;
  }
  return std::nullopt;
}

}  // namespace paravonix::core
