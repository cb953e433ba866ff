/*
 * Turns command-line text into checked values: rule words into compare settings, a report name or
 * format word into a report format, and a typed path into a normalised one. Failures come back as
 * message strings, and the first bad rule ends the parse with none of the settings returned. The
 * number readers take a text whole or refuse it, so a typo at the end does not pass as a shorter
 * number. Paths are cleaned and folded as plain text, then handed to core::resolve_user_path,
 * which has the last word.
 */
#include "cli/cli_rules.hpp"

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "lib/text_util.hpp"
#include "paravonix/core/paths.hpp"

namespace paravonix::app {
namespace {

// Changes only the bytes A to Z, so UTF-8 text passes through intact and the result does not
// depend on the locale.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Reads the whole text as one decimal number: "0.5", "-2" and "1e3" pass, while "0x10", "1.5mm"
// and an empty text give none. The text is lowered first, so "INF" and "NaN" are taken as well.
std::optional<double> parse_float(const std::string& s) {
  if (s.empty()) return std::nullopt;
  // strtod also takes hexadecimal; only decimal notation is a tolerance.
  const std::string l = ascii_lower(s);
  std::string_view body = l;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) body.remove_prefix(1);
  if (body.find('x') != std::string_view::npos) return std::nullopt;
  if (body.empty()) return std::nullopt;
  // These words are let through because the character test below would refuse their letters. That
  // test also keeps out forms strtod itself would take, such as leading blanks or "nan(1)".
  if (body != "inf" && body != "infinity" && body != "nan") {
    for (char c : body)
      if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == '+' || c == '-')) return std::nullopt;
  }
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(l.c_str(), &end);
  // strtod stops at the first character it cannot use: "1.2.3" ends after "1.2" and is refused
  // here. "+-5" and "." get past the character test too, and fail because nothing was converted.
  if (end != l.c_str() + l.size()) return std::nullopt;
  return v;
}

std::optional<std::uint64_t> parse_u64_text(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, since the result would wrap. With v = 1844674407370955161 a last
    // digit 5 gives exactly the largest 64-bit value and passes; for 6 the limit drops to
    // 1844674407370955160 and the text is refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

}  // namespace

// Rules apply in the order given. For a single setting the later word wins: "ignore-ws" then
// "ignore-leading-ws" leaves the latter, and "strict-eol" undoes "ignore-eol". Patterns and key
// columns add up instead.
std::expected<CliCompareRules, std::string> parse_cli_rules(const std::vector<std::string>& rules) {
  CliCompareRules r;
  auto& t = r.textOptions;
  for (const auto& raw : rules) {
    // " Ignore_Case " becomes "ignore-case" here. The change covers the value as well, which is
    // why the regex branch goes back to raw.
    std::string item = ascii_lower(trim_unicode_ws(raw));
    for (char& c : item)
      if (c == '_') c = '-';
    const auto eq = item.find('=');
    const std::string name = item.substr(0, eq);
    // Without "=" there is no value, while "tolerance=" has an empty one: the first is reported as
    // needing a value, the second as an invalid number.
    const std::optional<std::string> value =
        eq == std::string::npos ? std::nullopt : std::optional<std::string>(item.substr(eq + 1));
    if (name.empty()) continue;
    using WM = diff::WhitespaceMode;
    if (name == "ignore-case" || name == "case") t.ignoreCase = true;
    else if (name == "ignore-ws" || name == "ignore-whitespace" || name == "ignore-all-ws") t.whitespace = WM::ignoreAll;
    else if (name == "ignore-ws-change" || name == "ignore-ws-changes") t.whitespace = WM::ignoreChanges;
    else if (name == "ignore-leading-ws") t.whitespace = WM::ignoreLeading;
    else if (name == "ignore-trailing-ws") t.whitespace = WM::ignoreTrailing;
    else if (name == "ignore-blank-lines" || name == "ignore-blank") t.ignoreBlankLines = true;
    else if (name == "ignore-eol" || name == "ignore-line-endings") t.ignoreLineEndings = true;
    else if (name == "strict-eol") t.ignoreLineEndings = false;
    else if (name == "ignore-comments") t.ignoreComments = true;
    else if (name == "ignore-numbers") t.ignoreNumbers = true;
    else if (name == "patience") t.algorithm = diff::DiffAlgorithm::patience;
    else if (name == "myers") t.algorithm = diff::DiffAlgorithm::myers;
    else if (name == "unimportant" || name == "regex") {
      if (!value) return std::unexpected("rule 'unimportant=<regex>' needs a value");
      // The pattern as typed: case and underscores matter in a regular expression.
      t.unimportantRegexes.push_back(raw.substr(raw.find('=') + 1));
    } else if (name == "timestamp" || name == "timestamp-size") r.criterion = CliCriterion::timestampSize;
    else if (name == "binary" || name == "content") r.criterion = CliCriterion::binary;
    else if (name == "crc32" || name == "crc") r.criterion = CliCriterion::crc32;
    else if (name == "sha256" || name == "sha") r.criterion = CliCriterion::sha256;
    else if (name == "rules" || name == "rules-based") r.criterion = CliCriterion::rulesBased;
    else if (name == "tolerance") {
      if (!value) return std::unexpected("rule 'tolerance=<number>' needs a value");
      auto v = parse_float(*value);
      if (!v) return std::unexpected("invalid tolerance '" + *value + "'");
      r.tolerance = *v;
    } else if (name == "ignore-alpha") r.ignoreAlpha = true;
    else if (name == "key" || name == "keys") {
      if (!value) return std::unexpected("rule 'key=<col>[+<col>]' needs a value");
      // Walks from plus to plus: "2+5" gives the piece "2", moves start to 2, then gives "5" and
      // stops. An empty piece, as in "1++3" or "1+", is an error.
      std::size_t start = 0;
      for (;;) {
        const auto plus = value->find('+', start);
        const std::string piece(trim_unicode_ws(std::string_view(*value).substr(
            start, plus == std::string::npos ? std::string::npos : plus - start)));
        auto n = parse_u64_text(piece);
        if (!n) return std::unexpected("invalid key column '" + piece + "'");
        r.keyColumns.push_back(*n);
        if (plus == std::string::npos) break;
        start = plus + 1;
      }
    } else {
      return std::unexpected("unknown rule '" + name + "'");
    }
  }
  return r;
}

