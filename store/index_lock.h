// The index lock over the account index files and deletion lists.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

// The index lock `busy`. Taken in one atomic test-and-set. A waiter waits on the lock
// itself and goes on as soon as the holder releases it: a worker blocks until then; the
// main thread waits in short slices and, between them, handles the window messages that
// are due (repaints, timers, the synchronous calls of workers), so the user interface goes
// on while a worker holds the lock. Not re-entrant; only the holder releases it. Use
// IndexLockGuard so it is released on every path.
class IndexLock {
 public:
  IndexLock() = default;
  IndexLock(const IndexLock&) = delete;
  IndexLock& operator=(const IndexLock&) = delete;

  // Waits until the lock is free and takes it. No time-out.
  void Acquire();
  // Takes the lock when it is free; returns whether it was taken.
  bool TryAcquire();
  // Clears the flag and wakes the waiters; only the holder calls this.
  void Release();
  bool Held() const { return flag_.load(std::memory_order_acquire); }
  // Threads waiting in Acquire right now.
  int Waiters() const { return waiters_.load(std::memory_order_acquire); }

  // The longest the main thread waits before it handles window messages again.
  static constexpr std::chrono::milliseconds kMainThreadSlice{10};

 private:
  std::atomic<bool> flag_{false};
  std::atomic<int> waiters_{0};
  std::mutex mutex_;
  std::condition_variable released_;
};

// Holds the index lock for its lifetime.
class IndexLockGuard {
 public:
  explicit IndexLockGuard(IndexLock& lock) : lock_(lock) { lock_.Acquire(); }
  ~IndexLockGuard() { lock_.Release(); }
  IndexLockGuard(const IndexLockGuard&) = delete;
  IndexLockGuard& operator=(const IndexLockGuard&) = delete;

 private:
  IndexLock& lock_;
};
