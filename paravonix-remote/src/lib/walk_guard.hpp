#pragma once
// The checks a folder walk makes before it lists the next folder.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "paravonix/remote/remote_fs.hpp"
#include "paravonix/remote/remote_messages.hpp"

namespace paravonix::remote::detail {

// `depth` is the number of levels the folder lies below the listed one; `shown` names it in the text.
inline std::optional<std::string> walk_stop(const RemoteLimits& limits, std::uint32_t depth, std::string_view shown) {
  if (limits.cancelled()) return std::string(msg::kCancelled);
  const std::uint32_t cap = std::max<std::uint32_t>(1, limits.walk_depth);
  if (depth >= cap) return msg::fill(msg::kWalkTooDeep, std::to_string(cap), shown);
  return std::nullopt;
}

}  // namespace paravonix::remote::detail
