// The structured formatter: JSON (keys sorted or kept), XML, sorted and trimmed lines. The first byte picks the
// layout.
#include "fuzz_input.hpp"
#include "paravonix/diff/transform.hpp"

using namespace paravonix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in{data, size};
  static constexpr const char* kKinds[] = {"json", "xml", "sortLines", "sortLinesCaseInsensitive",
                                           "uniqueLines", "trimLines", "JSON ", "none"};
  const std::uint8_t pick = in.take_byte();
  const char* kind = kKinds[pick % 8];
  auto out = diff::format_structured_text(in.text(), kind, (pick & 8) != 0);
  if (out && std::string_view(kind) == "json") {
    // A formatted document formats to itself.
    auto again = diff::format_structured_text(*out, kind, (pick & 8) != 0);
    if (!again || *again != *out) fuzz::fail("formatted JSON is not a fixed point");
  }
  return 0;
}
