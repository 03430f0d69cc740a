// Worker threads of the program. A ThreadComponent runs one job at a time on a fresh
// worker thread; the job tests StopRequested between its steps, and reaches windows and
// the settings store only through Synchronize, which runs a function on the main thread
// while the worker waits. A window that owns a ThreadComponent is destroyed only after
// its job has ended: the component's destructor waits, serving synchronous calls meanwhile.
#pragma once

#include <QObject>

#include <atomic>
#include <functional>
#include <thread>

// Runs `fn` on the main thread and waits for it. On the main thread it just runs `fn`.
// An exception raised by `fn` travels on to the caller, also across threads.
void Synchronize(const std::function<void()>& fn);

// True on the thread that runs the application's event loop.
bool IsMainThread();

class ThreadComponent : public QObject {
  Q_OBJECT

 public:
  explicit ThreadComponent(QObject* parent = nullptr);
  // Waits for a running job (serving synchronous calls when on the main thread).
  ~ThreadComponent() override;

  // Starts `job` on a fresh worker thread; does nothing and returns false while a job of
  // this component still runs. An exception that escapes the job is shown in the
  // application's exception box.
  bool Start(std::function<void()> job);
  bool Running() const { return running_.load(std::memory_order_acquire); }
  // Tells the running job to stop at its next test; cleared by the next Start.
  void RequestStop() { stop_.store(true, std::memory_order_release); }
  bool StopRequested() const { return stop_.load(std::memory_order_acquire); }
  // Waits until the job has ended. On the main thread pending events other than user
  // input are processed meanwhile, so the job's synchronous calls are served.
  void WaitFor();

 signals:
  // Emitted on the worker thread after the job has ended (queued to receivers on the
  // main thread).
  void Finished();

 private:
  void JoinWorker();

  std::thread worker_;
  std::atomic<bool> running_{false};
  std::atomic<bool> stop_{false};
};
