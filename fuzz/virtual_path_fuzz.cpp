// Virtual path texts from the interface: Git paths, archive entry paths and their normal relative form.
#include "fuzz_input.hpp"
#include "paravonix/core/virtual_path.hpp"

using namespace paravonix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in{data, size};
  const std::string_view text = in.text();
  if (auto g = core::parse_git_virtual_path(text)) (void)core::normalize_virtual_relative_path(g->relative);
  if (auto a = core::parse_archive_virtual_path(text)) (void)core::normalize_virtual_relative_path(a->second);
  (void)core::split_archive_virtual_path(text);
  if (auto n = core::normalize_virtual_relative_path(text)) {
    auto again = core::normalize_virtual_relative_path(*n);
    if (!again || *again != *n) fuzz::fail("normal relative form is not a fixed point");
  }
  (void)core::virtual_blob_extension(text);
  return 0;
}
