#include "lib/window_state.hpp"

#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include "paravonix/core/paths.hpp"

namespace paravonix::app {
namespace pj = paravonix::core::json;
namespace fs = std::filesystem;

fs::path window_state_path(const fs::path& workspace) { return workspace / "window_state.json"; }

std::optional<PersistedWindowState> parse_window_state(std::string_view text) {
  auto r = pj::from_json_text<PersistedWindowState>(text);
  if (!r) return std::nullopt;
  return *r;
}

std::optional<PersistedWindowState> load_window_state(const fs::path& workspace) {
  std::ifstream in(window_state_path(workspace), std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return parse_window_state(text);
}

void save_window_state(const fs::path& workspace, WindowGeometry& window) {
  const bool maximized = window.is_maximized().value_or(false);
  const auto previous = load_window_state(workspace);
  PersistedWindowState s;
  s.maximized = maximized;
  if (!maximized) {
    const auto size = window.outer_size();
    const auto pos = window.outer_position();
    if (!size || (!pos && window.has_positions())) return;
    const WindowPos p = pos ? *pos : (previous ? WindowPos{previous->x, previous->y} : WindowPos{0, 0});
    if (size->width < 640 || size->height < 420 || p.x < -10000 || p.y < -10000) return;
    s.width = static_cast<std::uint32_t>(size->width);
    s.height = static_cast<std::uint32_t>(size->height);
    s.x = static_cast<std::int32_t>(p.x);
    s.y = static_cast<std::int32_t>(p.y);
  } else if (previous) {
    s.width = previous->width;
    s.height = previous->height;
    s.x = previous->x;
    s.y = previous->y;
  } else {
    const auto size = window.outer_size().value_or(WindowSize{1360, 860});
    const auto pos = window.outer_position().value_or(WindowPos{80, 60});
    s.width = static_cast<std::uint32_t>(std::max<std::int64_t>(0, size.width));
    s.height = static_cast<std::uint32_t>(std::max<std::int64_t>(0, size.height));
    s.x = static_cast<std::int32_t>(pos.x);
    s.y = static_cast<std::int32_t>(pos.y);
  }
  (void)core::atomic_write_private_file(window_state_path(workspace), pj::to_json_pretty(s));
}

bool position_on_screen(const PersistedWindowState& s, const std::optional<std::vector<MonitorRect>>& monitors) {
  if (!monitors || monitors->empty()) return true;
  const std::int64_t x = s.x, y = s.y, w = s.width, h = s.height;
  for (const auto& m : *monitors) {
    if (x + w > m.x + 80 && y + h > m.y + 80 && x < m.x + m.width - 80 && y < m.y + m.height - 80) return true;
  }
  return false;
}

void restore_window_state(const PersistedWindowState& s, WindowGeometry& window) {
  const bool accept_pos = position_on_screen(s, window.monitors());
  window.set_outer_size(s.width, s.height);
  if (accept_pos && window.has_positions()) window.set_outer_position(s.x, s.y);
  if (s.maximized) window.maximize();
}

MainWindowStateHandler::MainWindowStateHandler(fs::path workspace, WindowGeometry& window)
    : workspace_(std::move(workspace)), window_(window), last_save_(Clock::now() - std::chrono::seconds(5)) {}

void MainWindowStateHandler::on_event(WindowEventKind kind, Clock::time_point now) {
  switch (kind) {
    case WindowEventKind::closeRequested:
    case WindowEventKind::destroyed:
      save_window_state(workspace_, window_);
      return;
    case WindowEventKind::resized:
    case WindowEventKind::moved: {
      std::lock_guard lock(last_save_mutex_);
      if (now - last_save_ >= std::chrono::milliseconds(600)) {
        last_save_ = now;
        save_window_state(workspace_, window_);
      }
      return;
    }
    case WindowEventKind::other:
      return;
  }
}

}  // namespace paravonix::app
