// The HTML-to-text converters of stored HTML bodies, run a few at a time: each converter
// may take up to a gigabyte for a large body, so a check that stores many HTML messages
// starts them one after another instead of all at once. A converter is started without
// waiting; it counts as running until its text file appears, or until it has had the
// time any conversion takes (then it failed, or it is stuck, and is no longer waited for).
// The runs still waiting when the queue ends (with the program) are handed to one
// converter that takes all their bodies one after another, so none is left without its
// text and only one more converter runs after the program.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <deque>
#include <functional>
#include <vector>

class THtmlToTextQueue : public QObject {
  Q_OBJECT

 public:
  struct TRun {
    QString Program;
    QStringList Arguments;  // the body file and the text file (pair after pair)
  };
  // Starts a converter without waiting; false when it could not be started.
  using TStarter = std::function<bool(const TRun& run)>;

  static constexpr int kMaxRunning = 2;
  // Longer than a conversion within the converter's own time bound takes.
  static constexpr int kRunLimitMs = 60 * 1000;

  THtmlToTextQueue(TStarter starter, QObject* parent = nullptr);
  // Starts the waiting runs as one run of all their pairs.
  ~THtmlToTextQueue() override;

  // Starts the run now when fewer than kMaxRunning are running, else when its turn comes.
  // Returns false only when it was to start now and could not be started.
  bool Add(TRun run);
  int Running() const { return static_cast<int>(running_.size()); }
  int Waiting() const { return static_cast<int>(waiting_.size()); }
  // Looks which runs have ended and starts waiting ones (also done by the queue's timer).
  void Poll();

 private:
  struct TStarted {
    QString TextFile;
    QElapsedTimer Since;
  };

  bool StartNow(const TRun& run);

  TStarter starter_;
  std::vector<TStarted> running_;
  std::deque<TRun> waiting_;
  QTimer poll_timer_;
};

// The program's queue, owned by the application object (so its waiting runs are started
// when the program ends); its runs are started through the dialog service.
THtmlToTextQueue& HtmlToTextQueue();
