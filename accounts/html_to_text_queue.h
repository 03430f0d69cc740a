// The HTML-to-text converters of stored HTML bodies. The converter is a program of its own
// (hostile HTML never hangs or brings down this process), and one run of it takes many
// bodies, pair after pair: bodies stored close together (a check stores them in batches)
// are gathered for a moment and handed to one run, so a check of many HTML messages starts
// a few converters instead of one a message. A few runs go at a time, since a converter
// may take up to a gigabyte for a large body. A run counts as running until the text file
// of its last body appears (the converter takes the pairs in order); bodies before it
// without their text failed. A run that makes no progress for longer than any one
// conversion takes is stuck and no longer waited for. Bodies a run made no text of are
// tried once more in a later run, and reported in the error log when that fails too: only
// that run's bodies are touched, and their HTML bodies stay. The pairs still waiting when
// the queue ends (with the program) are handed to one last run.
#pragma once

#include <QDateTime>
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
    // The program folder whose error log hears what went wrong with the run (the
    // program's own when empty).
    QString LogFolder;
  };
  // Starts a converter without waiting; false when it could not be started.
  using TStarter = std::function<bool(const TRun& run)>;
  // Tells the user (the error log of `log_folder`) what went wrong with a run.
  using TReporter = std::function<void(const QString& log_folder, const QString& text)>;

  static constexpr int kMaxRunning = 2;
  // Pairs one run takes at most while the program runs (its command line stays short).
  static constexpr int kMaxPairsPerRun = 200;
  // Pairs one last run takes at most when the queue ends.
  static constexpr int kMaxPairsAtEnd = 1000;
  // How long bodies stored close together are gathered before their run starts.
  static constexpr int kGatherMs = 50;
  // Longer than one conversion within the converter's own bounds takes: a run whose next
  // text has not appeared by then is stuck.
  static constexpr int kStallMs = 60 * 1000;

  explicit THtmlToTextQueue(TStarter starter, TReporter reporter = {}, QObject* parent = nullptr);
  // Starts the waiting pairs as one run (of each program).
  ~THtmlToTextQueue() override;

  // Queues the run's pairs; they start with the others gathered meanwhile, when a run's
  // place is free. Returns true (queued); a run that cannot start is reported.
  bool Add(const TRun& run);
  // How long a run may go without progress before it counts as stuck (kStallMs; tests
  // use a short one).
  void SetStallLimit(int ms) { stall_ms_ = ms; }
  int Running() const { return static_cast<int>(running_.size()); }
  int Waiting() const { return static_cast<int>(waiting_.size()); }
  // Looks which runs have ended and starts the waiting pairs (also done by the queue's
  // timers).
  void Poll();

 private:
  struct TPair {
    QString Program;
    QString LogFolder;
    QString Body;
    QString Text;
    bool Retried = false;  // already in a run that made no text of it
  };
  struct TStarted {
    std::vector<TPair> Pairs;
    QDateTime StartedAt;
    int Done = 0;  // pairs before this one are done
    QElapsedTimer SinceProgress;
  };

  // The run of the first waiting pair's program: up to `most` waiting pairs of it.
  TRun TakeRun(int most, std::vector<TPair>& pairs);
  void StartNext();
  // The run wrote the pair's text file.
  bool TextMade(const TStarted& run, const TPair& pair) const;
  // The text was made, or the body is gone.
  bool PairDone(const TStarted& run, const TPair& pair) const;
  // Pairs a run made no text of: tried once more, then reported with `why`.
  void Failed(std::vector<TPair> pairs, const QString& why);
  // Whether the run has ended (or is stuck); what it left without text goes to Failed.
  bool Ended(TStarted& run);
  void Report(const QString& log_folder, const QString& text) const;

  TStarter starter_;
  TReporter reporter_;
  std::vector<TStarted> running_;
  std::deque<TPair> waiting_;
  QTimer poll_timer_;
  QTimer gather_timer_;
  int stall_ms_ = kStallMs;
};

// The program's queue, owned by the application object (so its waiting pairs are started
// when the program ends); its runs are started through the dialog service, and what goes
// wrong is written to the error log of the run's program folder.
THtmlToTextQueue& HtmlToTextQueue();
