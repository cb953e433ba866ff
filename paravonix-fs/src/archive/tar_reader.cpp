/*
 * Reads a tar stream one 512-byte header at a time and turns it into items, strictly forwards.
 * next() first passes over whatever the caller left unread of the previous item, then gathers
 * extension headers until an ordinary header arrives and merges them into one TarItem. read_data()
 * serves the bytes of that item, so it belongs between two calls of next(). Both work on the
 * counters left_ and padding_, which say how far the source still is from the next header.
 */
#include "archive/tar_reader.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <limits>
#include <string_view>

#include <fmt/format.h>

namespace paravonix::fs::archive {

namespace {

// Upper bound in bytes for one extension header, which is held in memory whole; the size comes
// from the archive and is checked before anything is allocated.
constexpr std::uint64_t kMaxExtension = 1 << 20;

core::CoreError bad(std::string m) { return core::CoreError::io(std::move(m)); }

// A field filled to its last byte has no NUL, so the search for the end is bounded by the field
// width: a 100-byte name in a 100-byte field comes back whole.
std::string field_text(const std::uint8_t* p, std::size_t n) {
  const char* c = reinterpret_cast<const char*>(p);
  return std::string(c, ::strnlen(c, n));
}

// Octal (blank or NUL padded) or base-256 (high bit of the first byte set, two's complement).
std::optional<std::int64_t> parse_number(const std::uint8_t* p, std::size_t n) {
  // With the high bit set the field is binary. The bytes 80 00 .. 00 01 give 1, and a field of FF
  // bytes gives -1. The fields read here are 8 or 12 bytes, at most 96 bits, so the 128-bit
  // accumulator holds them exactly before the range check.
  if (p[0] & 0x80) {
    const bool negative = (p[0] & 0x40) != 0;
    // A negative value starts from all ones, so the bits above the field extend its sign.
    unsigned __int128 v = negative ? ~static_cast<unsigned __int128>(0) : 0;
    v = (v << 8) | (negative ? p[0] : (p[0] & 0x7F));
    for (std::size_t i = 1; i < n; ++i) v = (v << 8) | p[i];
    const __int128 s = static_cast<__int128>(v);
    if (s > std::numeric_limits<std::int64_t>::max() || s < std::numeric_limits<std::int64_t>::min()) return std::nullopt;
    return static_cast<std::int64_t>(s);
  }
  std::size_t i = 0;
  while (i < n && (p[i] == ' ' || p[i] == 0)) ++i;
  // A blank field counts as zero, not as an error.
  if (i == n) return 0;
  std::uint64_t v = 0;
  bool any = false;
  for (; i < n && p[i] >= '0' && p[i] <= '7'; ++i) {
    // Shifting by three would push set bits out of the top, so such a value is refused before it
    // can wrap.
    if (v > (std::numeric_limits<std::uint64_t>::max() >> 3)) return std::nullopt;
    v = (v << 3) | static_cast<std::uint64_t>(p[i] - '0');
    any = true;
  }
  // After the digits only padding may follow; "12x4" is refused rather than read as 12.
  for (; i < n; ++i)
    if (p[i] != ' ' && p[i] != 0) return std::nullopt;
  if (!any || v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
  return static_cast<std::int64_t>(v);
}

// "len key=value\n" records.
std::optional<std::map<std::string, std::string>> parse_pax(std::string_view s) {
  std::map<std::string, std::string> out;
  // The length counts the whole record: its own digits, the space, the text and the newline. For
  // "12 path=abc\n" sp is 2 and len is 12, so rec is the 9 bytes "path=abc\n", and the next record
  // starts at byte 12.
  while (!s.empty()) {
    const auto sp = s.find(' ');
    if (sp == std::string_view::npos) return std::nullopt;
    std::uint64_t len = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + sp, len);
    // The length must reach past the space, or the subtraction below would wrap, and must stay
    // within the text that is left.
    if (ec != std::errc() || ptr != s.data() + sp || len <= sp + 1 || len > s.size()) return std::nullopt;
    std::string_view rec = s.substr(sp + 1, len - sp - 1);
    if (rec.empty() || rec.back() != '\n') return std::nullopt;
    rec.remove_suffix(1);
    // Split at the first '=', so a value may hold further ones. A repeated key keeps its last
    // value.
    const auto eq = rec.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    out[std::string(rec.substr(0, eq))] = std::string(rec.substr(eq + 1));
    s.remove_prefix(len);
  }
  return out;
}

// Whole seconds of a decimal time, rounded down: "1.9" gives 1 and "-1.5" gives -2. Text that is
// not a number gives none.
std::optional<std::int64_t> pax_seconds(const std::string& v) {
  std::string_view t = v;
  const auto dot = t.find('.');
  if (dot != std::string_view::npos) t = t.substr(0, dot);
  std::int64_t s = 0;
  auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), s);
  if (ec != std::errc() || ptr != t.data() + t.size() || t.empty()) return std::nullopt;
  // A fraction on a negative time moves it further down, as tar readers floor it.
  if (dot != std::string_view::npos && s < 0 && v.find_first_not_of('0', dot + 1) != std::string::npos) --s;
  return s;
}

}  // namespace

