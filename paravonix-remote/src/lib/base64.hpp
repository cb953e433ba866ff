#pragma once
// Standard-alphabet Base64 for fingerprints, key bodies and Basic authorization.
#include <optional>
#include <string>
#include <string_view>

namespace paravonix::remote::detail {

std::string base64_encode(std::string_view bytes, bool pad = true);
// Strict decoding of unbroken text (padding optional); none on any other character.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace paravonix::remote::detail
