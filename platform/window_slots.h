// What the main window and the account commands ask of an account's checker window; the
// checker windows themselves are kept in the main window's WindowRegistry
// (platform/window_registry.h).
#pragma once

#include "platform/window_registry.h"

// What the main window asks of an account's checker window. The checker window
// implements this beside its QWidget base; everything here runs on the main thread.
class CheckerWindowControl {
 public:
  virtual ~CheckerWindowControl() = default;
  // Shut-down and account deletion: tells the running jobs to stop (the check job at its
  // next test, the re-download job at its end) and turns the check and wave timers off.
  virtual void FormCloser() = 0;

  // The account commands (add, edit, delete, check, check all) use the operations below.
  // Their defaults describe a window that has no jobs; the checker window overrides them.

  // The index of the account the window serves (its `AccountIndex`).
  virtual int CheckerAccountIndex() const { return -1; }
  // The account was renumbered: from its next synchronous step on, the window and its
  // running job read the account's keys under this index.
  virtual void SetCheckerAccountIndex(int /*account_index*/) {}
  // `CheckRunning`: a check or re-download of the account runs, or the window was retired.
  virtual bool CheckIsRunning() const { return false; }
  // The check timer's tick ("Check Account", the end of Add and Edit): starts a check
  // (`CheckRunning` set on the main thread, then the job on a fresh worker) unless
  // `CheckRunning` is set; does nothing then.
  virtual void StartCheck() {}
  // Whether a worker of the check job or of the re-download job still runs.
  virtual bool JobsRunning() const { return false; }
  // `CloseMailWindow` on the window's side: FormCloser, hide, and `CheckRunning` set for
  // good so that no trigger starts a job again. The slot is emptied by the caller.
  virtual void RetireWindow() { FormCloser(); }
};
