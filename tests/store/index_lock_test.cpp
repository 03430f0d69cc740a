#include "store/index_lock.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/support/wait_until.h"

namespace {

TEST(IndexLockTest, TestAndSetIsExclusive) {
  IndexLock lock;
  EXPECT_FALSE(lock.Held());
  EXPECT_TRUE(lock.TryAcquire());
  EXPECT_FALSE(lock.TryAcquire());
  lock.Release();
  EXPECT_TRUE(lock.TryAcquire());
  lock.Release();
}

TEST(IndexLockTest, GuardReleasesWhenTheWorkFails) {
  IndexLock lock;
  try {
    IndexLockGuard guard(lock);
    EXPECT_TRUE(lock.Held());
    throw std::runtime_error("work failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(lock.Held());
}

TEST(IndexLockTest, ThreadsNeverHoldItTogether) {
  IndexLock lock;
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        IndexLockGuard guard(lock);
        if (inside.fetch_add(1) != 0) overlaps++;
        ++counter;
        inside.fetch_sub(1);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(counter, 1200);
  EXPECT_FALSE(lock.Held());
}

// A main-thread waiter keeps serving the window's messages and the synchronous calls of
// other workers while a worker holds the lock, and goes on as soon as it is released.
TEST(IndexLockTest, MainThreadWaiterStaysResponsive) {
  IndexLock lock;
  std::atomic<bool> main_is_waiting{false};
  std::atomic<bool> synchronous_call_served{false};
  std::atomic<int> ticks{0};
  std::atomic<int> ticks_at_release{-1};
  bool served_while_held = false;
  bool ticked_while_held = false;
  ASSERT_TRUE(lock.TryAcquire());

  // The holder: keeps the lock until the main thread has served another worker's call and
  // its timer has ticked a few times.
  std::thread holder([&] {
    torvane_test::WaitUntil([&] { return main_is_waiting.load(); });
    served_while_held = torvane_test::WaitUntil([&] { return synchronous_call_served.load(); });
    ticked_while_held = torvane_test::WaitUntil([&] { return ticks.load() >= 3; });
    ticks_at_release = ticks.load();
    lock.Release();
  });
  // Another worker that needs the main thread while the lock is held.
  std::thread caller([&] {
    torvane_test::WaitUntil([&] { return main_is_waiting.load(); });
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&] { synchronous_call_served = true; },
        Qt::BlockingQueuedConnection);
  });

  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  timer.start(50);
  // The lock was taken on this thread above only to hand it to the holder thread.
  main_is_waiting = true;
  int ticks_after_release = 0;
  {
    IndexLockGuard guard(lock);
    ticks_after_release = ticks.load() - ticks_at_release.load();
  }
  holder.join();
  caller.join();
  EXPECT_TRUE(served_while_held);
  EXPECT_TRUE(ticked_while_held);  // a frozen loop would give no ticks
  // A waiter that slept a pause of a second before trying again would let the 50 ms
  // timer tick about twenty times.
  EXPECT_LT(ticks_after_release, 10);
  EXPECT_FALSE(lock.Held());
}

// A waiter takes the lock as soon as its holder releases it, instead of trying again after
// a pause: two workers hand the lock to each other a hundred times, each release made only
// once the other side is waiting for it. With a pause of a second per try this would take
// minutes.
TEST(IndexLockTest, AWaitingWorkerGoesOnAsSoonAsTheLockIsReleased) {
  constexpr int kRounds = 50;
  IndexLock lock;
  std::atomic<int> turn{0};
  std::atomic<int> handoffs{0};
  ASSERT_TRUE(lock.TryAcquire());
  auto side = [&](int me) {
    for (int round = 0; round < kRounds; ++round) {
      torvane_test::WaitUntil([&] { return turn.load() == me; });
      lock.Acquire();  // the other side holds it until this thread waits
      const int taken = ++handoffs;
      turn = 1 - me;
      if (taken < 2 * kRounds) {
        torvane_test::WaitUntil([&] { return lock.Waiters() == 1; });
      }
      lock.Release();
    }
  };
  std::thread first(side, 0);
  std::thread second(side, 1);
  ASSERT_TRUE(torvane_test::WaitUntil([&] { return lock.Waiters() == 1; }));
  lock.Release();
  EXPECT_TRUE(torvane_test::WaitUntil([&] { return handoffs.load() == 2 * kRounds; }))
      << handoffs.load() << " hand-offs";
  first.join();
  second.join();
  EXPECT_FALSE(lock.Held());
  EXPECT_EQ(lock.Waiters(), 0);
}

}  // namespace
