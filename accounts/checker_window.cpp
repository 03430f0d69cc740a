/*
 * Runs an account's mail checks and re-downloads on worker threads for a small frameless tool
 * window, and answers each job's window calls on the main thread. TCheckerJobWindow turns every
 * TCheckJobWindow call into a Step on the main window, except status texts and the HTML converter,
 * which are posted without waiting. A check begins in FormActivate, then again on each checkTimer
 * tick; the job stops the timer in OpenEasy and RestartTimer starts it again afterwards, so the
 * interval counts from the end of a job. check_running_ lets only one job run at a time, and
 * retired_ and Cancelled stop any new job once the window is closed or retired.
 */
#include "accounts/checker_window.h"

#include <QCoreApplication>

#include <algorithm>

#include "accounts/new_mail_signals.h"
#include "accounts/redownload.h"
#include "accounts/store_new_message.h"
#include "mail/mx_exception.h"
#include "mainwindow/main_window_control.h"
#include "platform/program_folder.h"
#include "store/account_settings.h"
#include "store/index_lock.h"
#include "store/line_file.h"
#include "store/message_store.h"
#include "store/settings_store.h"

// The checker window's side of its job: every call runs on the main thread. Status texts
// are posted without waiting, so a job never waits for the window to paint.
class TCheckerJobWindow : public TCheckJobWindow {
 public:
  explicit TCheckerJobWindow(AccountChecker& window) : window_(window) {}

  // Reads the settings on the main thread; loaded stays false only when Step found no main window,
  // and then the job gets an exception instead of settings full of "ERROR".
  TCheckSettings OpenEasy() override {
    TCheckSettings settings;
    bool loaded = false;
    window_.Step([&](MainWindowControl& form) {
      // Stopped while the job runs so no tick comes in the meantime; RestartTimer starts it again
      // once the job has ended.
      window_.checkTimer->stop();
      const int n = window_.account_index_.load();
      settings = TCheckSettings::Load(form.Settings(), n);
      loaded = true;
      // An edited interval holds from this job on.
      window_.checkTimer->setInterval(TimerIntervalMs(settings.CheckInterval));
      SetAccountImage(form, n, kImageChecking);
    });
    if (!loaded) throw EMxException("The main window is gone.");
    return settings;
  }
  void ShowStatus(const std::string& text) override {
    const QString shown = QString::fromStdString(text);
    // The lambda copies the text and both pointers, so it does not depend on the job's state when
    // it runs later; it touches the main window only while the alive handle is not null.
    QMetaObject::invokeMethod(
        &window_,
        [shown, main_window = window_.main_window_, alive = window_.main_window_alive_]() {
          if (alive != nullptr) main_window->SetStatusText(shown);
        },
        Qt::QueuedConnection);
  }
  void ShowImage(int image) override {
    window_.Step([&](MainWindowControl& form) {
      SetAccountImage(form, window_.account_index_.load(), image);
    });
  }
  void NewMailFetched() override {
    window_.Step([&](MainWindowControl& form) {
      WriteSetting(form.Settings(), window_.account_index_.load(), account_setting::NewMail, 1);
    });
  }
  void FinishCheck(const TCheckSummary& summary) override {
    window_.Step([&](MainWindowControl& form) {
      const int n = window_.account_index_.load();
      EndOfCheckSignals(form, n, summary.PlayWave, *window_.waveTimer,
                        [this]() { window_.OnWaveTimer(); });
      // The program runs once for a check that stored mail, not once per message.
      if (summary.StoredAny) RunNewMailProgram(form.Settings(), n);
      WriteSetting(form.Settings(), n, account_setting::ServerMsgCount, summary.MessageCount);
      // The summary's default size is -1, so a check that never learned the mailbox size saves -1.
      WriteMailBoxSize(form.Settings(), n, summary.MailBoxSize);
    });
  }
  void RecordStored(const std::string& account_name, const std::string& line) override {
    window_.Step([&](MainWindowControl& form) {
      // RecordToAdd holds the latest stored line until RecordsHandedOver clears it after the
      // new-mail signal.
      window_.RecordToAdd = line;
      form.FolderView().AddCheckedRecord(QString::fromStdString(account_name), line);
    });
  }
  void RecordsHandedOver() override {
    window_.Step([&](MainWindowControl& form) {
      SignalNewMail(form, window_.account_index_.load());
      window_.RecordToAdd.clear();
    });
  }
  void StartHtmlToText(const std::string& program_folder, const std::string& base_name) override {
    // Started without waiting: the converter is not watched, so the job need not wait either.
    QMetaObject::invokeMethod(
        &window_, [program_folder, base_name]() { ::StartHtmlToText(program_folder, base_name); },
        Qt::QueuedConnection);
  }
  void ReDownloadNotFound() override {
    window_.Step([&](MainWindowControl& form) { ::ReDownloadNotFound(form); });
  }
  void ReDownloadEnded(const std::string& account_name, const std::string& base_name) override {
    window_.Step([&](MainWindowControl& form) {
      RefreshReDownloadedRow(form, account_name, base_name);
      form.FolderView().ReloadPreview();
      form.SetStatusText(QString());
      SetAccountImage(form, window_.account_index_.load(), kImageIdle);
    });
  }

