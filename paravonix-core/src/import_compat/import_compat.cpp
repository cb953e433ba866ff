/*
 * Converts filter files, project files and session XML from other comparison tools into saved
 * sessions and folder filter presets. import_external_text chooses the importer from the file name
 * and the content; the importers find tags by plain text search, without building an XML tree.
 * Both importers read mask lists through parse_winmerge_filter_expression and build their results
 * with make_session and make_preset. Input that yields neither a session nor a preset produces a
 * warning in the result.
 */
#include "paravonix/core/import_compat.hpp"

#include <algorithm>
#include <charconv>

#include "paravonix/core/time_text.hpp"
#include "util/ascii.hpp"
#include "util/utf8.hpp"

namespace paravonix::core {

namespace {

constexpr std::string_view kWinMergeFolder = "WinMerge 导入";
constexpr std::string_view kWinMergeNotes = "Imported from .WinMerge project";
constexpr std::string_view kBcFolder = "BC 导入 / Beyond Compare";
constexpr std::string_view kBcNotes = "Imported from BCSessions.xml";

bool iequals_ascii(std::string_view a, std::string_view b) { return ascii_lower(a) == ascii_lower(b); }

// Removes the suffix as often as it repeats. An empty suffix is excluded because it would match
// forever.
std::string_view trim_end_matches(std::string_view s, std::string_view suffix) {
  while (!suffix.empty() && s.ends_with(suffix)) s.remove_suffix(suffix.size());
  return s;
}

std::string_view trim_start_matches(std::string_view s, std::string_view prefix) {
  while (!prefix.empty() && s.starts_with(prefix)) s.remove_prefix(prefix.size());
  return s;
}

// Replaces from left to right and does not look at inserted text again. The position advances by
// the length of from, which therefore must not be empty.
std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  for (std::size_t hit; (hit = s.find(from, pos)) != std::string_view::npos; pos = hit + from.size()) {
    out.append(s.substr(pos, hit - pos));
    out.append(to);
  }
  out.append(s.substr(pos));
  return out;
}

// Calls f for each line without its "\n" or one trailing "\r". Blank lines are passed on, but a
// final newline adds no extra empty line: "a\r\nb\n" gives "a" and "b".
template <typename F>
void for_each_line(std::string_view text, F&& f) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    f(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
}

// Every call creates a new id and timestamp, so importing the same text twice gives distinct
// sessions.
SavedSession make_session(std::string name, SessionKind kind, std::string_view folder, std::string left,
                          std::string right, std::optional<std::string> base, std::optional<std::string> output,
                          std::string_view notes) {
  SavedSession s;
  s.id = new_uuid_text();
  s.name = std::move(name);
  s.kind = kind;
  s.folder = std::string(folder);
  s.leftPath = std::move(left);
  s.rightPath = std::move(right);
  s.basePath = std::move(base);
  s.outputPath = std::move(output);
  s.pinned = false;
  s.notes = std::string(notes);
  s.updatedAt = now_rfc3339_utc();
  s.optionsJson = nullptr;
  return s;
}

FolderFilterPreset make_preset(std::string name, FilterMasks masks) {
  FolderFilterPreset p;
  p.name = std::move(name);
  p.includeMasks = std::move(masks.include);
  p.excludeMasks = std::move(masks.exclude);
  p.updatedAt = now_rfc3339_utc();
  return p;
}

// An unsigned 32-bit number with an optional leading "+", every other character a digit of the base.
std::optional<std::uint32_t> parse_u32(std::string_view s, int base) {
  // std::from_chars does not accept a plus sign, so one is removed first; a second one still makes
  // the parse fail.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint32_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
  // Rejects overflow as well as trailing characters, so "12x" is not read as 12.
  if (ec != std::errc{} || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// The text from `open` up to and including the first ">" after it.
std::optional<std::string_view> tag_at(std::string_view body, std::string_view open) {
  auto at = body.find(open);
  if (at == std::string_view::npos) return std::nullopt;
  auto gt = body.find('>', at);
  if (gt == std::string_view::npos) return std::nullopt;
  return body.substr(at, gt - at + 1);
}

}  // namespace

// Decodes in a single pass, so "&amp;lt;" becomes "&lt;" and is not decoded again. An entity that
// is unknown or malformed stays in the text as written.
std::string decode_xml_entities(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c != '&') {
      out.push_back(c);
      ++i;
      continue;
    }
    auto semi = text.find(';', i + 1);
    if (semi != std::string_view::npos) {
      std::string_view name = text.substr(i + 1, semi - i - 1);
      std::optional<char32_t> cp;
      if (name == "amp") cp = U'&';
      else if (name == "lt") cp = U'<';
      else if (name == "gt") cp = U'>';
      else if (name == "quot") cp = U'"';
      else if (name == "apos") cp = U'\'';
      else if (name.starts_with("#x") || name.starts_with("#X")) {
        if (auto v = parse_u32(name.substr(2), 16)) cp = *v;
      } else if (name.starts_with("#")) {
        if (auto v = parse_u32(name.substr(1), 10)) cp = *v;
      }
      // Surrogates and values above 0x10FFFF are not valid code points to encode, so such
      // references stay as text.
      if (cp && *cp <= 0x10FFFF && !(*cp >= 0xD800 && *cp <= 0xDFFF)) {
        utf8::append_utf8(out, *cp);
        i = semi + 1;
        continue;
      }
    }
    // Only the "&" is copied, and scanning resumes right after it. In "a & b &lt;" the first "&"
    // pairs with the distant ";" and fails, yet "&lt;" is still decoded.
    out.push_back('&');
    ++i;
  }
  return out;
}

