/*
 * Turns a native drop's URIs into local paths, then paths and a position into JSON text, keeping
 * the input order in both steps.
 */
#include "shell/drop_payload.hpp"

#include <glib.h>

#include "paravonix/core/json.hpp"

namespace paravonix::app {

std::vector<std::string> paths_from_uris(const std::vector<std::string>& uris) {
  std::vector<std::string> out;
  out.reserve(uris.size());
  for (const auto& u : uris) {
    gchar* path = g_filename_from_uri(u.c_str(), nullptr, nullptr);
    // A URI that GLib cannot convert gives null, so the result may be shorter than the input.
    if (!path) continue;
    out.emplace_back(path);
    g_free(path);
  }
  return out;
}

std::string drop_payload_json(const std::vector<std::string>& paths, int x, int y) {
  std::string s = "{\"paths\":[";
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i) s += ',';
    paravonix::core::json::append_quoted(s, paths[i]);
  }
  s += "],\"position\":{\"x\":" + std::to_string(x) + ",\"y\":" + std::to_string(y) + "}}";
  return s;
}

}  // namespace paravonix::app
