#pragma once
// Standard Base64 (RFC 4648 alphabet with "+" and "/"), padding required, trailing bits zero.
#include <expected>
#include <string>
#include <string_view>

namespace paravonix::platform {

// On failure one of: "Invalid symbol {byte}, offset {pos}.", "Invalid input length: {len}",
// "Invalid last symbol {byte}, offset {pos}.", "Invalid padding".
std::expected<std::string, std::string> decode_base64_strict(std::string_view text);

// Appends the Base64 of `bytes` to `out`; without `pad` the trailing "=" are left off.
void append_base64(std::string& out, std::string_view bytes, bool pad = true);
std::string encode_base64(std::string_view bytes, bool pad = true);

}  // namespace paravonix::platform
