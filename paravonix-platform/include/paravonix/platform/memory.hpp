#pragma once
// Memory the program keeps mapped but gives back to the operating system before it is freed.
#include <cstddef>

namespace paravonix::platform {

// The size of one memory page, in bytes.
std::size_t memory_page_size();

// Gives back the pages of [begin, begin + length): `begin` and `length` are whole pages. The addresses stay
// valid, their contents do not (private anonymous memory reads as zeros afterwards).
void discard_pages(void* begin, std::size_t length);

// For a process that runs one large piece of work and exits (a headless run): large buffers come from the heap and
// are reused after they are freed instead of being mapped and faulted in afresh, and the heap asks for huge pages
// where the system gives them on request. Not for a long-lived process, whose freed memory it would keep.
void prefer_large_pages_for_one_run();

// Gives the freed memory the allocator still holds back to the operating system (after a large piece of work
// whose memory the next one, on another thread, could not reuse).
void give_back_freed_memory();

}  // namespace paravonix::platform
