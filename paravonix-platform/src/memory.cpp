#include "paravonix/platform/memory.hpp"

#include <sys/mman.h>
#include <unistd.h>

namespace paravonix::platform {

std::size_t memory_page_size() { return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)); }

// A hint only: when the kernel refuses, the pages simply stay until the buffer is freed.
void discard_pages(void* begin, std::size_t length) { ::madvise(begin, length, MADV_DONTNEED); }

}  // namespace paravonix::platform
