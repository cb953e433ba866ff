#pragma once
// The temporaries of writes still under way, so that a process that ends before they finish takes them with it
// instead of leaving a hidden copy of the new content beside the target.
#include <cstdint>
#include <string_view>

namespace paravonix::core {

// Notes the temporary `name` just made in the open folder `dirfd` (the descriptor is duplicated, so the folder
// is the one written to even if the caller's path now leads elsewhere). Returns the note's id, or 0 once the
// temporaries were removed for the end of the process: the caller then gives the write up.
std::uint64_t note_temp_in_flight(int dirfd, std::string_view name);
// The temporary was moved into place or removed.
void forget_temp_in_flight(std::uint64_t id);
// Removes every noted temporary still there, and from then on refuses new notes; for the end of the process,
// after the writers that could finish have finished.
void remove_temps_in_flight();

}  // namespace paravonix::core
