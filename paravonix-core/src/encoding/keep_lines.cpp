// Edited text written back while the lines nobody changed keep the bytes they were read from: a byte that is not
// valid in the file's encoding shows as U+FFFD, and writing that U+FFFD would silently replace the byte.
#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "encoding/encoding_impl.hpp"

namespace paravonix::core {
namespace {

using enc::EncodingId;

constexpr std::string_view kFffd = "\xEF\xBF\xBD";

std::uint64_t count_of(std::string_view hay, std::string_view needle) {
  std::uint64_t n = 0;
  for (std::size_t at = hay.find(needle); at != std::string_view::npos; at = hay.find(needle, at + needle.size())) ++n;
  return n;
}

// The bytes of the maximal ill-formed subparts, each of which decodes to one U+FFFD.
std::uint64_t utf8_invalid_bytes(std::string_view b) {
  std::uint64_t bad = 0;
  const std::size_t n = b.size();
  std::size_t i = 0;
  while (i < n) {
    const auto c = static_cast<unsigned char>(b[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      ++bad;
      ++i;
      continue;
    }
    std::size_t j = i + 1, got = 0;
    while (got < need && j < n) {
      const auto d = static_cast<unsigned char>(b[j]);
      if (d < lo || d > hi) break;
      lo = 0x80, hi = 0xBF;
      ++j, ++got;
    }
    if (got < need) bad += j - i;
    i = j;
  }
  return bad;
}

bool is_wide(const Encoding& e) { return e.id == EncodingId::utf_16le || e.id == EncodingId::utf_16be; }

struct RawLine {
  std::string_view content;
  std::string_view end;  // the line end's bytes, empty for a last line without one
};

struct Split {
  std::vector<RawLine> lines;
  LineEndingStyle style = LineEndingStyle::LF;
};

// Lines of bytes in `e`: LF, CR LF and CR end a line, as code units in UTF-16.
Split split_raw(const Encoding& e, std::string_view b) {
  Split s;
  const bool wide = is_wide(e);
  const bool le = e.id == EncodingId::utf_16le;
  const std::size_t unit = wide ? 2 : 1;
  auto at = [&](std::size_t i) -> std::uint32_t {
    if (!wide) return static_cast<unsigned char>(b[i]);
    const auto x = static_cast<unsigned char>(b[i]), y = static_cast<unsigned char>(b[i + 1]);
    return le ? (x | (y << 8)) : ((x << 8) | y);
  };
  bool lf = false, crlf = false, cr = false;
  std::size_t start = 0, i = 0;
  while (i + unit <= b.size()) {
    const std::uint32_t u = at(i);
    if (u != '\n' && u != '\r') {
      i += unit;
      continue;
    }
    std::size_t end = i + unit;
    if (u == '\r' && end + unit <= b.size() && at(end) == '\n') end += unit, crlf = true;
    else if (u == '\r') cr = true;
    else lf = true;
    s.lines.push_back({b.substr(start, i - start), b.substr(i, end - i)});
    start = i = end;
  }
  if (start < b.size()) s.lines.push_back({b.substr(start), {}});
  const int kinds = int(lf) + int(crlf) + int(cr);
  s.style = kinds >= 2 ? LineEndingStyle::MIXED
            : crlf     ? LineEndingStyle::CRLF
            : cr       ? LineEndingStyle::CR
                       : LineEndingStyle::LF;
  return s;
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
  while (!todo.empty()) {
    Region r = todo.back();
    todo.pop_back();
    while (r.a0 < r.a1 && r.b0 < r.b1 && a[r.a0] == b[r.b0]) m[r.a0++] = static_cast<std::ptrdiff_t>(r.b0++);
    while (r.a0 < r.a1 && r.b0 < r.b1 && a[r.a1 - 1] == b[r.b1 - 1]) m[--r.a1] = static_cast<std::ptrdiff_t>(--r.b1);
    if (r.a0 == r.a1 || r.b0 == r.b1) continue;
    std::unordered_map<std::string_view, std::pair<std::size_t, std::size_t>> ca, cb;  // count, index
    for (std::size_t i = r.a0; i < r.a1; ++i) {
      auto& c = ca[a[i]];
      ++c.first, c.second = i;
    }
    for (std::size_t i = r.b0; i < r.b1; ++i) {
      auto& c = cb[b[i]];
      ++c.first, c.second = i;
    }
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    for (std::size_t i = r.a0; i < r.a1; ++i) {
      if (ca[a[i]].first != 1) continue;
      auto f = cb.find(a[i]);
      if (f != cb.end() && f->second.first == 1) pairs.emplace_back(i, f->second.second);
    }
    if (pairs.empty()) continue;
    std::vector<std::size_t> tails;
    std::vector<std::ptrdiff_t> prev(pairs.size(), -1);
    for (std::size_t k = 0; k < pairs.size(); ++k) {
      auto it = std::lower_bound(tails.begin(), tails.end(), pairs[k].second,
                                 [&](std::size_t t, std::size_t v) { return pairs[t].second < v; });
      if (it != tails.begin()) prev[k] = static_cast<std::ptrdiff_t>(*(it - 1));
      if (it == tails.end()) tails.push_back(k);
      else *it = k;
    }
    std::vector<std::size_t> chain;
    for (auto k = static_cast<std::ptrdiff_t>(tails.back()); k >= 0; k = prev[static_cast<std::size_t>(k)])
      chain.push_back(static_cast<std::size_t>(k));
    std::reverse(chain.begin(), chain.end());
    std::size_t pa = r.a0, pb = r.b0;
    for (std::size_t k : chain) {
      const auto [ai, bi] = pairs[k];
      todo.push_back({pa, ai, pb, bi});
      m[ai] = static_cast<std::ptrdiff_t>(bi);
      pa = ai + 1, pb = bi + 1;
    }
    todo.push_back({pa, r.a1, pb, r.b1});
  }
  return m;
}

struct Source {
  std::string_view bytes;
  Split split;
  std::vector<std::string> decoded;
  bool keep_ends = false;
  bool invalid = false;  // some line holds bytes not valid in the target encoding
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
                                                                  bool allow_invalid) {
  const ResolvedEncoding target = parse_encoding_label(encoding_label);
  const Encoding& e = *target.encoding;
  const std::string eol_label = upper_trim(line_ending_label);
  // A stateful encoding gives a line's bytes no meaning of their own; replacement writes UTF-8.
  const bool by_line = e.id != EncodingId::iso_2022_jp && e.id != EncodingId::replacement;

  std::vector<Source> sources;
  for (std::string_view o : originals) {
    Source s;
    std::string_view rest = o;
    if (e.id == EncodingId::utf_8 && rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);
    else if (e.id == EncodingId::utf_16le && rest.starts_with("\xFF\xFE")) rest.remove_prefix(2);
    else if (e.id == EncodingId::utf_16be && rest.starts_with("\xFE\xFF")) rest.remove_prefix(2);
    s.bytes = rest;
    sources.push_back(std::move(s));
  }
  // The plain encoder already gives every unchanged line its bytes when they are valid UTF-8 with one line-end style
  // (or a mix nobody asked to keep); known before any line is split.
  const bool plain = e.id == EncodingId::utf_8 && std::ranges::all_of(sources, [&](const Source& s) {
                       return is_valid_utf8(s.bytes) &&
                              (eol_label != "MIXED" || classify_line_endings(s.bytes) != LineEndingStyle::MIXED);
                     });
  if (plain) return encode_text_for_save(text, encoding_label, line_ending_label, with_bom);

  for (Source& s : sources) {
    if (!by_line) {
      s.invalid = invalid_byte_count(e, s.bytes) > 0;
      continue;
    }
    s.split = split_raw(e, s.bytes);
    // A mixed file keeps its ends only when asked to keep the mix; another style, when it is the one asked for.
    s.keep_ends = s.split.style == LineEndingStyle::MIXED ? eol_label == "MIXED"
                                                          : parse_line_ending(line_ending_label) == s.split.style;
    // Each line as the whole file decodes it (a sequence cut by a line end reads as it did there), or on its own
    // when the line ends do not pair up one to one.
    std::vector<std::string> whole;
    if (e.id != EncodingId::utf_8) {
      const std::string all = decode_without_bom(e, s.bytes);
      for (std::size_t i = 0, start = 0; i <= all.size(); ++i) {
        if (i < all.size() && all[i] != '\n' && all[i] != '\r') continue;
        if (i < all.size() || start < all.size()) whole.emplace_back(all, start, i - start);
        if (i + 1 < all.size() && all[i] == '\r' && all[i + 1] == '\n') ++i;
        start = i + 1;
      }
      if (whole.size() != s.split.lines.size()) whole.clear();
    }
    s.decoded.reserve(s.split.lines.size());
    for (std::size_t i = 0; i < s.split.lines.size(); ++i) {
      const RawLine& l = s.split.lines[i];
      std::string d;
      bool lossy;
      if (e.id == EncodingId::utf_8) {
        lossy = !is_valid_utf8(l.content);
        d = lossy ? decode_without_bom(e, l.content) : std::string(l.content);
      } else {
        d = whole.empty() ? decode_without_bom(e, l.content) : std::move(whole[i]);
        lossy = encode_html(e, d) != l.content;
      }
      if (lossy && d.find(kFffd) != std::string::npos) s.invalid = true;
      s.decoded.push_back(std::move(d));
    }
  }

  // The new text's lines (LF, CR LF and CR all end one); the last one may have no end.
  const Split new_split = split_raw(utf8_encoding(), text);
  std::vector<std::string_view> lines;
  lines.reserve(new_split.lines.size());
  for (const RawLine& l : new_split.lines) lines.push_back(l.content);
  const bool last_open = !new_split.lines.empty() && new_split.lines.back().end.empty();

  // Which source line each new line is, earlier sources first.
  struct From {
    std::ptrdiff_t src = -1, line = -1;
  };
  std::vector<From> from(lines.size());
  for (std::size_t k = 0; k < sources.size(); ++k) {
    if (sources[k].decoded.empty()) continue;
    std::vector<std::size_t> open;
    std::vector<std::string_view> a;
    for (std::size_t j = 0; j < lines.size(); ++j)
      if (from[j].src < 0) open.push_back(j), a.push_back(lines[j]);
    if (open.empty()) break;
    std::vector<std::string_view> b(sources[k].decoded.begin(), sources[k].decoded.end());
    const auto m = match_lines(a, b);
    for (std::size_t x = 0; x < open.size(); ++x)
      if (m[x] >= 0) from[open[x]] = {static_cast<std::ptrdiff_t>(k), m[x]};
  }

  // A changed line with U+FFFD, where the bytes it stood for are not valid in the encoding written or the one the
  // file reads in by itself (a switched encoding).
  if (!allow_invalid) {
    for (std::size_t j = 0; j < lines.size(); ++j) {
      if (from[j].src >= 0 || lines[j].find(kFffd) == std::string_view::npos) continue;
      for (const Source& s : sources) {
        if (s.invalid) return std::unexpected(KeptLinesRefusal{j + 1, target.display_name});
        const DecodedText own = detect_and_decode_text(s.bytes, std::nullopt);
        if (own.invalid_bytes) return std::unexpected(KeptLinesRefusal{j + 1, own.encoding});
      }
      break;
    }
  }

  const LineEndingStyle style = parse_line_ending(line_ending_label);
  const std::string new_end = encode_html(e, style == LineEndingStyle::CRLF ? "\r\n" : style == LineEndingStyle::CR ? "\r" : "\n");
  std::string out;
  if (with_bom) {
    if (e.id == EncodingId::utf_16le) out = "\xFF\xFE";
    else if (e.id == EncodingId::utf_16be) out = "\xFE\xFF";
    else if (e.id == EncodingId::utf_8) out = "\xEF\xBB\xBF";
  }
  const std::string cr = encode_html(e, "\r"), lf = encode_html(e, "\n");
  std::string_view mixed_end;  // in a file that keeps mixed ends, a new line ends as the line before it
  std::string_view last_end;
  for (std::size_t j = 0; j < lines.size(); ++j) {
    const bool ends = j + 1 < lines.size() || !last_open;
    std::string_view content_bytes, end;
    std::string fresh;
    if (from[j].src >= 0) {
      const Source& s = sources[static_cast<std::size_t>(from[j].src)];
      const RawLine& r = s.split.lines[static_cast<std::size_t>(from[j].line)];
      content_bytes = r.content;
      if (s.keep_ends && !r.end.empty()) {
        end = r.end;
        if (s.split.style == LineEndingStyle::MIXED) mixed_end = r.end;
      } else {
        end = new_end;
      }
    } else {
      fresh = encode_html(e, lines[j]);
      content_bytes = fresh;
      end = mixed_end.empty() ? std::string_view(new_end) : mixed_end;
    }
    // A lone CR before an empty line ending in LF would read as one CR LF: that line ends in CR as well.
    if (content_bytes.empty() && last_end == cr && end.starts_with(lf)) end = cr;
    out += content_bytes;
    if (!ends) break;
    out += end;
    last_end = end;
  }
  return out;
}

}  // namespace paravonix::core
