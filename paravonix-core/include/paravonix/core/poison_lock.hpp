/*
 * Pairs a value with a mutex and a flag, and hands the value out through a guard that holds the
 * lock for its lifetime. The guard's destructor sets the flag during unwinding, and later calls to
 * lock, read or write then return an error. Nothing here clears the flag. Guards point into the
 * lock object, so it must outlive them.
 */
#pragma once
// Locks that remember when a holder threw while holding them, so later users refuse stale state instead of
// working on a half-changed value.
#include <atomic>
#include <exception>
#include <expected>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>

namespace paravonix::core {

inline constexpr const char* kPoisonedLockMessage = "poisoned lock: another task failed inside";

struct PoisonError {
  std::string message = kPoisonedLockMessage;
};

namespace detail {
template <typename Lock, typename T, bool Exclusive>
class PoisonGuard {
 public:
  PoisonGuard(Lock lock, T* value, std::atomic<bool>* poisoned)
      : lock_(std::move(lock)), value_(value), poisoned_(poisoned), exceptions_(std::uncaught_exceptions()) {}
  PoisonGuard(PoisonGuard&& o) noexcept
      : lock_(std::move(o.lock_)), value_(o.value_), poisoned_(o.poisoned_), exceptions_(o.exceptions_) {
    // Leaves the moved-from guard unable to set the flag, so only the final owner reports a
    // failure.
    o.poisoned_ = nullptr;
  }
  ~PoisonGuard() {
    // Compares with the count taken at construction, so a guard made while an exception is already
    // unwinding (count 1) does not poison when it ends normally at 1, only at 2. The store runs
    // before lock_ is destroyed, so the next holder sees it.
    if (Exclusive && poisoned_ && lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) poisoned_->store(true);
  }
  T& operator*() const { return *value_; }
  T* operator->() const { return value_; }

 private:
  Lock lock_;
  T* value_;
  std::atomic<bool>* poisoned_;
  int exceptions_;
};
}  // namespace detail

template <typename T>
class PoisonMutex {
 public:
  using Guard = detail::PoisonGuard<std::unique_lock<std::mutex>, T, true>;
  PoisonMutex() = default;
  explicit PoisonMutex(T v) : value_(std::move(v)) {}

  std::expected<Guard, PoisonError> lock() {
    std::unique_lock l(m_);
    // Checked after the lock is acquired, because the previous holder may have thrown while this
    // call waited.
    if (poisoned_.load()) return std::unexpected(PoisonError{});
    return Guard(std::move(l), &value_, &poisoned_);
  }
  // For the few users that carry on with whatever the value holds.
  Guard lock_ignoring_poison() { return Guard(std::unique_lock(m_), &value_, &poisoned_); }
  bool poisoned() const { return poisoned_.load(); }

 private:
  std::mutex m_;
  T value_{};
  std::atomic<bool> poisoned_{false};
};

template <typename T>
class PoisonRwLock {
 public:
  using ReadGuard = detail::PoisonGuard<std::shared_lock<std::shared_mutex>, const T, false>;
  using WriteGuard = detail::PoisonGuard<std::unique_lock<std::shared_mutex>, T, true>;
  PoisonRwLock() = default;
  explicit PoisonRwLock(T v) : value_(std::move(v)) {}

  // Readers share the lock and get a const value, so a reader that throws poisons nothing.
  std::expected<ReadGuard, PoisonError> read() {
    std::shared_lock l(m_);
    if (poisoned_.load()) return std::unexpected(PoisonError{});
    return ReadGuard(std::move(l), &value_, &poisoned_);
  }
  std::expected<WriteGuard, PoisonError> write() {
    std::unique_lock l(m_);
    if (poisoned_.load()) return std::unexpected(PoisonError{});
    return WriteGuard(std::move(l), &value_, &poisoned_);
  }
  WriteGuard write_ignoring_poison() { return WriteGuard(std::unique_lock(m_), &value_, &poisoned_); }
  // Takes no lock, so the answer may be outdated as soon as it returns.
  bool poisoned() const { return poisoned_.load(); }

 private:
  std::shared_mutex m_;
  T value_{};
  std::atomic<bool> poisoned_{false};
};

}  // namespace paravonix::core
