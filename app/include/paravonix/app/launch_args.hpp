#pragma once
// A request to open a comparison: the launch paths of a start, or one forwarded by a later launch.
#include <optional>
#include <string>

#include "paravonix/core/json.hpp"
#include "paravonix/core/session_store.hpp"

namespace paravonix::app {

struct CliLaunchArgs {
  paravonix::core::SessionKind kind = paravonix::core::SessionKind::folderCompare;
  std::string leftPath;
  std::string rightPath;
  std::optional<std::string> basePath;
  std::optional<std::string> outputPath;
  bool operator==(const CliLaunchArgs&) const = default;
};
PARAVONIX_RECORD(CliLaunchArgs, PV_FIELD(kind, paravonix::core::json::req),
                 PV_FIELD(leftPath, paravonix::core::json::req), PV_FIELD(rightPath, paravonix::core::json::req),
                 PV_FIELD(basePath, paravonix::core::json::opt), PV_FIELD(outputPath, paravonix::core::json::opt));

}  // namespace paravonix::app
