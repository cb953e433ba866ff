// Edited text written back while the lines nobody changed keep the bytes they were read from: a byte that is not
// valid in the file's encoding shows as U+FFFD, and writing that U+FFFD would silently replace the byte.
#include <fmt/format.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <deque>
#include <optional>
#include <vector>

#include "encoding/encoding_impl.hpp"
#include "paravonix/core/line_breaks.hpp"

namespace paravonix::core {
namespace {

using enc::EncodingId;

constexpr std::string_view kFffd = "\xEF\xBF\xBD";

std::uint64_t count_of(std::string_view hay, std::string_view needle) {
  std::uint64_t n = 0;
  for (std::size_t at = hay.find(needle); at != std::string_view::npos; at = hay.find(needle, at + needle.size())) ++n;
  return n;
}

std::uint64_t utf8_invalid_bytes(std::string_view b) {
  std::uint64_t count = 0;
  for (std::size_t i = enc::utf8_first_invalid(b, 0); i < b.size(); i = enc::utf8_first_invalid(b, i)) {
    const std::size_t len = enc::utf8_invalid_length(b, i);
    count += len;
    i += len;
  }
  return count;
}

bool is_wide(const Encoding& e) { return e.id == EncodingId::utf_16le || e.id == EncodingId::utf_16be; }

// A line's bytes and, right after them, its end's (none for a last line without one); inputs stay below 4 GiB.
struct RawLine {
  const char* at;
  std::uint32_t size, end_size;
  RawLine(std::string_view content, std::string_view end)
      : at(content.data()), size(static_cast<std::uint32_t>(content.size())),
        end_size(static_cast<std::uint32_t>(end.size())) {}
  std::string_view content() const { return {at, size}; }
  std::string_view end() const { return {at + size, end_size}; }
};

struct Split {
  std::vector<RawLine> lines;
  LineEndingStyle style = LineEndingStyle::LF;
};

// Lines of single-byte units: LF, CR LF and CR end a line. With `bad_lines`, the same walk gets the lines that hold
// an ill-formed UTF-8 sequence, in order, the first one starting at `first_bad`: the next such sequence is looked for
// only when a line has passed the last. Flattened: a line's append stays inline, whatever else the file holds.
[[gnu::flatten]] void split_bytes(std::string_view b, Split& s, bool& lf, bool& crlf, bool& cr,
                                  std::vector<std::size_t>* bad_lines, std::size_t first_bad) {
  // Room for a line per 16 bytes, rather than a pass to count them: pages never touched cost nothing.
  s.lines.reserve(b.size() / 16 + 2);
  const std::size_t n = b.size();
  std::size_t next_bad = bad_lines ? first_bad : n;
  // The sequences after the first are found in pieces side by side; past a few thousand, each is looked for as the
  // lines pass it, which needs no room.
  constexpr std::size_t kListed = 4096;
  std::optional<std::vector<std::size_t>> listed;
  if (next_bad < n) listed = enc::utf8_invalid_starts(b.substr(next_bad), kListed);
  std::size_t seen = 0;
  auto bad_after = [&](std::size_t stop) {
    if (!listed) return enc::utf8_first_invalid(b, stop);
    while (seen < listed->size() && (*listed)[seen] + first_bad < stop) ++seen;
    return seen < listed->size() ? (*listed)[seen] + first_bad : n;
  };
  for (std::size_t start = 0; start < n;) {
    const std::size_t stop = next_line_break(b, start);
    std::size_t end = 0;
    if (stop < n) {
      // A CR directly before an LF pairs with it.
      end = b[stop] == '\r' && stop + 1 < n && b[stop + 1] == '\n' ? 2 : 1;
      (end == 2 ? crlf : b[stop] == '\r' ? cr : lf) = true;
    }
    if (next_bad < stop) {
      bad_lines->push_back(s.lines.size());
      // Line ends are ASCII: the sequence starts inside this line, and the look goes on after it.
      next_bad = bad_after(stop);
    }
    s.lines.push_back({b.substr(start, stop - start), b.substr(stop, end)});
    start = stop + end;
  }
}

// Lines of bytes in `e`: LF, CR LF and CR end a line, as code units in UTF-16.
Split split_raw(const Encoding& e, std::string_view b, std::vector<std::size_t>* bad_utf8_lines = nullptr,
                std::size_t first_bad = 0) {
  Split s;
  const bool wide = is_wide(e);
  bool lf = false, crlf = false, cr = false;
  if (!wide) {
    split_bytes(b, s, lf, crlf, cr, bad_utf8_lines, first_bad);
  } else {
    const bool le = e.id == EncodingId::utf_16le;
    auto at = [&](std::size_t i) -> std::uint32_t {
      const auto x = static_cast<unsigned char>(b[i]), y = static_cast<unsigned char>(b[i + 1]);
      return le ? (x | (y << 8)) : ((x << 8) | y);
    };
    std::size_t start = 0, i = 0;
    while (i + 2 <= b.size()) {
      const std::uint32_t u = at(i);
      if (u != '\n' && u != '\r') {
        i += 2;
        continue;
      }
      std::size_t end = i + 2;
      if (u == '\r' && end + 2 <= b.size() && at(end) == '\n') end += 2, crlf = true;
      else if (u == '\r') cr = true;
      else lf = true;
      s.lines.push_back({b.substr(start, i - start), b.substr(i, end - i)});
      start = i = end;
    }
    if (start < b.size()) s.lines.push_back({b.substr(start), {}});
  }
  const int kinds = int(lf) + int(crlf) + int(cr);
  s.style = kinds >= 2 ? LineEndingStyle::MIXED
            : crlf     ? LineEndingStyle::CRLF
            : cr       ? LineEndingStyle::CR
                       : LineEndingStyle::LF;
  return s;
}

// A line's hash for the matching table, eight bytes a step; the last step reads the last eight bytes.
inline std::uint64_t line_hash(std::string_view s) {
  auto load8 = [](const char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
  };
  auto load4 = [](const char* p) {
    std::uint32_t w;
    std::memcpy(&w, p, 4);
    return std::uint64_t{w};
  };
  std::uint64_t h = 0x9E3779B97F4A7C15ull ^ s.size();
  const char* p = s.data();
  const std::size_t n = s.size();
  std::uint64_t w = 0;
  if (n >= 8) {
    for (std::size_t i = 0; i + 8 < n; i += 8) {
      h = (h ^ load8(p + i)) * 0xff51afd7ed558ccdull;
      h ^= h >> 32;
    }
    w = load8(p + n - 8);
  } else if (n >= 4) {
    w = load4(p) | load4(p + n - 4) << 32;
  } else if (n) {
    w = std::uint64_t{static_cast<unsigned char>(p[0])} << 16 | std::uint64_t{static_cast<unsigned char>(p[n / 2])} << 8 |
        static_cast<unsigned char>(p[n - 1]);
  }
  h = (h ^ w) * 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 29;
  h *= 0xff51afd7ed558ccdull;
  return h ^ (h >> 32);
}

// Which line of `b` each line of `a` is, for lines that stayed: common ends first, then lines found once on
// each side as anchors (longest run in order), again inside every stretch between two anchors. Work is bounded by
// the line counts alone.
std::vector<std::ptrdiff_t> match_lines(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
  std::vector<std::ptrdiff_t> m(a.size(), -1);
  struct Region {
    std::size_t a0, a1, b0, b1;
  };
  std::vector<Region> todo{{0, a.size(), 0, b.size()}};
  // The texts of both stretches in one open-addressed table; a slot's text is its line of `a` (of `b` when it has
  // none), counts stop at two and each index is the last line of that text.
  struct Slot {
    std::uint32_t tag = 0, a_index = 0, b_index = 0;
    std::uint8_t a_count = 0, b_count = 0;  // both none: an empty slot
  };
  constexpr std::uint32_t kNone = UINT32_MAX;
  std::vector<Slot> table;
  std::vector<std::uint32_t> a_slots;
  std::vector<std::uint8_t> b_taken;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
  std::vector<std::uint32_t> tails, prev;
  // Each line hashed once, large sides in pieces side by side. Most lines of `a` are the line of `b` at the same
  // place, counted from the start or from the end (an edit shifts what follows it): that line's hash is reused, and
  // `twin` keeps it, so that the table is probed once for both.
  std::vector<std::uint64_t> ha, hb;
  std::vector<std::uint32_t> twin;
  auto in_pieces = [](std::size_t n, auto&& body) {
    tbb::this_task_arena::isolate([&] {
      tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 16384), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t i = r.begin(); i < r.end(); ++i) body(i);
      });
    });
  };
  bool hashed = false;
  while (!todo.empty()) {
    Region r = todo.back();
    todo.pop_back();
    while (r.a0 < r.a1 && r.b0 < r.b1 && a[r.a0] == b[r.b0]) m[r.a0++] = static_cast<std::ptrdiff_t>(r.b0++);
    while (r.a0 < r.a1 && r.b0 < r.b1 && a[r.a1 - 1] == b[r.b1 - 1]) m[--r.a1] = static_cast<std::ptrdiff_t>(--r.b1);
    if (r.a0 == r.a1 || r.b0 == r.b1) continue;
    if (!hashed) {
      hb.resize(b.size());
      in_pieces(b.size(), [&](std::size_t j) { hb[j] = line_hash(b[j]); });
      ha.resize(a.size());
      twin.assign(a.size(), kNone);
      // Modulo 2^64: i + shift is i's place counted from the end either way.
      const std::size_t shift = b.size() - a.size();
      auto same = [&](std::size_t i, std::size_t j) { return i < a.size() && j < b.size() && a[i] == b[j]; };
      in_pieces(a.size(), [&](std::size_t i) {
        std::size_t j = i;
        // A line of `b` is the twin of one line at most: from the end only where it is none from the start.
        if (!same(i, j)) j = same(i, i + shift) && !same(i + shift, i + shift) ? i + shift : b.size();
        if (j < b.size()) ha[i] = hb[j], twin[i] = static_cast<std::uint32_t>(j);
        else ha[i] = line_hash(a[i]);
      });
      hashed = true;
    }
    std::size_t twins = 0;
    for (std::size_t i = r.a0; i < r.a1; ++i) twins += twin[i] >= r.b0 && twin[i] < r.b1;
    const std::size_t distinct = r.a1 - r.a0 + r.b1 - r.b0 - twins;
    const std::size_t cap = std::bit_ceil(distinct * 2);
    table.assign(cap, Slot{});
    auto probe = [&](const std::string_view& k, std::uint64_t h) -> Slot& {
      const auto tag = static_cast<std::uint32_t>(h >> 32);
      for (std::size_t at = h & (cap - 1);; at = (at + 1) & (cap - 1)) {
        Slot& sl = table[at];
        if (!sl.a_count && !sl.b_count) {
          sl.tag = tag;
          return sl;
        }
        if (sl.tag == tag && (sl.a_count ? a[sl.a_index] : b[sl.b_index]) == k) return sl;
      }
    };
    auto prefetch = [&](std::uint64_t h) { __builtin_prefetch(&table[h & (cap - 1)]); };
    constexpr std::size_t kAhead = 16;
    a_slots.resize(r.a1 - r.a0);
    b_taken.assign(r.b1 - r.b0, 0);
    for (std::size_t i = r.a0; i < r.a1; ++i) {
      if (i + kAhead < r.a1) prefetch(ha[i + kAhead]);
      Slot& sl = probe(a[i], ha[i]);
      a_slots[i - r.a0] = static_cast<std::uint32_t>(&sl - table.data());
      sl.a_count = static_cast<std::uint8_t>(std::min(sl.a_count + 1, 2)), sl.a_index = static_cast<std::uint32_t>(i);
      if (const std::uint32_t j = twin[i]; j >= r.b0 && j < r.b1) {
        // Lines of `b` come in any order here: the last is the largest.
        sl.b_index = sl.b_count ? std::max(sl.b_index, j) : j;
        sl.b_count = static_cast<std::uint8_t>(std::min(sl.b_count + 1, 2));
        b_taken[j - r.b0] = 1;
      }
    }
    for (std::size_t j = r.b0; j < r.b1; ++j) {
      if (b_taken[j - r.b0]) continue;
      if (j + kAhead < r.b1) prefetch(hb[j + kAhead]);
      Slot& sl = probe(b[j], hb[j]);
      sl.b_index = sl.b_count ? std::max(sl.b_index, static_cast<std::uint32_t>(j)) : static_cast<std::uint32_t>(j);
      sl.b_count = static_cast<std::uint8_t>(std::min(sl.b_count + 1, 2));
    }
    pairs.clear();
    pairs.reserve(std::min(r.a1 - r.a0, r.b1 - r.b0));
    for (std::size_t i = r.a0; i < r.a1; ++i) {
      if (i + kAhead < r.a1) __builtin_prefetch(&table[a_slots[i + kAhead - r.a0]]);
      const Slot& sl = table[a_slots[i - r.a0]];
      if (sl.a_count == 1 && sl.b_count == 1) pairs.emplace_back(static_cast<std::uint32_t>(i), sl.b_index);
    }
    if (pairs.empty()) continue;
    tails.clear();
    prev.assign(pairs.size(), kNone);
    for (std::size_t k = 0; k < pairs.size(); ++k) {
      // Lines that stayed in order extend the longest run: no search for them.
      const bool extends = tails.empty() || pairs[tails.back()].second < pairs[k].second;
      auto it = extends ? tails.end()
                        : std::lower_bound(tails.begin(), tails.end(), pairs[k].second,
                                           [&](std::uint32_t t, std::uint32_t v) { return pairs[t].second < v; });
      if (it != tails.begin()) prev[k] = *(it - 1);
      if (it == tails.end()) tails.push_back(static_cast<std::uint32_t>(k));
      else *it = static_cast<std::uint32_t>(k);
    }
    // The run, last anchor first: the stretches between anchors are looked at in any order, each on its own, and
    // one with no line on a side has nothing to match.
    std::size_t ea = r.a1, eb = r.b1;
    for (std::uint32_t k = tails.back(); k != kNone; k = prev[k]) {
      const std::size_t ai = pairs[k].first, bi = pairs[k].second;
      if (ai + 1 < ea && bi + 1 < eb) todo.push_back({ai + 1, ea, bi + 1, eb});
      m[ai] = static_cast<std::ptrdiff_t>(bi);
      ea = ai, eb = bi;
    }
    if (r.a0 < ea && r.b0 < eb) todo.push_back({r.a0, ea, r.b0, eb});
  }
  return m;
}

