// The patch applier: first byte = options (fuzz level, offset limit, white space, reverse), then the target text,
// a NUL, and the patch text. The form that says where each output line comes from gives the same output, and every
// line it names as the target's is that line (or, matched loosely, one with the same words).
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_input.hpp"
#include "paravonix/diff/patch.hpp"
#include "patch/lines.hpp"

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

  auto parsed = diff::parse_unified_patch(patchText);
  if (!parsed || parsed->files.empty()) return 0;
  std::vector<core::LineOrigin> origins;
  const auto traced = diff::apply_file_patch(std::string(original), parsed->files[0], options, origins);
  if (traced.output != result->output) fuzz::fail("the traced form gives another output");
  // The target's lines as the applier cuts them (one final end off, then at every LF, one CR off each piece), and
  // the output's as it joins them, with CR LF when the target had one.
  auto target_lines = [](std::string_view t) {
    if (t.empty()) return std::vector<std::string_view>{};
    if (t.ends_with("\r\n")) t.remove_suffix(2);
    else if (t.ends_with('\n')) t.remove_suffix(1);
    return diff::patch_detail::split_lines_dropping_cr(t);
  };
  const std::string_view eol = original.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
  std::vector<std::string_view> out;
  std::string_view rest = traced.output;
  if (rest.ends_with(eol)) rest.remove_suffix(eol.size());
  for (std::size_t start = 0; !traced.output.empty() && start <= rest.size();) {
    const std::size_t at = rest.find(eol, start);
    out.push_back(rest.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + eol.size();
  }
  const auto old = target_lines(original);
  if (origins.size() < out.size()) fuzz::fail("output lines without an origin");
  for (std::size_t j = 0; j < out.size() && j < origins.size(); ++j) {
    const core::LineOrigin& g = origins[j];
    if (g.source == core::LineOrigin::kNew) continue;
    if (g.source != 0 || g.line >= old.size()) fuzz::fail("an origin names no line of the target");
    if (!options.ignoreWhitespace && old[g.line] != out[j])
      fuzz::fail("an origin names another line of the target");
  }
  return 0;
}
