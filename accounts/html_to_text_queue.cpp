#include "accounts/html_to_text_queue.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <algorithm>

#include "platform/dialogs.h"

THtmlToTextQueue::THtmlToTextQueue(TStarter starter, QObject* parent)
    : QObject(parent), starter_(std::move(starter)) {
  poll_timer_.setInterval(250);
  connect(&poll_timer_, &QTimer::timeout, this, &THtmlToTextQueue::Poll);
}

THtmlToTextQueue::~THtmlToTextQueue() {
  // Runs of another converter program (there is one in practice) get a run of their own.
  std::vector<TRun> last_runs;
  for (TRun& run : waiting_) {
    auto same = std::find_if(last_runs.begin(), last_runs.end(),
                             [&run](const TRun& last) { return last.Program == run.Program; });
    if (same == last_runs.end()) {
      last_runs.push_back(std::move(run));
    } else {
      same->Arguments.append(run.Arguments);
    }
  }
  // Nobody is left to tell of a run that cannot be started: its bodies keep no text, as
  // after a failed run.
  for (const TRun& run : last_runs) starter_(run);
}

bool THtmlToTextQueue::StartNow(const TRun& run) {
  if (!starter_(run)) return false;
  TStarted started;
  started.TextFile = run.Arguments.value(1);
  started.Since.start();
  running_.push_back(std::move(started));
  poll_timer_.start();
  return true;
}

bool THtmlToTextQueue::Add(TRun run) {
  Poll();
  if (Running() < kMaxRunning) return StartNow(run);
  waiting_.push_back(std::move(run));
  poll_timer_.start();
  return true;
}

void THtmlToTextQueue::Poll() {
  std::erase_if(running_, [](const TStarted& started) {
    return QFileInfo::exists(started.TextFile) || started.Since.hasExpired(kRunLimitMs);
  });
  while (Running() < kMaxRunning && !waiting_.empty()) {
    TRun run = std::move(waiting_.front());
    waiting_.pop_front();
    StartNow(run);  // one that cannot be started gives no text file, as a failed run
  }
  if (running_.empty() && waiting_.empty()) poll_timer_.stop();
}

THtmlToTextQueue& HtmlToTextQueue() {
  static THtmlToTextQueue* queue = new THtmlToTextQueue(
      [](const THtmlToTextQueue::TRun& run) {
        return dialogs().StartDetached(run.Program, run.Arguments);
      },
      QCoreApplication::instance());
  return *queue;
}