// Returns the decoded value of the first Value= in the tag, or nullopt if it is absent, unquoted
// or unclosed.
std::optional<std::string> xml_attribute_value(std::string_view tagText) {
  auto at = tagText.find("Value=");
  if (at == std::string_view::npos) return std::nullopt;
  // Skips the six characters of "Value=" to reach the quote.
  std::size_t q = at + 6;
  if (q >= tagText.size() || (tagText[q] != '"' && tagText[q] != '\'')) return std::nullopt;
  // The closing quote must be of the same kind as the opening one, so the other kind may appear
  // inside the value.
  auto end = tagText.find(tagText[q], q + 1);
  if (end == std::string_view::npos) return std::nullopt;
  return decode_xml_entities(tagText.substr(q + 1, end - q - 1));
}

// Tells an empty element from an absent one: a self-closing tag gives an empty string, while a
// missing or unclosed element gives nullopt.
std::optional<std::string> xml_element_text(std::string_view text, std::string_view tag) {
  const std::string open = "<" + std::string(tag);
  auto at = text.find(open);
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t name_end = at + open.size();
  auto gt = text.find('>', name_end);
  if (gt == std::string_view::npos) return std::nullopt;
  std::string_view inside = text.substr(name_end, gt - name_end);
  // Trailing blanks are removed so that a "/" separated from the ">" by spaces still marks a
  // self-closing tag.
  while (!inside.empty() && (inside.back() == ' ' || inside.back() == '\t' || inside.back() == '\r' ||
                             inside.back() == '\n'))
    inside.remove_suffix(1);
  if (inside.ends_with("/")) return std::string();
  const std::string close = "</" + std::string(tag) + ">";
  auto ce = text.find(close, gt + 1);
  if (ce == std::string_view::npos) return std::nullopt;
  // Trimming comes before decoding, so a space written as "&#32;" at either end survives.
  return decode_xml_entities(trim_unicode_space(text.substr(gt + 1, ce - gt - 1)));
}

// Splits a mask list on ";" and ",". A leading "-" marks an exclusion, and a leading "+" is
// optional for inclusions: "*.cpp;-./obj" includes "*.cpp" and excludes "obj".
FilterMasks parse_winmerge_filter_expression(std::string_view expression) {
  FilterMasks out;
  std::size_t start = 0;
  // After a trailing separator start equals size(), where substr is still valid and gives an empty
  // piece that is ignored.
  while (start <= expression.size()) {
    auto sep = expression.find_first_of(";,", start);
    std::string_view piece =
        trim_unicode_space(expression.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start));
    if (!piece.empty()) {
      if (piece.front() == '-') {
        std::string_view rest = trim_unicode_space(piece.substr(1));
        rest = trim_start_matches(trim_start_matches(rest, ".\\"), "./");
        if (!rest.empty()) out.exclude.emplace_back(rest);
      } else {
        if (piece.front() == '+') piece.remove_prefix(1);
        std::string_view rest = trim_unicode_space(piece);
        rest = trim_start_matches(trim_start_matches(rest, ".\\"), "./");
        // Including everything restricts nothing, so these two masks are dropped; as exclusions
        // they are kept.
        if (!rest.empty() && rest != "*.*" && rest != "*") out.include.emplace_back(rest);
      }
    }
    if (sep == std::string_view::npos) break;
    start = sep + 1;
  }
  return out;
}