core::CoreResult<void> TarReader::skip_rest() {
  // The sum cannot wrap: next() admits no size above UINT64_MAX - 511, and rounding that up to a
  // full block still fits.
  std::uint64_t todo = left_ + padding_;
  left_ = padding_ = 0;
  if (todo > 0 && !scratch_) scratch_.reset(new std::uint8_t[kScratch]);
  while (todo > 0) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(todo, kScratch));
    auto r = src_.read_full(scratch_.get(), want);
    if (!r) return std::unexpected(r.error());
    // read_full coming up short means the source ended inside the data or its padding, which is
    // reported as a truncated archive.
    if (*r < want) return std::unexpected(bad("unexpected end of archive data"));
    todo -= want;
  }
  return {};
}

core::CoreResult<std::size_t> TarReader::read_data(std::uint8_t* out, std::size_t n) {
  // Clamped to the item's own data, so a large buffer never receives padding or the next header.
  // One call may deliver less than asked; callers repeat until 0.
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(n, left_));
  if (want == 0) return 0;
  auto r = src_.read(out, want);
  if (!r) return r;
  if (*r == 0) return std::unexpected(bad("unexpected end of archive data"));
  left_ -= *r;
  return r;
}

core::CoreResult<std::string> TarReader::read_extension(std::uint64_t size) {
  if (size > kMaxExtension) return std::unexpected(bad(fmt::format("extended header too large ({} bytes)", size)));
  std::string s(static_cast<std::size_t>(size), '\0');
  auto r = src_.read_full(reinterpret_cast<std::uint8_t*>(s.data()), s.size());
  if (!r) return std::unexpected(r.error());
  if (*r < s.size()) return std::unexpected(bad("unexpected end of archive data"));
  // The data has been taken in full here, so only the padding is left to pass over. A size of 1000
  // leaves 1000 % 512 = 488 and so 24 bytes of padding; a size of 1024 leaves none.
  left_ = 0;
  padding_ = (512 - size % 512) % 512;
  if (auto k = skip_rest(); !k) return std::unexpected(k.error());
  return s;
}

