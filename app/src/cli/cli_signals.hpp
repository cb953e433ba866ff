#pragma once
// A headless run ended by a signal takes the temporaries of its writes under way with it.

namespace paravonix::app {

// Before any thread starts: SIGTERM, SIGINT and SIGHUP are then taken by one thread of their own, which removes
// the temporaries still in flight and ends the process by the same signal.
void end_headless_runs_cleanly_on_signals();

}  // namespace paravonix::app