// Handles two formats. A filter file gives at most one preset built from its rules; anything else
// is read as a project, which can give a session, a preset or both.
ExternalImportResult import_winmerge_file(std::string_view fileName, std::string_view text) {
  ExternalImportResult r;
  const std::string lower = ascii_lower(fileName);
  const bool is_filter = lower.ends_with(".flt") || text.find("## This is a directory/file filter") != std::string_view::npos ||
                         text.find("def:") != std::string_view::npos;
  if (is_filter) {
    r.sourceFormat = "winmerge-filter";
    // The file name without its extension serves as the preset name until a non-empty "name:" line
    // replaces it.
    std::string name(trim_end_matches(trim_end_matches(fileName, ".flt"), ".FLT"));
    bool include_by_default = true;
    FilterMasks masks;
    for_each_line(text, [&](std::string_view raw) {
      std::string_view line = trim_unicode_space(raw);
      if (line.empty() || line.starts_with("##")) return;
      if (line.starts_with("name:")) {
        std::string_view n = trim_unicode_space(line.substr(5));
        if (!n.empty()) name = std::string(n);
      } else if (line.starts_with("def:")) {
        // Affects only the rules after it, and any word other than "include" counts as exclude.
        include_by_default = iequals_ascii(trim_unicode_space(line.substr(4)), "include");
      } else if (line.starts_with("f:") || line.starts_with("d:")) {
        std::string_view rule = line.substr(2);
        // The trailing comment has to go before trimming and before the "$" is removed, otherwise
        // the "$" would not be the last character.
        if (auto c = rule.find("##"); c != std::string_view::npos) rule = rule.substr(0, c);
        rule = trim_unicode_space(rule);
        while (!rule.empty() && rule.front() == '^') rule.remove_prefix(1);
        while (!rule.empty() && rule.back() == '$') rule.remove_suffix(1);
        // Turns the simple regular expression into a mask: "^.*\.obj$" has lost its anchors by
        // now, becomes ".*.obj" and then "*.obj".
        std::string mask = replace_all(replace_all(rule, "\\.", "."), ".*", "*");
        // A rule that held only anchors or a comment leaves nothing to match. Otherwise rules are
        // exceptions to the default: with include as the default they exclude, and with exclude as
        // the default they include.
        if (mask.empty()) return;
        (include_by_default ? masks.exclude : masks.include).push_back(std::move(mask));
      }
    });
    if (!masks.include.empty() || !masks.exclude.empty())
      r.presets.push_back(make_preset("WinMerge: " + name, std::move(masks)));
    else
      r.warnings.emplace_back(import_messages::kFilterNoRules);
    return r;
  }
  r.sourceFormat = "winmerge-project";
  std::string left = xml_element_text(text, "left").value_or("");
  std::string right = xml_element_text(text, "right").value_or("");
  std::optional<std::string> middle = xml_element_text(text, "middle");
  // An empty middle element must not count as a third side, because its presence alone selects
  // textMerge below.
  if (middle && middle->empty()) middle.reset();
  std::optional<std::string> filter = xml_element_text(text, "filter");
  std::string project(trim_end_matches(trim_end_matches(fileName, ".WinMerge"), ".winmerge"));
  // One side is enough for a session; the other is stored as an empty path.
  if (!left.empty() || !right.empty()) {
    // The kind is inferred from the path text without touching the disk. A middle path means a
    // merge, a trailing separator on the left a folder, and a dot in either path a text file;
    // "/src/a" against "/src/b" becomes a folder comparison.
    SessionKind kind;
    if (middle) kind = SessionKind::textMerge;
    else if (left.ends_with('/') || left.ends_with('\\')) kind = SessionKind::folderCompare;
    else if (left.find('.') != std::string::npos || right.find('.') != std::string::npos) kind = SessionKind::textCompare;
    else kind = SessionKind::folderCompare;
    r.sessions.push_back(make_session(project, kind, kWinMergeFolder, left, right, middle, std::nullopt, kWinMergeNotes));
  }
  // Independent of the session above, so a project with a filter but no paths can still give a
  // preset.
  if (filter && !filter->empty() && *filter != "*.*") {
    FilterMasks masks = parse_winmerge_filter_expression(*filter);
    if (!masks.include.empty() || !masks.exclude.empty())
      r.presets.push_back(make_preset("WinMerge: " + project, std::move(masks)));
  }
  if (r.sessions.empty() && r.presets.empty()) r.warnings.emplace_back(import_messages::kProjectNothing);
  return r;
}

