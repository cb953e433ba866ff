// Process start to the first page load complete, for the real program under the current DISPLAY (run it under
// Xvfb: xvfb-run -a build/bench/startup_bench).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

// Each iteration starts the real program and waits for it to exit, so the measured time runs from
// process start to process end. The child gets a copy of this environment with the home, data and
// runtime directories moved to a temporary place. That place is made once, so later iterations
// find whatever the first one left there.
extern char** environ;
namespace fs = std::filesystem;

static void BM_StartToFirstPageLoad(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("no DISPLAY: run under Xvfb");
    return;
  }
  const fs::path program = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin" / "paravonix";
  const fs::path home = fs::temp_directory_path() / ("pv-startup-bench-" + std::to_string(::getpid()));
  fs::create_directories(home / "run");
  // The XDG rules require a runtime directory that only its owner can enter.
  fs::permissions(home / "run", fs::perms::owner_all);
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    std::string v = *e;
    if (v.starts_with("XDG_DATA_HOME=") || v.starts_with("XDG_RUNTIME_DIR=") || v.starts_with("HOME=")) continue;
    env_text.push_back(v);
  }
  env_text.push_back("HOME=" + home.string());
  env_text.push_back("XDG_DATA_HOME=" + (home / "data").string());
  env_text.push_back("XDG_RUNTIME_DIR=" + (home / "run").string());
  env_text.push_back("PARAVONIX_EXIT_AFTER_LOAD=1");
  std::vector<char*> envp;
  // These pointers lead into env_text, so they are taken after its last push_back; a growing
  // vector would move the strings.
  for (auto& v : env_text) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::string prog = program.string();
  char* argv[] = {prog.data(), nullptr};
  for (auto _ : state) {
    pid_t pid = 0;
    // posix_spawn returns an error number instead of -1, so any value but zero is a failure.
    if (posix_spawn(&pid, prog.c_str(), nullptr, nullptr, argv, envp.data()) != 0) {
      state.SkipWithError("cannot start the program");
      break;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal counts as a failure too. The break still leads to the cleanup
    // below.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("the program did not exit cleanly");
      break;
    }
  }
  fs::remove_all(home);
}
BENCHMARK(BM_StartToFirstPageLoad)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
