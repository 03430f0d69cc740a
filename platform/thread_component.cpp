/*
 * Runs jobs on worker threads and lets them call back into the main thread. Start launches a job
 * on a std::thread and clears the stop flag; the job ends by clearing running_ and then emitting
 * Finished. Synchronize hands a function to the main thread through a blocking queued call and
 * carries its exception back. That is why WaitFor, on the main thread, keeps processing events
 * instead of joining at once.
 */
#include "platform/thread_component.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <chrono>
#include <exception>
#include <stdexcept>

#include "platform/dialogs.h"

bool IsMainThread() {
  QCoreApplication* app = QCoreApplication::instance();
  return app == nullptr || QThread::currentThread() == app->thread();
}

// A blocking queued call made from the main thread would wait on itself, so there the function
// runs directly. Without an application, IsMainThread is also true.
void Synchronize(const std::function<void()>& fn) {
  if (IsMainThread()) {
    fn();
    return;
  }
  std::exception_ptr failure;
  const bool invoked = QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [&]() {
        try {
          fn();
        } catch (...) {
          failure = std::current_exception();
        }
      },
      Qt::BlockingQueuedConnection);
  if (!invoked) throw std::runtime_error("The main thread cannot be reached");
  if (failure) std::rethrow_exception(failure);
}

ThreadComponent::ThreadComponent(QObject* parent) : QObject(parent) {}

ThreadComponent::~ThreadComponent() {
  WaitFor();
}

bool ThreadComponent::Start(std::function<void()> job) {
  if (Running()) return false;
  // Assigning over a std::thread that is still joinable ends the program, so a worker that has
  // finished is joined first.
  JoinWorker();
  stop_.store(false, std::memory_order_release);
  running_.store(true, std::memory_order_release);
  worker_ = std::thread([this, job = std::move(job)]() {
    try {
      job();
    } catch (const std::exception& e) {
      const QString text = QString::fromStdString(e.what());
      // The error box is reached from the worker only through a queued call, so it is shown on the
      // main thread.
      QMetaObject::invokeMethod(
          QCoreApplication::instance(), [text]() { dialogs().ShowError(text); },
          Qt::QueuedConnection);
    } catch (...) {
      QMetaObject::invokeMethod(
          QCoreApplication::instance(), []() { dialogs().ShowError("Unknown error"); },
          Qt::QueuedConnection);
    }
    running_.store(false, std::memory_order_release);
    emit Finished();
  });
  return true;
}

void ThreadComponent::WaitFor() {
  if (!worker_.joinable()) return;
  // A job that waits for its own component must not join itself.
  if (worker_.get_id() == std::this_thread::get_id()) return;  // the job itself
  if (IsMainThread() && QCoreApplication::instance() != nullptr) {
    while (Running()) {
      QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 10);
      if (Running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  JoinWorker();
}

void ThreadComponent::JoinWorker() {
  if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
}