struct Source {
  std::string_view bytes;
  Split split;
  // Each line as the target encoding reads it, a view of `whole` or `owned`; empty for UTF-8, whose lines read as
  // their own bytes but for those in `lossy` (by line, in order).
  std::vector<std::string_view> decoded;
  std::vector<std::pair<std::size_t, std::string_view>> lossy;
  std::string whole;
  std::deque<std::string> owned;
  bool keep_ends = false;
  bool invalid = false;  // some line holds bytes not valid in the target encoding
  std::size_t count() const { return split.lines.size(); }
  std::string_view text_of(std::size_t i) const {
    if (!decoded.empty()) return decoded[i];
    const auto it = std::lower_bound(lossy.begin(), lossy.end(), i, [](const auto& x, std::size_t v) { return x.first < v; });
    return it != lossy.end() && it->first == i ? it->second : split.lines[i].content();
  }
  std::vector<std::string_view> texts() const {
    if (!decoded.empty()) return decoded;
    std::vector<std::string_view> v;
    v.reserve(count());
    for (const RawLine& l : split.lines) v.push_back(l.content());
    for (const auto& [i, d] : lossy) v[i] = d;
    return v;
  }
};

std::string upper_trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  std::string u(s);
  for (char& c : u)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return u;
}

}  // namespace

