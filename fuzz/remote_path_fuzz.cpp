// Remote path texts from the interface, and the text form of any server path: a text that reads gives a text that
// reads back to the same bytes, and every server path's text reads back to it.
#include "fuzz_input.hpp"
#include "paravonix/remote/remote_path.hpp"

using namespace paravonix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in{data, size};
  const std::string_view text = in.text();
  if (auto p = remote::parse_remote_path(text)) {
    auto again = remote::parse_remote_path(remote::remote_entry_path(p->id, p->path));
    if (!again || again->id != p->id || again->path != p->path) fuzz::fail("a remote path's text names other bytes");
  }
  const std::string bytes = remote::normalize_remote_path(text);
  auto back = remote::parse_remote_path(remote::remote_entry_path("id", bytes));
  if (bytes.find('\0') == std::string::npos && (!back || back->path != bytes))
    fuzz::fail("a server path's text does not read back to its bytes");
  return 0;
}
