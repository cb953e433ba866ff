#pragma once
// The payload of a native file drop: the dropped local paths and the position in the view.
#include <string>
#include <vector>

namespace paravonix::app {

// Local paths of a text/uri-list drop; other URIs are left out.
std::vector<std::string> paths_from_uris(const std::vector<std::string>& uris);
// {"paths":[...],"position":{"x":..,"y":..}}
std::string drop_payload_json(const std::vector<std::string>& paths, int x, int y);

}  // namespace paravonix::app
