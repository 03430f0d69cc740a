// The main window's commands that the window layers above it carry out: the account layer
// (accounts/: account dialogs, checks, re-download, housekeeping) and the message windows
// (compose/: new mail, replies, opened messages, the spam report). Each layer implements
// one of these interfaces and attaches it to the main window (app/main.cpp does this at
// start-up), so the main window never names the layers above it. A command whose layer is
// not attached does nothing. Main thread only.
#pragma once

class QWidget;
class TForm1;

class TAccountCommands {
 public:
  virtual ~TAccountCommands() = default;
  virtual void AddAccount(TForm1& form) = 0;
  virtual void EditAccount(TForm1& form) = 0;
  virtual void DeleteAccount(TForm1& form) = 0;
  virtual void CheckAccount(TForm1& form) = 0;
  virtual void CheckAllAccounts(TForm1& form) = 0;
  // "Re-Download This Message" of the selected row.
  virtual void ReDownload(TForm1& form) = 0;
  // The housekeeping timer's tick.
  virtual void HousekeepingTick(TForm1& form) = 0;
};

// Creates the hidden checker window of an account; the account layer implements it. The
// window returned serves the main window through platform's CheckerWindowControl and is
// put in place `account_index` (0 to 49) of the main window's CheckerWindowRegistry by the
// caller.
class TCheckerWindows {
 public:
  virtual ~TCheckerWindows() = default;
  virtual QWidget* CreateCheckerWindow(TForm1& form, int account_index) = 0;
};

// How a reply window is filled from its original.
enum class TReplyKind { Reply = 0, Forward = 1, Redirect = 2 };

class TMessageCommands {
 public:
  virtual ~TMessageCommands() = default;
  // "Write New Email": opens an empty message window.
  virtual void WriteNewEmail(TForm1& form) = 0;
  // Reply, forward or redirect the selected row of the message list.
  virtual void ReplyToListRow(TForm1& form, TReplyKind kind) = 0;
  // The same from message window k's own buttons.
  virtual void ReplyToWindow(TForm1& form, TReplyKind kind, int k) = 0;
  // Opens the selected row's stored message in a message window.
  virtual void OpenStoredMessage(TForm1& form) = 0;
  // Opens the spam report of the selected row.
  virtual void ReportSpam(TForm1& form) = 0;
};
