// The event reader behind the S3 and WebDAV answers: expat without DTDs, so no entity can expand.
#include <expat.h>

#include "paravonix/remote/protocols.hpp"

namespace paravonix::remote {

namespace {

struct State {
  const XmlHandler* h;
  bool lower;
  std::string text;
  std::string name;
  XML_Parser parser;
  bool doctype = false;
};

std::string_view trim_ws(std::string_view s) {
  auto sp = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && sp(s.front())) s.remove_prefix(1);
  while (!s.empty() && sp(s.back())) s.remove_suffix(1);
  return s;
}

void flush(State& st) {
  auto t = trim_ws(st.text);
  if (!t.empty() && st.h->text) st.h->text(t);
  st.text.clear();
}

std::string_view local(State& st, const XML_Char* qname) {
  std::string_view q(qname);
  if (auto c = q.rfind(':'); c != std::string_view::npos) q.remove_prefix(c + 1);
  st.name.assign(q);
  if (st.lower)
    for (char& ch : st.name)
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return st.name;
}

}  // namespace

RemoteResult<void> read_xml_events(std::string_view doc, bool lower_names, const XmlHandler& h) {
  XML_Parser p = XML_ParserCreate("UTF-8");
  if (!p) return std::unexpected("XML reader could not start");
  State st{&h, lower_names, {}, {}, p};
  XML_SetUserData(p, &st);
  XML_SetElementHandler(
      p,
      [](void* ud, const XML_Char* name, const XML_Char**) {
        auto& s = *static_cast<State*>(ud);
        flush(s);
        if (s.h->start) s.h->start(local(s, name));
      },
      [](void* ud, const XML_Char* name) {
        auto& s = *static_cast<State*>(ud);
        flush(s);
        if (s.h->end) s.h->end(local(s, name));
      });
  XML_SetCharacterDataHandler(p, [](void* ud, const XML_Char* t, int len) {
    static_cast<State*>(ud)->text.append(t, static_cast<std::size_t>(len));
  });
  XML_SetStartDoctypeDeclHandler(p, [](void* ud, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    auto& s = *static_cast<State*>(ud);
    s.doctype = true;
    XML_StopParser(s.parser, XML_FALSE);
  });
  // Documents are at most a few MiB; expat takes an int length.
  auto status = XML_Parse(p, doc.data(), static_cast<int>(std::min<std::size_t>(doc.size(), 0x7fffffff)), XML_TRUE);
  RemoteResult<void> out;
  if (st.doctype) {
    out = std::unexpected("DOCTYPE is not allowed");
  } else if (status != XML_STATUS_OK) {
    out = std::unexpected(std::string(XML_ErrorString(XML_GetErrorCode(p))) + " at line " +
                          std::to_string(XML_GetCurrentLineNumber(p)));
  }
  XML_ParserFree(p);
  return out;
}

}  // namespace paravonix::remote
