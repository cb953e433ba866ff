/*
 * Saves a scanned folder as a JSON snapshot and loads such a file back as one side of a
 * comparison. Saving scans the root, stops at entries it cannot record, fills in checksums in
 * parallel, sorts by path and then writes. Loading reads under a size cap, parses, and puts each
 * entry through path clean-up, depth limit and masks. When the fields of a snapshot do not fit,
 * the raw text is walked again to add a line and column to the message. That walk has to follow
 * the reader's own order and its choice among repeated keys, or the place would not match the
 * message.
 */
#include "paravonix/fs/snapshot.hpp"

#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <cstring>
#include <span>

#include <fmt/format.h>

#include "compare/file_read.hpp"
#include "paravonix/core/encoding.hpp"
#include "paravonix/core/paths.hpp"
#include "paravonix/core/time_text.hpp"
#include "paravonix/core/write_target.hpp"

namespace paravonix::fs {

std::expected<std::string, std::string> serialize_folder_snapshot(const FolderSnapshot& s) {
  return core::json::to_json_pretty(s);
}

namespace {

// Where the reader's field errors point: a walk over the (well-formed) text that finds one value's bytes.
struct Span {
  std::size_t start = 0, end = 0;  // end: one past the value's last byte
};

// A cursor over the raw text that builds no values. The private helpers share i_ and move it on
// past what they read, so their order matters. The text is only viewed and must outlive the
// object. Separators such as ":" are stepped over unchecked, which relies on the text having
// parsed already.
class Locator {
 public:
  explicit Locator(std::string_view t) : t_(t) {}

  // Starts from the top on each call. An empty path yields the whole document value without the
  // blanks around it.
  std::optional<Span> value_at(const std::vector<std::string>& path) {
    i_ = 0;
    ws();
    for (const std::string& seg : path) {
      if (!enter(seg)) return std::nullopt;
    }
    const std::size_t start = i_;
    skip_value();
    return Span{start, i_};
  }

  // One past the closing quote of the `n`th (0-based) occurrence of `key` in the object at `path`.
  std::optional<std::size_t> key_end(const std::vector<std::string>& path, const std::string& key, int n) {
    // This call only proves that the path exists. It leaves the cursor behind the value, so the
    // walk is done again to stop at the object's opening brace.
    if (!value_at(path)) return std::nullopt;
    std::vector<std::string> p = path;
    i_ = 0;
    ws();
    for (const std::string& seg : p)
      if (!enter(seg)) return std::nullopt;
    if (peek() != '{') return std::nullopt;
    ++i_;
    for (;;) {
      ws();
      if (peek() != '"') return std::nullopt;
      const std::size_t ks = i_;
      skip_string();
      const std::size_t ke = i_;
      // The length drops both quotes. n goes down only on a matching key, so with n = 1 the text
      // {"a":1,"a":2} passes the first "a" and returns 10, just behind the second.
      if (t_.substr(ks + 1, ke - ks - 2) == key && n-- == 0) return ke;
      ws();
      ++i_;  // ':'
      ws();
      skip_value();
      ws();
      if (peek() != ',') return std::nullopt;
      ++i_;
    }
  }

