#include <gtest/gtest.h>

#include <stdexcept>

#include "paravonix/core/poison_lock.hpp"

using paravonix::core::PoisonMutex;
using paravonix::core::PoisonRwLock;

// Only a writer that throws while holding the lock poisons it; readers and finished writers do not.
TEST(PoisonLock, WriterThatThrowsPoisonsReadersDoNot) {
  PoisonRwLock<int> lock(1);
  try {
    auto r = lock.read();
    ASSERT_TRUE(r);
    throw 1;
  } catch (int) {
  }
  EXPECT_FALSE(lock.poisoned());
  {
    auto w = lock.write();
    ASSERT_TRUE(w);
    **w = 2;
  }
  EXPECT_FALSE(lock.poisoned());
  try {
    auto w = lock.write();
    **w = 3;
    throw std::runtime_error("x");
  } catch (const std::exception&) {
  }
  EXPECT_TRUE(lock.poisoned());
  EXPECT_EQ(lock.read().error().message, "poisoned lock: another task failed inside");
  EXPECT_FALSE(lock.write());
  EXPECT_EQ(*lock.write_ignoring_poison(), 3);

  PoisonMutex<int> m;
  // a guard taken while another exception is already in flight is not blamed for it
  try {
    struct Unwinder {
      PoisonMutex<int>& m;
      ~Unwinder() {
        auto g = m.lock();
        EXPECT_TRUE(g);
      }
    } u{m};
    throw 2;
  } catch (int) {
  }
  EXPECT_FALSE(m.poisoned());
  try {
    auto g = m.lock();
    throw 3;
  } catch (int) {
  }
  EXPECT_TRUE(m.poisoned());
  EXPECT_FALSE(m.lock());
}
