#pragma once
// Text helpers shared by the compare and the edit check: Unicode trimming, lower-casing, number reading.
#include <optional>
#include <string>
#include <string_view>

namespace paravonix::table::detail {

// Trims Unicode White_Space at both ends.
std::string_view trim_ws(std::string_view s);
bool is_blank(std::string_view s);
// Full Unicode lower-case mapping; ASCII texts take a byte loop.
std::string lower(std::string_view s);
// Optional sign, digits with an optional point, optional exponent; inf / infinity / nan in any case. The text
// is trimmed first. Not-finite values are returned as they read.
std::optional<double> read_number(std::string_view s);

}  // namespace paravonix::table::detail
