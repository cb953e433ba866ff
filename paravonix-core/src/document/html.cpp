#include <algorithm>
#include <cstdint>

#include "document/markup_scan.hpp"
#include "document/text_util.hpp"
#include "paravonix/core/document.hpp"
#include "paravonix/core/document_markup.hpp"
#include "paravonix/core/session_store.hpp"

namespace paravonix::core {

namespace {

std::optional<std::string_view> named_entity(std::string_view name) {
  static constexpr std::pair<std::string_view, std::string_view> kTable[] = {
      {"nbsp", " "},          {"mdash", "\u2014"},  {"ndash", "\u2013"}, {"hellip", "\u2026"},
      {"lsquo", "\u2018"},    {"rsquo", "\u2019"},  {"ldquo", "\u201C"}, {"rdquo", "\u201D"},
      {"copy", "\u00A9"},     {"reg", "\u00AE"},    {"times", "\u00D7"}, {"divide", "\u00F7"},
      {"middot", "\u00B7"}};
  for (const auto& [k, v] : kTable)
    if (k == name) return v;
  return std::nullopt;
}

bool in_list(std::string_view n, std::initializer_list<std::string_view> l) {
  return std::find(l.begin(), l.end(), n) != l.end();
}

struct HtmlWalker {
  std::string out;
  std::int32_t skip = 0, pre = 0;
  bool inHead = false;

  bool writing() const { return skip == 0 && !inHead; }

  void on_cdata(std::string_view c, bool closed) {
    if (closed && writing()) out.append(c);
  }

  void on_text(std::string_view run) {
    if (!writing()) return;
    std::string decoded;
    decoded.reserve(run.size());
    std::size_t i = 0;
    while (i < run.size()) {
      const auto amp = run.find('&', i);
      if (amp == std::string_view::npos) {
        decoded.append(run.substr(i));
        break;
      }
      decoded.append(run.substr(i, amp - i));
      const auto window = run.substr(amp, 16);
      const auto semi = window.find(';', 1);
      if (semi != std::string_view::npos) {
        const auto name = window.substr(1, semi - 1);
        if (auto c = decode_char_reference(name)) {
          decoded += *c;
          i = amp + semi + 1;
          continue;
        }
        if (auto c = named_entity(name)) {
          decoded += *c;
          i = amp + semi + 1;
          continue;
        }
      }
      decoded.push_back('&');
      i = amp + 1;
    }
    if (pre > 0) {
      out += decoded;
      return;
    }
    bool pending = false;
    auto flush_space = [&] {
      if (pending && !out.empty() && out.back() != '\n' && out.back() != '\t' && out.back() != ' ') out.push_back(' ');
      pending = false;
    };
    for (const char c : decoded) {
      if (c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ') {
        pending = true;
        continue;
      }
      flush_space();
      out.push_back(c);
    }
    flush_space();
  }

  void line_end(char c) {
    trim_trailing_spaces(out);
    out.push_back(c);
  }

  bool on_tag(const ParsedTag& t, std::string_view, std::string_view&) {
    const std::string n = unicode_lower(t.local_name);
    if (in_list(n, {"script", "style", "noscript", "template", "xml"})) {
      if (t.is_end) skip = skip > 0 ? skip - 1 : 0;
      else if (!t.self_closing && skip < INT32_MAX) ++skip;
      return true;
    }
    if (n == "head") {
      if (t.is_end) inHead = false;
      else if (!t.self_closing) inHead = true;
      return true;
    }
    if (n == "body" && !t.is_end) {
      inHead = false;
      return true;
    }
    if (n == "pre") {
      if (t.is_end) {
        pre = pre > 0 ? pre - 1 : 0;
        if (writing()) out.push_back('\n');
      } else if (!t.self_closing && pre < INT32_MAX) {
        ++pre;
      }
      return true;
    }
    if (!writing()) return true;
    if (t.is_end) {
      if (n == "td" || n == "th") line_end('\t');
      else if (in_list(n, {"p", "div", "tr", "li", "h1", "h2", "h3", "h4", "h5", "h6", "blockquote", "section",
                           "article", "dt", "dd"}))
        line_end('\n');
    } else if (n == "br" || n == "hr") {
      line_end('\n');
    }
    return true;
  }
};

}  // namespace

std::string extract_html_text(std::string_view text) {
  HtmlWalker w;
  w.out.reserve(text.size() / 2);
  markup::scan_markup(text, w);
  return normalize_extracted_text(w.out);
}

}  // namespace paravonix::core
