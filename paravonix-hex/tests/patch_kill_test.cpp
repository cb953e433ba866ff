// A patch killed at random moments, through the real paravonix-invoke: after the next open the file holds
// either all its old bytes or all its new ones.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <thread>

#include "hex_test_util.hpp"
#include "undo_journal.hpp"

extern char** environ;

namespace hx = paravonix::hex;
using namespace hextest;
using Clock = std::chrono::steady_clock;

namespace {

std::string patches_json(const fs::path& path, const std::vector<std::uint64_t>& offsets, const Bytes& values) {
  std::string s = fmt::format(R"({{"path":"{}","patches":[)", path.string());
  s.reserve(offsets.size() * 32);
  for (std::size_t i = 0; i < offsets.size(); ++i)
    fmt::format_to(std::back_inserter(s), R"({}{{"offset":{},"value":{}}})", i ? "," : "", offsets[i],
                   values[offsets[i]]);
  s += "]}";
  return s;
}

// paravonix-invoke patch_hex_file_cmd with its arguments on standard input.
pid_t spawn_patch(const fs::path& args, const fs::path& home) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, args.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  const std::string prog = std::string(PARAVONIX_BIN_DIR) + "/paravonix-invoke";
  std::vector<std::string> env = {"XDG_DATA_HOME=" + (home / "xdg").string(),
                                  "XDG_RUNTIME_DIR=" + (home / "run").string(), "HOME=" + home.string(),
                                  "PATH=/usr/bin:/bin"};
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(prog.c_str()), const_cast<char*>("patch_hex_file_cmd"), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv, envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

bool exited(pid_t pid, int* status) { return ::waitpid(pid, status, WNOHANG) == pid; }

// Old, new or a mix, read back in slices so that several workers hold no copy of their own.
enum class State { old, fresh, mixed };
State state_of(const fs::path& file, const Bytes& before, const Bytes& after) {
  FILE* f = std::fopen(file.c_str(), "rb");
  if (!f) return State::mixed;
  Bytes buf(1 << 20);
  bool old = true, fresh = true;
  std::size_t at = 0;
  for (std::size_t n; (n = std::fread(buf.data(), 1, buf.size(), f)) > 0; at += n) {
    if (at + n > before.size()) {
      old = fresh = false;
      break;
    }
    old = old && std::memcmp(buf.data(), before.data() + at, n) == 0;
    fresh = fresh && std::memcmp(buf.data(), after.data() + at, n) == 0;
  }
  std::fclose(f);
  if (at != before.size()) old = fresh = false;
  return old ? State::old : fresh ? State::fresh : State::mixed;
}

struct Tally {
  int midWrite = 0, early = 0, finished = 0;
  std::string failure;
};

}  // namespace

TEST(PatchKill, AKilledPatchLeavesTheOldOrTheNewBytesAfterTheNextOpen) {
  pvtest::TempDir dir;
  const fs::path home = dir.path();
  fs::create_directories(home / "run");
  ::chmod((home / "run").c_str(), 0700);
  constexpr std::size_t kSize = 64u << 20, kPatches = 1'000'000;
  const Bytes before = random_bytes(kSize, 7);
  Bytes after = before;
  std::mt19937 g(34);
  std::vector<std::uint64_t> offsets(kPatches);
  for (std::size_t i = 0; i < kPatches; ++i) {
    offsets[i] = i * (kSize / kPatches) + g() % (kSize / kPatches);
    after[offsets[i]] = static_cast<std::uint8_t>(before[offsets[i]] ^ (1 + g() % 255));
  }

  // Several files patched side by side keep the run short; each worker kills its own patches.
  constexpr int kWorkers = 4, kKillsEach = 13;
  std::vector<Tally> tallies(kWorkers);
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&, w] {
      Tally& t = tallies[w];
      const std::string name = fmt::format("data{}.bin", w);
      const fs::path file = home / name, journal = home / hx::detail::journal_name(name);
      const fs::path toNew = home / (name + ".new.json"), toOld = home / (name + ".old.json");
      pvtest::spit(toNew, patches_json(file, offsets, after));
      pvtest::spit(toOld, patches_json(file, offsets, before));
      write_bytes(file, before);
      std::mt19937 rng(100 + w);

      // One run to its end gives the call's span and the part of it in which the runs are written.
      auto t0 = Clock::now();
      pid_t pid = spawn_patch(toNew, home);
      int status = 0;
      auto seen = Clock::time_point{};
      while (pid > 0 && !exited(pid, &status)) {
        if (seen == Clock::time_point{} && fs::exists(journal)) seen = Clock::now();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      const auto total = Clock::now() - t0;
      if (pid <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || fs::exists(journal) ||
          state_of(file, before, after) != State::fresh) {
        t.failure = "the uninterrupted patch did not give the new bytes";
        return;
      }
      const auto writing = seen == Clock::time_point{} ? total : Clock::now() - seen;
      bool isNew = true;

      // A run that ends before its kill does not count; the trials are bounded all the same. On a machine whose
      // load changes the first run's span says little, so a run that beat its kill shortens the next delays.
      double scale = 1.0;
      for (int trial = 0, kills = 0; kills < kKillsEach && trial < 8 * kKillsEach; ++trial) {
        pid = spawn_patch(isNew ? toOld : toNew, home);
        if (pid <= 0) {
          t.failure = "spawn failed";
          return;
        }
        const auto start = Clock::now();
        // Most kills land while the runs are written; some anywhere in the call, start-up included.
        const bool anywhere = rng() % 5 == 0;
        const auto delay =
            std::chrono::duration_cast<Clock::duration>((anywhere ? total : writing * 0.8) * scale * ((rng() % 1000) / 1000.0));
        bool gone = false;
        if (!anywhere)
          while (!fs::exists(journal) && !(gone = exited(pid, &status)))
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        const auto from = anywhere ? start : Clock::now();
        while (!gone && Clock::now() - from < delay) {
          if ((gone = exited(pid, &status))) break;
          std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        scale = gone ? scale * 0.6 : std::min(1.0, scale * 1.2);
        if (!gone) {
          ++kills;
          ::kill(pid, SIGKILL);
          ::waitpid(pid, &status, 0);
        }
        const bool hadJournal = fs::exists(journal);
        t.midWrite += hadJournal;
        t.finished += gone;
        t.early += !gone && !hadJournal;
        // The next open: a hex read of the file.
        if (!hx::read_file_range(file, 0, 16) || fs::exists(journal)) {
          t.failure = fmt::format("trial {}: the next open did not roll the journal back", trial);
          return;
        }
        const State now = state_of(file, before, after);
        if (now == State::mixed) {
          t.failure = fmt::format("trial {}: the file holds a mix of old and new bytes", trial);
          return;
        }
        isNew = now == State::fresh;
      }
    });
  }
  for (auto& w : workers) w.join();
  Tally sum;
  int kills = 0;
  for (int w = 0; w < kWorkers; ++w) {
    EXPECT_EQ(tallies[w].failure, "") << "worker " << w;
    sum.midWrite += tallies[w].midWrite;
    sum.early += tallies[w].early;
    sum.finished += tallies[w].finished;
    kills += tallies[w].midWrite + tallies[w].early;
  }
  std::printf("%d kills: %d with a journal in place, %d without; %d runs ended first\n", kills, sum.midWrite,
              sum.early, sum.finished);
  EXPECT_GE(kills, 50);
  EXPECT_GT(sum.midWrite, 0);
  for (const auto& e : fs::directory_iterator(home))
    EXPECT_FALSE(e.path().filename().string().starts_with(".paravonix-undo-")) << e.path();
}
