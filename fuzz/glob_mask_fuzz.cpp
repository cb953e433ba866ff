// Mask texts come from users and filter presets: compile any bytes, then match the rest of the input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "paravonix/core/glob_mask.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  // First line: masks separated by NUL; the other lines: candidates.
  const std::size_t nl = in.find('\n');
  const std::string_view head = in.substr(0, nl);
  std::vector<std::string> masks;
  std::size_t start = 0;
  while (start <= head.size()) {
    const std::size_t end = head.find('\0', start);
    masks.emplace_back(head.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  auto set = paravonix::core::compile_mask_set(masks);
  if (!set || nl == std::string_view::npos) return 0;
  std::string_view rest = in.substr(nl + 1);
  while (!rest.empty()) {
    const std::size_t e = rest.find('\n');
    (void)set->matches(rest.substr(0, e));
    if (e == std::string_view::npos) break;
    rest.remove_prefix(e + 1);
  }
  return 0;
}
