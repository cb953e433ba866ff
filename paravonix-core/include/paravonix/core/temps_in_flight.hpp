#pragma once
// The temporaries of writes still under way, so that a process that ends before they finish takes them with it
// instead of leaving a hidden copy of the new content beside the target.
#include <cstdint>
#include <string_view>

namespace paravonix::core {

// Held while a temporary is made and noted: the end of the process waits for it, so it never falls between the
// two and misses the temporary.
class TempsInFlightHold {
 public:
  TempsInFlightHold();
  ~TempsInFlightHold();
  TempsInFlightHold(const TempsInFlightHold&) = delete;
  TempsInFlightHold& operator=(const TempsInFlightHold&) = delete;
  // False once the temporaries were removed for the end of the process: the caller makes none and gives up.
  bool open() const;
  // Notes the temporary `name` just made in the open folder `dirfd` (the folder's descriptor is kept, so the
  // removal acts on the folder written to). Returns the note's id.
  std::uint64_t note(int dirfd, std::string_view name);
};

// The temporary was moved into place or removed (an id of 0 is no note).
void forget_temp_in_flight(std::uint64_t id);
// Removes every noted temporary still there, and from then on no more are made; for the end of the process,
// after the writers that could finish have finished.
void remove_temps_in_flight();

}  // namespace paravonix::core
