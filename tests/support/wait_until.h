// Waiting for a condition instead of a fixed time: a test that needs something another
// thread, a server or the event loop brings about waits until it holds, so it takes the
// same path on a fast machine and on a slow one, and no longer than needed.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#ifdef QT_CORE_LIB
#include <QCoreApplication>
#endif

namespace torvane_test {

inline constexpr std::chrono::milliseconds kWaitLimit{10000};

// Polls `condition` until it holds or `limit` has passed, running `between` after every
// poll that failed (by default a 1 ms sleep; window tests pass ProcessEvents). Returns
// whether the condition holds.
inline bool WaitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds limit = kWaitLimit,
                      const std::function<void()>& between = {}) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    if (between) {
      between();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  return true;
}

// WaitUntil polling every `every`: for conditions that cost a read of a file, a log or a
// process table, polled less often than every millisecond.
inline bool WaitUntilPolling(const std::function<bool()>& condition,
                             std::chrono::milliseconds limit, std::chrono::milliseconds every) {
  return WaitUntil(condition, limit, [every] { std::this_thread::sleep_for(every); });
}

#ifdef QT_CORE_LIB
// For tests with an event loop: handles the events that bring the condition about.
inline void ProcessEvents() {
  QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// WaitUntil, handling events between the polls.
inline bool WaitUntilProcessing(const std::function<bool()>& condition,
                                std::chrono::milliseconds limit = kWaitLimit) {
  return WaitUntil(condition, limit, ProcessEvents);
}
#endif

}  // namespace torvane_test
