#include "accounts/html_to_text_queue.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <algorithm>

#include "platform/dialogs.h"
#include "platform/program_folder.h"
#include "store/error_log.h"

THtmlToTextQueue::THtmlToTextQueue(TStarter starter, TReporter reporter, QObject* parent)
    : QObject(parent), starter_(std::move(starter)), reporter_(std::move(reporter)) {
  poll_timer_.setInterval(250);
  connect(&poll_timer_, &QTimer::timeout, this, &THtmlToTextQueue::Poll);
  gather_timer_.setSingleShot(true);
  gather_timer_.setInterval(kGatherMs);
  connect(&gather_timer_, &QTimer::timeout, this, &THtmlToTextQueue::Poll);
}

THtmlToTextQueue::~THtmlToTextQueue() {
  // Nobody is left to tell of a run that cannot be started, or to watch the last runs:
  // their bodies keep no text, as after a failed run.
  while (!waiting_.empty()) {
    std::vector<TPair> pairs;
    starter_(TakeRun(kMaxPairsAtEnd, pairs));
  }
}

bool THtmlToTextQueue::Add(const TRun& run) {
  for (qsizetype at = 0; at + 1 < run.Arguments.size(); at += 2) {
    waiting_.push_back({run.Program, run.LogFolder, run.Arguments[at], run.Arguments[at + 1]});
  }
  if (!gather_timer_.isActive()) gather_timer_.start();
  return true;
}

THtmlToTextQueue::TRun THtmlToTextQueue::TakeRun(int most, std::vector<TPair>& pairs) {
  TRun run;
  run.Program = waiting_.front().Program;
  run.LogFolder = waiting_.front().LogFolder;
  // Pairs of another program or folder (there is one in practice) wait for a run of
  // their own, in their order.
  std::deque<TPair> others;
  while (!waiting_.empty() && static_cast<int>(pairs.size()) < most) {
    TPair pair = std::move(waiting_.front());
    waiting_.pop_front();
    if (pair.Program != run.Program || pair.LogFolder != run.LogFolder) {
      others.push_back(std::move(pair));
      continue;
    }
    run.Arguments << pair.Body << pair.Text;
    pairs.push_back(std::move(pair));
  }
  waiting_.insert(waiting_.begin(), std::make_move_iterator(others.begin()),
                  std::make_move_iterator(others.end()));
  return run;
}

void THtmlToTextQueue::StartNext() {
  TStarted started;
  // A file's time may be a little behind the clock it is compared with.
  started.StartedAt = QDateTime::currentDateTimeUtc().addSecs(-2);
  const TRun run = TakeRun(kMaxPairsPerRun, started.Pairs);
  if (!starter_(run)) {
    // Tried again with the next run; reported when that fails too.
    Failed(std::move(started.Pairs), "HTMLtoTXT (" + run.Program + ") could not be started.");
    return;
  }
  started.SinceProgress.start();
  running_.push_back(std::move(started));
}

bool THtmlToTextQueue::TextMade(const TStarted& run, const TPair& pair) const {
  const QFileInfo text(pair.Text);
  return text.exists() && text.lastModified().toUTC() >= run.StartedAt;
}

bool THtmlToTextQueue::PairDone(const TStarted& run, const TPair& pair) const {
  // A body removed meanwhile gets no text.
  return TextMade(run, pair) || !QFileInfo::exists(pair.Body);
}

void THtmlToTextQueue::Failed(std::vector<TPair> pairs, const QString& why) {
  // Each pair is tried once more in a later run; what fails again is reported.
  // They were waiting before the pairs now waiting, and go first.
  std::vector<TPair> given_up;
  std::vector<TPair> again;
  for (TPair& pair : pairs) {
    if (!QFileInfo::exists(pair.Body)) continue;
    if (pair.Retried) {
      given_up.push_back(std::move(pair));
    } else {
      pair.Retried = true;
      again.push_back(std::move(pair));
    }
  }
  waiting_.insert(waiting_.begin(), std::make_move_iterator(again.begin()),
                  std::make_move_iterator(again.end()));
  if (given_up.empty()) return;
  Report(given_up.front().LogFolder, why + " HTMLtoTXT made no text form of " +
                                         QString::number(given_up.size()) +
                                         " HTML messages (the first \"" + given_up.front().Body +
                                         "\"); their HTML bodies stay.");
}

bool THtmlToTextQueue::Ended(TStarted& run) {
  int last = static_cast<int>(run.Pairs.size()) - 1;
  while (last >= 0 && !QFileInfo::exists(run.Pairs[static_cast<std::size_t>(last)].Body)) --last;
  // The converter takes the pairs in order: once the last one is made, the run is over,
  // and the pairs before it without their text failed.
  if (last < 0 || TextMade(run, run.Pairs[static_cast<std::size_t>(last)])) {
    std::vector<TPair> failed;
    for (int at = run.Done; at < last; ++at) {
      TPair& pair = run.Pairs[static_cast<std::size_t>(at)];
      if (!PairDone(run, pair)) failed.push_back(std::move(pair));
    }
    Failed(std::move(failed), "A conversion failed.");
    return true;
  }
  const int before = run.Done;
  const int count = static_cast<int>(run.Pairs.size());
  while (run.Done < count && PairDone(run, run.Pairs[static_cast<std::size_t>(run.Done)])) {
    ++run.Done;
  }
  if (run.Done > before) run.SinceProgress.start();
  if (!run.SinceProgress.hasExpired(stall_ms_)) return false;
  std::vector<TPair> left(std::make_move_iterator(run.Pairs.begin() + run.Done),
                          std::make_move_iterator(run.Pairs.end()));
  Failed(std::move(left), "A converter made no progress for " +
                              QString::number(stall_ms_ / 1000.0) +
                              " s and is no longer waited for.");
  return true;
}

void THtmlToTextQueue::Poll() {
  // Ended may put pairs back into waiting_, never into running_.
  for (std::size_t at = 0; at < running_.size();) {
    if (Ended(running_[at])) {
      running_.erase(running_.begin() + static_cast<std::ptrdiff_t>(at));
    } else {
      ++at;
    }
  }
  // A run that cannot start puts its pairs back once; the bound keeps this loop short.
  for (int tries = 0; Running() < kMaxRunning && !waiting_.empty() && tries < 2 * kMaxRunning;
       ++tries) {
    StartNext();
  }
  if (running_.empty() && waiting_.empty()) {
    poll_timer_.stop();
  } else if (!poll_timer_.isActive()) {
    poll_timer_.start();
  }
}

void THtmlToTextQueue::Report(const QString& log_folder, const QString& text) const {
  if (reporter_) reporter_(log_folder, text);
}

THtmlToTextQueue& HtmlToTextQueue() {
  static THtmlToTextQueue* queue = new THtmlToTextQueue(
      [](const THtmlToTextQueue::TRun& run) {
        return dialogs().StartDetached(run.Program, run.Arguments);
      },
      [](const QString& log_folder, const QString& text) {
        try {
          const QString folder = log_folder.isEmpty() ? ProgramFolder() : log_folder;
          AppendErrorLog(folder.toStdString(), "HTMLtoTXT", text.toStdString());
        } catch (const std::exception&) {
          // An error log that cannot be written has nobody else to tell; the messages
          // keep their HTML bodies either way.
        }
      },
      QCoreApplication::instance());
  return *queue;
}
