// The converters of stored HTML bodies run a few at a time, the others in order after.
#include "accounts/html_to_text_queue.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

namespace {

class HtmlToTextQueueTest : public ::testing::Test {
 protected:
  THtmlToTextQueue::TRun Run(int n) const {
    const QString base = folder_.path() + "/m" + QString::number(n);
    return {"HTMLtoTXT", {base + ".htm", base + ".txt"}};
  }
  // What a converter does at its end: its text file appears.
  void Finish(int n) const {
    QFile text(folder_.path() + "/m" + QString::number(n) + ".txt");
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
  }
  QStringList StartedBodies() const {
    QStringList bodies;
    for (const auto& run : started_) bodies.append(run.Arguments[0].section('/', -1));
    return bodies;
  }

  // A queue of the test's own, to be ended by the test.
  std::unique_ptr<THtmlToTextQueue> RecordingQueue() {
    return std::make_unique<THtmlToTextQueue>([this](const THtmlToTextQueue::TRun& run) {
      started_.push_back(run);
      return true;
    });
  }

  QTemporaryDir folder_;
  std::vector<THtmlToTextQueue::TRun> started_;
  bool can_start_ = true;
  THtmlToTextQueue queue_{[this](const THtmlToTextQueue::TRun& run) {
    if (!can_start_) return false;
    started_.push_back(run);
    return true;
  }};
};

TEST_F(HtmlToTextQueueTest, AFewRunAtOnceAndTheOthersInTurn) {
  for (int n = 1; n <= 5; ++n) EXPECT_TRUE(queue_.Add(Run(n)));
  EXPECT_EQ(StartedBodies(), (QStringList{"m1.htm", "m2.htm"}));
  EXPECT_EQ(queue_.Running(), THtmlToTextQueue::kMaxRunning);
  EXPECT_EQ(queue_.Waiting(), 3);

  // The queue's own timer sees the first converter end and starts the next one.
  Finish(1);
  const QDeadlineTimer patience(30000);
  while (started_.size() < 3 && !patience.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
  }
  EXPECT_EQ(StartedBodies(), (QStringList{"m1.htm", "m2.htm", "m3.htm"}));

  Finish(2);
  Finish(3);
  queue_.Poll();
  EXPECT_EQ(StartedBodies(), (QStringList{"m1.htm", "m2.htm", "m3.htm", "m4.htm", "m5.htm"}));
  EXPECT_EQ(queue_.Waiting(), 0);
  Finish(4);
  Finish(5);
  queue_.Poll();
  EXPECT_EQ(queue_.Running(), 0);
}

TEST_F(HtmlToTextQueueTest, AConverterThatCannotStartIsReportedAndTakesNoPlace) {
  can_start_ = false;
  EXPECT_FALSE(queue_.Add(Run(1)));
  EXPECT_EQ(queue_.Running(), 0);
  can_start_ = true;
  EXPECT_TRUE(queue_.Add(Run(2)));
  EXPECT_EQ(StartedBodies(), QStringList{"m2.htm"});
}

TEST_F(HtmlToTextQueueTest, TheWaitingRunsStartAsOneRunWhenTheQueueEnds) {
  auto ending = RecordingQueue();
  for (int n = 1; n <= 5; ++n) EXPECT_TRUE(ending->Add(Run(n)));
  ASSERT_EQ(ending->Waiting(), 3);
  ending.reset();

  // The two running ones are not started again; the three waiting ones are one run.
  ASSERT_EQ(started_.size(), 3u);
  EXPECT_EQ(started_[2].Program, "HTMLtoTXT");
  QStringList pairs;
  for (int n = 3; n <= 5; ++n) pairs += Run(n).Arguments;
  EXPECT_EQ(started_[2].Arguments, pairs);
}

TEST_F(HtmlToTextQueueTest, AQueueWithNothingWaitingStartsNothingWhenItEnds) {
  auto ending = RecordingQueue();
  for (int n = 1; n <= 2; ++n) EXPECT_TRUE(ending->Add(Run(n)));
  ending.reset();
  EXPECT_EQ(StartedBodies(), (QStringList{"m1.htm", "m2.htm"}));
}

}  // namespace