std::uint64_t invalid_byte_count(const Encoding& e, std::string_view bytes) {
  switch (e.id) {
    case EncodingId::utf_8: return utf8_invalid_bytes(bytes);
    case EncodingId::replacement: return bytes.size();
    default: break;
  }
  const std::string text = decode_without_bom(e, bytes);
  std::uint64_t shown = count_of(text, kFffd);
  if (!shown) return 0;
  // Encodings that hold U+FFFD itself: those are no invalid bytes.
  std::uint64_t real = 0;
  if (e.id == EncodingId::gb18030) real = count_of(bytes, "\x84\x31\xA4\x37");
  else if (is_wide(e))
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
      real += bytes.substr(i, 2) == (e.id == EncodingId::utf_16le ? std::string_view("\xFD\xFF") : "\xFF\xFD");
  return shown > real ? shown - real : 0;
}

std::string kept_lines_refusal_text(const KeptLinesRefusal& r) {
  return fmt::format(
      "{0}第 {1} 行含有代表无效 {2} 字节的 “\xEF\xBF\xBD”，写入会改变这些字节，未写入 / Line {1} holds \xEF\xBF\xBD standing "
      "for bytes that are not valid {2}; writing it would change those bytes, so nothing was written",
      kInvalidBytesMarker, r.line, r.encoding);
}

