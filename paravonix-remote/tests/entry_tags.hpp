#pragma once
// Listings as short texts: a plain entry is its path, an error entry "! shown (reason)" with the English reason.
#include <string>
#include <vector>

#include "paravonix/remote/remote_fs.hpp"

inline std::vector<std::string> entry_tags(const std::vector<paravonix::remote::RemoteEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) {
    if (!e.error) {
      out.push_back(e.relPath);
      continue;
    }
    const std::string& t = *e.error;
    const auto at = t.find("Name refused (");
    const auto end = at == std::string::npos ? at : t.find("): ", at);
    out.push_back("! " + e.relPath + " (" + (end == std::string::npos ? t : t.substr(at + 14, end - at - 14)) + ")");
  }
  return out;
}
