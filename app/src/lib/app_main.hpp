#pragma once
// The executable's one entry: triage, then a headless run, a forwarded launch or the desktop application.
#include "shell/embedded_assets.hpp"

namespace paravonix::app {

// Defined by the generated table linked into the program.
AssetTable embedded_ui_assets();

int run_app(int argc, char** argv, AssetTable assets);

}  // namespace paravonix::app