std::expected<std::string, KeptLinesRefusal> encode_keeping_lines(std::string_view text,
                                                                  std::span<const std::string_view> originals,
                                                                  std::string_view encoding_label,
                                                                  std::string_view line_ending_label, bool with_bom,
                                                                  bool allow_invalid,
                                                                  std::span<const LineOrigin> origins,
                                                                  LineEndingStyle* written) {
  // Lines are held in 32 bits; no text of ours comes near that, but a larger one is written plainly.
  constexpr std::size_t kLargest = std::size_t{1} << 32;
  if (written) *written = parse_line_ending(line_ending_label);
  if (text.size() >= kLargest || std::ranges::any_of(originals, [](std::string_view o) { return o.size() >= kLargest; }))
    return encode_text_for_save(text, encoding_label, line_ending_label, with_bom);
  const ResolvedEncoding target = parse_encoding_label(encoding_label);
  const Encoding& e = *target.encoding;
  const std::string eol_label = upper_trim(line_ending_label);
  // A stateful encoding gives a line's bytes no meaning of their own; replacement writes UTF-8.
  const bool by_line = e.id != EncodingId::iso_2022_jp && e.id != EncodingId::replacement;

  std::vector<Source> sources(originals.size());
  for (std::size_t k = 0; k < originals.size(); ++k) {
    std::string_view rest = originals[k];
    if (e.id == EncodingId::utf_8 && rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);
    else if (e.id == EncodingId::utf_16le && rest.starts_with("\xFF\xFE")) rest.remove_prefix(2);
    else if (e.id == EncodingId::utf_16be && rest.starts_with("\xFE\xFF")) rest.remove_prefix(2);
    sources[k].bytes = rest;
  }
  // The plain encoder already gives every unchanged line its bytes when they are valid UTF-8 with one line-end style
  // (or a mix nobody asked to keep); known before any line is split. Where the first ill-formed sequence of each
  // source looked at starts (its size: none) is where the split goes on looking.
  std::vector<std::size_t> first_bad;
  bool plain = e.id == EncodingId::utf_8;
  for (std::size_t k = 0; plain && k < sources.size(); ++k) {
    first_bad.push_back(enc::utf8_first_invalid_of(sources[k].bytes));
    const bool valid = first_bad[k] == sources[k].bytes.size();
    plain = valid && (eol_label != "MIXED" || classify_line_endings(sources[k].bytes) != LineEndingStyle::MIXED);
  }
  if (plain) return encode_text_for_save(text, encoding_label, line_ending_label, with_bom);

  // The originals are split and read while the new text is split beside them.
  auto read_sources = [&] {
    for (std::size_t k = 0; k < sources.size(); ++k) {
      Source& s = sources[k];
      if (!by_line) {
        s.invalid = invalid_byte_count(e, s.bytes) > 0;
        continue;
      }
      // In UTF-8 the one walk that splits the lines also finds those holding an ill-formed sequence.
      std::vector<std::size_t> bad_lines;
      std::size_t from_bad = 0;
      if (e.id == EncodingId::utf_8)
        from_bad = k < first_bad.size() ? first_bad[k] : enc::utf8_first_invalid_of(s.bytes);
      s.split = split_raw(e, s.bytes, e.id == EncodingId::utf_8 ? &bad_lines : nullptr, from_bad);
      // A mixed file keeps its ends only when asked to keep the mix; another style, when it is the one asked for.
      s.keep_ends = s.split.style == LineEndingStyle::MIXED ? eol_label == "MIXED"
                                                            : parse_line_ending(line_ending_label) == s.split.style;
      const std::size_t n = s.split.lines.size();
      if (e.id == EncodingId::utf_8) {
        // Only the lines that hold an ill-formed sequence are decoded.
        for (const std::size_t i : bad_lines) {
          const std::string_view d = s.owned.emplace_back(decode_without_bom(e, s.split.lines[i].content()));
          s.lossy.emplace_back(i, d);
          if (d.find(kFffd) != std::string_view::npos) s.invalid = true;
        }
        continue;
      }
      // Each line as the whole file decodes it (a sequence cut by a line end reads as it did there), or on its own
      // when the line ends do not pair up one to one.
      s.decoded.reserve(n);
      s.whole = decode_without_bom(e, s.bytes);
      const std::string_view all = s.whole;
      for (std::size_t i = 0, start = 0; i <= all.size(); ++i) {
        if (i < all.size() && all[i] != '\n' && all[i] != '\r') continue;
        if (i < all.size() || start < all.size()) s.decoded.push_back(all.substr(start, i - start));
        if (i + 1 < all.size() && all[i] == '\r' && all[i + 1] == '\n') ++i;
        start = i + 1;
      }
      const bool paired = s.decoded.size() == n;
      if (!paired) s.decoded.clear();
      for (std::size_t i = 0; i < n; ++i) {
        const RawLine& l = s.split.lines[i];
        if (!paired) s.decoded.push_back(s.owned.emplace_back(decode_without_bom(e, l.content())));
        const std::string_view d = s.decoded[i];
        if (d.find(kFffd) != std::string_view::npos && encode_html(e, d) != l.content()) s.invalid = true;
      }
    }
  };
  // The new text's lines (LF, CR LF and CR all end one); the last one may have no end.
  Split new_split;
  tbb::this_task_arena::isolate(
      [&] { tbb::parallel_invoke(read_sources, [&] { new_split = split_raw(utf8_encoding(), text); }); });
  const std::size_t count = new_split.lines.size();
  const bool last_open = count > 0 && new_split.lines.back().end().empty();
  auto line_at = [&](std::size_t j) { return new_split.lines[j].content(); };

  const LineEndingStyle style = parse_line_ending(line_ending_label);
  const std::string cr = encode_html(e, "\r"), lf = encode_html(e, "\n"), crlf = encode_html(e, "\r\n");
  const std::string& new_end = style == LineEndingStyle::CRLF ? crlf : style == LineEndingStyle::CR ? cr : lf;

  // Which source line each new line is; a new line may bring the end it is to have.
  struct From {
    std::ptrdiff_t src = -1;
    std::uint64_t line = 0;
    std::string_view end;  // for new text: its own end, empty for the one the place gives
  };
  std::vector<From> from(count);
  std::vector<std::size_t> unknown;
  for (std::size_t j = 0; j < count; ++j) {
    const LineOrigin o = j < origins.size() ? origins[j] : LineOrigin{};
    if (o.source < sources.size()) {
      const Source& s = sources[o.source];
      if (o.line < s.count()) {
        if (s.text_of(o.line) == line_at(j)) {
          from[j] = {static_cast<std::ptrdiff_t>(o.source), o.line, {}};
        } else {
          // Changed after all (the file is not the one the writer read, or the line matched loosely).
          if (s.keep_ends) from[j].end = s.split.lines[o.line].end();
          if (line_at(j).find(kFffd) != std::string_view::npos) unknown.push_back(j);
        }
        continue;
      }
    } else if (o.source == LineOrigin::kNew) {
      from[j].end = o.end == LineEnd::crlf ? std::string_view(crlf)
                    : o.end == LineEnd::cr ? std::string_view(cr)
                    : o.end == LineEnd::lf ? std::string_view(lf)
                                           : std::string_view();
      // New text that reads as an original's line with invalid bytes is that line: its bytes are the only sound ones.
      if (line_at(j).find(kFffd) != std::string_view::npos) unknown.push_back(j);
      continue;
    }
    unknown.push_back(j);
  }
  // What the writer did not know is looked for, earlier sources first.
  for (std::size_t k = 0; k < sources.size() && !unknown.empty(); ++k) {
    if (!sources[k].count()) continue;
    std::vector<std::string_view> a;
    a.reserve(unknown.size());
    for (std::size_t j : unknown) a.push_back(line_at(j));
    const auto m = match_lines(a, sources[k].texts());
    std::vector<std::size_t> left;
    for (std::size_t x = 0; x < unknown.size(); ++x) {
      if (m[x] >= 0) from[unknown[x]] = {static_cast<std::ptrdiff_t>(k), static_cast<std::uint64_t>(m[x]), {}};
      else left.push_back(unknown[x]);
    }
    unknown = std::move(left);
  }

  // A changed line with U+FFFD, where the bytes it stood for are not valid in the encoding written or the one the
  // file reads in by itself (a switched encoding).
  if (!allow_invalid) {
    for (std::size_t j = 0; j < count; ++j) {
      if (from[j].src >= 0 || line_at(j).find(kFffd) == std::string_view::npos) continue;
      for (const Source& s : sources) {
        if (s.invalid) return std::unexpected(KeptLinesRefusal{j + 1, target.display_name});
        const DecodedText own = detect_and_decode_text(s.bytes, std::nullopt);
        if (own.invalid_bytes) return std::unexpected(KeptLinesRefusal{j + 1, own.encoding});
      }
      break;
    }
  }

  // Mixed ends are kept: each line keeps its own, and new text takes its own or the one above.
  const bool mixed_out = std::ranges::any_of(
      sources, [](const Source& s) { return s.keep_ends && s.split.style == LineEndingStyle::MIXED; });
  // New lines between two lines of one file stand in place of the lines that file has between them: each takes
  // the end of the line it replaces, and only those beyond the lines replaced take the end above.
  if (mixed_out) {
    for (std::size_t j = 0; j < count;) {
      if (from[j].src >= 0) {
        ++j;
        continue;
      }
      const std::size_t j0 = j;
      while (j < count && from[j].src < 0) ++j;
      std::ptrdiff_t src = j0 > 0 ? from[j0 - 1].src : -1;
      std::uint64_t first = j0 > 0 ? from[j0 - 1].line + 1 : 0, stop = 0;
      if (j < count) {
        if (src >= 0 && from[j].src != src) continue;
        src = from[j].src;
        stop = from[j].line;
      }
      const Source& s = sources[src >= 0 ? static_cast<std::size_t>(src) : 0];
      if (!s.keep_ends) continue;
      if (j == count) stop = s.count();
      for (std::size_t x = j0; x < j && first < stop; ++x, ++first)
        if (from[x].end.empty()) from[x].end = s.split.lines[first].end();
    }
  }
  std::string out;
  out.reserve(text.size() + count + 4);
  if (with_bom) {
    if (e.id == EncodingId::utf_16le) out += "\xFF\xFE";
    else if (e.id == EncodingId::utf_16be) out += "\xFE\xFF";
    else if (e.id == EncodingId::utf_8) out += "\xEF\xBB\xBF";
  }
  std::string fresh;
  std::string_view last_end;
  // Pieces that follow each other in memory (a run of kept lines with their ends) are appended at once.
  std::string_view run;
  auto flush = [&] {
    out += run;
    run = {};
  };
  auto put = [&](std::string_view v) {
    if (v.empty()) return;
    if (!run.empty() && run.data() + run.size() == v.data()) run = {run.data(), run.size() + v.size()};
    else flush(), run = v;
  };
  unsigned kinds = 0;  // of the ends written: 1 CR LF, 2 CR, 4 LF
  for (std::size_t j = 0; j < count; ++j) {
    const bool ends = j + 1 < count || !last_open;
    std::string_view content_bytes, end;
    bool encoded = false;  // the line's bytes are in `fresh`, which the next line reuses
    const std::string_view above = mixed_out && !last_end.empty() ? last_end : std::string_view(new_end);
    if (from[j].src >= 0) {
      const Source& s = sources[static_cast<std::size_t>(from[j].src)];
      const RawLine& r = s.split.lines[static_cast<std::size_t>(from[j].line)];
      content_bytes = r.content();
      end = s.keep_ends && r.end_size ? r.end() : above;
    } else {
      // A valid UTF-8 line is its own bytes in UTF-8.
      if (e.id == EncodingId::utf_8 && is_valid_utf8(line_at(j))) {
        content_bytes = line_at(j);
      } else {
        fresh = encode_html(e, line_at(j));
        content_bytes = fresh;
        encoded = true;
      }
      end = mixed_out && !from[j].end.empty() ? from[j].end : above;
    }
    // A lone CR before an empty line ending in LF would read as one CR LF: that line ends in CR as well.
    if (content_bytes.empty() && last_end == cr && end.starts_with(lf)) end = cr;
    if (encoded) {
      flush();
      out += fresh;
    } else {
      put(content_bytes);
    }
    if (!ends) break;
    put(end);
    last_end = end;
    if (mixed_out) kinds |= end == crlf ? 1 : end == cr ? 2 : 4;
  }
  flush();
  if (written && mixed_out)
    *written = std::popcount(kinds) > 1 ? LineEndingStyle::MIXED
               : kinds == 1            ? LineEndingStyle::CRLF
               : kinds == 2            ? LineEndingStyle::CR
                                       : LineEndingStyle::LF;
  return out;
}

}  // namespace paravonix::core
