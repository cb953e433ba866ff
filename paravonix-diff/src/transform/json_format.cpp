/*
 * Checks a JSON text and writes it back with two-space indentation, or returns a message saying
 * where it is wrong. format_json strips byte order marks, then parse runs the library's reader
 * with a DepthSax handler that either only validates or also builds a value. Without key sorting
 * the accepted text goes to reindent, which copies its tokens, so number spelling, escapes, key
 * order and duplicate keys survive; with sorting the built value is dumped instead. reindent
 * relies on parse having accepted the same text first.
 */
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "paravonix/diff/transform.hpp"
#include "transform/messages.hpp"

namespace paravonix::diff {
namespace {

using json = nlohmann::json;
constexpr std::size_t kMaxDepth = 127;

// Validates (and, when asked, builds) the document while refusing nesting beyond kMaxDepth.
class DepthSax {
 public:
  // With a null out nothing is built: dom_ is bound to scratch_ and the callbacks skip it. The
  // false turns off exceptions in the library's builder.
  explicit DepthSax(json* out) : dom_(out ? *out : scratch_, false), build_(out != nullptr) {}

  bool null() { return !build_ || dom_.null(); }
  bool boolean(bool v) { return !build_ || dom_.boolean(v); }
  bool number_integer(json::number_integer_t v) { return !build_ || dom_.number_integer(v); }
  bool number_unsigned(json::number_unsigned_t v) { return !build_ || dom_.number_unsigned(v); }
  bool number_float(json::number_float_t v, const json::string_t& s) { return !build_ || dom_.number_float(v, s); }
  bool string(json::string_t& v) { return !build_ || dom_.string(v); }
  bool binary(json::binary_t& v) { return !build_ || dom_.binary(v); }
  bool key(json::string_t& v) { return !build_ || dom_.key(v); }
  bool start_object(std::size_t n) { return open() && (!build_ || dom_.start_object(n)); }
  bool start_array(std::size_t n) { return open() && (!build_ || dom_.start_array(n)); }
  // The matching start callback has already gone through open(), so depth_ is at least 1 here and
  // can't wrap.
  bool end_object() { --depth_; return !build_ || dom_.end_object(); }
  bool end_array() { --depth_; return !build_ || dom_.end_array(); }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    position_ = position;
    // Syntax errors arrive as parse_error with line and column in their text. A number out of
    // range, such as 1e999, arrives as another exception type without them, so parse adds the
    // place from position_.
    located_ = dynamic_cast<const nlohmann::detail::parse_error*>(&ex) != nullptr;
    std::string_view what = ex.what();
    if (what.starts_with("[json.exception.")) {
      if (const auto close = what.find("] "); close != std::string_view::npos) what.remove_prefix(close + 2);
    }
    error_ = what;
    return false;
  }

  bool too_deep() const { return tooDeep_; }
  // Whether the reader's own message already names the line and column.
  bool located() const { return located_; }
  std::size_t position() const { return position_; }
  std::size_t opens() const { return opens_; }
  const std::string& error() const { return error_; }

 private:
  // Counts each opener, the refused one included, so opens_ tells nth_open_position which bracket
  // to look for. Nesting of 127 passes; the 128th open bracket returns false, which stops the
  // reader without a parse_error call and leaves error_ empty.
  bool open() {
    ++opens_;
    if (++depth_ > kMaxDepth) {
      tooDeep_ = true;
      return false;
    }
    return true;
  }

