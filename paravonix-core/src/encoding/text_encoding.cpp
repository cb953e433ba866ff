// Labels, display names, byte-order marks, the charset guess, line endings and the save encoder.
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <uchardet/uchardet.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "encoding/encoding_impl.hpp"

namespace paravonix::core {
namespace enc {
namespace {


// Maps encoding labels to entries of one shared table, decodes raw bytes into text and encodes
// text for saving. On the way in a caller's label decides the encoding; without one a byte-order
// mark, then UTF-8 validity, then the charset guess decide, in that order. Line endings are
// classified before the breaks become LF, so the result still tells what the input used. On the
// way out breaks are made LF first and then expanded to the requested style. Encodings are
// compared by address, which works because the table is built once and never moves.
struct AllEncodings {
  Encoding e[kEncodingCount];
  AllEncodings() {
    // The index serves both as the id and as the position in kCanonicalNames, so the names must
    // stand in the order of the EncodingId values.
    for (int i = 0; i < kEncodingCount; ++i) e[i] = Encoding{static_cast<EncodingId>(i), kCanonicalNames[i]};
  }
};

// The local static is built on the first call, even when several threads race for it, and lives
// until exit, so pointers to its entries can be kept and compared.
const AllEncodings& all() {
  static const AllEncodings a;
  return a;
}

// Vertical tab is left out, in line with what the WHATWG standard counts as ASCII whitespace.
bool is_ascii_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Independent of the C locale, unlike std::tolower; bytes outside A to Z, including parts of UTF-8
// sequences, pass unchanged.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool is_unicode_white_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

// Trims Unicode White_Space at both ends of UTF-8 text.
std::string_view trim_unicode(std::string_view s) {
  std::size_t b = 0;
  while (b < s.size()) {
    std::size_t j = b;
    std::uint32_t cp = next_code_point(s, j);
    if (!is_unicode_white_space(cp)) break;
    b = j;
  }
  std::size_t e = s.size();
  while (e > b) {
    // step back to the start of the last code point
    std::size_t k = e - 1;
    while (k > b && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80 && e - k < 4) --k;
    std::size_t j = k;
    std::uint32_t cp = next_code_point(s, j);
    // The code point must end exactly at e; otherwise the tail is malformed and stays. For U+3000
    // (E3 80 80) k steps back from e-1 to e-3, decoding ends at e, and three bytes go.
    if (j != e || !is_unicode_white_space(cp)) break;
    e = k;
  }
  return s.substr(b, e - b);
}

}  // namespace

// The id is used as an array index without a check, so it must be below kEncodingCount.
const Encoding& encoding_of(EncodingId id) { return all().e[static_cast<int>(id)]; }

}  // namespace enc

// Returns null for an unknown label. The lookup is a binary search, so kLabels must be in lower
// case and sorted in strcmp order; an entry out of place may not be found.
const Encoding* encoding_for_label(std::string_view label) {
  while (!label.empty() && enc::is_ascii_ws(label.front())) label.remove_prefix(1);
  while (!label.empty() && enc::is_ascii_ws(label.back())) label.remove_suffix(1);
  std::string key(label);
  for (char& c : key) c = enc::ascii_lower(c);
  const enc::LabelEntry* first = enc::kLabels;
  const enc::LabelEntry* last = enc::kLabels + enc::kLabelCount;
  const enc::LabelEntry* it = std::lower_bound(
      first, last, key, [](const enc::LabelEntry& e, const std::string& k) { return std::strcmp(e.label, k.c_str()) < 0; });
  // lower_bound gives the first entry not less than the key, so equality still has to be tested.
  // Comparing the whole string also rejects a key with an embedded NUL, which strcmp would cut
  // short.
  if (it == last || key != it->label) return nullptr;
  return &enc::encoding_of(it->id);
}

std::string_view encoding_canonical_name(const Encoding& e) { return e.name; }
const Encoding& utf8_encoding() { return enc::encoding_of(enc::EncodingId::utf_8); }
const Encoding& utf16le_encoding() { return enc::encoding_of(enc::EncodingId::utf_16le); }
const Encoding& utf16be_encoding() { return enc::encoding_of(enc::EncodingId::utf_16be); }
const Encoding& gb18030_encoding() { return enc::encoding_of(enc::EncodingId::gb18030); }
const Encoding& windows1252_encoding() { return enc::encoding_of(enc::EncodingId::windows_1252); }
const Encoding& replacement_encoding() { return enc::encoding_of(enc::EncodingId::replacement); }

std::string_view encoding_display_name(const Encoding& e) {
  using enc::EncodingId;
  switch (e.id) {
    case EncodingId::utf_8: return "UTF-8";
    case EncodingId::utf_16le: return "UTF-16 LE";
    case EncodingId::utf_16be: return "UTF-16 BE";
    // Both ids show the same name, so a display name does not always lead back to the id it came
    // from.
    case EncodingId::gb18030:
    case EncodingId::gbk: return "GB18030";
    case EncodingId::windows_1252: return "Windows-1252";
    default: return e.name;
  }
}

namespace {

// Valid UTF-8 with non-ASCII text, cut inside its last character (a truncated file): the detector
// answers UTF-8 for it as well, but only after seconds of work on a large input.
bool utf8_cut_in_last_character(std::string_view b) {
  const std::size_t n = b.size();
  std::size_t p = n;
  // Looks at no more than the last three bytes, since a cut character of at most four bytes has at
  // most three left. If all three are continuation bytes, the lead byte test below rejects them.
  while (p > 0 && n - p < 3) {
    --p;
    if ((static_cast<unsigned char>(b[p]) & 0xC0) != 0x80) break;
  }
  if (p == n) return false;
  const unsigned char c = static_cast<unsigned char>(b[p]);
  if (c < 0xC2 || c > 0xF4) return false;
  const std::size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
  // A complete last character is not a cut. With E4 BD at the end, need is 3 and two bytes are
  // there, so the test goes on.
  if (n - p >= need) return false;
  if (n - p >= 2) {
    const unsigned char d = static_cast<unsigned char>(b[p + 1]);
    // The second byte has a narrower range after E0, ED, F0 and F4, which shuts out overlong
    // forms, surrogates and values above U+10FFFF.
    const unsigned char lo = c == 0xE0 ? 0xA0 : c == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = c == 0xED ? 0x9F : c == 0xF4 ? 0x8F : 0xBF;
    if (d < lo || d > hi) return false;
  }
  const std::string_view head = b.substr(0, p);
  // Without earlier non-ASCII text the tail proves little: "caf" followed by E9 could just as well
  // be a single-byte encoding, so it is left to the detector.
  const bool non_ascii = std::any_of(head.begin(), head.end(), [](char x) { return static_cast<unsigned char>(x) >= 0x80; });
  return non_ascii && is_valid_utf8(head);
}

}  // namespace

// Always yields an encoding: a failed detector, an empty or unknown name and the replacement
// encoding all end in windows-1252.
const Encoding& guess_encoding(std::string_view bytes) {
  if (utf8_cut_in_last_character(bytes)) return utf8_encoding();
  const Encoding* found = nullptr;
  if (uchardet_t ud = uchardet_new()) {
    // Fed in pieces so that a detector that is already sure skips the rest; the answer is the same.
    bool ok = true;
    constexpr std::size_t kPiece = 1 << 20;
    for (std::size_t at = 0; ok && at < bytes.size(); at += kPiece)
      ok = uchardet_handle_data(ud, bytes.data() + at, std::min(kPiece, bytes.size() - at)) == 0;
    if (ok) {
      uchardet_data_end(ud);
      std::string name = uchardet_get_charset(ud);
      for (char& c : name) c = enc::ascii_upper(c);
      // Detector names that are no WHATWG label, or that name a family the standard calls otherwise.
      if (name == "MAC-CYRILLIC") name = "x-mac-cyrillic";
      else if (name == "UHC" || name == "CP949") name = "euc-kr";
      else if (name == "UTF-16" || name == "UTF-32" || name.starts_with("UTF-16") || name.starts_with("UTF-32"))
        name.clear();
      if (!name.empty()) found = encoding_for_label(name);
    }
    uchardet_delete(ud);
  }
  if (!found || found == &replacement_encoding()) return windows1252_encoding();
  return *found;
}

// The rows come first and override the general label table, so GBK and GB2312 give gb18030 here.
// Labels unknown to both fall back to UTF-8, hence the encoding pointer is never null.
ResolvedEncoding parse_encoding_label(std::string_view label) {
  std::string_view trimmed = enc::trim_unicode(label);
  std::string up(trimmed);
  for (char& c : up) c = enc::ascii_upper(c);
  struct Row {
    std::initializer_list<std::string_view> labels;
    enc::EncodingId id;
    bool bom;
  };
  // Row has to stay an aggregate: the arrays behind its initializer lists then live as long as
  // rows, whereas a constructor taking the list would leave it dangling.
  static const Row rows[] = {
      {{"UTF-8 BOM", "UTF-8-BOM", "UTF8-BOM"}, enc::EncodingId::utf_8, true},
      {{"UTF-8", "UTF8"}, enc::EncodingId::utf_8, false},
      {{"GBK", "GB18030", "GB2312"}, enc::EncodingId::gb18030, false},
      {{"UTF-16LE", "UTF-16 LE"}, enc::EncodingId::utf_16le, false},
      {{"UTF-16BE", "UTF-16 BE"}, enc::EncodingId::utf_16be, false},
      {{"WINDOWS-1252", "CP1252", "ISO-8859-1", "LATIN1"}, enc::EncodingId::windows_1252, false},
  };
  for (const Row& r : rows) {
    if (std::find(r.labels.begin(), r.labels.end(), std::string_view(up)) != r.labels.end()) {
      const Encoding& e = enc::encoding_of(r.id);
      return {&e, std::string(encoding_display_name(e)), r.bom};
    }
  }
  if (const Encoding* e = encoding_for_label(trimmed)) return {e, std::string(e->name), false};
  return {&utf8_encoding(), "UTF-8", false};
}

namespace {

struct Breaks {
  bool lf = false, crlf = false, cr = false;
};

// The breaks found from `from` to `to` in t; a CR just before `to` may pair with the LF at `to`,
// and an LF at `from` that pairs with the CR before it belongs to the piece before.
Breaks classify_piece(std::string_view t, std::size_t from, std::size_t to) {
  Breaks b;
  const char* base = t.data();
  const char* p = base + from;
  const char* stop = base + to;
  const char* end = base + t.size();
  // With "\r\n" split across two pieces, the earlier piece reads past its end and reports CRLF;
  // this skip keeps the later one from also reporting a lone LF.
  if (from > 0 && base[from - 1] == '\r' && from < t.size() && base[from] == '\n') ++p;
  while (p < stop) {
    const void* hit = std::memchr(p, '\r', static_cast<std::size_t>(stop - p));
    const char* q = hit ? static_cast<const char*>(hit) : stop;
    // Once an LF is known the search is skipped, so only the hunt for CR still walks the rest.
    if (!b.lf && std::memchr(p, '\n', static_cast<std::size_t>(q - p))) b.lf = true;
    if (q == stop) break;
    if (q + 1 < end && q[1] == '\n') {
      b.crlf = true;
      p = q + 2;
    } else {
      b.cr = true;
      p = q + 1;
    }
  }
  return b;
}

}  // namespace

LineEndingStyle classify_line_endings(std::string_view t) {
  constexpr std::size_t kPiece = 8u << 20;
  Breaks b;
  if (t.size() < 2 * kPiece) {
    b = classify_piece(t, 0, t.size());
  } else {
    // Large texts are looked at in pieces on several threads.
    const std::size_t pieces = (t.size() + kPiece - 1) / kPiece;
    // The flags only ever go from false to true, so the order of the stores does not matter, and
    // parallel_for returns after all pieces are done.
    std::atomic<bool> lf{false}, crlf{false}, cr{false};
    // While waiting, this thread may otherwise pick up unrelated outer TBB tasks, which could
    // re-enter code the caller is in the middle of; isolation prevents that.
    tbb::this_task_arena::isolate([&] {
      tbb::parallel_for(std::size_t(0), pieces, [&](std::size_t k) {
        const std::size_t from = k * kPiece;
        Breaks part = classify_piece(t, from, std::min(t.size(), from + kPiece));
        if (part.lf) lf.store(true, std::memory_order_relaxed);
        if (part.crlf) crlf.store(true, std::memory_order_relaxed);
        if (part.cr) cr.store(true, std::memory_order_relaxed);
      });
    });
    b = {lf.load(), crlf.load(), cr.load()};
  }
  // Text without any break has zero kinds and is reported as LF.
  int kinds = int(b.lf) + int(b.crlf) + int(b.cr);
  if (kinds >= 2) return LineEndingStyle::MIXED;
  if (b.crlf) return LineEndingStyle::CRLF;
  if (b.cr) return LineEndingStyle::CR;
  return LineEndingStyle::LF;
}

// Leaves the line breaks in content as they were and only classifies them; decode_text does the
// normalizing.
DecodedText detect_and_decode_text(std::string_view bytes, std::optional<std::string_view> label) {
  DecodedText out;
  const Encoding* e;
  std::string_view rest = bytes;
  if (label) {
    ResolvedEncoding r = parse_encoding_label(*label);
    e = r.encoding;
    bool dropped = false;
    if (e->id == enc::EncodingId::utf_8 && rest.starts_with("\xEF\xBB\xBF")) {
      rest.remove_prefix(3);
      dropped = true;
    } else if (e->id == enc::EncodingId::utf_16le && rest.starts_with("\xFF\xFE")) {
      rest.remove_prefix(2);
      dropped = true;
    } else if (e->id == enc::EncodingId::utf_16be && rest.starts_with("\xFE\xFF")) {
      rest.remove_prefix(2);
      dropped = true;
    }
    out.encoding = std::move(r.display_name);
    // True also when the label asks for a mark that the bytes lack, as "UTF-8 BOM" does.
    out.has_bom = r.wants_bom || dropped;
  } else if (rest.starts_with("\xEF\xBB\xBF")) {
    e = &utf8_encoding();
    rest.remove_prefix(3);
    out.encoding = "UTF-8";
    out.has_bom = true;
  } else if (rest.starts_with("\xFF\xFE")) {
    e = &utf16le_encoding();
    rest.remove_prefix(2);
    out.encoding = "UTF-16 LE";
    out.has_bom = true;
  } else if (rest.starts_with("\xFE\xFF")) {
    e = &utf16be_encoding();
    rest.remove_prefix(2);
    out.encoding = "UTF-16 BE";
    out.has_bom = true;
  } else if (is_valid_utf8(rest)) {
    // Valid UTF-8 needs no conversion, so the bytes are copied as they are and the invalid count
    // keeps its default.
    out.content = std::string(rest);
    out.encoding = "UTF-8";
    out.line_ending = classify_line_endings(out.content);
    return out;
  } else {
    e = &guess_encoding(rest);
    out.encoding = std::string(encoding_display_name(*e));
  }
  // A second mark takes over the decoding, as in whatwg_decode.
  const Encoding* used = e;
  if (rest.starts_with("\xEF\xBB\xBF")) used = &utf8_encoding(), rest.remove_prefix(3);
  else if (rest.starts_with("\xFE\xFF")) used = &utf16be_encoding(), rest.remove_prefix(2);
  else if (rest.starts_with("\xFF\xFE")) used = &utf16le_encoding(), rest.remove_prefix(2);
  // Invalid bytes are counted in the decoding pass where it can count them; only other encodings look again.
  std::optional<std::uint64_t> invalid;
  out.content = enc::decode_counting_invalid(*used, rest, invalid);
  out.line_ending = classify_line_endings(out.content);
  if (invalid) out.invalid_bytes = *invalid;
  else if (out.content.find("\xEF\xBF\xBD") != std::string::npos) out.invalid_bytes = invalid_byte_count(*used, rest);
  return out;
}

namespace {

// CR LF pairs and lone CRs become LF, in place.
void normalize_to_lf(std::string& s) {
  char* p = s.data();
  char* end = p + s.size();
  char* w = static_cast<char*>(std::memchr(p, '\r', s.size()));
  if (!w) return;
  char* r = w;
  // w never passes r, because each break writes one byte for one or two read. "a\r\nb\rc" shrinks
  // from 6 bytes to "a\nb\nc" with 5.
  while (r < end) {
    if (*r == '\r') {
      *w++ = '\n';
      ++r;
      if (r < end && *r == '\n') ++r;
      continue;
    }
    const void* hit = std::memchr(r, '\r', static_cast<std::size_t>(end - r));
    char* q = hit ? static_cast<char*>(const_cast<void*>(hit)) : end;
    std::size_t n = static_cast<std::size_t>(q - r);
    // Source and target can overlap, which rules out memcpy.
    std::memmove(w, r, n);
    w += n;
    r = q;
  }
  s.resize(static_cast<std::size_t>(w - s.data()));
}

}  // namespace

DecodedText decode_text(std::string_view bytes, std::optional<std::string_view> label) {
  DecodedText d = detect_and_decode_text(bytes, label);
  // line_ending keeps the style found in the input, although content holds only LF from here on.
  if (d.line_ending != LineEndingStyle::LF) normalize_to_lf(d.content);
  return d;
}

// Gives the result of decode_text but reuses the caller's buffer when the bytes are valid UTF-8.
// Every other case goes to decode_text before bytes is changed.
DecodedText decode_text_owned(std::string&& bytes, std::optional<std::string_view> label) {
  std::size_t skip = 0;
  bool has_bom = false;
  if (!label) {
    if (bytes.starts_with("\xEF\xBB\xBF")) {
      skip = 3;
      has_bom = true;
    } else if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) {
      return decode_text(std::string_view(bytes), label);
    }
  } else {
    ResolvedEncoding r = parse_encoding_label(*label);
    if (r.encoding != &utf8_encoding() || bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF"))
      return decode_text(std::string_view(bytes), label);
    if (bytes.starts_with("\xEF\xBB\xBF")) skip = 3;
    has_bom = r.wants_bom || skip;
  }
  // a second mark after the first one would take over the decoding
  if (skip && std::string_view(bytes).substr(skip).starts_with("\xEF\xBB\xBF"))
    return decode_text(std::string_view(bytes), label);
  // The buffer becomes the content unconverted, so it must be valid throughout; otherwise the
  // decoder has to replace and count the bad bytes.
  if (!is_valid_utf8(std::string_view(bytes).substr(skip))) return decode_text(std::string_view(bytes), label);
  DecodedText d;
  if (skip) bytes.erase(0, skip);
  d.content = std::move(bytes);
  d.encoding = "UTF-8";
  d.has_bom = has_bom;
  d.line_ending = classify_line_endings(d.content);
  if (d.line_ending != LineEndingStyle::LF) normalize_to_lf(d.content);
  return d;
}

// Never returns MIXED: that label, like an unknown or empty one, gives LF.
LineEndingStyle parse_line_ending(std::string_view label) {
  std::string up(enc::trim_unicode(label));
  for (char& c : up) c = enc::ascii_upper(c);
  if (up == "CRLF" || up == "WINDOWS") return LineEndingStyle::CRLF;
  if (up == "CR" || up == "MAC") return LineEndingStyle::CR;
  return LineEndingStyle::LF;
}

std::string_view line_ending_name(LineEndingStyle style) {
  switch (style) {
    case LineEndingStyle::LF: return "LF";
    case LineEndingStyle::CRLF: return "CRLF";
    case LineEndingStyle::CR: return "CR";
    case LineEndingStyle::MIXED: return "MIXED";
  }
  // Reached only for a value outside the enumerators.
  return "LF";
}

std::string encode_text_for_save(std::string_view text, std::string_view encoding_label,
                                 std::string_view line_ending_label, bool with_bom) {
  LineEndingStyle style = parse_line_ending(line_ending_label);
  std::string t(text);
  // Without this, an existing CR LF would become CR CR LF when the LF is expanded below.
  normalize_to_lf(t);
  if (style != LineEndingStyle::LF) {
    std::size_t lfs = static_cast<std::size_t>(std::count(t.begin(), t.end(), '\n'));
    if (lfs) {
      std::string o;
      // CRLF adds one byte per break, so "a\nb" needs 3 + 1 = 4; CR swaps one byte for one.
      o.reserve(t.size() + (style == LineEndingStyle::CRLF ? lfs : 0));
      for (char c : t) {
        if (c == '\n') {
          o += '\r';
          if (style == LineEndingStyle::CRLF) o += '\n';
        } else {
          o += c;
        }
      }
      t = std::move(o);
    }
  }
  const Encoding& e = *parse_encoding_label(encoding_label).encoding;
  std::string out;
  // with_bom alone decides on the mark; the label's own wants_bom is not consulted, and encodings
  // other than these three get none.
  if (with_bom) {
    if (e.id == enc::EncodingId::utf_16le) out = "\xFF\xFE";
    else if (e.id == enc::EncodingId::utf_16be) out = "\xFE\xFF";
    else if (e.id == enc::EncodingId::utf_8) out = "\xEF\xBB\xBF";
  }
  if (out.empty()) return encode_html(e, t);
  out += encode_html(e, t);
  return out;
}

}  // namespace paravonix::core
