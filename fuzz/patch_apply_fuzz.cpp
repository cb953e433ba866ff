// The patch applier: first byte = options (fuzz level, offset limit, white space, reverse), then the target text,
// a NUL, and the patch text.
#include "fuzz_input.hpp"
#include "paravonix/diff/patch.hpp"

using namespace paravonix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in{data, size};
  const std::uint8_t o = in.take_byte();
  diff::PatchApplyOptions options;
  options.fuzz = o & 3;
  if (o & 4) options.maxOffset = (o >> 5) & 7;
  options.ignoreWhitespace = (o & 8) != 0;
  options.reverse = (o & 16) != 0;
  auto [original, patchText] = in.split_nul();
  auto result = diff::apply_unified_patch(original, patchText, 0, options);
  if (!result) return 0;
  if (result->clean != result->rejectedHunks.empty()) fuzz::fail("clean disagrees with the rejected hunks");
  if (result->appliedHunks.size() + result->rejectedHunks.size() != result->totalHunks)
    fuzz::fail("hunks lost from the account");
  const bool ends = !result->output.empty() && result->output.back() == '\n';
  if (ends != result->endsWithNewline) fuzz::fail("endsWithNewline disagrees with the output");
  (void)core::json::to_json(*result);
  return 0;
}