  json scratch_;
  nlohmann::detail::json_sax_dom_parser<json> dom_;
  bool build_;
  std::size_t depth_ = 0;
  std::size_t opens_ = 0;
  bool tooDeep_ = false;
  bool located_ = true;
  std::size_t position_ = 0;
  std::string error_;
};

// Line and column (1-based) of the n-th '{' or '[' outside strings.
std::pair<std::size_t, std::size_t> nth_open_position(std::string_view doc, std::size_t n) {
  std::size_t line = 1, lineStart = 0, seen = 0;
  bool inString = false;
  for (std::size_t i = 0; i < doc.size(); ++i) {
    const char c = doc[i];
    if (c == '\n') line++, lineStart = i + 1;
    if (inString) {
      // Steps over the escaped character, so an escaped quote does not end the string.
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
      continue;
    }
    if (c == '"') inString = true;
    else if ((c == '{' || c == '[') && ++seen == n) return {line, i - lineStart + 1};
  }
  return {line, doc.size() - lineStart + 1};
}

// Line and column (1-based) of the byte just before `position`, counted the way the reader counts.
std::pair<std::size_t, std::size_t> line_column(std::string_view doc, std::size_t position) {
  position = std::min(position, doc.size());
  const std::string_view before = doc.substr(0, position);
  const std::size_t lf = before.rfind('\n');
  const std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  return {line, lf == std::string_view::npos ? position : position - lf - 1};
}

std::expected<void, std::string> parse(std::string_view doc, json* out) {
  // The reader takes a NUL byte for the end of the input; no JSON text holds one, so it is the first error
  // unless the text before it already has one.
  if (const std::size_t nul = doc.find('\0'); nul != std::string_view::npos) {
    if (auto before = parse(doc.substr(0, nul), nullptr); !before) return before;
    const auto [line, column] = line_column(doc, nul + 1);
    return std::unexpected(fmt::format(transform_msg::kInvalidJson,
                                       fmt::format(transform_msg::kJsonAt, transform_msg::kJsonNulByte, line, column)));
  }
  DepthSax sax(out);
  const bool ok = json::sax_parse(doc.data(), doc.data() + doc.size(), &sax);
  if (ok) return {};
  std::string detail = sax.error();
  // Has to be tested before located(): a depth stop leaves located_ at its initial true and the
  // message empty.
  if (sax.too_deep()) {
    const auto [line, column] = nth_open_position(doc, sax.opens());
    detail = fmt::format(transform_msg::kJsonTooDeep, line, column);
  } else if (!sax.located()) {
    const auto [line, column] = line_column(doc, sax.position());
    detail = fmt::format(transform_msg::kJsonAt, detail, line, column);
  }
  return std::unexpected(fmt::format(transform_msg::kInvalidJson, detail));
}

bool is_json_space(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }
bool is_json_punct(char c) { return c == ',' || c == ':' || c == '[' || c == ']' || c == '{' || c == '}'; }

void newline_indent(std::string& out, std::size_t depth) {
  out.push_back('\n');
  out.append(depth * 2, ' ');
}

// Re-indents the written tokens without reinterpreting them.
std::string reindent(std::string_view doc) {
  std::string out;
  out.reserve(doc.size() + doc.size() / 2);
  std::size_t depth = 0;
  std::size_t i = 0;
  auto next_token_start = [&](std::size_t from) {
    while (from < doc.size() && is_json_space(doc[from])) ++from;
    return from;
  };
  while ((i = next_token_start(i)) < doc.size()) {
    const char c = doc[i];
    if (c == '{' || c == '[') {
      const char closer = c == '{' ? '}' : ']';
      // Looks past white space for the matching closer, so that an empty container stays on one
      // line: "{ }" becomes "{}".
      const std::size_t j = next_token_start(i + 1);
      if (j < doc.size() && doc[j] == closer) {
        out.push_back(c);
        out.push_back(closer);
        i = j + 1;
        continue;
      }
      out.push_back(c);
      newline_indent(out, ++depth);
      ++i;
    } else if (c == '}' || c == ']') {
      if (depth > 0) --depth;
      newline_indent(out, depth);
      out.push_back(c);
      ++i;
    } else if (c == ':') {
      out.append(": ");
      ++i;
    } else if (c == ',') {
      out.push_back(',');
      newline_indent(out, depth);
      ++i;
    } else if (c == '"') {
      std::size_t j = i + 1;
      while (j < doc.size() && doc[j] != '"') j += doc[j] == '\\' ? 2 : 1;
      // Skipping an escape by two can carry j past the end, hence the bound.
      j = std::min(j + 1, doc.size());
      out.append(doc.substr(i, j - i));
      i = j;
    } else {
      // Numbers, true, false and null run to the next white space or punctuation and are copied as
      // written, so 1e2 stays 1e2.
      std::size_t j = i;
      while (j < doc.size() && !is_json_space(doc[j]) && !is_json_punct(doc[j])) ++j;
      out.append(doc.substr(i, j - i));
      i = j;
    }
  }
  return out;
}

}  // namespace

// An empty text is an error here, not an empty result. Positions in messages count from after the
// removed byte order marks.
std::expected<std::string, std::string> format_json(std::string_view text, bool sortKeys) {
  while (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  if (!sortKeys) {
    if (auto ok = parse(text, nullptr); !ok) return std::unexpected(std::move(ok.error()));
    return reindent(text);
  }
  // json keeps object members in an ordered map, so dump writes the keys sorted. Of duplicate keys
  // the last value wins, and numbers are written anew, 1e2 as 100.0.
  json value;
  if (auto ok = parse(text, &value); !ok) return std::unexpected(std::move(ok.error()));
  try {
    // strict makes dump throw on invalid UTF-8 instead of replacing it, and the catch turns that
    // into an error result.
    return value.dump(2, ' ', false, json::error_handler_t::strict);
  } catch (const json::exception& e) {
    return std::unexpected(fmt::format(transform_msg::kSerializeJson, e.what()));
  }
}

}  // namespace paravonix::diff
