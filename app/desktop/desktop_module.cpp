// The entry of the window module: the program loads it only for a window start, so that a headless run never
// loads GTK and WebKit.
#include <cstdio>
#include <exception>
#include <optional>

#include "shell/desktop_shell.hpp"

extern "C" __attribute__((visibility("default"))) int paravonix_desktop_main(
    const paravonix::app::AssetTable* assets, const std::optional<paravonix::app::CliLaunchArgs>* launch,
    bool automation) {
  // Nothing may unwind into the program: it holds its own copy of the code, with its own type information.
  try {
    return paravonix::app::run_desktop_app(*assets, *launch, automation);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Paravonix: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "Paravonix: unexpected error in the window\n");
  }
  return 1;
}