 private:
  // Gives '\0' past the end, so callers can compare the result without a bounds check of their
  // own.
  char peek() const { return i_ < t_.size() ? t_[i_] : '\0'; }
  void ws() {
    while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t' || t_[i_] == '\n' || t_[i_] == '\r')) ++i_;
  }
  // A backslash takes the next byte with it, so an escaped quote does not end the string.
  void skip_string() {
    ++i_;
    while (i_ < t_.size() && t_[i_] != '"') i_ += t_[i_] == '\\' ? 2 : 1;
    ++i_;
  }
  void skip_value() {
    const char c = peek();
    if (c == '"') return skip_string();
    if (c == '{' || c == '[') {
      // One counter serves both kinds of bracket, which is enough because well-formed text closes
      // them in matching order.
      int depth = 0;
      while (i_ < t_.size()) {
        const char d = t_[i_];
        // Strings are skipped whole so that brackets inside them do not change the depth.
        if (d == '"') {
          skip_string();
          continue;
        }
        ++i_;
        if (d == '{' || d == '[') ++depth;
        if ((d == '}' || d == ']') && --depth == 0) return;
      }
      return;
    }
    while (i_ < t_.size() && !std::strchr(",}] \t\r\n", t_[i_])) ++i_;
  }
  // Moves to the start of the member or element `seg` of the value at the cursor.
  bool enter(const std::string& seg) {
    ws();
    if (peek() == '{') {
      ++i_;
      std::optional<std::size_t> found;
      for (;;) {
        ws();
        if (peek() != '"') break;
        const std::size_t ks = i_;
        skip_string();
        const bool match = t_.substr(ks + 1, i_ - ks - 2) == seg;
        ws();
        ++i_;
        ws();
        if (match) found = i_;  // the last occurrence is the one the reader kept
        skip_value();
        ws();
        if (peek() != ',') break;
        ++i_;
      }
      if (!found) return false;
      // The scan ran on to the end of the object, so the cursor has to go back to the value it
      // remembered.
      i_ = *found;
      return true;
    }
    if (peek() == '[') {
      // For a list the segment has to be a decimal index, as std::to_string makes it in
      // find_fault; std::stoull throws on text that is not a number.
      const std::size_t want = static_cast<std::size_t>(std::stoull(seg));
      ++i_;
      for (std::size_t k = 0;; ++k) {
        ws();
        if (peek() == ']') return false;
        if (k == want) return true;
        skip_value();
        ws();
        if (peek() != ',') return false;
        ++i_;
      }
    }
    return false;
  }

  std::string_view t_;
  std::size_t i_ = 0;
};

std::string position_text(std::string_view text, std::size_t end) {
  std::size_t line = 1, col = 0;
  for (std::size_t i = 0; i < end && i < text.size(); ++i) {
    if (text[i] == '\n') line++, col = 0;
    else col++;
  }
  return fmt::format(" at line {} column {}", line, col);
}

using Path = std::vector<std::string>;
namespace pj = core::json;

// entry and top both accept an object or an array, since a record may also be written as a list of
// its members in order.
enum class Need { string, boolean, u32, u64, i64, sequence, entry, top };

bool fits(const pj::Value& v, Need n, bool optional) {
  if (optional && v.is_null()) return true;
  switch (n) {
    case Need::string: return v.is_string();
    case Need::boolean: return v.is_boolean();
    // The value is read as 64 bits first, so one that is too large is rejected instead of being
    // cut to 32 bits.
    case Need::u32: return v.is_number_unsigned() && v.get<std::uint64_t>() <= 0xFFFFFFFFu;
    case Need::u64: return v.is_number_unsigned();
    case Need::i64:
      // Only a number held as unsigned can exceed the signed range, so the upper bound is tested
      // for that case alone; a negative one fits already.
      return v.is_number_integer() && (!v.is_number_unsigned() || v.get<std::uint64_t>() <= INT64_MAX);
    case Need::sequence: return v.is_array();
    case Need::entry:
    case Need::top: return v.is_object() || v.is_array();
  }
  return false;
}

struct FieldSpec {
  const char* name;
  Need need;
  bool optional;
};
// The order of rows is part of the format here: in a record written as an array, element i is
// checked against row i.
constexpr FieldSpec kTop[] = {{"format", Need::string, false},     {"version", Need::u32, false},
                              {"rootLabel", Need::string, false},  {"createdAt", Need::string, false},
                              {"includeHashes", Need::boolean, false}, {"entries", Need::sequence, false}};
constexpr FieldSpec kEntry[] = {{"relPath", Need::string, false}, {"isDir", Need::boolean, false},
                                {"size", Need::u64, false},       {"modifiedMs", Need::i64, false},
                                {"crc32", Need::u32, true},       {"sha256", Need::string, true}};

// The first place, in the reader's order, that breaks the records' rules; `whole` when the record itself is
// at fault (a missing member, a wrong length), else the faulty value.
struct Fault {
  Path path;
  bool whole = false;
};

// Declared early because check_member and find_fault call each other. The nesting ends at the
// entries, as kEntry has no sequence field.
std::optional<Fault> find_fault(const pj::Value& v, const Path& at, std::span<const FieldSpec> fields);

std::optional<Fault> check_member(const pj::Value& m, const Path& at, const FieldSpec& f) {
  if (!fits(m, f.need, f.optional)) return Fault{at, false};
  if (f.need == Need::sequence)
    for (std::size_t i = 0; i < m.size(); ++i) {
      Path p = at;
      p.push_back(std::to_string(i));
      // The element's own kind is tested before its members, so a number in the entries list is
      // reported as itself.
      if (!fits(m[i], Need::entry, false)) return Fault{p, false};
      if (auto f2 = find_fault(m[i], p, kEntry)) return f2;
    }
  return std::nullopt;
}

std::optional<Fault> find_fault(const pj::Value& v, const Path& at, std::span<const FieldSpec> fields) {
  if (!v.is_object() && !v.is_array()) return Fault{at, false};
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it)  // the reader's order: keys sorted
      for (const FieldSpec& f : fields)
        if (it.key() == f.name) {
          Path p = at;
          p.push_back(it.key());
          if (auto r = check_member(it.value(), p, f)) return r;
        }
    // Reached only when the members that are present have passed, so a wrong value is reported
    // ahead of a missing one.
    for (const FieldSpec& f : fields)
      if (!f.optional && !v.contains(f.name)) return Fault{at, true};
    return std::nullopt;
  }
  // Tells the two tables apart, as both have six rows. In kEntry the fifth is optional, so 4 to 6
  // elements pass; kTop needs exactly 6.
  const std::size_t need = fields.size() == 6 && fields[4].optional ? 4 : fields.size();
  if (v.size() < need || v.size() > fields.size()) return Fault{at, true};
  for (std::size_t i = 0; i < v.size(); ++i) {
    Path p = at;
    p.push_back(std::to_string(i));
    if (auto r = check_member(v[i], p, fields[i])) return r;
  }
  return std::nullopt;
}

