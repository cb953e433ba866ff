// Comparison keys of lines: line endings, comments, numbers, unimportant patterns, blank lines, whitespace, case.
#include <re2/re2.h>
#include <unicode/ucasemap.h>

#include "paravonix/diff/text_diff.hpp"
#include "text/unicode_ws.hpp"

namespace paravonix::diff {

// Defined where RE2 is a complete type, because destroying a unique_ptr<RE2> requires that.
UnimportantRules::UnimportantRules() = default;
UnimportantRules::~UnimportantRules() = default;
UnimportantRules::UnimportantRules(UnimportantRules&&) noexcept = default;
UnimportantRules& UnimportantRules::operator=(UnimportantRules&&) noexcept = default;

namespace {

constexpr std::size_t kMaxPatterns = 32;
constexpr std::size_t kMaxPatternBytes = 1024;
constexpr std::int64_t kProgramLimit = 262144;
constexpr int kNestingLimit = 64;

// Group nesting depth of a pattern, outside character classes and escapes.
bool nesting_within_limit(std::string_view p) {
  int depth = 0;
  bool in_class = false;
  for (std::size_t i = 0; i < p.size(); ++i) {
    char c = p[i];
    // An escaped character is skipped whole, so "\(" adds no depth and "\[" opens no class.
    if (c == '\\') {
      ++i;
      continue;
    }
    if (in_class) {
      if (c == ']') in_class = false;
      continue;
    }
    if (c == '[') {
      in_class = true;
      // A ']' right after '[' or '[^' is a literal member.
      if (i + 1 < p.size() && p[i + 1] == '^') ++i;
      if (i + 1 < p.size() && p[i + 1] == ']') ++i;
    } else if (c == '(') {
      // 64 open groups pass and the 65th rejects the pattern before RE2 gets to parse it.
      if (++depth > kNestingLimit) return false;
    } else if (c == ')') {
      // A stray ')' must not push the depth below zero and hide later nesting; RE2 itself rejects
      // the unbalanced pattern.
      if (depth > 0) --depth;
    }
  }
  return true;
}

bool is_ascii_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::string_view skip_ascii_ws(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && is_ascii_ws(s[i])) ++i;
  return s.substr(i);
}

// At the start of a line "--" needs nothing after it, so "--x" counts here, while strip_comments
// wants whitespace or the line end after a later "--".
bool starts_with_line_comment(std::string_view s) {
  s = skip_ascii_ws(s);
  return s.starts_with("//") || s.starts_with("#") || s.starts_with("--");
}

// Finds the partner of the quote at `open` (a backslash escapes the next character); npos when none.
std::size_t closing_quote(std::string_view line, std::size_t open) {
  const char q = line[open];
  for (std::size_t i = open + 1; i < line.size(); ++i) {
    if (line[i] == '\\') ++i;
    else if (line[i] == q) return i;
  }
  return std::string_view::npos;
}

// Removes comments from one line; `line` is the whole line (after the carriage-return rule).
std::string strip_comments(std::string_view line, bool& in_block) {
  // in_block carries an open block comment from one line to the next, so the lines of one text
  // must come in order and share one flag, separate from any other text's.
  std::size_t start = 0;
  bool dropped = false;
  if (in_block) {
    std::size_t end = line.find("*/");
    if (end == std::string_view::npos) return std::string();
    in_block = false;
    start = end + 2;
    dropped = true;
  }
  if (starts_with_line_comment(line.substr(start))) return std::string();
  std::string kept;
  kept.reserve(line.size() - start);
  // Once a quote has no partner, later quotes of that kind are plain characters and cause no
  // further scans to the line end. In "don't // x" the apostrophe is kept and the comment still
  // goes, leaving "don't".
  bool dq_dead = false, sq_dead = false;
  std::size_t i = start;
  while (i < line.size()) {
    const char c = line[i];
    if ((c == '"' && !dq_dead) || (c == '\'' && !sq_dead)) {
      std::size_t close = closing_quote(line, i);
      if (close == std::string_view::npos) {
        (c == '"' ? dq_dead : sq_dead) = true;
        kept.push_back(c);
        ++i;
        continue;
      }
      // Quoted text is copied whole, so comment markers inside it, as in "a//b", do not cut the
      // line.
      kept.append(line.substr(i, close + 1 - i));
      i = close + 1;
      continue;
    }
    // This looks at the source line, not at kept, so "a#b" stays whole while "a #b" is cut to "a".
    const bool after_ws_or_start = i == 0 || is_ascii_ws(line[i - 1]);
    if (c == '#' && after_ws_or_start) {
      dropped = true;
      break;
    }
    if (c == '-' && i + 1 < line.size() && line[i + 1] == '-' && after_ws_or_start &&
        (i + 2 == line.size() || is_ascii_ws(line[i + 2]))) {
      dropped = true;
      break;
    }
    if (c == '/' && i + 1 < line.size() && line[i + 1] == '/') {
      dropped = true;
      break;
    }
    if (c == '/' && i + 1 < line.size() && line[i + 1] == '*') {
      dropped = true;
      std::size_t end = line.find("*/", i + 2);
      if (end == std::string_view::npos) {
        in_block = true;
        break;
      }
      i = end + 2;
      continue;
    }
    kept.push_back(c);
    ++i;
  }
  // Trimmed only if a comment went, so "x // c" equals "x" while trailing whitespace on a line
  // without comments survives for the exact mode.
  if (dropped) kept.resize(text::trim_ws_end(kept).size());
  return kept;
}

// A run of any length gives one '#', so "v12.5" and "v3.10" both become "v#.#".
std::string replace_digit_runs(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] >= '0' && s[i] <= '9') {
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
      out.push_back('#');
    } else {
      out.push_back(s[i++]);
    }
  }
  return out;
}

