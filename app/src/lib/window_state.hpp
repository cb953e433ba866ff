#pragma once
// window_state.json: the main window's size, position and maximised state between runs.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include "paravonix/core/json.hpp"

namespace paravonix::app {

struct PersistedWindowState {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool maximized = false;
  bool operator==(const PersistedWindowState&) const = default;
};
PARAVONIX_RECORD(PersistedWindowState, PV_FIELD(width, paravonix::core::json::req),
                 PV_FIELD(height, paravonix::core::json::req), PV_FIELD(x, paravonix::core::json::req),
                 PV_FIELD(y, paravonix::core::json::req), PV_FIELD(maximized, paravonix::core::json::req));

struct WindowSize {
  std::int64_t width = 0;
  std::int64_t height = 0;
};
struct WindowPos {
  std::int64_t x = 0;
  std::int64_t y = 0;
};
struct MonitorRect {
  std::int64_t x = 0, y = 0, width = 0, height = 0;
};

// What the window-state code asks of a window; the GTK shell implements it, tests fake it.
class WindowGeometry {
 public:
  virtual ~WindowGeometry() = default;
  virtual std::optional<bool> is_maximized() = 0;
  virtual std::optional<WindowSize> outer_size() = 0;
  // None where the display server keeps positions to itself (Wayland).
  virtual std::optional<WindowPos> outer_position() = 0;
  virtual std::optional<std::vector<MonitorRect>> monitors() = 0;
  virtual void set_outer_size(std::uint32_t width, std::uint32_t height) = 0;
  virtual void set_outer_position(std::int32_t x, std::int32_t y) = 0;
  virtual void maximize() = 0;
  // False where the display server keeps window positions to itself: size and state are still kept.
  virtual bool has_positions() { return true; }
};

std::filesystem::path window_state_path(const std::filesystem::path& workspace);
std::optional<PersistedWindowState> load_window_state(const std::filesystem::path& workspace);
// The text parser behind load_window_state.
std::optional<PersistedWindowState> parse_window_state(std::string_view text);
void save_window_state(const std::filesystem::path& workspace, WindowGeometry& window);

// Whether the saved rectangle overlaps some monitor by more than 80 pixels on every side.
bool position_on_screen(const PersistedWindowState& s, const std::optional<std::vector<MonitorRect>>& monitors);
void restore_window_state(const PersistedWindowState& s, WindowGeometry& window);

enum class WindowEventKind { closeRequested, destroyed, resized, moved, other };

// The main window's event handler: immediate saves on close, throttled ones (600 ms) on move/resize.
class MainWindowStateHandler {
 public:
  using Clock = std::chrono::steady_clock;
  MainWindowStateHandler(std::filesystem::path workspace, WindowGeometry& window);
  void on_event(WindowEventKind kind, Clock::time_point now = Clock::now());

 private:
  std::filesystem::path workspace_;
  WindowGeometry& window_;
  std::mutex last_save_mutex_;
  Clock::time_point last_save_;
};

}  // namespace paravonix::app
