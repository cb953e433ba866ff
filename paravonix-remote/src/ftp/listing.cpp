// Reading what MLSD and LIST send: MLSD facts, Unix "ls -l" lines and DOS lines.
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

std::vector<RemoteEntry> parse_mlsd_lines(const std::vector<std::string>& lines) {
  std::vector<RemoteEntry> out;
  for (const auto& raw : lines) {
    std::string_view line = raw;
    while (!line.empty() && is_ws(line.front())) line.remove_prefix(1);
    auto sp = line.find(' ');
    if (sp == std::string_view::npos) continue;
    std::string_view facts = line.substr(0, sp);
    // Everything after the one space is the name, blanks at its ends included: a trimmed name is another file's.
    std::string_view name = line.substr(sp + 1);
    if (name.empty()) continue;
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
    if (skip) continue;
    // "." and ".." of a folder type are the folder and its parent under another fact.
    if (e.isDir && (name == "." || name == "..")) continue;
    if (auto why = listed_name_refusal(name)) {
      out.push_back(refused_entry(name, *why));
      continue;
    }
    e.relPath = std::string(name);
    out.push_back(std::move(e));
  }
  return out;
}

std::vector<RemoteEntry> parse_list_lines(const std::vector<std::string>& lines) {
  std::vector<RemoteEntry> out;
  for (const auto& raw : lines) {
    std::string_view line = trim(raw);
    if (line.empty() || line.starts_with("total ")) continue;
    auto f = fields(line);
    RemoteEntry e;
    std::string name;
    if ((line[0] == 'd' || line[0] == '-' || line[0] == 'l') && f.size() >= 9) {
      e.size = parse_u64(f[4]);
      name = rest_after_fields(line, 8).value_or("");
      if (auto arrow = name.find(" -> "); arrow != std::string::npos) name.resize(arrow);
      e.isDir = line[0] == 'd';
    } else {
      if (f.size() < 4) continue;
      if (lower_ascii(f[2]) == "<dir>") e.isDir = true;
      else e.size = parse_u64(f[2]);
      name = rest_after_fields(line, 3).value_or("");
    }
    if (e.isDir) e.size = e.isDir && line[0] != 'd' ? 0 : e.size;
    // The folder itself and its parent, as "ls -a" shows them.
    if (e.isDir && (name == "." || name == "..")) continue;
    if (auto why = listed_name_refusal(name)) {
      out.push_back(refused_entry(name, *why));
      continue;
    }
    e.relPath = std::move(name);
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace paravonix::remote
