#include "store/index_lock.h"

#include <QCoreApplication>
#include <QThread>

namespace {

bool OnMainThread() {
  QCoreApplication* app = QCoreApplication::instance();
  return app != nullptr && QThread::currentThread() == app->thread();
}

}  // namespace

bool IndexLock::TryAcquire() {
  bool expected = false;
  return flag_.compare_exchange_strong(expected, true, std::memory_order_acq_rel);
}

void IndexLock::Acquire() {
  if (TryAcquire()) return;
  waiters_.fetch_add(1, std::memory_order_acq_rel);
  struct Leave {
    std::atomic<int>& count;
    ~Leave() { count.fetch_sub(1, std::memory_order_acq_rel); }
  } leave{waiters_};
  if (!OnMainThread()) {
    // The holder wakes this thread when it releases; no polling.
    std::unique_lock<std::mutex> wait(mutex_);
    released_.wait(wait, [this] { return TryAcquire(); });
    return;
  }
  // The window goes on while a worker holds the lock: wait a short slice, handle the
  // window messages that are due (repaints, timers, the synchronous calls of other
  // workers), wait again. A release ends a slice at once.
  while (true) {
    {
      std::unique_lock<std::mutex> wait(mutex_);
      if (released_.wait_for(wait, kMainThreadSlice, [this] { return TryAcquire(); })) return;
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents,
                                    static_cast<int>(kMainThreadSlice.count()));
    if (TryAcquire()) return;
  }
}

void IndexLock::Release() {
  flag_.store(false, std::memory_order_release);
  // Taking the mutex orders this release after any waiter's test of the flag, so a waiter
  // that found the lock held is already waiting when the wake-up comes.
  { std::lock_guard<std::mutex> order(mutex_); }
  released_.notify_all();
}
