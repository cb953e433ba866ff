// Word boundaries by the default rules of Unicode word segmentation, over ICU character properties (ICU's own
// word iterator adds dictionary breaks for some scripts, which are not wanted here).
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "paravonix/diff/text_diff.hpp"

namespace paravonix::diff {

namespace {

enum Wb : std::uint8_t {
  Other, CR, LF, Newline, Extend, ZWJ, RI, Format, Katakana, Hebrew, ALetter, SingleQ, DoubleQ, MidNumLet,
  MidLetter, MidNum, Numeric, ExtendNumLet, WSegSpace
};

// A class that is not listed becomes Other, which no joining rule names, so such a character
// stands apart from its neighbours unless an ignorable follows it or a ZWJ precedes a pictograph.
Wb wb_of(UChar32 c) {
  switch (u_getIntPropertyValue(c, UCHAR_WORD_BREAK)) {
    case U_WB_CR: return CR;
    case U_WB_LF: return LF;
    case U_WB_NEWLINE: return Newline;
    case U_WB_EXTEND: return Extend;
    case U_WB_ZWJ: return ZWJ;
    case U_WB_REGIONAL_INDICATOR: return RI;
    case U_WB_FORMAT: return Format;
    case U_WB_KATAKANA: return Katakana;
    case U_WB_HEBREW_LETTER: return Hebrew;
    case U_WB_ALETTER: return ALetter;
    case U_WB_SINGLE_QUOTE: return SingleQ;
    case U_WB_DOUBLE_QUOTE: return DoubleQ;
    case U_WB_MIDNUMLET: return MidNumLet;
    case U_WB_MIDLETTER: return MidLetter;
    case U_WB_MIDNUM: return MidNum;
    case U_WB_NUMERIC: return Numeric;
    case U_WB_EXTENDNUMLET: return ExtendNumLet;
    case U_WB_WSEGSPACE: return WSegSpace;
    default: return Other;
  }
}

bool ahletter(Wb t) { return t == ALetter || t == Hebrew; }
bool midnumletq(Wb t) { return t == MidNumLet || t == SingleQ; }
bool newline(Wb t) { return t == CR || t == LF || t == Newline; }
bool ignorable(Wb t) { return t == Extend || t == Format || t == ZWJ; }

}  // namespace

// Decodes the text once into classified code points, then cuts wherever breaks_before says so. The
// pieces are views into the text, none empty, and joined in order they give back every byte, so
// the text must outlive them.
std::vector<std::string_view> split_word_pieces(std::string_view text) {
  std::vector<std::string_view> pieces;
  if (text.empty()) return pieces;
  struct Cp {
    std::size_t offset;
    Wb wb;
    bool pict;
    bool absorbed;  // an Extend, Format or ZWJ that joins the character before it
  };
  std::vector<Cp> cps;
  // A code point takes at least one byte, so the byte count is an upper bound and the list never
  // regrows.
  cps.reserve(text.size());
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto len = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < len;) {
    std::int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, len, c);
    // U8_NEXT gives a negative value for ill-formed UTF-8. It is classified as U+FFFD, while the
    // piece keeps the original bytes.
    if (c < 0) c = 0xFFFD;
    Wb t = wb_of(c);
    // An ignorable at the start of the text or right after a newline has nothing to join and
    // counts as a character itself. The first entry is therefore never absorbed.
    bool absorbed = ignorable(t) && !cps.empty() && !newline(cps.back().wb);
    cps.push_back(Cp{static_cast<std::size_t>(start), t, u_hasBinaryProperty(c, UCHAR_EXTENDED_PICTOGRAPHIC) != 0,
                     absorbed});
  }
  const std::size_t n = cps.size();
  auto prev_eff = [&](std::ptrdiff_t k) {  // nearest non-absorbed index at or before k, or -1
    while (k >= 0 && cps[static_cast<std::size_t>(k)].absorbed) --k;
    return k;
  };
  auto next_eff = [&](std::size_t k) {  // nearest non-absorbed index at or after k, or n
    while (k < n && cps[k].absorbed) ++k;
    return k;
  };
  // Regional indicators in a row up to each character (ignored characters skipped), so pairing them is linear.
  std::vector<std::uint32_t> ri_run(n, 0);
  for (std::size_t k = 0, last = 0; k < n; ++k) {
    // For four indicators the runs are 1, 2, 3, 4; any other character that is not absorbed resets
    // the count to 0.
    if (!cps[k].absorbed) last = cps[k].wb == RI ? last + 1 : 0;
    ri_run[k] = static_cast<std::uint32_t>(last);
  }
  auto breaks_before = [&](std::size_t i) -> bool {
    const Wb raw_prev = cps[i - 1].wb, cur = cps[i].wb;
    // These first rules look at the direct neighbour, absorbed or not, and their order matters: CR
    // LF must be kept together before the newline rule would split it.
    if (raw_prev == CR && cur == LF) return false;
    if (newline(raw_prev) || newline(cur)) return true;
    if (raw_prev == ZWJ && cps[i].pict) return false;
    // Spaces join only when directly adjacent: with an Extend between them, the second space
    // starts a new piece.
    if (raw_prev == WSegSpace && cur == WSegSpace) return false;
    if (cps[i].absorbed) return false;
    // From here absorbed characters are skipped on both sides. j cannot be -1, because the first
    // entry is never absorbed; jj can, and Other then stands in.
    const std::ptrdiff_t j = prev_eff(static_cast<std::ptrdiff_t>(i) - 1);
    const Wb L = cps[static_cast<std::size_t>(j)].wb;
    const std::ptrdiff_t jj = prev_eff(j - 1);
    const Wb LL = jj >= 0 ? cps[static_cast<std::size_t>(jj)].wb : Other;
    const std::size_t t = next_eff(i + 1);
    const Wb RR = t < n ? cps[t].wb : Other;
    const Wb R = cur;
    if (ahletter(L) && ahletter(R)) return false;
    // A mid character joins only with letters on both sides, so it takes two rules: in "can't"
    // this one looks ahead to keep the quote with "n", and the next looks back to keep "t" with
    // the quote.
    if (ahletter(L) && (R == MidLetter || midnumletq(R)) && ahletter(RR)) return false;
    if (ahletter(LL) && (L == MidLetter || midnumletq(L)) && ahletter(R)) return false;
    if (L == Hebrew && R == SingleQ) return false;
    if (L == Hebrew && R == DoubleQ && RR == Hebrew) return false;
    if (LL == Hebrew && L == DoubleQ && R == Hebrew) return false;
    if (L == Numeric && R == Numeric) return false;
    if (ahletter(L) && R == Numeric) return false;
    if (L == Numeric && ahletter(R)) return false;
    // The same pair for digits, looking back and then ahead: "1,000" stays whole, while "a,b"
    // gives three pieces.
    if (LL == Numeric && (L == MidNum || midnumletq(L)) && R == Numeric) return false;
    if (L == Numeric && (R == MidNum || midnumletq(R)) && RR == Numeric) return false;
    if (L == Katakana && R == Katakana) return false;
    if ((ahletter(L) || L == Numeric || L == Katakana || L == ExtendNumLet) && R == ExtendNumLet) return false;
    if (L == ExtendNumLet && (ahletter(R) || R == Numeric || R == Katakana)) return false;
    // An odd run up to the left indicator means it still lacks its partner, so four in a row split
    // as two pairs.
    if (L == RI && R == RI) return ri_run[static_cast<std::size_t>(j)] % 2 == 0;
    return true;
  };
  std::size_t piece_start = 0;
  for (std::size_t i = 1; i < n; ++i) {
    if (breaks_before(i)) {
      pieces.push_back(text.substr(piece_start, cps[i].offset - piece_start));
      piece_start = cps[i].offset;
    }
  }
  // The loop only closes a piece when the next one begins, so the last is added here.
  pieces.push_back(text.substr(piece_start));
  return pieces;
}

}  // namespace paravonix::diff
