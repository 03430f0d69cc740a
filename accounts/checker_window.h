// The hidden checker window of one account (place n of the main window's
// CheckerWindowRegistry): it owns the account's check job (TCheckJob, which holds the POP3 client
// and the message object), the two workers that run its check and its re-download, the check timer
// and the wave timer. The job reaches windows and the settings store only through this window's
// side of TCheckJobWindow, which runs each call on the main thread.
#pragma once

#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "accounts/check_job.h"
#include "mainwindow/window_commands.h"
#include "platform/sound.h"
#include "platform/thread_component.h"
#include "platform/window_slots.h"

class MainWindowControl;
class TCheckerJobWindow;

class AccountChecker : public QWidget, public CheckerWindowControl {
  Q_OBJECT

 public:
  // Serves account n of `main_window`, whose tree, status bar and settings it updates.
  AccountChecker(int account_index, MainWindowControl* main_window, QWidget* parent = nullptr);
  // Stops the jobs and waits for them, serving their synchronous calls meanwhile.
  ~AccountChecker() override;

 private:
  // ---- Components ----
  ThreadComponent* checkWorker = nullptr;
  ThreadComponent* redownloadWorker = nullptr;
  QTimer* checkTimer = nullptr;
  QTimer* waveTimer = nullptr;
  WavePlayer* wavePlayer = nullptr;

  // ---- Fields the window and its job side keep (main thread) ----
  std::atomic<bool> Cancelled{false};
  std::string RecordToAdd;

  // ---- Handlers ----
  // The check timer's tick: starts a check unless CheckRunning is set.
  void OnCheckTimer();
  // The wave timer's tick.
  void OnWaveTimer();
  // The jobs (on their workers).
  void RunCheck();
  void OnCheckFinished();
  void RunRedownload();

 public:
  // First showing: clears Cancelled, sets the check timer, creates the account's empty
  // index file when missing, turns the check timer on and starts a check.
  void FormActivate();

  // Starts the re-download job for the message with this base name, Message-ID and UIDL:
  // CheckRunning set on the main thread, then the job. Returns false while a job runs.
  bool BeginReDownload(const std::string& base_name, const std::string& message_id,
                       const std::string& uidl);

  // ---- CheckerWindowControl ----
  void FormCloser() override;
  int CheckerAccountIndex() const override { return account_index_.load(); }
  void SetCheckerAccountIndex(int account_index) override { account_index_.store(account_index); }
  bool CheckIsRunning() const override { return check_running_; }
  void StartCheck() override { OnCheckTimer(); }
  bool JobsRunning() const override;
  void RetireWindow() override;

  // The count of the latest walk, kept between checks.
  int WalkMessageCount() const;

 private:
  friend class TCheckerJobWindow;
  // Runs `step` on the main thread with the main window while the job waits; does nothing
  // when the main window is gone.
  void Step(const std::function<void(MainWindowControl&)>& step);
  // The job, made when a job first starts (the main window and its index lock exist then).
  bool EnsureJob();
  // Starts the check job: CheckRunning set on the main thread, then the worker.
  void StartCheckJob();
  // Turns the check timer on again at the end of a job (from the worker).
  void RestartTimer();

  // The main window while it lives, or null.
  MainWindowControl* MainWindow() const {
    return main_window_alive_ != nullptr ? main_window_ : nullptr;
  }

  MainWindowControl* main_window_ = nullptr;
  QPointer<QWidget> main_window_alive_;
  std::atomic<int> account_index_;
  bool check_running_ = false;
  bool retired_ = false;
  TReDownloadRequest redownload_;
  std::unique_ptr<TCheckerJobWindow> job_window_;
  std::unique_ptr<TCheckJob> job_;
};

// The account layer's checker windows: an AccountChecker for each of the accounts 0 to 49, its
// first showing once the event loop turns. Stateless.
class TCheckerWindowLayer final : public TCheckerWindows {
 public:
  QWidget* CreateCheckerWindow(MainWindowControl& form, int account_index) override;
};

// Attaches the checker windows to the main window (the program does this at start-up;
// tests that want checker windows do it too): the accounts it has get theirs now.
void AttachCheckerWindows(MainWindowControl& form);
