#pragma once
// trash-cli, the peer that reads back what our Trash wrote (the platform and the folder tests).
#include <filesystem>
#include <string>

#include "paravonix/core/process.hpp"

namespace pvtest {

// Everything trash-cli lists below `under`, restored one item a run as it asks; the runs made.
inline int trash_restore_all(const std::filesystem::path& data, const std::filesystem::path& under, int at_most) {
  int runs = 0;
  for (; runs < at_most; ++runs) {
    paravonix::core::ProcessSpec spec;
    spec.program = "trash-restore";
    spec.args = {under.string()};
    spec.env_set = {{"XDG_DATA_HOME", data.string()}};
    spec.stdin_data = "0\n";
    auto out = paravonix::core::run_process(spec);
    if (!out || out->exit_code != 0 || out->out.find("No files trashed") != std::string::npos) break;
  }
  return runs;
}

}  // namespace pvtest
