#pragma once
// Whether an open folder stream holds anything but "." and "..".
#include <dirent.h>

#include <string_view>

namespace paravonix::fs {

inline bool dir_stream_has_entries(DIR* d) {
  while (dirent* ent = ::readdir(d)) {
    std::string_view n = ent->d_name;
    if (n != "." && n != "..") return true;
  }
  return false;
}

}  // namespace paravonix::fs
