#include <algorithm>
#include <charconv>
#include <cstdint>

#include "document/markup_scan.hpp"
#include "document/text_util.hpp"
#include "paravonix/core/document_markup.hpp"

namespace paravonix::core {

namespace {

void lower_counter(std::int32_t& c) { c = c > 0 ? c - 1 : 0; }
void raise_counter(std::int32_t& c) {
  if (c < INT32_MAX) ++c;
}

void append_decoded_with_cdata(std::string& out, std::string_view text) {
  if (text.find("<![CDATA[") == std::string_view::npos) {
    out += decode_markup_entities(text);
    return;
  }
  while (!text.empty()) {
    const auto open = text.find("<![CDATA[");
    out += decode_markup_entities(text.substr(0, open));
    if (open == std::string_view::npos) return;
    text.remove_prefix(open + 9);
    const auto close = text.find("]]>");
    out.append(text.substr(0, close));
    if (close == std::string_view::npos) return;
    text.remove_prefix(close + 3);
  }
}

// Position of the end tag of `t` in `in`, CDATA sections jumped over; npos when none.
std::pair<std::size_t, std::size_t> find_t_end(std::string_view in) {
  std::size_t gt = 0;
  bool haveGt = false;
  for (std::size_t pos = 0; pos + 1 < in.size();) {
    if (in.compare(pos, 9, "<![CDATA[") == 0) {
      const auto close = in.find("]]>", pos + 9);
      if (close == std::string_view::npos) break;
      pos = close + 3;
      continue;
    }
    if (in[pos] == '<') {
      if (!haveGt || gt <= pos) {
        gt = in.find('>', pos + 1);
        haveGt = true;
        if (gt == std::string_view::npos) break;
      }
      std::string_view content = doctext::trim_unicode_space(in.substr(pos + 1, gt - pos - 1));
      if (content.starts_with('/')) {
        while (content.starts_with('/')) content.remove_prefix(1);
        if (tag_local_name(content) == "t") return {pos, gt + 1};
      }
    }
    ++pos;
  }
  return {std::string_view::npos, std::string_view::npos};
}

struct OfficeWalker {
  std::string out;
  std::int32_t deletions = 0, fallbacks = 0, cells = 0;

  bool skipping() const { return deletions > 0 || fallbacks > 0; }
  void on_text(std::string_view) {}
  void on_cdata(std::string_view, bool) {}
  bool on_tag(const ParsedTag& t, std::string_view, std::string_view& rest) {
    const bool skip = skipping();
    const auto n = t.local_name;
    if (n == "del" || n == "Fallback") {
      auto& c = n == "del" ? deletions : fallbacks;
      if (t.is_end) lower_counter(c);
      else if (!t.self_closing) raise_counter(c);
      return true;
    }
    if (n == "tc" || n == "table-cell") {
      if (t.is_end) {
        lower_counter(cells);
        if (!skip) {
          trim_trailing_spaces(out);
          out.push_back('\t');
        }
      } else if (!t.self_closing) {
        raise_counter(cells);
      }
      return true;
    }
    if (skip) return true;
    if (t.is_end) {
      if (n == "tr" || n == "table-row") {
        trim_trailing_spaces(out);
        out.push_back('\n');
      } else if (n == "p" || n == "h") {
        out.push_back(cells > 0 ? ' ' : '\n');
      }
      return true;
    }
    if (n == "tab") out.push_back('\t');
    else if (n == "br" || n == "cr") out.push_back('\n');
    // An empty paragraph written <w:p/> (as Word writes it) is the blank line that <w:p></w:p> is.
    else if ((n == "p" || n == "h") && t.self_closing) out.push_back(cells > 0 ? ' ' : '\n');
    else if (n == "t" && !t.self_closing) {
      const auto [endPos, after] = find_t_end(rest);
      std::string_view text = endPos == std::string_view::npos ? rest : rest.substr(0, endPos);
      doctext::strip_feff(text);
      while (text.ends_with("\xEF\xBB\xBF")) text.remove_suffix(3);
      append_decoded_with_cdata(out, text);
      if (endPos == std::string_view::npos) return false;
      rest.remove_prefix(after);
    }
    return true;
  }
};

}  // namespace

std::optional<ScannedTag> scan_tag(std::string_view in) {
  char quote = 0;
  for (std::size_t i = 1; i < in.size(); ++i) {
    const char c = in[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return ScannedTag{in.substr(1, i - 1), in.substr(i + 1)};
    }
  }
  return std::nullopt;
}

std::string_view tag_local_name(std::string_view content) {
  std::size_t i = 0;
  while (i < content.size()) {
    std::size_t k = i;
    if (doctext::is_unicode_space(doctext::next_char(content, k))) break;
    i = k;
  }
  std::string_view tok = content.substr(0, i);
  while (tok.starts_with('/')) tok.remove_prefix(1);
  while (tok.ends_with('/')) tok.remove_suffix(1);
  const auto colon = tok.rfind(':');
  return colon == std::string_view::npos ? tok : tok.substr(colon + 1);
}

ParsedTag parse_tag(std::string_view content) {
  const std::string_view t = doctext::trim_unicode_space(content);
  return ParsedTag{tag_local_name(t), t.starts_with('/'), t.ends_with('/')};
}

std::optional<std::string> decode_char_reference(std::string_view name) {
  std::string out;
  if (name.starts_with('#')) {
    int base = 10;
    std::string_view digits = name.substr(1);
    if (digits.starts_with('x') || digits.starts_with('X')) {
      base = 16;
      digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    std::uint32_t v = 0;
    const auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, base);
    if (ec != std::errc() || p != digits.data() + digits.size()) return std::nullopt;
    if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return std::nullopt;
    doctext::append_utf8(out, v);
    return out;
  }
  if (name == "amp") return "&";
  if (name == "lt") return "<";
  if (name == "gt") return ">";
  if (name == "quot") return "\"";
  if (name == "apos") return "'";
  return std::nullopt;
}

std::string decode_markup_entities(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto amp = s.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(s.substr(i));
      break;
    }
    out.append(s.substr(i, amp - i));
    const auto window = s.substr(amp, 16);
    const auto semi = window.find(';', 1);
    if (semi != std::string_view::npos) {
      if (auto c = decode_char_reference(window.substr(1, semi - 1))) {
        out += *c;
        i = amp + semi + 1;
        continue;
      }
    }
    out.push_back('&');
    i = amp + 1;
  }
  return out;
}

void trim_trailing_spaces(std::string& out) {
  while (!out.empty() && out.back() == ' ') out.pop_back();
}

std::string office_xml_text(std::string_view xml) {
  OfficeWalker w;
  w.out.reserve(xml.size() / 4);
  markup::scan_markup(xml, w);
  return std::move(w.out);
}

}  // namespace paravonix::core
