// The hidden checker window TForm10 of one account (slot n of MessageWindowTable): it
// owns the account's POP3 client and message object, the check job and the re-download
// job, each on a worker thread of its own, the check timer and the wave timer. Its jobs
// reach windows and the settings store only through synchronous calls on the main thread.
#pragma once

#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "accounts/check_job.h"
#include "mail/mx_message.h"
#include "mail/mx_pop3.h"
#include "platform/window_slots.h"
#include "platform/sound.h"
#include "platform/thread_component.h"

class TForm1;

class TForm10 : public QWidget, public CheckerWindowControl {
  Q_OBJECT

 public:
  // Serves account n of `main_window`, whose tree, status bar and settings it updates.
  TForm10(int account_index, TForm1* main_window, QWidget* parent = nullptr);
  // Stops the jobs and waits for them, serving their synchronous calls meanwhile.
  ~TForm10() override;

  // ---- Components ----
  TMxPOP3 MxPOP31;
  TMxMessage MxMessage1;
  ThreadComponent* abfThreadComponent1 = nullptr;  // the check job
  ThreadComponent* abfThreadComponent2 = nullptr;  // the re-download job
  QTimer* JfThreadTimer1 = nullptr;                // check timer
  QTimer* JfThreadTimer2 = nullptr;                // wave timer
  WavePlayer* abfWav1 = nullptr;

  // ---- Fields other parts read or set (main thread) ----
  std::atomic<bool> Cancelled{false};
  std::string RecordToAdd;
  // The re-download request, set before StartReDownload.
  std::string MessageUIDL;
  std::string ReDownloadMessageID;
  std::string MessageBaseName;

  // ---- Handlers ----
  // First showing: clears Cancelled, sets the check timer, creates the account's empty
  // index file when missing, turns the check timer on and starts a check.
  void FormActivate();
  // The check timer's tick: starts a check unless CheckRunning is set.
  void JfThreadTimer1Timer();
  // The wave timer's tick.
  void JfThreadTimer2Timer();
  // The jobs.
  void abfThreadComponent1Execute();
  void abfThreadComponent1Terminate();
  void abfThreadComponent2Execute();

  // Starts the re-download job for the message with this base name, Message-ID and UIDL:
  // CheckRunning set on the main thread, then the job. Returns false while a job runs.
  bool BeginReDownload(const std::string& base_name, const std::string& message_id,
                       const std::string& uidl);

  // ---- CheckerWindowControl ----
  void FormCloser() override;
  int CheckerAccountIndex() const override { return account_index_.load(); }
  void SetCheckerAccountIndex(int account_index) override { account_index_.store(account_index); }
  bool CheckIsRunning() const override { return check_running_; }
  void StartCheck() override { JfThreadTimer1Timer(); }
  bool JobsRunning() const override;
  void RetireWindow() override;

  // The counts of the latest walk, kept between checks.
  int WalkMessageCount() const { return message_count_.load(); }

 private:
  // Runs `step` on the main thread with the main window while the job waits; does nothing
  // when the main window is gone.
  void Step(const std::function<void(TForm1&)>& step);
  // Starts the check job: CheckRunning set on the main thread, then the worker.
  void StartCheckJob();
  void LogError(const std::string& message);
  void SetStatus(const QString& text);
  void SetImage(int image);

  // The frame both jobs share (on the worker): the account's settings loaded on the main
  // thread, then `body`; however it ends, the client is closed, its credentials forgotten
  // and the check timer turned on again.
  void RunJob(const std::function<void(TCheckState&)>& body);
  // Connects the account's POP3 client; a failure is logged (unless the job was stopped)
  // and shows the error image. Returns whether the client is connected.
  bool ConnectClient(TCheckState& state);
  // The steps of one check (on the worker).
  void RunCheck(TCheckState& state);
  void WalkMailbox(TCheckState& state);
  // Returns false when the walk must end.
  bool TakeUpMessage(TCheckState& state, int i);
  void RunReDownload(TCheckState& state);

  QPointer<TForm1> main_window_;
  std::atomic<int> account_index_;
  bool check_running_ = false;
  bool retired_ = false;
  std::atomic<int> message_count_{0};
  std::atomic<int> server_count_{0};
};

// Makes LoadMailWindow create a TForm10 for accounts 0 to 49 (the program does this at
// start-up; tests that want checker windows do it too). Unset restores no checker windows.
void RegisterCheckerWindows();
void UnregisterCheckerWindows();
