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
#include "store/line_file.h"
#include "store/message_store.h"
#include "store/settings_store.h"
#include "store/index_lock.h"

// The checker window's side of its job: every call runs on the main thread. Status texts
// are posted without waiting, so a job never waits for the window to paint.
class TCheckerJobWindow : public TCheckJobWindow {
 public:
  explicit TCheckerJobWindow(TForm10& window) : window_(window) {}

  TCheckSettings OpenEasy() override {
    TCheckSettings settings;
    bool loaded = false;
    window_.Step([&](MainWindowControl& form) {
      window_.JfThreadTimer1->stop();
      const int n = window_.account_index_.load();
      settings = TCheckSettings::Load(form.Settings(), n);
      loaded = true;
      // An edited interval holds from this job on.
      window_.JfThreadTimer1->setInterval(TimerIntervalMs(settings.CheckInterval));
      SetAccountImage(form, n, kImageChecking);
    });
    if (!loaded) throw EMxException("The main window is gone.");
    return settings;
  }
  void ShowStatus(const std::string& text) override {
    const QString shown = QString::fromStdString(text);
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
      form.Settings().WriteInteger(AccountKey(window_.account_index_.load(), "NewMail"), 1);
    });
  }
  void FinishCheck(const TCheckSummary& summary) override {
    window_.Step([&](MainWindowControl& form) {
      const int n = window_.account_index_.load();
      EndOfCheckSignals(form, n, summary.PlayWave, *window_.JfThreadTimer2,
                        [this]() { window_.JfThreadTimer2Timer(); });
      // The program runs once for a check that stored mail, not once per message.
      if (summary.StoredAny) RunNewMailProgram(form.Settings(), n);
      form.Settings().WriteInteger(AccountKey(n, "ServerMsgCount"), summary.MessageCount);
      WriteMailBoxSize(form.Settings(), n, summary.MailBoxSize);
    });
  }
  void RecordStored(const std::string& account_name, const std::string& line) override {
    window_.Step([&](MainWindowControl& form) {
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
  TForm10& window_;
};

TForm10::TForm10(int account_index, MainWindowControl* main_window, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint),
      main_window_(main_window),
      main_window_alive_(main_window != nullptr ? main_window->Widget() : nullptr),
      account_index_(account_index) {
  setObjectName("Form10");
  setWindowTitle("Loading Mail");
  resize(354, 37);

  abfThreadComponent1 = new ThreadComponent(this);
  abfThreadComponent1->setObjectName("abfThreadComponent1");
  abfThreadComponent2 = new ThreadComponent(this);
  abfThreadComponent2->setObjectName("abfThreadComponent2");
  connect(abfThreadComponent1, &ThreadComponent::Finished, this,
          &TForm10::abfThreadComponent1Terminate, Qt::QueuedConnection);
  connect(abfThreadComponent2, &ThreadComponent::Finished, this,
          &TForm10::abfThreadComponent1Terminate, Qt::QueuedConnection);

  JfThreadTimer1 = new QTimer(this);
  JfThreadTimer1->setObjectName("JfThreadTimer1");
  connect(JfThreadTimer1, &QTimer::timeout, this, &TForm10::JfThreadTimer1Timer);
  JfThreadTimer2 = new QTimer(this);
  JfThreadTimer2->setObjectName("JfThreadTimer2");
  connect(JfThreadTimer2, &QTimer::timeout, this, &TForm10::JfThreadTimer2Timer);
  abfWav1 = new WavePlayer(this);
  job_window_ = std::make_unique<TCheckerJobWindow>(*this);
}

TForm10::~TForm10() {
  Cancelled.store(true);
  JfThreadTimer1->stop();
  JfThreadTimer2->stop();
  if (job_) job_->Cancel();
  // The jobs use this window's members: they must end before any member goes.
  abfThreadComponent1->WaitFor();
  abfThreadComponent2->WaitFor();
}

bool TForm10::EnsureJob() {
  if (job_) return true;
  if (MainWindow() == nullptr) return false;
  job_ = std::make_unique<TCheckJob>(*job_window_, MainWindow()->MailIndexLock(),
                                     ProgramFolder().toStdString());
  return true;
}

int TForm10::WalkMessageCount() const {
  return job_ ? job_->WalkMessageCount() : 0;
}

// ---------------------------------------------------------------------------------------
// Main-thread handlers

void TForm10::FormActivate() {
  if (retired_) return;
  Cancelled.store(false);
  const int n = account_index_.load();
  int seconds = 300;
  std::string account_name = "ERROR";
  if (MainWindow() != nullptr) {
    try {
      seconds = MainWindow()->Settings().ReadInteger(AccountKey(n, "CheckInterval"), 300);
    } catch (const std::exception&) {
      // The check itself reports the setting; the timer keeps its default meanwhile.
    }
    account_name = AccountNameOf(MainWindow()->Settings(), n);
  }
  JfThreadTimer1->setInterval(TimerIntervalMs(seconds));
  try {
    const std::string index_path =
        AccountIndexFilePath(ProgramFolder().toStdString(), account_name);
    if (!FileExists(index_path) && MainWindow() != nullptr) {
      IndexLockGuard hold(MainWindow()->MailIndexLock());
      if (!FileExists(index_path)) SaveIndexLinesLocked(index_path, {});
    }
  } catch (const std::exception&) {
    // A check that cannot write the index file reports it when it stores a message.
  }
  JfThreadTimer1->start();
  StartCheckJob();
}

void TForm10::JfThreadTimer1Timer() {
  if (check_running_ || retired_) return;
  StartCheckJob();
}

void TForm10::JfThreadTimer2Timer() {
  if (MainWindow() == nullptr) return;
  try {
    WaveTick(*MainWindow(), account_index_.load(), *JfThreadTimer2, *abfWav1);
  } catch (const std::exception&) {
    // A setting that spells no number plays nothing; the next check sets the timer anew.
    JfThreadTimer2->stop();
  }
}

void TForm10::StartCheckJob() {
  if (check_running_ || retired_) return;
  // A job about to start talks to its server again; only FormCloser stops it.
  if (Cancelled.load() || !EnsureJob()) return;
  job_->Reset();
  check_running_ = true;
  if (!abfThreadComponent1->Start([this]() { abfThreadComponent1Execute(); })) {
    check_running_ = false;
  }
}

void TForm10::abfThreadComponent1Terminate() {
  if (!retired_ && !JobsRunning()) check_running_ = false;
}

void TForm10::FormCloser() {
  Cancelled.store(true);
  JfThreadTimer1->stop();
  JfThreadTimer2->stop();
  // A connect or read that blocks is cut short, so the job ends within a moment.
  if (job_) job_->Cancel();
}

bool TForm10::JobsRunning() const {
  return abfThreadComponent1->Running() || abfThreadComponent2->Running();
}

void TForm10::RetireWindow() {
  FormCloser();
  hide();
  retired_ = true;
  check_running_ = true;
}

bool TForm10::BeginReDownload(const std::string& base_name, const std::string& message_id,
                              const std::string& uidl) {
  if (check_running_ || retired_ || JobsRunning() || !EnsureJob()) return false;
  redownload_ = TReDownloadRequest{base_name, message_id, uidl};
  job_->Reset();
  check_running_ = true;
  if (!abfThreadComponent2->Start([this]() { abfThreadComponent2Execute(); })) {
    check_running_ = false;
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// The jobs

void TForm10::Step(const std::function<void(MainWindowControl&)>& step) {
  Synchronize([&]() {
    if (MainWindow() != nullptr) step(*MainWindow());
  });
}

void TForm10::RestartTimer() {
  try {
    Step([&](MainWindowControl&) {
      if (!Cancelled.load() && !retired_) JfThreadTimer1->start();
    });
  } catch (const std::exception& e) {
    qWarning("The check timer could not be started again: %s", e.what());
  }
}

void TForm10::abfThreadComponent1Execute() {
  job_->RunCheck();
  RestartTimer();
}

void TForm10::abfThreadComponent2Execute() {
  job_->RunReDownload(redownload_);
  RestartTimer();
}

// ---------------------------------------------------------------------------------------

QWidget* TCheckerWindowLayer::CreateCheckerWindow(MainWindowControl& form, int account_index) {
  auto* window = new TForm10(account_index, &form);
  // The first showing runs once the event loop turns, when the main window is built.
  QTimer::singleShot(0, window, &TForm10::FormActivate);
  return window;
}

void AttachCheckerWindows(MainWindowControl& form) {
  static TCheckerWindowLayer layer;
  form.SetCheckerWindows(&layer);
}
