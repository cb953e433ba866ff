/*
 * Drives the saving, parsing and restoring of window geometry against a fake window and a
 * throwaway folder. Saves read the fake's fields and end up as JSON on disk, which is checked as
 * raw text or loaded back; restores are judged by the ordered list of setter calls the fake
 * recorded. Event times are passed in by the test, so throttling is covered without sleeping.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "lib/window_state.hpp"

namespace pa = paravonix::app;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {
// Getters answer from the fields, so a test can change them between calls; setters only append to
// calls and never alter size or pos.
struct FakeWindow : pa::WindowGeometry {
  bool max = false;
  std::optional<pa::WindowSize> size = pa::WindowSize{1200, 800};
  std::optional<pa::WindowPos> pos = pa::WindowPos{100, 50};
  std::optional<std::vector<pa::MonitorRect>> mons = std::vector<pa::MonitorRect>{{0, 0, 1920, 1080}};
  bool positions = true;
  std::vector<std::string> calls;
  std::optional<bool> is_maximized() override { return max; }
  std::optional<pa::WindowSize> outer_size() override { return size; }
  std::optional<pa::WindowPos> outer_position() override { return pos; }
  std::optional<std::vector<pa::MonitorRect>> monitors() override { return mons; }
  void set_outer_size(std::uint32_t w, std::uint32_t h) override {
    calls.push_back("size " + std::to_string(w) + "x" + std::to_string(h));
  }
  void set_outer_position(std::int32_t x, std::int32_t y) override {
    calls.push_back("pos " + std::to_string(x) + "," + std::to_string(y));
  }
  void maximize() override { calls.push_back("max"); }
  bool has_positions() override { return positions; }
};

struct Workspace {
  // Tests in one process share this folder name, so the destructor's removal is what lets the next
  // one start empty.
  fs::path dir = fs::temp_directory_path() / ("pv-ws-" + std::to_string(::getpid()));
  Workspace() { fs::create_directories(dir); }
  ~Workspace() { fs::remove_all(dir); }
  std::string text() const {
    std::ifstream in(dir / "window_state.json");
    return {std::istreambuf_iterator<char>(in), {}};
  }
};
}  // namespace

TEST(WindowState, SaveWritesPrettyRecordAndRefusesUnusableGeometry) {
  Workspace ws;
  FakeWindow w;
  pa::save_window_state(ws.dir, w);
  EXPECT_EQ(ws.text(), "{\n  \"width\": 1200,\n  \"height\": 800,\n  \"x\": 100,\n  \"y\": 50,\n  \"maximized\": false\n}");
  EXPECT_FALSE(fs::exists(ws.dir / "window_state.json.tmp"));

  const std::string before = ws.text();
  // 639 is one below the minimum width of 640 and 419 one below the minimum height of 420; the
  // last pair has a good size but an unusable position. A refused save leaves the earlier record
  // intact.
  for (auto [size, pos] : {std::pair{pa::WindowSize{639, 800}, pa::WindowPos{0, 0}},
                           std::pair{pa::WindowSize{800, 419}, pa::WindowPos{0, 0}},
                           std::pair{pa::WindowSize{800, 600}, pa::WindowPos{-32000, -32000}}}) {
    w.size = size;
    w.pos = pos;
    pa::save_window_state(ws.dir, w);
    EXPECT_EQ(ws.text(), before);
  }
  w.size = pa::WindowSize{640, 420};
  w.pos = pa::WindowPos{0, 0};
  pa::save_window_state(ws.dir, w);
  EXPECT_EQ(pa::load_window_state(ws.dir), (pa::PersistedWindowState{640, 420, 0, 0, false}));

  // Maximised: the last normal geometry stays, with the flag set.
  w.max = true;
  // This size must not reach the record, or un-maximising after a restart would have no normal
  // size to return to.
  w.size = pa::WindowSize{1920, 1080};
  pa::save_window_state(ws.dir, w);
  EXPECT_EQ(pa::load_window_state(ws.dir), (pa::PersistedWindowState{640, 420, 0, 0, true}));
}

TEST(WindowState, WaylandKeepsSizeAndStateWithoutPosition) {
  Workspace ws;
  FakeWindow w;
  w.positions = false;
  // A missing position does not block the save; 0,0 is recorded in its place, and the restore must
  // not act on it.
  w.pos.reset();
  pa::save_window_state(ws.dir, w);
  EXPECT_EQ(pa::load_window_state(ws.dir), (pa::PersistedWindowState{1200, 800, 0, 0, false}));
  pa::restore_window_state(*pa::load_window_state(ws.dir), w);
  EXPECT_EQ(w.calls, (std::vector<std::string>{"size 1200x800"}));
}

TEST(WindowState, ParseAcceptsObjectOrArrayOnly) {
  EXPECT_EQ(pa::parse_window_state(R"({"maximized":true,"y":2,"x":1,"height":700,"width":900,"extra":0})"),
            (pa::PersistedWindowState{900, 700, 1, 2, true}));
  EXPECT_EQ(pa::parse_window_state("[900,700,-1,2,false]"), (pa::PersistedWindowState{900, 700, -1, 2, false}));
  // Refused in turn: a missing field, a repeated key even with equal values, trailing text, a byte
  // order mark, a negative width and empty input.
  for (const char* bad : {R"({"width":900,"height":700,"x":1,"y":2})", R"({"width":900,"width":900,"height":700,"x":1,"y":2,"maximized":true})",
                          "[900,700,1,2,false] x", "\xEF\xBB\xBF[900,700,1,2,false]", R"({"width":-1,"height":700,"x":1,"y":2,"maximized":true})", ""}) {
    EXPECT_FALSE(pa::parse_window_state(bad)) << bad;
  }
}

TEST(WindowState, RestoreChecksMonitorsWithEightyPixelMargin) {
  FakeWindow w;
  pa::PersistedWindowState s{800, 600, 100, 100, true};
  pa::restore_window_state(s, w);
  EXPECT_EQ(w.calls, (std::vector<std::string>{"size 800x600", "pos 100,100", "max"}));

  // Overlapping by exactly 80 pixels on the right counts as off-screen.
  w.calls.clear();
  // The window starts at x = 1840 and the monitor ends at 1920, so they share 80 pixels; the
  // position is dropped because more than 80 is needed.
  s = {800, 600, 1920 - 80, 100, false};
  pa::restore_window_state(s, w);
  EXPECT_EQ(w.calls, (std::vector<std::string>{"size 800x600"}));
  // A disconnected monitor: size only; no monitor list at all: position accepted.
  EXPECT_FALSE(pa::position_on_screen({800, 600, 3000, 100, false}, w.mons));
  EXPECT_TRUE(pa::position_on_screen({800, 600, 3000, 100, false}, std::nullopt));
}

TEST(WindowState, MoveAndResizeSavesAreThrottled) {
  Workspace ws;
  FakeWindow w;
  pa::MainWindowStateHandler h(ws.dir, w);
  const auto t0 = std::chrono::steady_clock::now();
  h.on_event(pa::WindowEventKind::resized, t0);
  EXPECT_EQ(pa::load_window_state(ws.dir)->width, 1200u);
  w.size = pa::WindowSize{1000, 700};
  // Only 200 ms after the first save, so the new width is not written yet; at 700 ms it is.
  h.on_event(pa::WindowEventKind::moved, t0 + 200ms);
  EXPECT_EQ(pa::load_window_state(ws.dir)->width, 1200u);
  h.on_event(pa::WindowEventKind::moved, t0 + 700ms);
  EXPECT_EQ(pa::load_window_state(ws.dir)->width, 1000u);
  w.size = pa::WindowSize{900, 700};
  // Closing saves at once, though the last write was 10 ms earlier; otherwise the final geometry
  // would be lost.
  h.on_event(pa::WindowEventKind::closeRequested, t0 + 710ms);
  EXPECT_EQ(pa::load_window_state(ws.dir)->width, 900u);
}
