/*
 * Picks a text transform by its kind name and carries out the line-based ones: sorting, removing
 * duplicates and trimming line ends. The line transforms cut the text into views with split_lf,
 * reorder or shorten those views, and copy them once in join_lf, so the input must outlive the
 * views. JSON and XML kinds are handed on to their own formatters.
 */
#include <algorithm>
#include <numeric>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "paravonix/core/session_store.hpp"
#include "paravonix/diff/transform.hpp"
#include "patch/white_space.hpp"
#include "transform/messages.hpp"

namespace paravonix::diff {
namespace {

// Gives one piece more than there are line feeds: "" yields one empty piece and "a\n" yields "a"
// and "".
std::vector<std::string_view> split_lf(std::string_view text) {
  std::vector<std::string_view> pieces;
  pieces.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  std::size_t start = 0;
  for (;;) {
    const std::size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, lf - start));
    start = lf + 1;
  }
}

std::string join_lf(const std::vector<std::string_view>& lines, std::size_t extra) {
  std::size_t total = extra;
  for (auto l : lines) total += l.size() + 1;
  std::string out;
  out.reserve(total);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out.push_back('\n');
    out.append(lines[i]);
  }
  return out;
}

std::string trim_trailing(std::string_view text) {
  if (text.empty()) return {};
  return join_lf(split_transform_lines(text), 0);
}

}  // namespace

std::vector<std::string_view> split_transform_lines(std::string_view text) {
  std::vector<std::string_view> pieces = split_lf(text);
  for (auto& p : pieces) p = ws::trim_end(p);
  return pieces;
}

std::string sort_lines(std::string_view text, bool caseInsensitive, bool unique) {
  if (text.empty()) return {};
  const bool finalLf = text.back() == '\n';
  // The final line feed is set aside and put back at the end; otherwise the empty piece after it
  // would be sorted to the front as a line. "b\na\n" becomes "a\nb\n".
  if (finalLf) text.remove_suffix(1);
  std::vector<std::string_view> lines = split_lf(text);
  for (auto& l : lines)
    while (!l.empty() && l.back() == '\r') l.remove_suffix(1);

  std::vector<std::string_view> sorted;
  sorted.reserve(lines.size());
  if (!caseInsensitive) {
    sorted = lines;
    std::sort(sorted.begin(), sorted.end());
    if (unique) sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  } else {
    std::vector<std::string> keys;
    keys.reserve(lines.size());
    for (auto l : lines) keys.push_back(core::unicode_lower(l));
    std::vector<std::size_t> order(lines.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Orders by lowered key, then by original bytes, then by input index, so the result is the
    // same on each run. With unique, the lines b, B, a give a, B: 'B' sorts before 'b' and is the
    // one kept.
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      if (const int c = keys[a].compare(keys[b]); c != 0) return c < 0;
      if (const int c = lines[a].compare(lines[b]); c != 0) return c < 0;
      return a < b;
    });
    const std::string* lastKey = nullptr;
    for (std::size_t i : order) {
      if (unique && lastKey && *lastKey == keys[i]) continue;
      lastKey = &keys[i];
      sorted.push_back(lines[i]);
    }
  }
  std::string out = join_lf(sorted, 1);
  if (finalLf) out.push_back('\n');
  return out;
}

std::expected<std::string, std::string> format_structured_text(std::string_view text, std::string_view kind,
                                                               bool sortKeys) {
  std::string k(ws::trim(kind));
  for (char& c : k)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (k == "json") return format_json(text, sortKeys);
  if (k == "json-sort") return format_json(text, true);
  if (k == "xml") return format_xml(text);
  // For the two plain sort kinds sortKeys means "drop duplicates"; the kinds ending in -unique
  // ignore it.
  if (k == "lines-sort") return sort_lines(text, false, sortKeys);
  if (k == "lines-sort-ci") return sort_lines(text, true, sortKeys);
  if (k == "lines-sort-unique") return sort_lines(text, false, true);
  if (k == "lines-sort-ci-unique") return sort_lines(text, true, true);
  if (k == "trim-trailing") return trim_trailing(text);
  // The message shows the trimmed, lower-cased kind, not the caller's spelling.
  return std::unexpected(fmt::format(transform_msg::kUnsupportedKind, k));
}

}  // namespace paravonix::diff
