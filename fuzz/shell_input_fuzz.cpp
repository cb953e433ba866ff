// What reaches a running instance from outside its own process: single-instance protocol lines from loopback
// clients, instance.json, the URI lists of files dropped on the window, and the text numbers and call names of
// the page's calls. The first byte picks the reader.
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_input.hpp"
#include "paravonix/core/json.hpp"
#include "shell/drop_payload.hpp"
#include "shell/kept_texts.hpp"
#include "shell_integration/instance.hpp"

using namespace paravonix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in{data, size};
  const std::uint8_t pick = in.take_byte() % 4;
  const std::string_view text = in.text();
  if (pick == 0) {
    auto message = app::parse_instance_message(text);
    if (message) (void)app::serialize_instance_message(*message);
  } else if (pick == 1) {
    (void)app::read_instance_info(text);
  } else if (pick == 3) {
    // {"args":…,"kept":…,"after":…}: texts put back only from what was kept, only where a number named one.
    namespace pj = paravonix::core::json;
    static app::KeptTexts kept;
    static const std::uint64_t first = *kept.keep(std::string(app::kKeptTextMinBytes, 'a'));
    static const std::uint64_t second = *kept.keep(std::string(app::kKeptTextMinBytes, 'b'));
    auto doc = pj::parse(text);
    if (!doc || !doc->is_object()) return 0;
    pj::Value args = doc->contains("args") ? (*doc)["args"] : pj::Value();
    if (doc->contains("kept") && app::restore_kept_args(args, (*doc)["kept"], kept)) {
      for (auto it = (*doc)["kept"].begin(); it != (*doc)["kept"].end(); ++it) {
        const auto id = it->get<std::uint64_t>();
        if ((id != first && id != second) || !args[it.key()].is_string() || *kept.find(id) != args[it.key()].get<std::string>())
          std::abort();
      }
    }
    app::NamedCalls calls;
    calls.started("a");
    calls.started("b");
    calls.finished("a", first);
    pj::Value refs;
    if (doc->contains("after") && args.is_object() &&
        calls.refs_for((*doc)["after"], refs) == app::NamedCalls::State::ready && !app::restore_kept_args(args, refs, kept))
      std::abort();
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
