#pragma once
// Lets the tests make a positioned write fail where no real disk would.
#include <sys/types.h>

#include <cstddef>

namespace paravonix::hex::detail {
using PwriteFn = ssize_t (*)(int, const void*, std::size_t, off_t);
// nullptr puts the real pwrite back.
void set_pwrite_hook(PwriteFn fn);
}  // namespace paravonix::hex::detail