 private:
  AccountChecker& window_;
};

AccountChecker::AccountChecker(int account_index, MainWindowControl* main_window, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint),
      main_window_(main_window),
      main_window_alive_(main_window != nullptr ? main_window->Widget() : nullptr),
      account_index_(account_index) {
  setObjectName("AccountChecker");
  setWindowTitle("Loading Mail");
  resize(354, 37);

  checkWorker = new ThreadComponent(this);
  checkWorker->setObjectName("checkWorker");
  redownloadWorker = new ThreadComponent(this);
  redownloadWorker->setObjectName("redownloadWorker");
  connect(checkWorker, &ThreadComponent::Finished, this, &AccountChecker::OnCheckFinished,
          Qt::QueuedConnection);
  connect(redownloadWorker, &ThreadComponent::Finished, this, &AccountChecker::OnCheckFinished,
          Qt::QueuedConnection);

  checkTimer = new QTimer(this);
  checkTimer->setObjectName("checkTimer");
  connect(checkTimer, &QTimer::timeout, this, &AccountChecker::OnCheckTimer);
  waveTimer = new QTimer(this);
  waveTimer->setObjectName("waveTimer");
  connect(waveTimer, &QTimer::timeout, this, &AccountChecker::OnWaveTimer);
  wavePlayer = new WavePlayer(this);
  // Built here and not in EnsureJob, so the job's reference to its window is valid for as long as
  // this window lives.
  job_window_ = std::make_unique<TCheckerJobWindow>(*this);
}

AccountChecker::~AccountChecker() {
  Cancelled.store(true);
  checkTimer->stop();
  waveTimer->stop();
  if (job_) job_->Cancel();
  // The jobs use this window's members: they must end before any member goes.
  checkWorker->WaitFor();
  redownloadWorker->WaitFor();
}

bool AccountChecker::EnsureJob() {
  // The job is made once and then kept, because it holds counts and per-server notes that must
  // last from one check to the next.
  if (job_) return true;
  if (MainWindow() == nullptr) return false;
  job_ = std::make_unique<TCheckJob>(*job_window_, MainWindow()->MailIndexLock(),
                                     ProgramFolder().toStdString());
  return true;
}

int AccountChecker::WalkMessageCount() const {
  return job_ ? job_->WalkMessageCount() : 0;
}

// ---------------------------------------------------------------------------------------
// Main-thread handlers

void AccountChecker::FormActivate() {
  if (retired_) return;
  // Clears a stop left by an earlier FormCloser; without this StartCheckJob would refuse to start.
  Cancelled.store(false);
  const int n = account_index_.load();
  // The interval used when no main window is set or the setting cannot be read.
  int seconds = 300;
  std::string account_name = "ERROR";
  if (MainWindow() != nullptr) {
    try {
      seconds = ReadSetting(MainWindow()->Settings(), n, account_setting::CheckInterval);
    } catch (const std::exception&) {
      // The check itself reports the setting; the timer keeps its default meanwhile.
    }
    account_name = AccountNameOf(MainWindow()->Settings(), n);
  }
  checkTimer->setInterval(TimerIntervalMs(seconds));
  try {
    const std::string index_path =
        AccountIndexFilePath(ProgramFolder().toStdString(), account_name);
    // Checked again after the lock is taken, so a job that wrote the file in the meantime does not
    // get it overwritten with an empty index.
    if (!FileExists(index_path) && MainWindow() != nullptr) {
      IndexLockGuard hold(MainWindow()->MailIndexLock());
      if (!FileExists(index_path)) SaveIndexLinesLocked(index_path, {});
    }
  } catch (const std::exception&) {
    // A check that cannot write the index file reports it when it stores a message.
  }
  checkTimer->start();
  StartCheckJob();
}

