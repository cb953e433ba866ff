#pragma once
// Memory the program keeps mapped but gives back to the operating system before it is freed.
#include <cstddef>

namespace paravonix::platform {

// The size of one memory page, in bytes.
std::size_t memory_page_size();

// Gives back the pages of [begin, begin + length): `begin` and `length` are whole pages. The addresses stay
// valid, their contents do not (private anonymous memory reads as zeros afterwards).
void discard_pages(void* begin, std::size_t length);

}  // namespace paravonix::platform
