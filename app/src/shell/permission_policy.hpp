#pragma once
// The web view's permission policy: reading the clipboard is allowed for our own pages; everything else
// (camera, microphone, location, notifications, ...) is denied without a prompt.
#include <string_view>

#include "shell/embedded_assets.hpp"

namespace paravonix::app {

enum class PermissionKind { clipboardRead, other };

inline bool permission_allowed(PermissionKind kind, std::string_view page_uri) {
  return kind == PermissionKind::clipboardRead && is_app_origin_url(page_uri, kAppOrigin);
}

}  // namespace paravonix::app