void AccountChecker::OnCheckTimer() {
  if (check_running_ || retired_) return;
  StartCheckJob();
}

void AccountChecker::OnWaveTimer() {
  if (MainWindow() == nullptr) return;
  try {
    WaveTick(*MainWindow(), account_index_.load(), *waveTimer, *wavePlayer);
  } catch (const std::exception&) {
    // A setting that spells no number plays nothing; the next check sets the timer anew.
    waveTimer->stop();
  }
}

void AccountChecker::StartCheckJob() {
  if (check_running_ || retired_) return;
  // A job about to start talks to its server again; only FormCloser stops it.
  if (Cancelled.load() || !EnsureJob()) return;
  // Clears the cancel flag from an earlier stop; without it the new job would end at its first
  // test.
  job_->Reset();
  // Set before the worker starts, so a timer tick or a re-download request that comes while it
  // starts finds a job already running.
  check_running_ = true;
  if (!checkWorker->Start([this]() { RunCheck(); })) {
    check_running_ = false;
  }
}

void AccountChecker::OnCheckFinished() {
  // Both workers report here; the flag is cleared only once neither runs, and never after
  // retiring, so a retired window starts no more jobs.
  if (!retired_ && !JobsRunning()) check_running_ = false;
}

void AccountChecker::FormCloser() {
  Cancelled.store(true);
  checkTimer->stop();
  waveTimer->stop();
  // A connect or read that blocks is cut short, so the job ends within a moment.
  if (job_) job_->Cancel();
}

bool AccountChecker::JobsRunning() const {
  return checkWorker->Running() || redownloadWorker->Running();
}

void AccountChecker::RetireWindow() {
  FormCloser();
  hide();
  retired_ = true;
  // Left true for good, which makes StartCheckJob, OnCheckTimer and BeginReDownload refuse to
  // start anything.
  check_running_ = true;
}

bool AccountChecker::BeginReDownload(const std::string& base_name, const std::string& message_id,
                                     const std::string& uidl) {
  // Returns false when any job is running, so the caller knows that nothing started.
  if (check_running_ || retired_ || JobsRunning() || !EnsureJob()) return false;
  // Stored before the worker starts, because RunRedownload reads this member on the worker thread.
  redownload_ = TReDownloadRequest{base_name, message_id, uidl};
  job_->Reset();
  check_running_ = true;
  if (!redownloadWorker->Start([this]() { RunRedownload(); })) {
    check_running_ = false;
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// The jobs

void AccountChecker::Step(const std::function<void(MainWindowControl&)>& step) {
  // Nothing happens when the main window is gone, so each job call then does nothing, except
  // OpenEasy, which throws.
  Synchronize([&]() {
    if (MainWindow() != nullptr) step(*MainWindow());
  });
}

void AccountChecker::RestartTimer() {
  try {
    Step([&](MainWindowControl&) {
      // Tested on the main thread, so a FormCloser or RetireWindow that ran during the job keeps
      // the timer stopped.
      if (!Cancelled.load() && !retired_) checkTimer->start();
    });
  } catch (const std::exception& e) {
    qWarning("The check timer could not be started again: %s", e.what());
  }
}

void AccountChecker::RunCheck() {
  // Runs on the worker thread; the job logs and shows its own failures, so the timer is always
  // restarted afterwards.
  job_->RunCheck();
  RestartTimer();
}

void AccountChecker::RunRedownload() {
  job_->RunReDownload(redownload_);
  RestartTimer();
}

// ---------------------------------------------------------------------------------------

QWidget* TCheckerWindowLayer::CreateCheckerWindow(MainWindowControl& form, int account_index) {
  // The window is not shown here; the first check is started by FormActivate.
  auto* window = new AccountChecker(account_index, &form);
  // The first showing runs once the event loop turns, when the main window is built.
  QTimer::singleShot(0, window, &AccountChecker::FormActivate);
  return window;
}

void AttachCheckerWindows(MainWindowControl& form) {
  // Static, so the pointer handed to the form stays valid for the life of the process.
  static TCheckerWindowLayer layer;
  form.SetCheckerWindows(&layer);
}
