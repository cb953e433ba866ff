#include "commands/argument_text.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "paravonix/core/encoding.hpp"
#include "paravonix/core/json_scan.hpp"

namespace paravonix::app {

namespace {

using core::json::scan::is_digit;
using core::json::scan::npos;
using core::json::scan::skip_colon;
using core::json::scan::skip_ws;
// Below the reader's nesting cap, so that a value near it is left to the reader's own message.
constexpr std::size_t kMaxDepth = 120;

struct Member {
  std::string_view key;  // as written
  bool escaped = false;  // the key holds an escape: it is kept, the reader decides what it names
  std::size_t begin = 0, value_begin = 0, end = 0;  // the key's quote, the value's first byte, past the value
};

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The bytes that end a plain run inside a string: the quote, the backslash and the control characters.
constexpr std::array<bool, 256> kStringStops = [] {
  std::array<bool, 256> a{};
  for (int c = 0; c < 0x20; ++c) a[c] = true;
  a['"'] = a['\\'] = true;
  return a;
}();

// Past the string whose quote is at i; npos when in doubt (a surrogate escape is left to the reader).
std::size_t skip_string(std::string_view t, std::size_t i, bool& escaped) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(t.data());
  for (++i; i < t.size();) {
    // Plain runs sixteen bytes at a time: a large text argument is passed over at memory speed.
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), control = _mm_set1_epi8(0x1F);
    while (i + 16 <= t.size()) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
      const __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                        _mm_cmpeq_epi8(_mm_max_epu8(v, control), control));
      const int mask = _mm_movemask_epi8(stop);
      if (mask) {
        i += static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
        break;
      }
      i += 16;
    }
#endif
    while (i < t.size() && !kStringStops[bytes[i]]) ++i;
    if (i >= t.size()) break;
    const unsigned char c = bytes[i];
    if (c == '"') return i + 1;
    if (c < 0x20) return npos;
    escaped = true;
    if (i + 1 >= t.size()) return npos;
    const char e = t[i + 1];
    if (e == 'u') {
      if (i + 5 >= t.size()) return npos;
      unsigned v = 0;
      for (std::size_t k = 2; k < 6; ++k) {
        const char h = t[i + k];
        if (!is_hex(h)) return npos;
        v = v * 16 + static_cast<unsigned>(is_digit(h) ? h - '0' : (h | 0x20) - 'a' + 10);
      }
      if (v >= 0xD800 && v <= 0xDFFF) return npos;
      i += 6;
      continue;
    }
    if (e == 0 || !std::strchr("\"\\/bfnrt", e)) return npos;
    i += 2;
  }
  return npos;
}

// Past the value beginning at i, `depth` containers already open around it; npos when in doubt (a number out of
// range is the reader's to refuse, read or not).
std::size_t skip_value(std::string_view t, std::size_t i, std::size_t depth) {
  bool escaped = false, doubt = false;
  const std::size_t end = core::json::scan::skip_value(
      t, i, kMaxDepth - depth, [&](std::size_t q) { return skip_string(t, q, escaped); },
      [&](std::size_t from, std::size_t to) { doubt = doubt || core::json::scan::number_may_overflow(t, from, to); });
  return doubt ? npos : end;
}

// The members of the object whose '{' is at `at` that stay, and past its '}' in `past`; none when in doubt. With
// `keys`, only the members read and those whose key has an escape are listed, `dropped` telling whether any other
// was passed; a value that would go must be valid UTF-8 (the reader refuses the whole text otherwise). Members
// that go are never held, so a text of millions of them costs nothing beyond its own bytes.
std::optional<std::vector<Member>> scan_object(std::string_view t, std::size_t at, std::size_t depth, std::size_t& past,
                                               const std::vector<std::string>* keys, bool& dropped) {
  std::vector<Member> members;
  dropped = false;
  std::size_t i = skip_ws(t, at + 1);
  if (i < t.size() && t[i] == '}') {
    past = i + 1;
    return members;
  }
  for (;;) {
    if (i >= t.size() || t[i] != '"') return std::nullopt;
    Member m;
    m.begin = i;
    const std::size_t key_end = skip_string(t, i, m.escaped);
    if (key_end == npos) return std::nullopt;
    m.key = t.substr(i + 1, key_end - i - 2);
    if ((m.value_begin = skip_colon(t, key_end)) == npos) return std::nullopt;
    if ((m.end = skip_value(t, m.value_begin, depth)) == npos) return std::nullopt;
    if (!keys || m.escaped || std::find(keys->begin(), keys->end(), m.key) != keys->end()) {
      members.push_back(m);
    } else {
      if (!core::is_valid_utf8(t.substr(m.begin, m.end - m.begin))) return std::nullopt;
      dropped = true;
    }
    i = skip_ws(t, m.end);
    if (i < t.size() && t[i] == ',') {
      i = skip_ws(t, i + 1);
      continue;
    }
    if (i < t.size() && t[i] == '}') {
      past = i + 1;
      return members;
    }
    return std::nullopt;
  }
}

