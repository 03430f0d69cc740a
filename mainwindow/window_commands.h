// The main window's commands that the window layers above it carry out: the account layer
// (accounts/: account dialogs, checks, re-download, housekeeping) and the message windows
// (compose/: new mail, replies, opened messages, the spam report). Each layer implements
// one of these interfaces and attaches it to the main window (app/main.cpp does this at
// start-up), so the main window never names the layers above it. A command whose layer is
// not attached does nothing. Main thread only.
#pragma once

#include "mainwindow/main_window_control.h"

class QTimer;
class QWidget;

class TAccountCommands {
 public:
  virtual ~TAccountCommands() = default;
  virtual void AddAccount(MainWindowControl& window) = 0;
  virtual void EditAccount(MainWindowControl& window) = 0;
  virtual void DeleteAccount(MainWindowControl& window) = 0;
  virtual void CheckAccount(MainWindowControl& window) = 0;
  virtual void CheckAllAccounts(MainWindowControl& window) = 0;
  // "Re-Download This Message" of the selected row.
  virtual void ReDownload(MainWindowControl& window) = 0;
  // The housekeeping timer's tick; the timer is the window's, which the tick stops and
  // starts again.
  virtual void HousekeepingTick(MainWindowControl& window, QTimer& timer) = 0;
};

// Creates the hidden checker window of an account; the account layer implements it. The
// window returned serves the main window through platform's CheckerWindowControl and is
// put in place `account_index` (0 to 49) of the main window's CheckerWindowRegistry by the
// caller.
class TCheckerWindows {
 public:
  virtual ~TCheckerWindows() = default;
  virtual QWidget* CreateCheckerWindow(MainWindowControl& window, int account_index) = 0;
};

class TMessageCommands {
 public:
  virtual ~TMessageCommands() = default;
  // "Write New Email": opens an empty message window.
  virtual void WriteNewEmail(MainWindowControl& window) = 0;
  // Reply, forward or redirect the selected row of the message list.
  virtual void ReplyToListRow(MainWindowControl& window, TReplyKind kind) = 0;
  // The same from message window k's own buttons.
  virtual void ReplyToWindow(MainWindowControl& window, TReplyKind kind, int k) = 0;
  // Opens the selected row's stored message in a message window.
  virtual void OpenStoredMessage(MainWindowControl& window) = 0;
  // Opens the spam report of the selected row.
  virtual void ReportSpam(MainWindowControl& window) = 0;
};
