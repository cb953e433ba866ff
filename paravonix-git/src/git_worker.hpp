#pragma once
// The answer of a git call run beside others.
#include <future>

namespace paravonix::git {

// `f`'s value, or `fallback()` when the call ended in an exception, so no exception leaves the module.
template <typename T, typename F>
T join_or(std::future<T>& f, F fallback) {
  try {
    return f.get();
  } catch (...) {
    return fallback();
  }
}

}  // namespace paravonix::git
