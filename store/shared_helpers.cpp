#include "store/shared_helpers.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>

namespace {

char LowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Leftmost occurrence of `needle` in `hay` from `from`, or npos.
bool HasAsciiLetter(const std::string& text) {
  for (char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  }
  return false;
}

std::size_t FindFrom(const std::string& hay, const std::string& needle, std::size_t from,
                     bool case_sensitive) {
  // Without letters in the separator both comparisons are the same, and the plain search
  // is much faster.
  if (case_sensitive || !HasAsciiLetter(needle)) return hay.find(needle, from);
  auto it =
      std::search(hay.begin() + static_cast<std::ptrdiff_t>(from), hay.end(), needle.begin(),
                  needle.end(), [](char a, char b) { return LowerAscii(a) == LowerAscii(b); });
  return it == hay.end() ? std::string::npos : static_cast<std::size_t>(it - hay.begin());
}

bool OnMainThread() {
  QCoreApplication* app = QCoreApplication::instance();
  return app != nullptr && QThread::currentThread() == app->thread();
}

}  // namespace

void TBrkApart::Split() {
  StringList.clear();
  std::size_t start = 0;
  const std::size_t size = BaseString.size();
  while (true) {
    std::size_t hit = std::string::npos;
    if (!BreakString.empty() && start < size) {
      hit = FindFrom(BaseString, BreakString, start, CaseSensitive);
    }
    const std::size_t end = hit == std::string::npos ? size : hit;
    if (end > start || AllowEmptyString)
      StringList.push_back(BaseString.substr(start, end - start));
    if (hit == std::string::npos) break;
    start = hit + BreakString.size();
  }
  // An empty text holds no piece, not even an empty one.
  if (size == 0) StringList.clear();
}

std::vector<std::string> SplitText(const std::string& text, const std::string& separator) {
  TBrkApart splitter;
  splitter.BreakString = separator;
  splitter.BaseString = text;
  splitter.Split();
  return std::move(splitter.StringList);
}

std::string& IntToText(std::int32_t value, std::string& out) {
  out = std::to_string(value);
  return out;
}

std::string IntToText(std::int32_t value) {
  return std::to_string(value);
}

std::int32_t MinutesSince1970(std::time_t when) {
  // time_t counts seconds since 1970-01-01 00:00 UTC already: the local clock's zone and
  // daylight saving offset are taken out by the system.
  std::int64_t seconds = static_cast<std::int64_t>(when);
  std::int64_t minutes = seconds >= 0 ? seconds / 60 : -((-seconds + 59) / 60);
  return static_cast<std::int32_t>(minutes);
}

std::string WithoutFinalSlashes(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

std::int32_t MinutesSince1970() {
  return MinutesSince1970(std::time(nullptr));
}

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