// Rewrites the object [open, past) in place with the kept members only, their offsets moved with them.
void compact_object(std::string& text, std::size_t open, std::size_t past, std::vector<Member>& members) {
  std::size_t w = open + 1;
  bool first = true;
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (!first) text[w++] = ',';
    first = false;
    const std::size_t n = members[i].end - members[i].begin;
    const std::size_t to = w;
    std::memmove(text.data() + w, text.data() + members[i].begin, n);
    w += n;
    Member& m = members[i];
    m.value_begin = to + (m.value_begin - m.begin);
    m.end = to + n;
    m.begin = to;
    m.key = std::string_view(text).substr(to + 1, m.key.size());
  }
  text[w++] = '}';
  text.erase(w, past - w);
}

// The plain object `text` holds, with nothing but white space after it.
std::optional<std::vector<Member>> whole_object(std::string_view t, std::size_t& open, std::size_t& past,
                                                const std::vector<std::string>* keys, bool& dropped) {
  open = skip_ws(t, 0);
  if (open >= t.size() || t[open] != '{') return std::nullopt;
  auto members = scan_object(t, open, 1, past, keys, dropped);
  if (!members || skip_ws(t, past) != t.size()) return std::nullopt;
  return members;
}

// Where the last value of each key stands.
void fill_spans(const std::vector<Member>& members, const std::vector<std::string>& keys, ArgumentSpans& spans) {
  spans.values.assign(keys.size(), std::nullopt);
  spans.escaped_key = false;
  for (const Member& m : members) {
    if (m.escaped) spans.escaped_key = true;
    else if (auto k = std::find(keys.begin(), keys.end(), m.key); k != keys.end())
      spans.values[static_cast<std::size_t>(k - keys.begin())] = std::pair(m.value_begin, m.end);
  }
}

}  // namespace

bool drop_unread_members(std::string& text, const std::vector<std::string>& keys, ArgumentSpans* spans) {
  std::size_t open = 0, past = 0;
  bool dropped = false;
  auto members = whole_object(text, open, past, &keys, dropped);
  if (members && dropped) compact_object(text, open, past, *members);
  if (members && spans) fill_spans(*members, keys, *spans);
  return members.has_value();
}

bool find_argument_values(std::string_view text, const std::vector<std::string>& keys, ArgumentSpans& spans) {
  std::size_t open = 0, past = 0;
  bool dropped = false;
  auto members = whole_object(text, open, past, &keys, dropped);
  if (members) fill_spans(*members, keys, spans);
  return members.has_value();
}

std::optional<std::string> without_unread_members(std::string_view text, const std::vector<std::string>& keys) {
  std::size_t open = 0, past = 0;
  bool dropped = false;
  auto members = whole_object(text, open, past, &keys, dropped);
  if (!members || !dropped) return std::nullopt;
  std::string out = "{";
  for (std::size_t i = 0; i < members->size(); ++i) {
    if (out.size() > 1) out += ',';
    out.append(text.substr((*members)[i].begin, (*members)[i].end - (*members)[i].begin));
  }
  out += '}';
  return out;
}

void drop_unread_envelope_members(std::string& text,
                                  const std::function<const std::vector<std::string>*(std::string_view)>& keys_of) {
  std::size_t open = 0, past = 0;
  bool dropped = false;
  auto members = whole_object(text, open, past, nullptr, dropped);
  if (!members) return;
  // A key given twice counts by its last value, as the reader keeps it.
  const Member* cmd = nullptr;
  const Member* args = nullptr;
  for (const Member& m : *members) {
    if (m.escaped) return;
    if (m.key == "cmd") cmd = &m;
    if (m.key == "args") args = &m;
  }
  if (!cmd || !args || text[cmd->value_begin] != '"' || text[args->value_begin] != '{') return;
  const std::string_view name = std::string_view(text).substr(cmd->value_begin + 1, cmd->end - cmd->value_begin - 2);
  if (name.find('\\') != std::string_view::npos) return;
  const std::vector<std::string>* keys = keys_of(name);
  if (!keys) return;
  std::size_t args_past = 0;
  auto inner = scan_object(text, args->value_begin, 2, args_past, keys, dropped);
  // (compaction moves the members, so `args` and `cmd` are not looked at after it)
  if (inner && dropped) compact_object(text, args->value_begin, args_past, *inner);
}

}  // namespace paravonix::app
