// PROPFIND answers come from the server: hrefs, escapes and RFC 2822 dates included.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_input.hpp"
#include "paravonix/remote/protocols.hpp"

// Runs the same bytes separately through the listing parser, the href decoder and the date parser;
// the listing's names are checked, the other results dropped.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace paravonix::remote;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // An entry with an error is held only to having no slash, backslash or NUL; the explicit length
  // 3 keeps that NUL in the searched set.
  if (auto entries = parse_propfind(text, "/dav", "http://h"))
    for (const auto& e : *entries)
      if (e.error ? e.relPath.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos : !listed_name_ok(e.relPath))
        paravonix::fuzz::fail("a listed name that is no single segment");
  (void)percent_decode(href_path(text));
  (void)parse_rfc2822_ms(text);
  return 0;
}