std::expected<ReportFormat, std::string> report_format_for_path(std::string_view path) {
  if (path == "-") return ReportFormat::patch;
  std::string_view last = path;
  // Only the last component counts, so the dot in "out.d/report" does not start an extension; that
  // path has none and is refused.
  if (const auto slash = last.find_last_of('/'); slash != std::string_view::npos) last = last.substr(slash + 1);
  const auto dot = last.rfind('.');
  const std::string ext = dot == std::string_view::npos ? std::string() : ascii_lower(last.substr(dot + 1));
  if (ext == "html" || ext == "htm") return ReportFormat::html;
  if (ext == "patch" || ext == "diff" || ext == "txt") return ReportFormat::patch;
  if (ext == "csv") return ReportFormat::csv;
  return std::unexpected("unsupported report extension '." + ext + "' (expected .html, .patch/.diff or .csv)");
}

std::expected<std::optional<ReportFormat>, std::string> choose_report_format(const std::optional<std::string>& format,
                                                                             const std::optional<std::string>& report) {
  std::expected<ReportFormat, std::string> f = std::unexpected(std::string());
  if (format) {
    // The format word is made to look like a file name, "csv" becoming "x.csv", so one table
    // serves both options. The word "-" becomes "x.-" and is refused, although as a report path it
    // means a patch.
    std::string probe = "x.";
    probe += *format;
    f = report_format_for_path(probe);
  }
  else if (report) f = report_format_for_path(*report);
  else return std::optional<ReportFormat>{};
  if (!f) return std::unexpected(std::move(f.error()));
  return std::optional<ReportFormat>(*f);
}

std::expected<std::filesystem::path, std::string> resolve_cli_path(std::string_view text) {
  std::string_view t = trim_unicode_ws(text);
  while (!t.empty() && t.front() == '"') t.remove_prefix(1);
  while (!t.empty() && t.back() == '"') t.remove_suffix(1);
  if (t.empty()) return std::unexpected(std::string("路径不能为空 / Path cannot be empty"));
  // A server's path made absolute here would name a local file of that spelling.
  if (t.starts_with("remote://"))
    return std::unexpected(fmt::format("命令行不能打开远程路径，请在窗口中打开: {0} / Remote paths cannot be opened from the command line; open them in the window: {0}", t));
  auto via_user = [](std::string_view s) -> std::expected<std::filesystem::path, std::string> {
    auto r = core::resolve_user_path(s);
    if (!r) return std::unexpected(core::display_core_error(r.error()));
    return std::move(*r);
  };
  // These forms skip the folding below. "~name" is not one of them and is treated as an ordinary
  // relative name.
  if (t == "~" || t.starts_with("~/") || t.starts_with("~\\")) return via_user(t);

  std::string joined(t);
  if (!t.starts_with("/")) {
    // Where the working folder cannot be read, the text stays relative and goes to the resolver
    // that way.
    std::error_code ec;
    const auto cwd = std::filesystem::current_path(ec);
    if (!ec) {
      std::string abs = cwd.string();
      abs.push_back('/');
      abs.append(t);
      joined = std::move(abs);
    }
  }
  // Lexical only, at "/": on Linux "\" is part of a name.
  const bool absolute = joined.starts_with("/");
  // Holds views into joined, which must not change until norm is built. "/a/./b/../c" keeps a and
  // b, drops b at "..", and ends as "/a/c". Links are not looked at, so where b is a link the
  // system itself could reach another folder.
  std::vector<std::string_view> kept;
  std::string_view rest = joined;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const std::string_view comp = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (comp.empty() || comp == ".") continue;
    if (comp == "..") {
      // Nothing to remove: the ".." stays, and the path check refuses it.
      if (!kept.empty() && kept.back() != "..") kept.pop_back();
      else kept.push_back(comp);
      continue;
    }
    kept.push_back(comp);
  }
  std::string norm;
  if (absolute) norm.push_back('/');
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i) norm.push_back('/');
    norm.append(kept[i]);
  }
  // Empty only for a relative text that folded away, such as "." when the working folder could not
  // be read.
  if (norm.empty()) norm.push_back('.');
  // The path keeps its own bytes: its display form would name another file when a name is not UTF-8.
  return via_user(norm);
}

}  // namespace paravonix::app
