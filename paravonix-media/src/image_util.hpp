#pragma once
#include <string>
#include <string_view>

namespace paravonix::media {

// `prefix` followed by the standard, padded Base64 of `bytes`, allocated once at its final length.
std::string base64_encode(std::string_view prefix, std::string_view bytes);
// 64 lower-case hex digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace paravonix::media
