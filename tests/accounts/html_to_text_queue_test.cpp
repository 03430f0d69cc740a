// The converters of stored HTML bodies: bodies stored together go to one run, a few runs
// go at a time, and a run that fails or sticks costs only its own bodies, which are tried
// once more and then reported.
#include "accounts/html_to_text_queue.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

#include "tests/support/wait_until.h"

namespace {

class HtmlToTextQueueTest : public ::testing::Test {
 protected:
  QString Base(int n) const { return folder_.path() + "/m" + QString::number(n); }
  // A stored HTML body and its run.
  THtmlToTextQueue::TRun Run(int n) const {
    QFile body(Base(n) + ".htm");
    EXPECT_TRUE(body.open(QIODevice::WriteOnly));
    body.write("<p>hi</p>");
    return {"HTMLtoTXT", {Base(n) + ".htm", Base(n) + ".txt"}, "folder"};
  }
  // What a converter does with a pair: its text file appears.
  void Finish(int n) const {
    QFile text(Base(n) + ".txt");
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("hi");
  }
  // The bodies of each run started, by their numbers ("1 2" for a run of m1 and m2).
  QStringList StartedRuns() const {
    QStringList runs;
    for (const auto& run : started_) {
      QStringList bodies;
      for (qsizetype at = 0; at < run.Arguments.size(); at += 2) {
        bodies.append(run.Arguments[at].section('/', -1).mid(1).chopped(4));
      }
      runs.append(bodies.join(' '));
    }
    return runs;
  }

  // A queue of the test's own, to be ended by the test.
  std::unique_ptr<THtmlToTextQueue> Queue() {
    return std::make_unique<THtmlToTextQueue>(
        [this](const THtmlToTextQueue::TRun& run) {
          if (!can_start_) return false;
          started_.push_back(run);
          return true;
        },
        [this](const QString& folder, const QString& text) {
          reports_.append(folder + ": " + text);
        });
  }

