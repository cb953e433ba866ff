// The unified-patch parser over any text; a parsed patch must also write out as a record.
#include "fuzz_input.hpp"
#include "paravonix/diff/patch.hpp"

using namespace paravonix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in{data, size};
  auto patch = diff::parse_unified_patch(in.text());
  if (patch) {
    (void)core::json::to_json(*patch);
  } else if (patch.error().message.empty()) {
    fuzz::fail("a refused patch carries no message");
  }
  return 0;
}
