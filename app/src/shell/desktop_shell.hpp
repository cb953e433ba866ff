#pragma once
// The desktop application: one GTK window with one WebKit view showing the embedded interface.
#include <optional>

#include "paravonix/app/launch_args.hpp"
#include "shell/embedded_assets.hpp"

namespace paravonix::app {

// Native events sent to the page besides the instance server's.
inline constexpr const char* kDragEnterEvent = "paravonix://drag-enter";
inline constexpr const char* kDragOverEvent = "paravonix://drag-over";
inline constexpr const char* kDragDropEvent = "paravonix://drag-drop";
inline constexpr const char* kDragLeaveEvent = "paravonix://drag-leave";
inline constexpr const char* kCloseRequestedEvent = "paravonix://close-requested";

// The page's internals object (window.__PARAVONIX_INTERNALS__) for a start's invoke key.
std::string internals_script(const std::string& key);

// Builds the application, runs setup and the event loop; returns the exit code. `automation` lets a WebDriver
// session drive the window (the driver starts the program with --automation and its inspector address).
int run_desktop_app(AssetTable assets, std::optional<CliLaunchArgs> launch, bool automation = false);

}  // namespace paravonix::app
