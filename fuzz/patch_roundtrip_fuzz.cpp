// Export then apply: the unified diff written for two texts, applied to the first, gives the second, and applied
// in reverse to the second gives the first, cleanly, at every context radius. Input: the radius byte, then the two
// texts separated by a NUL (CR is dropped: the applier writes one line ending chosen from the target).
#include <string>

#include "fuzz_input.hpp"
#include "paravonix/diff/patch.hpp"

using namespace paravonix;

namespace {
std::string without_cr(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s)
    if (c != '\r') out.push_back(c);
  return out;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in{data, size};
  static constexpr std::uint64_t kRadii[] = {0, 1, 3, 2};
  const std::uint64_t radius = kRadii[in.take_byte() % 4];
  auto [l, r] = in.split_nul();
  const std::string left = without_cr(l), right = without_cr(r);
  if (left == right) return 0;
  const std::string patch = diff::make_unified_diff("a/f", "b/f", left, right, radius);
  if (patch.empty()) fuzz::fail("no diff for two different texts");
  diff::PatchApplyOptions forward;
  auto there = diff::apply_unified_patch(left, patch, 0, forward);
  if (!there) fuzz::fail("the written diff does not parse");
  if (!there->clean || there->output != right) fuzz::fail("applying the diff does not give the new text");
  diff::PatchApplyOptions backward;
  backward.reverse = true;
  auto back = diff::apply_unified_patch(right, patch, 0, backward);
  if (!back || !back->clean || back->output != left) fuzz::fail("reversing the diff does not give the old text");
  return 0;
}
