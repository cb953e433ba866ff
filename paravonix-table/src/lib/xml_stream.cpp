/*
 * Feeds one archive entry through expat in chunks of up to 64 KiB, or copies it whole into a
 * string, and reports failure as a returned text that is empty on success. Both readers look the
 * entry up by exact name, then hold each chunk against the entry's declared size and the shared
 * budget before using it. The expat callbacks reach the handler through a Ctx that lives on the
 * parsing function's stack, and a handler ends the parse early by setting its stop flag.
 */
#include "lib/xml_stream.hpp"

#include <cstring>
#include <memory>
#include <vector>

namespace paravonix::table::detail {

std::string_view local_name(std::string_view name) {
  // The last separator is the right one, since an XML local name cannot hold '|' while a namespace
  // might: "a|b|row" gives "row".
  auto p = name.rfind('|');
  return p == std::string_view::npos ? name : name.substr(p + 1);
}

std::string_view ns_of(std::string_view name) {
  auto p = name.rfind('|');
  return p == std::string_view::npos ? std::string_view() : name.substr(0, p);
}

// attrs alternates names and values and ends with a null pointer. ns_part matches as a substring,
// so a fragment of the namespace is enough, and the first match wins.
const char* find_attr(const char** attrs, std::string_view local, std::string_view ns_part) {
  for (std::size_t i = 0; attrs[i]; i += 2) {
    std::string_view n = attrs[i];
    if (local_name(n) != local) continue;
    if (!ns_part.empty() && ns_of(n).find(ns_part) == std::string_view::npos) continue;
    return attrs[i + 1];
  }
  return nullptr;
}

namespace {

struct Ctx {
  XML_Parser parser;
  XmlHandler* h;
  bool doctype = false;
};

// XML_FALSE makes the stop final, so XML_Parse then returns an error that parse_zip_xml tells
// apart by the flags. Expat may still deliver the end call of an empty element stopped in its
// start.
void on_start(void* u, const XML_Char* name, const XML_Char** attrs) {
  auto* c = static_cast<Ctx*>(u);
  c->h->start(name, attrs);
  if (c->h->stop) XML_StopParser(c->parser, XML_FALSE);
}
void on_end(void* u, const XML_Char* name) {
  auto* c = static_cast<Ctx*>(u);
  c->h->end(name);
  if (c->h->stop) XML_StopParser(c->parser, XML_FALSE);
}
// Expat may split one run of text over several calls, so a handler has to append. The text is not
// null-terminated. A stop set here takes effect at the next tag or after the chunk.
void on_text(void* u, const XML_Char* s, int len) {
  static_cast<Ctx*>(u)->h->text(std::string_view(s, static_cast<std::size_t>(len)));
}
void on_doctype(void* u, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  auto* c = static_cast<Ctx*>(u);
  // Recorded before stopping, so that the error can be worded as a refused DOCTYPE and not as a
  // plain abort.
  c->doctype = true;
  XML_StopParser(c->parser, XML_FALSE);
}

}  // namespace

std::optional<std::size_t> find_entry(const core::zip::ZipArchive& zip, std::string_view name) {
  const auto& es = zip.entries();
  // A linear scan; of entries with the same name the first is taken.
  for (std::size_t i = 0; i < es.size(); ++i)
    if (es[i].name == name) return i;
  return std::nullopt;
}

std::string parse_zip_xml(const core::zip::ZipArchive& zip, std::string_view name, XmlHandler& h,
                          InflateBudget& budget, bool optional) {
  auto idx = find_entry(zip, name);
  if (!idx) return optional ? std::string() : "missing part " + std::string(name);
  const auto& entry = zip.entries()[*idx];
  auto reader = zip.open_entry(*idx);
  if (!reader) return std::string(name) + ": " + reader.error();
  std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype(&XML_ParserFree)> parser(XML_ParserCreateNS(nullptr, '|'),
                                                                                    &XML_ParserFree);
  if (!parser) return "out of memory";
  Ctx ctx{parser.get(), &h};
  XML_SetUserData(parser.get(), &ctx);
  XML_SetElementHandler(parser.get(), on_start, on_end);
  XML_SetCharacterDataHandler(parser.get(), on_text);
  XML_SetStartDoctypeDeclHandler(parser.get(), on_doctype);
  XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
  std::vector<std::uint8_t> buf(64 * 1024);
  std::uint64_t got = 0;
  while (true) {
    auto n = reader->read(buf.data(), buf.size());
    if (!n) return std::string(name) + ": " + n.error();
    got += *n;
    // The archive's declared size is its word: more is an error, and the workbook's budget holds overall.
    if (got > entry.uncompressedSize) return std::string(name) + ": entry larger than its declared size";
    // Comparing before subtracting keeps the unsigned budget from wrapping around.
    if (*n > budget.remaining) return "workbook inflates beyond 512 MB";
    budget.remaining -= *n;
    // The empty read is still passed on as the final chunk, which lets expat report a document
    // that ends too early; an entry of zero bytes fails here too.
    const bool last = *n == 0;
    if (XML_Parse(parser.get(), reinterpret_cast<const char*>(buf.data()), static_cast<int>(*n), last ? XML_TRUE : XML_FALSE) ==
        XML_STATUS_ERROR) {
      // A DOCTYPE and a handler's stop both surface as a parse error. The DOCTYPE is tested first,
      // and only the stop counts as success.
      if (ctx.doctype) return std::string(name) + ": DOCTYPE is not allowed";
      if (h.stop) return {};
      return std::string(name) + ": " + XML_ErrorString(XML_GetErrorCode(parser.get())) + " at line " +
             std::to_string(XML_GetCurrentLineNumber(parser.get()));
    }
    // Reached when the flag was set in text(), which does not halt the parser itself.
    if (h.stop) return {};
    if (last) break;
  }
  return {};
}

std::string read_zip_entry(const core::zip::ZipArchive& zip, std::string_view name, InflateBudget& budget,
                           std::string& out) {
  auto idx = find_entry(zip, name);
  if (!idx) return "missing part " + std::string(name);
  const auto& entry = zip.entries()[*idx];
  auto reader = zip.open_entry(*idx);
  if (!reader) return std::string(name) + ": " + reader.error();
  std::vector<std::uint8_t> buf(64 * 1024);
  // Cleared only once the entry is open, so a missing entry leaves out untouched, while a later
  // error leaves the part read so far.
  out.clear();
  while (true) {
    auto n = reader->read(buf.data(), buf.size());
    if (!n) return std::string(name) + ": " + n.error();
    if (*n == 0) return {};
    if (out.size() + *n > entry.uncompressedSize) return std::string(name) + ": entry larger than its declared size";
    if (*n > budget.remaining) return "workbook inflates beyond 512 MB";
    budget.remaining -= *n;
    out.append(reinterpret_cast<const char*>(buf.data()), *n);
  }
}

}  // namespace paravonix::table::detail
