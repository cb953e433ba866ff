// PROPFIND answers come from the server: hrefs, escapes and RFC 2822 dates included.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "paravonix/remote/protocols.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace paravonix::remote;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)parse_propfind(text, "/dav", "http://h");
  (void)percent_decode(href_path(text));
  (void)parse_rfc2822_ms(text);
  return 0;
}
