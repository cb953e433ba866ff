/*
 * Holds forwarded compares until the interface is ready. Both functions take the same lock, so a
 * request either lands in the queue before the drain or sees frontend_ready and gets emitNow; none
 * falls in between.
 */
#include "shell_integration/pending_opens.hpp"

namespace paravonix::app {

OpenCompareOutcome offer_pending_open(AppState& state, const CliLaunchArgs& args) {
  auto guard = state.pending_opens.lock();
  if (!guard) return OpenCompareOutcome::emitNow;
  if ((*guard)->frontend_ready) return OpenCompareOutcome::emitNow;
  if ((*guard)->opens.size() >= kMaxPendingOpens) return OpenCompareOutcome::queueFull;
  (*guard)->opens.push_back(args);
  return OpenCompareOutcome::queued;
}

std::vector<CliLaunchArgs> drain_pending_opens(AppState& state) {
  auto guard = state.pending_opens.lock();
  if (!guard) {
    state.pending_opens.lock_ignoring_poison()->frontend_ready = true;
    return {};
  }
  (*guard)->frontend_ready = true;
  return std::exchange((*guard)->opens, {});
}

}  // namespace paravonix::app
