#include "platform/thread_component.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

namespace {

using namespace std::chrono_literals;

TEST(SynchronizeTest, RunsOnTheMainThreadAndWaits) {
  const std::thread::id main_id = std::this_thread::get_id();
  std::thread::id ran_on;
  int value = 0;
  ThreadComponent component;
  ASSERT_TRUE(component.Start([&]() {
    Synchronize([&]() {
      ran_on = std::this_thread::get_id();
      value = 1;
    });
    value += 1;  // only after the main thread has run the call
  }));
  component.WaitFor();
  EXPECT_EQ(ran_on, main_id);
  EXPECT_EQ(value, 2);
  EXPECT_FALSE(component.Running());
}

TEST(SynchronizeTest, OnTheMainThreadItJustRuns) {
  bool ran = false;
  Synchronize([&]() { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_TRUE(IsMainThread());
}

TEST(SynchronizeTest, ExceptionTravelsBackToTheWorker) {
  std::string caught;
  ThreadComponent component;
  component.Start([&]() {
    try {
      Synchronize([]() { throw std::runtime_error("from the main thread"); });
    } catch (const std::runtime_error& e) {
      caught = e.what();
    }
  });
  component.WaitFor();
  EXPECT_EQ(caught, "from the main thread");
}

TEST(ThreadComponentTest, OneJobAtATimeAndStopFlag) {
  ThreadComponent component;
  std::atomic<bool> started{false};
  std::atomic<int> steps{0};
  ASSERT_TRUE(component.Start([&]() {
    started = true;
    while (!component.StopRequested()) {
      ++steps;
      std::this_thread::sleep_for(1ms);
    }
  }));
  ASSERT_TRUE(torvane_test::WaitUntilProcessing([&]() { return started.load(); }));
  EXPECT_TRUE(component.Running());
  EXPECT_FALSE(component.Start([]() {}));  // refused while the first job runs
  component.RequestStop();
  component.WaitFor();
  EXPECT_FALSE(component.Running());

  // A new start clears the stop flag and runs again on a fresh thread.
  std::atomic<bool> stop_seen{true};
  ASSERT_TRUE(component.Start([&]() { stop_seen = component.StopRequested(); }));
  component.WaitFor();
  EXPECT_FALSE(stop_seen.load());
}

TEST(ThreadComponentTest, DestroyingTheOwnerWaitsForTheJobServingItsCalls) {
  auto component = std::make_unique<ThreadComponent>();
  std::atomic<bool> release{false};
  std::atomic<int> synchronous_calls{0};
  // Finished is emitted on the worker thread as the job's last act (a direct connection):
  // the calls the job made by then, or -1 while it has not ended.
  std::atomic<int> calls_at_finish{-1};
  QObject::connect(component.get(), &ThreadComponent::Finished,
                   [&]() { calls_at_finish = synchronous_calls.load(); });
  component->Start([&]() {
    while (!release) std::this_thread::sleep_for(1ms);
    for (int i = 0; i < 3; ++i) Synchronize([&]() { ++synchronous_calls; });
  });
  // Let the job go only once the destructor is waiting (the main thread runs no events
  // before it).
  QTimer::singleShot(0, [&]() { release = true; });
  component.reset();
  // The owner was gone only after the job had ended, every call served.
  EXPECT_EQ(synchronous_calls.load(), 3);
  EXPECT_EQ(calls_at_finish.load(), 3);
  QCoreApplication::processEvents();
}

TEST(ThreadComponentTest, FinishedIsDeliveredOnTheMainThread) {
  ThreadComponent component;
  std::thread::id delivered_on;
  QObject receiver;
  QObject::connect(&component, &ThreadComponent::Finished, &receiver,
                   [&]() { delivered_on = std::this_thread::get_id(); });
  component.Start([]() {});
  component.WaitFor();
  ASSERT_TRUE(
      torvane_test::WaitUntilProcessing([&]() { return delivered_on != std::thread::id(); }));
  EXPECT_EQ(delivered_on, std::this_thread::get_id());
}

}  // namespace
