// Reading what MLSD and LIST send: MLSD facts, Unix "ls -l" lines and DOS lines.
#include <algorithm>
#include <charconv>

#include "paravonix/core/paths.hpp"
#include "paravonix/remote/protocols.hpp"

namespace paravonix::remote {

namespace {

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ws(s.back())) s.remove_suffix(1);
  return s;
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::uint64_t parse_u64(std::string_view s) {
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return (ec == std::errc() && p == s.data() + s.size()) ? v : 0;
}

std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_ws(line[i])) ++i;
    std::size_t start = i;
    while (i < line.size() && !is_ws(line[i])) ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

}  // namespace

std::optional<NameRefusal> listed_name_refusal(std::string_view name, bool line_based) {
  if (name.empty()) return NameRefusal{"空名称", "empty name"};
  if (name == "." || name == "..") return NameRefusal{". 或 .. 名称", "a . or .. name"};
  if (name.size() > kRemoteNameMax) return NameRefusal{"超过 255 字节", "longer than 255 bytes"};
  if (name.find('/') != std::string_view::npos) return NameRefusal{"含 /", "contains /"};
  if (name.find('\\') != std::string_view::npos) return NameRefusal{"含 \\", "contains \\"};
  if (name.find('\0') != std::string_view::npos) return NameRefusal{"含 NUL 字节", "contains a NUL byte"};
  if (line_based && name.find_first_of("\r\n") != std::string_view::npos) return NameRefusal{"含换行符", "contains a line break"};
  return std::nullopt;
}

bool listed_name_ok(std::string_view name) { return !listed_name_refusal(name); }

RemoteEntry refused_entry(std::string_view name, NameRefusal why) {
  RemoteEntry e;
  e.relPath = core::refused_name_display(name);
  e.error = core::refused_name_text(e.relPath, why.zh, why.en);
  return e;
}

std::vector<std::string> split_listing_lines(std::string_view data) {
  std::vector<std::string> out;
  while (!data.empty()) {
    auto nl = data.find('\n');
    std::string_view line = data.substr(0, nl);
    data = nl == std::string_view::npos ? std::string_view{} : data.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Names keep their bytes (a server lists bytes); they are shown lossy only where they are shown.
    if (!line.empty()) out.emplace_back(line);
  }
  return out;
}

std::optional<std::string> rest_after_fields(std::string_view line, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t f = 0;; ++f) {
    while (i < line.size() && is_ws(line[i])) ++i;
    if (i >= line.size()) return std::nullopt;
    if (f == n) return std::string(trim(line.substr(i)));
    while (i < line.size() && !is_ws(line[i])) ++i;
  }
}

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim_front(std::string_view s) {
  while (!s.empty() && is_ws(s.front())) s.remove_prefix(1);
  return s;
}

// An MLSD line: facts (at least one "name=value"), one space, the name.
std::optional<RemoteEntry> parse_mlsd_line(std::string_view line, bool* record) {
  line = trim_front(line);
  auto sp = line.find(' ');
  *record = line.substr(0, sp).find('=') != std::string_view::npos;
  if (sp == std::string_view::npos) return std::nullopt;
  std::string_view facts = line.substr(0, sp);
  // Everything after the one space is the name, blanks at its ends included: a trimmed name is another file's.
  std::string_view name = line.substr(sp + 1);
  if (name.empty()) return std::nullopt;
  RemoteEntry e;
  bool skip = false;
  while (!facts.empty()) {
    auto semi = facts.find(';');
    std::string_view fact = facts.substr(0, semi);
    facts = semi == std::string_view::npos ? std::string_view{} : facts.substr(semi + 1);
    auto eq = fact.find('=');
    if (eq == std::string_view::npos) continue;
    std::string key = lower_ascii(trim(fact.substr(0, eq)));
    std::string_view value = trim(fact.substr(eq + 1));
    if (key == "type") {
      std::string t = lower_ascii(value);
      if (t == "cdir" || t == "pdir") skip = true;
      e.isDir = t == "dir";
    } else if (key == "size") {
      e.size = parse_u64(value);
    } else if (key == "modify") {
      e.modifiedMs = parse_mlsd_modify_ms(value).value_or(0);
    }
  }
  if (skip) return std::nullopt;
  // "." and ".." of a folder type are the folder and its parent under another fact.
  if (e.isDir && (name == "." || name == "..")) return std::nullopt;
  e.relPath = std::string(name);
  return e;
}

// The byte after the end of field n (counting from 0); none when the line has no such field.
std::optional<std::size_t> end_of_field(std::string_view line, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t f = 0;; ++f) {
    while (i < line.size() && is_ws(line[i])) ++i;
    if (i >= line.size()) return std::nullopt;
    while (i < line.size() && !is_ws(line[i])) ++i;
    if (f == n) return i;
  }
}