  QTemporaryDir folder_;
  std::vector<THtmlToTextQueue::TRun> started_;
  QStringList reports_;
  bool can_start_ = true;
};

TEST_F(HtmlToTextQueueTest, BodiesStoredTogetherGoToOneRunAndAFewRunsGoAtATime) {
  auto queue = Queue();
  for (int n = 1; n <= 3; ++n) queue->Add(Run(n));
  // The queue's own timer starts what was gathered.
  ASSERT_TRUE(torvane_test::WaitUntil([&] {
    QCoreApplication::processEvents();
    return !started_.empty();
  }));
  EXPECT_EQ(StartedRuns(), QStringList{"1 2 3"});
  queue->Add(Run(4));
  queue->Poll();
  EXPECT_EQ(StartedRuns(), (QStringList{"1 2 3", "4"}));
  EXPECT_EQ(queue->Running(), THtmlToTextQueue::kMaxRunning);
  for (int n = 5; n <= 7; ++n) queue->Add(Run(n));
  queue->Poll();
  EXPECT_EQ(queue->Waiting(), 3);

  // A run ends with the text of its last body; the waiting bodies then go as one run.
  Finish(1);
  Finish(2);
  queue->Poll();
  EXPECT_EQ(started_.size(), 2u);
  Finish(3);
  queue->Poll();
  EXPECT_EQ(StartedRuns(), (QStringList{"1 2 3", "4", "5 6 7"}));
  EXPECT_EQ(queue->Waiting(), 0);
  for (int n : {4, 5, 6, 7}) Finish(n);
  queue->Poll();
  EXPECT_EQ(queue->Running(), 0);
  EXPECT_TRUE(reports_.isEmpty()) << reports_.join('\n').toStdString();
}

TEST_F(HtmlToTextQueueTest, ATextFileFromBeforeTheRunDoesNotEndIt) {
  Finish(1);
  QFile old(Base(1) + ".txt");
  ASSERT_TRUE(old.open(QIODevice::ReadWrite));
  ASSERT_TRUE(old.setFileTime(QDateTime::currentDateTime().addSecs(-3600),
                              QFileDevice::FileModificationTime));
  old.close();
  auto queue = Queue();
  queue->Add(Run(1));
  queue->Poll();
  queue->Poll();
  EXPECT_EQ(queue->Running(), 1);
  Finish(1);
  queue->Poll();
  EXPECT_EQ(queue->Running(), 0);
}

TEST_F(HtmlToTextQueueTest, BodiesARunLeftWithoutTextAreTriedOnceMoreThenReported) {
  auto queue = Queue();
  for (int n = 1; n <= 3; ++n) queue->Add(Run(n));
  queue->Poll();
  // Body 2 failed: the run ended with body 3, and body 2 goes to the next run.
  Finish(1);
  Finish(3);
  queue->Poll();
  EXPECT_EQ(StartedRuns(), (QStringList{"1 2 3", "2"}));
  EXPECT_TRUE(reports_.isEmpty());
  queue->Add(Run(4));
  Finish(4);
  queue->Poll();
  // The retry ended without its text too (the run of 2 alone has not ended: 2 is its
  // last body); a body removed meanwhile needs none.
  EXPECT_EQ(queue->Running(), 2);
  QFile::remove(Base(2) + ".htm");
  queue->Poll();
  EXPECT_EQ(queue->Running(), 0);
  EXPECT_TRUE(reports_.isEmpty());

  // Body 5 fails twice: retried first in the next run, then reported.
  for (int n = 5; n <= 6; ++n) queue->Add(Run(n));
  queue->Poll();
  Finish(6);
  queue->Add(Run(7));
  queue->Poll();
  EXPECT_EQ(StartedRuns().mid(3), (QStringList{"5 6", "5 7"}));
  Finish(7);
  queue->Poll();
  ASSERT_EQ(reports_.size(), 1);
  EXPECT_TRUE(reports_[0].startsWith("folder: A conversion failed.")) << reports_[0].toStdString();
  EXPECT_TRUE(
      reports_[0].contains("no text form of 1 HTML messages (the first \"" + Base(5) + ".htm\")"))
      << reports_[0].toStdString();
  EXPECT_EQ(queue->Running(), 0);
}

TEST_F(HtmlToTextQueueTest, AStuckRunIsNoLongerWaitedForAndOnlyItsBodiesAreTouched) {
  auto queue = Queue();
  queue->SetStallLimit(100);
  queue->Add(Run(1));
  queue->Add(Run(2));
  queue->Poll();
  queue->Add(Run(3));
  queue->Poll();
  // The run of 1 and 2 makes 1 and then sticks; the other run ends.
  Finish(3);
  Finish(1);
  ASSERT_TRUE(torvane_test::WaitUntil([&] {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return !reports_.isEmpty();
  }));
  // Body 2 was tried once more in a run of its own, which stuck too.
  EXPECT_EQ(StartedRuns(), (QStringList{"1 2", "3", "2"}));
  ASSERT_EQ(reports_.size(), 1);
  EXPECT_TRUE(reports_[0].contains("made no progress")) << reports_[0].toStdString();
  EXPECT_TRUE(
      reports_[0].contains("no text form of 1 HTML messages (the first \"" + Base(2) + ".htm\")"))
      << reports_[0].toStdString();
  EXPECT_EQ(queue->Running(), 0);
  EXPECT_EQ(queue->Waiting(), 0);
}

TEST_F(HtmlToTextQueueTest, AConverterThatCannotStartIsTriedOnceMoreThenReported) {
  auto queue = Queue();
  can_start_ = false;
  queue->Add(Run(1));
  queue->Poll();
  EXPECT_EQ(queue->Running(), 0);
  EXPECT_EQ(queue->Waiting(), 0);
  ASSERT_EQ(reports_.size(), 1);
  EXPECT_TRUE(reports_[0].contains("could not be started")) << reports_[0].toStdString();
  can_start_ = true;
  queue->Add(Run(2));
  queue->Poll();
  EXPECT_EQ(StartedRuns(), QStringList{"2"});
}

TEST_F(HtmlToTextQueueTest, TheWaitingBodiesStartAsOneRunWhenTheQueueEnds) {
  auto queue = Queue();
  queue->Add(Run(1));
  queue->Poll();
  queue->Add(Run(2));
  queue->Poll();
  for (int n = 3; n <= 5; ++n) queue->Add(Run(n));
  queue.reset();
  // The two running ones are not started again; the three waiting ones are one run.
  EXPECT_EQ(StartedRuns(), (QStringList{"1", "2", "3 4 5"}));
  EXPECT_EQ(started_[2].Program, "HTMLtoTXT");
}

}  // namespace
