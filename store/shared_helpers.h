// Small pieces every part of the program uses: the string splitter that takes index
// records apart, integer-to-text, the minute time stamp and the index lock over the
// account index files and deletion lists.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

// Splits BaseString at every BreakString into StringList. Empty pieces are dropped unless
// AllowEmptyString is set, so a record whose every field is followed by the separator
// splits into exactly its fields. The separator is found without regard to ASCII letter
// case unless CaseSensitive is set; pieces keep their letters as they stand.
class TBrkApart {
 public:
  bool AllowEmptyString = false;
  std::string BreakString;
  std::string BaseString;
  bool CaseSensitive = false;
  std::vector<std::string> StringList;

  // Overwrites StringList with the pieces of BaseString. Never fails.
  void Split();
};

// The usual split of the program: case-insensitive, empty pieces dropped.
std::vector<std::string> SplitText(const std::string& text, const std::string& separator);

// Writes the decimal text of `value` into `out` and returns `out`.
std::string& IntToText(std::int32_t value, std::string& out);
std::string IntToText(std::int32_t value);

// Whole minutes since 1970-01-01 00:00 UTC of the current time.
std::int32_t MinutesSince1970();
// The same for a given moment, for callers that already hold the time.
std::int32_t MinutesSince1970(std::time_t when);

// A folder without its final slashes ("/" stays "/"), so that paths built from it are
// spelled the same way whether or not the folder ended with one.
std::string WithoutFinalSlashes(std::string folder);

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