// Splits a JSON pointer and undoes its escapes: "/entries/3" gives "entries" and "3", and "a~1b"
// gives "a/b". An empty pointer gives no segments, which means the root.
std::vector<std::string> pointer_segments(const std::string& ptr) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < ptr.size() && ptr[i] == '/') {
    const std::size_t j = ptr.find('/', i + 1);
    std::string seg = ptr.substr(i + 1, j == std::string::npos ? std::string::npos : j - i - 1);
    std::string un;
    for (std::size_t k = 0; k < seg.size(); ++k) {
      if (seg[k] == '~' && k + 1 < seg.size()) {
        un.push_back(seg[k + 1] == '1' ? '/' : '~');
        ++k;
      } else {
        un.push_back(seg[k]);
      }
    }
    out.push_back(std::move(un));
    if (j == std::string::npos) break;
    i = j;
  }
  return out;
}

}  // namespace

std::expected<FolderSnapshot, std::string> parse_folder_snapshot(std::string_view bytes) {
  auto doc = core::json::parse_document(bytes);
  if (!doc) return std::unexpected(std::move(doc.error()));  // already placed
  auto r = core::json::from_json<FolderSnapshot>(*doc);
  if (r) return r;
  // Field errors get the place of the fault, as the reader's syntax errors have.
  Locator loc(bytes);
  // Stays empty when no place can be found; the message then points at the end of the text.
  std::optional<std::size_t> end;
  const std::string& msg = r.error();
  // The branch hangs on the wording of the reader's message. It asks for occurrence 1, the second
  // one counted from 0, because that is where the key becomes a duplicate.
  if (msg.starts_with("duplicate field")) {
    for (const auto& d : doc->duplicates) {
      const Path p = pointer_segments(d.pointer);
      if (auto e = loc.key_end(p, d.key, 1)) {
        end = e;
        break;
      }
    }
  } else if (auto f = find_fault(doc->root, {}, kTop)) {
    if (auto s = loc.value_at(f->path)) {
      const char first = s->start < bytes.size() ? bytes[s->start] : '\0';
      // A record at fault, or a scalar read whole, points at its last byte; a map or list of the wrong kind at
      // its first.
      end = (f->whole || (first != '{' && first != '[')) ? s->end : s->start + 1;
    }
  }
  return std::unexpected(msg + position_text(bytes, end.value_or(bytes.size())));
}

