// A three-item selection handed over as three `--shell-compare` processes at once (gathered into one compare by
// the batch files) against one process given the three paths, until the running instance receives the compare.
// Median of 20 each; the batched path pays the collector's wait for the selection by design (target 150 ms).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "shell_integration/instance.hpp"
#include "shell_integration/pending_opens.hpp"
#include "shell_integration/shell_dir.hpp"
#include "paravonix/app/app_state.hpp"

// This process plays the running instance: it starts the instance server with a host that only
// counts compare events. Each of 20 rounds launches the real program three times at once with one
// path each, then once with all three paths, and times both until an event arrives. The children
// find this server, not the user's, because their environment names the same private runtime
// directory that holds instance.json. The server must therefore be up before the first launch.
extern char** environ;
namespace fs = std::filesystem;
namespace pa = paravonix::app;
using Clock = std::chrono::steady_clock;

namespace {

// The pointer arrays borrow from argv and env, which is enough because the new process has its own
// copy once posix_spawn returns. argv[0] is used as a path, with no PATH search.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  std::vector<char*> a, e;
  for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  for (const auto& s : env) e.push_back(const_cast<char*>(s.c_str()));
  e.push_back(nullptr);
  pid_t pid = -1;
  posix_spawn(&pid, a[0], nullptr, nullptr, a.data(), e.data());
  return pid;
}

// Counts the compares that reach the window as events (the interface is taken as ready).
struct CountingHost : pa::AppInstanceHost {
  // Atomic, so that an event may arrive on another thread while the benchmark thread polls the
  // count.
  std::atomic<int> opens{0};
  explicit CountingHost(std::shared_ptr<pa::AppState> s) : pa::AppInstanceHost(std::move(s), nullptr, nullptr) {}
  void emit_event(std::string_view name, std::string) override {
    if (name == pa::kOpenCompareEvent) ++opens;
  }
  void raise_main_window() override {}
};

// Sorts its own copy, so the caller's samples keep their order. With an even count it takes the
// upper middle one: 20 samples give index 10, the eleventh smallest. The list must not be empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

static void BM_ThreeProcessSelection(benchmark::State& state) {
  const fs::path program = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin" / "paravonix";
  const fs::path home = fs::temp_directory_path() / ("pv-batch-bench-" + std::to_string(::getpid()));
  fs::create_directories(home);
  (void)pa::ensure_private_dir(home / "rt");
  (void)pa::ensure_private_dir(home / "rt" / "paravonix");
  std::vector<std::string> files;
  for (auto n : {"a.txt", "b.txt", "c.txt"}) {
    files.push_back((home / n).string());
    std::ofstream(files.back()) << n;
  }
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string v = *e;
    // Without the display variables a child has no screen on which to open a window of its own.
    // The old runtime directory is dropped so that the one appended below is the only one.
    if (v.starts_with("XDG_RUNTIME_DIR=") || v.starts_with("DISPLAY=") || v.starts_with("WAYLAND_DISPLAY=")) continue;
    env.push_back(v);
  }
  env.push_back("XDG_RUNTIME_DIR=" + (home / "rt").string());
  env.push_back("XDG_DATA_HOME=" + (home / "data").string());
  env.push_back("XDG_STATE_HOME=" + (home / "state").string());

  auto app = std::make_shared<pa::AppState>();
  (void)pa::drain_pending_opens(*app);  // marks the interface ready: compares arrive as events
  auto host = std::make_shared<CountingHost>(app);
  if (!pa::start_instance_server(host, home / "rt" / "paravonix" / "instance.json")) {
    state.SkipWithError("no instance server");
    return;
  }
  // Polls every 200 microseconds, so a sample can be late by about that much. After 5 seconds it
  // gives up and returns in the same way. The count goes back to zero for the next wait.
  auto wait_open = [&] {
    const auto give_up = Clock::now() + std::chrono::seconds(5);
    while (host->opens.load() == 0 && Clock::now() < give_up) std::this_thread::sleep_for(std::chrono::microseconds(200));
    host->opens = 0;
  };
  std::vector<double> batched, direct;
  for (auto _ : state) {
    for (int i = 0; i < 20; ++i) {
      auto t0 = Clock::now();
      std::vector<pid_t> kids;
      // All three are started before any waiting, so they overlap as in a real selection. The
      // clock is already running, so process start counts.
      for (const auto& f : files) kids.push_back(spawn({program.string(), "--shell-compare", f}, env));
      wait_open();
      batched.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      // Reaped after the sample is taken, so exit time is not counted, and no child of this round
      // is left to disturb the direct launch.
      for (pid_t k : kids) waitpid(k, nullptr, 0);

      t0 = Clock::now();
      pid_t one = spawn({program.string(), "--shell-compare", files[0], files[1], files[2]}, env);
      wait_open();
      direct.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      waitpid(one, nullptr, 0);
    }
  }
  state.counters["batched_ms"] = median(batched);
  state.counters["one_process_ms"] = median(direct);
  // Above 1 means that the three processes took longer than the one.
  state.counters["ratio"] = median(batched) / median(direct);
  std::error_code ec;
  fs::remove_all(home, ec);
}
// One iteration is enough, since the 20 rounds and their own clocks are inside the loop.
BENCHMARK(BM_ThreeProcessSelection)->Iterations(1)->Unit(benchmark::kMillisecond);