// Searches the whole text once per element type, so sessions come out grouped in table order, not
// in document order.
ExternalImportResult import_beyond_compare_xml(std::string_view text) {
  static constexpr std::pair<std::string_view, SessionKind> kElements[] = {
      {"TDirCompareSession", SessionKind::folderCompare}, {"TDirSyncSession", SessionKind::folderSync},
      {"TDirMergeSession", SessionKind::folderMerge},     {"TTextCompareSession", SessionKind::textCompare},
      {"TTextMergeSession", SessionKind::textMerge},      {"TDataCompareSession", SessionKind::tableCompare},
      {"THexCompareSession", SessionKind::hexCompare},    {"TPixCompareSession", SessionKind::pictureCompare},
  };
  ExternalImportResult r;
  r.sourceFormat = "beyond-compare-xml";
  for (const auto& [element, kind] : kElements) {
    const std::string open = "<" + std::string(element);
    const std::string close = "</" + std::string(element) + ">";
    std::size_t pos = 0;
    for (;;) {
      auto start = text.find(open, pos);
      if (start == std::string_view::npos) break;
      auto gt = text.find('>', start);
      if (gt == std::string_view::npos) break;
      // The closing tag cannot begin inside the opening one, so the search starts after it.
      auto ce = text.find(close, gt + 1);
      if (ce == std::string_view::npos) {
        // No closing tag was found, so only this opening tag is skipped and the search goes on
        // behind it.
        pos = gt + 1;
        continue;
      }
      std::string_view body = text.substr(gt + 1, ce - gt - 1);
      std::string_view opening = text.substr(start, gt - start + 1);
      // Moved past the element before the checks below, so the continue for a session without
      // paths cannot find the same element again.
      pos = ce + close.size();
      std::string name;
      // A missing or blank name falls back to the element name, as in "BC TDirSyncSession".
      if (auto v = xml_attribute_value(opening); v && !is_unicode_blank(*v)) name = *v;
      else name = "BC " + std::string(element);
      // Looks up a path inside this session's body only. A missing tag, a missing value and a
      // blank value all become nullopt, which the check on left and right depends on.
      auto path_of = [&](std::string_view tag) -> std::optional<std::string> {
        auto t = tag_at(body, tag);
        if (!t) return std::nullopt;
        auto v = xml_attribute_value(*t);
        if (!v) return std::nullopt;
        std::string trimmed(trim_unicode_space(*v));
        if (trimmed.empty()) return std::nullopt;
        return trimmed;
      };
      // The trailing space in each tag keeps longer element names that begin the same way from
      // matching.
      auto left = path_of("<Left ");
      auto right = path_of("<Right ");
      auto center = path_of("<Center ");
      auto output = path_of("<Output ");
      // A session without either side is skipped together with its file masks.
      if (!left && !right) continue;
      if (auto masks_tag = tag_at(body, "<FileMasks ")) {
        if (auto v = xml_attribute_value(*masks_tag)) {
          FilterMasks masks = parse_winmerge_filter_expression(*v);
          if (!masks.include.empty() || !masks.exclude.empty())
            r.presets.push_back(make_preset("BC: " + name, std::move(masks)));
        }
      }
      // name is copied here, and center and output stay optional, so sessions without them store
      // no base or output path.
      r.sessions.push_back(make_session(name, kind, kBcFolder, left.value_or(""), right.value_or(""), center, output,
                                        kBcNotes));
    }
  }
  if (r.sessions.empty() && r.presets.empty()) r.warnings.emplace_back(import_messages::kBcNothing);
  return r;
}

// The file extension and "<project>" are tested before the session XML markers, so they win when
// both are present. Unrecognized text goes to import_winmerge_file, which checks for filter
// markers and otherwise warns if it finds nothing to import.
ExternalImportResult import_external_text(std::string_view fileName, std::string_view text) {
  const std::string lower = ascii_lower(fileName);
  if (lower.ends_with(".flt") || lower.ends_with(".winmerge") || text.find("<project>") != std::string_view::npos)
    return import_winmerge_file(fileName, text);
  if (text.find("<BCSessions") != std::string_view::npos || text.find("TDirCompareSession") != std::string_view::npos ||
      text.find("TTextCompareSession") != std::string_view::npos)
    return import_beyond_compare_xml(text);
  return import_winmerge_file(fileName, text);
}

}  // namespace paravonix::core
