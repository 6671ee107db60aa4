#include <stdexcept>

#include <gtest/gtest.h>

#include "app/poison_mutex.h"

namespace velmora::app {
namespace {

TEST(PoisonMutex, AHolderThatThrowsPoisonsEveryLaterLock) {
  PoisonMutex<int> value(1);
  {
    auto guard = value.lock();
    ASSERT_TRUE(guard);
    **guard = 2;
  }
  EXPECT_FALSE(value.is_poisoned());
  EXPECT_THROW(
      {
        auto guard = value.lock();
        **guard = 3;
        throw std::runtime_error("task failed");
      },
      std::runtime_error);
  EXPECT_TRUE(value.is_poisoned());
  auto later = value.lock();
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error(), "poisoned lock: another task failed inside");
}

TEST(PoisonMutex, LockingInsideAnUnwindDoesNotPoisonByItself) {
  PoisonMutex<int> value(0);

  struct Cleanup {
    PoisonMutex<int>& v;

    ~Cleanup() {
      auto guard = v.lock();  // taken and released while an exception is in flight
      **guard = 5;
    }
  };

  try {
    Cleanup c{value};
    throw 1;
  } catch (int) {
  }
  EXPECT_FALSE(value.is_poisoned());
  EXPECT_EQ(**value.lock(), 5);
}

TEST(PoisonMutexDeathTest, LockOrAbortEndsTheProcessWhenPoisoned) {
  PoisonMutex<int> value;
  try {
    auto guard = value.lock();
    throw 1;
  } catch (int) {
  }
  EXPECT_DEATH(value.lock_or_abort(), "poisoned lock: another task failed inside");
}

}  // namespace
}  // namespace velmora::app