std::optional<RemoteEntry> parse_list_line(std::string_view raw, bool* record) {
  *record = false;
  std::string_view line = trim_front(raw);
  if (line.empty() || line.starts_with("total ")) return std::nullopt;
  auto f = fields(line);
  RemoteEntry e;
  std::string name;
  if ((line[0] == 'd' || line[0] == '-' || line[0] == 'l') && f.size() >= 9) {
    *record = true;
    e.size = parse_u64(f[4]);
    // The name is every byte after the one blank that ends the date: blanks of the name are the name's.
    const std::size_t at = *end_of_field(line, 7);
    if (at >= line.size() || !is_blank(line[at])) return std::nullopt;
    name = std::string(line.substr(at + 1));
    // Only a link's line carries a target; "a -> b" is the whole name of any other entry.
    if (line[0] == 'l')
      if (auto arrow = name.find(" -> "); arrow != std::string::npos) name.resize(arrow);
    e.isDir = line[0] == 'd';
  } else {
    // DOS form: date, time, "<DIR>" or the size, then the name.
    if (f.size() < 4) return std::nullopt;
    *record = true;
    if (lower_ascii(f[2]) == "<dir>") e.isDir = true;
    else e.size = parse_u64(f[2]);
    std::size_t at = *end_of_field(line, 2);
    while (at < line.size() && is_blank(line[at])) ++at;
    name = std::string(line.substr(at));
  }
  // The folder itself and its parent, as "ls -a" shows them.
  if (e.isDir && (name == "." || name == "..")) return std::nullopt;
  e.relPath = std::move(name);
  return e;
}

using LineParser = std::optional<RemoteEntry> (*)(std::string_view, bool*);

// With `join`, a line that starts no entry goes on with the name before it; empty lines too with `join_empty`.
ListingEntries parse_lines(const std::vector<std::string>& lines, LineParser parse, bool join, bool join_empty) {
  ListingEntries out;
  // The entry a line that starts no record continues: a name that held a line break, which libcurl's ASCII
  // listings turn into LF like the line ends.
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t last = kNone;
  std::vector<std::string> names;  // as listed, for a name that goes on in the next line
  for (const auto& raw : lines) {
    bool record = false;
    auto e = raw.empty() ? std::nullopt : parse(raw, &record);
    if (record) out.anyRecord = true;
    if (!record) {
      if (!join || last == kNone || (raw.empty() && !join_empty)) {
        last = kNone;
        continue;
      }
      ++out.joinedBreaks;
      std::string& name = names[last];
      name += "\n" + raw;
      out.entries[last] = refused_entry(name, NameRefusal{"含换行符", "contains a line break"});
      continue;
    }
    last = kNone;
    if (!e) continue;
    last = out.entries.size();
    names.push_back(e->relPath);
    if (auto why = listed_name_refusal(e->relPath)) e = refused_entry(e->relPath, *why);
    out.entries.push_back(std::move(*e));
  }
  return out;
}

}  // namespace

std::vector<RemoteEntry> parse_mlsd_lines(const std::vector<std::string>& lines) {
  return parse_lines(lines, parse_mlsd_line, false, false).entries;
}

std::vector<RemoteEntry> parse_list_lines(const std::vector<std::string>& lines) {
  return parse_lines(lines, parse_list_line, false, false).entries;
}

std::vector<std::string> split_listing_breaks(std::string_view data) {
  std::vector<std::string> out;
  while (!data.empty()) {
    auto nl = data.find('\n');
    std::string_view line = data.substr(0, nl);
    data = nl == std::string_view::npos ? std::string_view{} : data.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.emplace_back(line);
  }
  return out;
}

RemoteResult<ListingEntries> read_listing_transfer(std::string_view received, std::uint64_t wire_bytes, bool mlsd) {
  // In ASCII mode libcurl hands a listing over with every CR LF made LF and every other CR made LF too, so a name
  // holding a CR arrives as two lines. The bytes it dropped count the CR LF pairs: the other breaks lie in names.
  const std::uint64_t crlf = wire_bytes > received.size() ? wire_bytes - received.size() : 0;
  const auto breaks = static_cast<std::uint64_t>(std::ranges::count(received, '\n'));
  const std::uint64_t in_names = crlf > 0 && breaks > crlf ? breaks - crlf : 0;
  auto lines = split_listing_breaks(received);
  // When every break was a CR LF pair, lines are lines; with no pair at all (ends of LF alone, or nothing made
  // LF) a line that starts no entry can only be the rest of a name.
  const bool join = crlf == 0 || in_names > 0;
  ListingEntries got = parse_lines(lines, mlsd ? parse_mlsd_line : parse_list_line, join, in_names > 0);
  // A name whose second line reads like a listing line of its own cannot be told from two entries.
  if (got.joinedBreaks < in_names)
    return std::unexpected(std::string(
        "列表中有名称含换行符，无法分清各项 / The listing holds names with line breaks that cannot be told apart from "
        "its lines"));
  return got;
}

}  // namespace paravonix::remote
