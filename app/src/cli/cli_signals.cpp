#include "cli/cli_signals.hpp"

#include <pthread.h>
#include <signal.h>

#include <thread>

#include "paravonix/core/temps_in_flight.hpp"

namespace paravonix::app {

void end_headless_runs_cleanly_on_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&set, sig);
  // Threads made later inherit the mask, so only the waiting thread takes these signals.
  if (::pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return;
  std::thread([set] {
    int sig = 0;
    while (::sigwait(&set, &sig) != 0) {
    }
    core::remove_temps_in_flight();
    // Ended by the signal itself, so that the caller sees how the run ended.
    ::signal(sig, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    ::raise(sig);
  }).detach();
}

}  // namespace paravonix::app