std::string digest_hex(const Sha256Digest& d) { return hex_lower(d); }

namespace {

// Takes code points, not bytes. The range ends at U+200A, so the zero-width space U+200B is not
// trimmed.
bool is_unicode_space(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes one UTF-8 character at the front or back; the text is valid UTF-8 (the JSON reader checked it).
std::string_view trim_unicode(std::string_view s) {
  // The lead byte sets the length, and 0 comes back for a character that is cut short, which stops
  // the trimming.
  auto front_len = [](std::string_view t, std::uint32_t& c) -> std::size_t {
    const auto b = static_cast<unsigned char>(t[0]);
    const std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    if (n > t.size()) return 0;
    // Keeps the payload bits of the lead byte. U+3000 is E3 80 80: n = 3 masks E3 with 0x0F to 3,
    // and two continuation bytes shift that to 0x3000.
    c = n == 1 ? b : (b & (0xFF >> (n + 1)));
    for (std::size_t i = 1; i < n; ++i) c = (c << 6) | (static_cast<unsigned char>(t[i]) & 0x3F);
    return n;
  };
  for (;;) {
    std::uint32_t c = 0;
    if (s.empty()) return s;
    const std::size_t n = front_len(s, c);
    if (n == 0 || !is_unicode_space(c)) break;
    s.remove_prefix(n);
  }
  for (;;) {
    if (s.empty()) return s;
    // Steps back over continuation bytes, which have the form 10xxxxxx, to the lead byte, so a
    // character is removed whole or not at all.
    std::size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    std::uint32_t c = 0;
    const std::size_t n = front_len(s.substr(start), c);
    if (n == 0 || !is_unicode_space(c)) break;
    s.remove_suffix(s.size() - start);
  }
  return s;
}

// Components joined by "/", none empty, "." or "..".
bool is_plain_relative(std::string_view v) {
  if (v.empty() || v.front() == '/') return false;
  for (std::size_t at = 0;;) {
    const auto slash = v.find('/', at);
    const std::string_view seg = v.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at);
    // Empty parts cover a doubled slash as well as a trailing one: "a//b" and "a/" both fail here.
    if (seg.empty() || seg == "." || seg == "..") return false;
    if (slash == std::string_view::npos) return true;
    at = slash + 1;
  }
}

std::optional<std::string> normalize_snapshot_path(std::string_view raw) {
  // A path as the writer stores it is taken byte for byte: blanks at the ends and "\" belong to names here.
  if (is_plain_relative(raw)) return std::string(raw);
  // Only a path that failed the strict test is cleaned up: "./docs\a.txt" becomes "docs/a.txt" and
  // "docs/sub/" becomes "docs/sub".
  std::string s(trim_unicode(raw));
  for (char& c : s)
    if (c == '\\') c = '/';
  std::string_view v = s;
  while (v.starts_with("./")) v.remove_prefix(2);
  while (!v.empty() && v.back() == '/') v.remove_suffix(1);
  // Tested again after the clean-up, which does not resolve "..", so "../x", "a/../b" and "/a" are
  // still refused.
  if (!is_plain_relative(v)) return std::nullopt;
  return std::string(v);
}

// Accepts 64 hex digits in either case with blanks around them, and gives nothing for other text.
std::optional<Sha256Digest> parse_digest(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || (s.front() >= '\t' && s.front() <= '\r'))) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || (s.back() >= '\t' && s.back() <= '\r'))) s.remove_suffix(1);
  if (s.size() != 64) return std::nullopt;
  auto nib = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  Sha256Digest d{};
  for (std::size_t i = 0; i < 32; ++i) {
    const int hi = nib(s[2 * i]), lo = nib(s[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // Two digits make a byte, the high one first: "a7" is 10 * 16 + 7 = 167.
    d[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return d;
}

}  // namespace

core::CoreResult<SideMap> scan_snapshot_side(const std::filesystem::path& path, const FolderCompareOptions& options,
                                             const core::MaskSet* include, const core::MaskSet* exclude) {
  auto fd = detail::open_regular(path);
  if (!fd) return std::unexpected(fd.error());
  // Read through a cap one byte above the limit, growing as data comes.
  std::string bytes;
  // The extra byte tells a file of exactly the allowed size from one that is larger.
  constexpr std::size_t kCap = kSnapshotMaxBytes + 1;
  for (;;) {
    const std::size_t at = bytes.size();
    // Starts at 64 KB and then doubles the buffer, 64, 128, 256 KB and so on, cut so that it does
    // not pass kCap.
    const std::size_t want = std::min<std::size_t>(std::max<std::size_t>(at, 65'536), kCap - at);
    bytes.resize(at + want);
    auto got = detail::fill(fd->get(), bytes.data() + at, want);
    if (!got) return std::unexpected(got.error());
    // Drops the part of the buffer that was not filled, so that no padding reaches the parser.
    bytes.resize(at + *got);
    if (*got < want || bytes.size() >= kCap) break;
  }
  if (bytes.size() > kSnapshotMaxBytes)
    return std::unexpected(core::CoreError::too_large("快照文件超过 64 MB 上限 / Snapshot file exceeds 64 MB safety limit"));
  auto snap = parse_folder_snapshot(bytes);
  if (!snap)
    return std::unexpected(core::CoreError::parse(fmt::format("快照文件解析失败 / Invalid .pvsnap file: {}", snap.error())));
  if (snap->format != kSnapshotFormat)
    return std::unexpected(
        core::CoreError::parse("无效的 Paravonix 目录快照格式 / Unrecognized Paravonix snapshot format"));
  const std::string display = core::display_path(path);
  SideMap out;
  for (FolderSnapshotEntry& se : snap->entries) {
    auto rel = normalize_snapshot_path(se.relPath);
    // An entry whose path cannot be used is left out and the rest still load.
    if (!rel) continue;
    // Depth is the number of components: "a/b/c" has two slashes and so depth 3.
    const std::uint64_t depth = static_cast<std::uint64_t>(std::count(rel->begin(), rel->end(), '/')) + 1;
    if (options.maxDepth && depth > *options.maxDepth) continue;
    const auto slash = rel->rfind('/');
    const std::string name = slash == std::string::npos ? *rel : rel->substr(slash + 1);
    if (exclude && (exclude->matches(*rel) || exclude->matches(name))) continue;
    if (core::is_undo_journal_name(name)) continue;
    // Include masks apply to files only; a folder stays even when no file in it matches.
    if (!se.isDir && include && !(include->matches(*rel) || include->matches(name))) continue;
    SideEntry e;
    e.relPath = *rel;
    e.fullPath = fmt::format("{}!/{}", display, *rel);
    e.crc32 = se.crc32;
    e.size = se.isDir ? 0 : se.size;
    e.modifiedMs = se.modifiedMs;
    e.isDir = se.isDir;
    e.isArchiveEntry = true;
    e.sourcePath = path.string();
    // A digest that does not parse leaves the entry without one and does not fail the load.
    if (se.sha256) e.sha256 = parse_digest(*se.sha256);
    // Different spellings can normalize to one path, such as "./a" and "a"; the later entry
    // replaces the earlier.
    out.insert_or_assign(*rel, std::move(e));
  }
  return out;
}

FolderSnapshotEntry snapshot_entry_from_side(const SideEntry& e, bool includeHashes) {
  FolderSnapshotEntry out{e.relPath, e.isDir, e.size, e.modifiedMs, e.crc32, std::nullopt};
  // Checksums the scan already has are stored even when includeHashes is false; the flag only
  // decides whether missing ones are computed.
  std::optional<Sha256Digest> sha = e.sha256;
  // Hashing reads the file, so folders and files above the size limit are left out. A checksum
  // that cannot be computed stays empty and the save goes on.
  if (includeHashes && !e.isDir && e.size <= kSnapshotHashMaxBytes) {
    if (!out.crc32)
      if (auto c = file_crc32(e)) out.crc32 = *c;
    if (!sha)
      if (auto s = file_sha256(e)) sha = *s;
  }
  if (sha) out.sha256 = digest_hex(*sha);
  return out;
}

core::CoreResult<std::uint64_t> save_folder_snapshot(const std::filesystem::path& root,
                                                     const std::filesystem::path& outPath, bool includeHashes,
                                                     const FolderCompareOptions& options) {
  auto include = core::compile_mask_set(options.includeMasks);
  auto exclude = core::compile_mask_set(options.excludeMasks);
  // A null mask pointer means no filter. The mask sets are locals that stay alive through the
  // scan.
  auto side = scan_compare_side(root, options, include ? &*include : nullptr, exclude ? &*exclude : nullptr);
  if (!side) return std::unexpected(side.error());
  // These point into the map held by side, which must therefore stay unchanged until the parallel
  // loop is done.
  std::vector<const SideEntry*> items;
  items.reserve(side->size());
  for (const auto& [k, v] : *side) {
    // A snapshot has no way to say "unknown": one that held an unread folder as empty would later read as a
    // side whose files were deleted.
    if (v.notRegular) continue;  // a snapshot records files and folders only
    // Comes after the notRegular test, so an error on an entry dropped there does not stop the
    // save.
    if (v.error) return std::unexpected(core::CoreError::io(*v.error));
    // The file holds UTF-8 text, so a name in other bytes would be stored as its display form and the folder
    // would no longer compare the same with its own snapshot.
    if (!core::is_valid_utf8(k))
      return std::unexpected(core::CoreError::invalid_input(
          fmt::format("快照只能记录 UTF-8 名称 / A snapshot can only record names in UTF-8: {}", v.fullPath)));
    if (!v.linkTarget) items.push_back(&v);  // a snapshot records files and folders only
  }
  FolderSnapshot snap;
  snap.format = kSnapshotFormat;
  snap.version = 1;
  snap.rootLabel = core::display_path(root);
  snap.includeHashes = includeHashes;
  // Sized before the loop so that each task writes only its own slot, with no lock and no
  // reallocation.
  snap.entries.resize(items.size());
  // Isolation keeps a thread that waits in this loop from picking up unrelated outer tasks.
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(std::size_t{0}, items.size(),
                      [&](std::size_t i) { snap.entries[i] = snapshot_entry_from_side(*items[i], includeHashes); });
  });
  // Plain byte order, so "a-b" comes before "a/b" and a folder's entries need not follow it
  // directly.
  std::stable_sort(snap.entries.begin(), snap.entries.end(),
                   [](const FolderSnapshotEntry& a, const FolderSnapshotEntry& b) { return a.relPath < b.relPath; });
  // Taken after the hashing, so it marks the end of the work and not its start.
  snap.createdAt = core::now_rfc3339_utc();
  auto bytes = serialize_folder_snapshot(snap);
  if (!bytes)
    return std::unexpected(core::CoreError::parse(fmt::format("序列化快照失败 / Failed to serialize snapshot: {}", bytes.error())));
  // The first use of outPath: an earlier failure leaves whatever is at the target untouched.
  if (auto w = core::write_file_checked(outPath, *bytes, {core::kReportDocumentTargetRefused}); !w) return std::unexpected(w.error());
  return static_cast<std::uint64_t>(snap.entries.size());
}

}  // namespace paravonix::fs