core::CoreResult<std::optional<TarItem>> TarReader::next() {
  if (ended_) return std::optional<TarItem>{};
  if (auto k = skip_rest(); !k) return std::unexpected(k.error());
  // These hold for the next ordinary item only and are dropped when the call returns, whereas
  // global_ lasts for the rest of the archive.
  std::optional<std::string> longName, longLink;
  std::map<std::string, std::string> pax;
  for (;;) {
    std::array<std::uint8_t, 512> h{};
    auto got = src_.read_full(h.data(), h.size());
    if (!got) return std::unexpected(got.error());
    // A source that ends exactly between blocks is a normal end, even without a closing zero
    // block; a partial header is an error.
    if (*got == 0) {
      ended_ = true;
      return std::optional<TarItem>{};
    }
    if (*got < h.size()) return std::unexpected(bad("unexpected end of archive in a header"));
    // Must come before the checksum test: a zero block sums to 8 * 32 = 256 against a stored 0 and
    // would be taken for damage.
    if (std::all_of(h.begin(), h.end(), [](std::uint8_t b) { return b == 0; })) {
      ended_ = true;
      return std::optional<TarItem>{};
    }
    std::uint64_t sum = 0;
    std::int64_t ssum = 0;
    for (std::size_t i = 0; i < 512; ++i) {
      // The checksum field itself is summed as eight spaces. Signed and unsigned sums are both
      // kept because tar writers have used either; they differ once a header holds bytes above
      // 127.
      const std::uint8_t b = (i >= 148 && i < 156) ? ' ' : h[i];
      sum += b;
      ssum += static_cast<std::int8_t>(b);
    }
    const auto stored = parse_number(h.data() + 148, 8);
    if (!stored || (static_cast<std::uint64_t>(*stored) != sum && *stored != ssum))
      return std::unexpected(bad("archive header checksum mismatch"));
    const auto size = parse_number(h.data() + 124, 12);
    if (!size || *size < 0) return std::unexpected(bad("invalid size field in a header"));
    const char type = static_cast<char>(h[156]);
    std::uint64_t dataSize = static_cast<std::uint64_t>(*size);

    if (type == 'L' || type == 'K' || type == 'x' || type == 'g') {
      auto text = read_extension(dataSize);
      if (!text) return std::unexpected(text.error());
      if (type == 'L' || type == 'K') {
        // The stored text may end in a NUL, which is cut off here.
        std::string v = field_text(reinterpret_cast<const std::uint8_t*>(text->data()), text->size());
        (type == 'L' ? longName : longLink) = std::move(v);
      } else {
        auto recs = parse_pax(*text);
        if (!recs) return std::unexpected(bad("invalid pax extended header"));
        for (auto& [k, v] : *recs) (type == 'x' ? pax : global_)[k] = v;
      }
      continue;
    }

    TarItem item;
    item.type = type;
    // Only the NUL-terminated magic has a path prefix at offset 345; GNU headers use other magic
    // and keep different fields there.
    const bool posix = std::memcmp(h.data() + 257, "ustar\0", 6) == 0;
    std::string name = field_text(h.data(), 100);
    if (posix) {
      std::string prefix = field_text(h.data() + 345, 155);
      if (!prefix.empty()) name = prefix + "/" + name;
    }
    // The item's own records outrank the global ones, and both outrank GNU long names and the
    // header fields.
    auto pick = [&](const char* key) -> const std::string* {
      if (auto it = pax.find(key); it != pax.end()) return &it->second;
      if (auto it = global_.find(key); it != global_.end()) return &it->second;
      return nullptr;
    };
    if (const std::string* p = pick("path")) item.path = *p;
    else if (longName) item.path = *longName;
    else item.path = std::move(name);
    // Replaces the header's size, which cannot hold every value; the skip to the next header then
    // depends on this number.
    if (const std::string* s = pick("size")) {
      std::uint64_t v = 0;
      auto [ptr, ec] = std::from_chars(s->data(), s->data() + s->size(), v);
      // Padded to the next block, a size this large would wrap to a small one and the data be read as headers.
      if (ec != std::errc() || ptr != s->data() + s->size() || s->empty() || v > UINT64_MAX - 511)
        return std::unexpected(bad("invalid size in a pax header"));
      dataSize = v;
    }
    item.size = dataSize;
    if (const std::string* l = pick("linkpath")) item.linkName = *l;
    else if (longLink) item.linkName = *longLink;
    else item.linkName = field_text(h.data() + 157, 100);
    // Unlike a bad size, an unreadable time does not fail the item: mtime is just left empty.
    if (const std::string* m = pick("mtime")) item.mtime = pax_seconds(*m);
    else item.mtime = parse_number(h.data() + 136, 12);
    // From here read_data() may run, and the next call of next() passes over what remains.
    left_ = dataSize;
    padding_ = (512 - dataSize % 512) % 512;
    return std::optional<TarItem>{std::move(item)};
  }
}

}  // namespace paravonix::fs::archive
