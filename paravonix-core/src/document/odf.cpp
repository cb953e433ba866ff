#include <charconv>
#include <cstdint>

#include "document/document_messages.hpp"
#include "document/markup_scan.hpp"
#include "document/text_util.hpp"
#include "paravonix/core/document.hpp"
#include "paravonix/core/document_markup.hpp"
#include "paravonix/core/document_package.hpp"

namespace paravonix::core {

namespace {

// The quoted value after `attr=`, or nullopt.
std::optional<std::string_view> quoted_value_after(std::string_view content, std::string_view attr) {
  const auto at = content.find(std::string(attr) + "=");
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t q = at + attr.size() + 1;
  if (q >= content.size() || (content[q] != '"' && content[q] != '\'')) return std::nullopt;
  const auto close = content.find(content[q], q + 1);
  if (close == std::string_view::npos) return std::nullopt;
  return content.substr(q + 1, close - q - 1);
}

std::uint32_t space_count(std::string_view content) {
  auto v = quoted_value_after(content, "text:c");
  if (!v) v = quoted_value_after(content, "c");
  if (!v) return 1;
  std::uint32_t n = 0;
  const auto [p, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
  if (ec != std::errc() || p != v->data() + v->size() || n == 0) return 1;
  return n > 200 ? 200 : n;
}

struct OdfWalker {
  std::string out;
  std::int32_t deletions = 0, paragraphs = 0, cells = 0;

  bool taking() const { return deletions == 0 && paragraphs >= 1; }
  static void down(std::int32_t& c) { c = c > 0 ? c - 1 : 0; }
  static void up(std::int32_t& c) {
    if (c < INT32_MAX) ++c;
  }

  void on_text(std::string_view run) {
    if (taking()) out += decode_markup_entities(run);
  }
  void on_cdata(std::string_view c, bool) {
    if (taking()) out.append(c);
  }
  bool on_tag(const ParsedTag& t, std::string_view content, std::string_view&) {
    const auto n = t.local_name;
    if (n == "deletion" || n == "tracked-deletion") {
      if (t.is_end) down(deletions);
      else if (!t.self_closing) up(deletions);
      return true;
    }
    if (deletions > 0) return true;
    if (n == "table-cell") {
      if (t.is_end) {
        trim_trailing_spaces(out);
        down(cells);
        out.push_back('\t');
      } else if (!t.self_closing) {
        up(cells);
      }
      return true;
    }
    if (t.is_end) {
      if (n == "table-row") {
        trim_trailing_spaces(out);
        out.push_back('\n');
      } else if (n == "p" || n == "h") {
        down(paragraphs);
        out.push_back(cells > 0 ? ' ' : '\n');
      }
      return true;
    }
    if (n == "p" || n == "h") {
      // An empty paragraph is one blank line however it is written, as LibreOffice's text export and the Word
      // reader have it: LibreOffice writes <text:p/> or, where a soft page break falls, a paragraph holding it.
      if (!t.self_closing) up(paragraphs);
      else out.push_back(cells > 0 ? ' ' : '\n');
    } else if (n == "tab") {
      out.push_back('\t');
    } else if (n == "line-break") {
      out.push_back('\n');
    } else if (n == "s") {
      out.append(space_count(content), ' ');
    }
    return true;
  }
};

}  // namespace

CoreResult<std::string> extract_odf_text(ByteView bytes) {
  auto pkg = open_document_package(bytes);
  if (!pkg) return std::unexpected(pkg.error());
  std::uint64_t total = 0;
  auto part = read_package_part(*pkg, "content.xml", total);
  if (!part) return std::unexpected(part.error());
  if (!*part) return std::unexpected(CoreError::parse(std::string(docmsg::kOdfMissingContent)));
  const std::string xml = doctext::utf8_lossy(**part);
  part->reset();
  OdfWalker w;
  w.out.reserve(xml.size() / 4);
  markup::scan_markup(xml, w);
  return std::move(w.out);
}

}  // namespace paravonix::core
