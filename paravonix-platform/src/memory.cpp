#include "paravonix/platform/memory.hpp"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace paravonix::platform {

std::size_t memory_page_size() { return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)); }

// A hint only: when the kernel refuses, the pages simply stay until the buffer is freed.
void discard_pages(void* begin, std::size_t length) { ::madvise(begin, length, MADV_DONTNEED); }

void prefer_large_pages_for_one_run() {
  // The largest threshold malloc takes on a 64-bit system; larger buffers are still mapped on their own.
  ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 1 << 30);
  // The heap grows once by a large reach of address space (no memory until touched), which is then marked: a
  // later growth would be a mapping of its own, without the mark.
  ::mallopt(M_TOP_PAD, 256 << 20);
  void* grow = ::malloc(1 << 20);
  const auto page = static_cast<std::uintptr_t>(memory_page_size());
  const auto from = (reinterpret_cast<std::uintptr_t>(grow) + page - 1) & ~(page - 1);
  const auto to = reinterpret_cast<std::uintptr_t>(::sbrk(0)) & ~(page - 1);
  if (grow && to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
  ::free(grow);
  ::mallopt(M_TOP_PAD, 16 << 20);
}

void give_back_freed_memory() { ::malloc_trim(0); }

}  // namespace paravonix::platform
