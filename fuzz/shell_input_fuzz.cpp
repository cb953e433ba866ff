// What reaches a running instance from outside its own process: single-instance protocol lines from loopback
// clients, instance.json, and the URI lists of files dropped on the window. The first byte picks the reader.
#include <string>
#include <vector>

#include "fuzz_input.hpp"
#include "shell/drop_payload.hpp"
#include "shell_integration/instance.hpp"

using namespace paravonix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in{data, size};
  const std::uint8_t pick = in.take_byte() % 3;
  const std::string_view text = in.text();
  if (pick == 0) {
    auto message = app::parse_instance_message(text);
    if (message) (void)app::serialize_instance_message(*message);
  } else if (pick == 1) {
    (void)app::read_instance_info(text);
  } else {
    std::vector<std::string> uris;
    std::size_t start = 0;
    while (start <= text.size()) {
      std::size_t nl = text.find('\n', start);
      if (nl == std::string_view::npos) nl = text.size();
      uris.emplace_back(text.substr(start, nl - start));
      start = nl + 1;
    }
    auto paths = app::paths_from_uris(uris);
    (void)app::drop_payload_json(paths, 1, 2);
  }
  return 0;
}