std::string apply_whitespace_mode(std::string_view s, WhitespaceMode mode) {
  switch (mode) {
    case WhitespaceMode::exact:
      return std::string(s);
    case WhitespaceMode::ignoreLeading:
      return std::string(text::trim_ws_start(s));
    case WhitespaceMode::ignoreTrailing:
      return std::string(text::trim_ws_end(s));
    case WhitespaceMode::ignoreChanges:
    case WhitespaceMode::ignoreAll: {
      std::string out;
      out.reserve(s.size());
      bool pending = false;
      for (std::size_t i = 0; i < s.size();) {
        std::size_t w = text::ws_len_at(s, i);
        if (w) {
          pending = true;
          i += w;
          continue;
        }
        // Whitespace is written only when a later character follows and something precedes it,
        // which trims both ends. "  a \t b " becomes "a b" with ignoreChanges and "ab" with
        // ignoreAll.
        if (pending && mode == WhitespaceMode::ignoreChanges && !out.empty()) out.push_back(' ');
        pending = false;
        out.push_back(s[i++]);
      }
      return out;
    }
  }
  return std::string(s);
}

std::string lower_case(std::string_view s) {
  bool ascii = true;
  for (unsigned char c : s)
    if (c >= 0x80) {
      ascii = false;
      break;
    }
  std::string out(s);
  if (ascii) {
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  // One root-locale case map per thread (opening one per line would dominate large inputs).
  struct MapHolder {
    UCaseMap* map = nullptr;
    MapHolder() {
      UErrorCode st = U_ZERO_ERROR;
      map = ucasemap_open("", 0, &st);
      if (U_FAILURE(st)) map = nullptr;
    }
    ~MapHolder() {
      if (map) ucasemap_close(map);
    }
  };
  thread_local MapHolder holder;
  UCaseMap* map = holder.map;
  // Without a case map a line with non-ASCII bytes comes back unchanged, its ASCII capitals
  // included; the same happens when the conversion fails below.
  if (!map) return out;
  UErrorCode status = U_ZERO_ERROR;
  std::string dest(s.size() * 3 + 16, '\0');
  int32_t n = ucasemap_utf8ToLower(map, dest.data(), static_cast<int32_t>(dest.size()), s.data(),
                                   static_cast<int32_t>(s.size()), &status);
  // On overflow ICU returns the length it needs, so the second call gets a buffer of exactly n
  // bytes. The missing room for a terminator is only a warning, which U_FAILURE does not count.
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    dest.assign(static_cast<std::size_t>(n), '\0');
    status = U_ZERO_ERROR;
    n = ucasemap_utf8ToLower(map, dest.data(), n, s.data(), static_cast<int32_t>(s.size()), &status);
  }
  if (U_FAILURE(status)) return out;
  dest.resize(static_cast<std::size_t>(n));
  return dest;
}

}  // namespace

UnimportantRules compile_unimportant_rules(const std::vector<std::string>& patterns) {
  UnimportantRules rules;
  std::size_t taken = 0;
  for (const std::string& p : patterns) {
    // Slots are counted before the nesting check and compilation, so a pattern that fails either
    // still uses one of the 32; blank and oversized patterns use none.
    if (taken == kMaxPatterns) break;
    if (p.size() > kMaxPatternBytes || text::trim_ws(p).empty()) continue;
    ++taken;
    if (!nesting_within_limit(p)) continue;
    RE2::Options opts;
    opts.set_log_errors(false);
    // RE2 gives two thirds of max_mem to the compiled program; the rest is the lazy-matching cache.
    opts.set_max_mem(kProgramLimit * 3 / 2);
    auto re = std::make_unique<RE2>(p, opts);
    // A pattern that does not compile is dropped without an error, and the others still apply.
    if (!re->ok()) continue;
    rules.patterns().push_back(std::move(re));
  }
  return rules;
}

std::string normalize_line_for_diff(std::string_view line, const TextDiffOptions& options,
                                    const UnimportantRules& rules, bool& in_block_comment) {
  if (options.ignoreLineEndings) line = trim_trailing_cr(line);
  // Every option that can alter the text must be tested here, or its step is skipped. For
  // ignoreComments the shortcut would also leave in_block_comment out of date for the following
  // lines.
  if (options.whitespace == WhitespaceMode::exact && rules.empty() && !options.ignoreComments &&
      !options.ignoreNumbers && !options.ignoreCase && !options.ignoreBlankLines)
    return std::string(line);
  std::string text = options.ignoreComments ? strip_comments(line, in_block_comment) : std::string(line);
  if (options.ignoreNumbers) text = replace_digit_runs(text);
  // Patterns run after digit replacement, so with ignoreNumbers on they see '#' and "\d+" finds
  // nothing. Each one works on what the previous pattern left, still in its original case.
  for (const auto& re : rules.patterns()) RE2::GlobalReplace(&text, *re, "");
  // Tested after the removals, so a line that held only a comment or unimportant text also gets
  // the empty key, even in exact whitespace mode.
  if (options.ignoreBlankLines && text::trim_ws(text).empty()) return std::string();
  if (options.whitespace != WhitespaceMode::exact) {
    std::string spaced = apply_whitespace_mode(text, options.whitespace);
    text = std::move(spaced);
  }
  if (options.ignoreCase) text = lower_case(text);
  return text;
}

}  // namespace paravonix::diff
