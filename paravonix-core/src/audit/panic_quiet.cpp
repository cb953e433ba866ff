/*
 * Keeps a per-thread quiet flag whose setter returns the old value for restoring.
 */
#include "paravonix/core/panic_quiet.hpp"

namespace paravonix::core {

namespace {
thread_local bool t_quiet = false;
}

bool set_panic_quiet(bool quiet) {
  bool previous = t_quiet;
  t_quiet = quiet;
  return previous;
}

bool panic_quiet() { return t_quiet; }

}  // namespace paravonix::core
