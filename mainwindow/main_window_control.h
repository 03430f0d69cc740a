// What the window layers above the main window (accounts/: checker windows, account
// commands, housekeeping; compose/: message windows, replies) ask of it. The main window
// implements these interfaces; the layers name what they want done (show an account's
// state, enable the message commands, refresh a row) and never reach its controls. Main
// thread only.
#pragma once

#include <QString>

#include <string>

class IndexLock;
class QWidget;
class TAccountCommands;
class TCheckerWindows;
class TMessageCommands;
class Skin;
class SettingsStore;
class TMessageListModel;
class WindowRegistry;

// Skin images of an account's state on its node of the account tree (package "User").
inline constexpr int kImageChecking = 12;
inline constexpr int kImageError = 13;
inline constexpr int kImageNewMail = 154;
inline constexpr int kImageIdle = 155;

// How a reply window is filled from its original.
enum class TReplyKind { Reply = 0, Forward = 1, Redirect = 2 };

// The message list of the folder shown and the preview of its selected row.
class FolderViewControl {
 public:
  virtual ~FolderViewControl() = default;

  // The account and folder shown (both empty when an account node or nothing is selected).
  virtual QString ShownAccountName() const = 0;
  virtual QString ShownFolder() const = 0;

  // The rows of the folder shown, in record order.
  virtual const TMessageListModel& Rows() const = 0;
  // The selected (current) row as a row of Rows(), or -1; its position in the list as
  // shown, or -1.
  virtual int SelectedRow() const = 0;
  virtual int SelectedRowPosition() const = 0;
  // The row that shows this MessageFileName, or -1. While a command waits for the index
  // lock the window goes on, so rows seen before may have moved.
  virtual int RowOf(const std::string& message_file_name) const = 0;
  // Fills `row` again from its record line (the rule of the folder shown).
  virtual void RefreshRow(int row, const std::string& record_line) = 0;
  virtual void MarkRowRead(int row) = 0;
  // A checker hands over a record it stored for `account_name`: listed when its folder is
  // the one shown, and the last row is selected.
  virtual void AddCheckedRecord(const QString& account_name, const std::string& record_line) = 0;

  // Shows the selected row in the preview again (its files may have changed).
  virtual void ReloadPreview() = 0;
  // The text of the preview as the user reads it: the page's text while an HTML page is
  // shown (empty otherwise), and the text view's.
  virtual bool PreviewShowsPage() const = 0;
  virtual QString PreviewPageText() const = 0;
  virtual QString PreviewBodyText() const = 0;
};

class MainWindowControl {
 public:
  virtual ~MainWindowControl() = default;

  // The window itself: the parent of the dialogs a command opens, whose font and width
  // a reply quotes in.
  virtual QWidget* Widget() = 0;
  virtual SettingsStore& Settings() = 0;
  virtual const Skin& skin() const = 0;
  // The lock of the index files and deletion lists the window was given.
  virtual IndexLock& MailIndexLock() = 0;
  // Shut-down has begun.
  virtual bool IsClosing() const = 0;
  virtual void SetStatusText(const QString& text) = 0;

  // ---- Tray ----
  virtual bool IsHiddenToTray() const = 0;
  virtual void HideToTray() = 0;
  virtual void ShowFromTray() = 0;
  // The tray back to idle, and the new-mail animation.
  virtual void ShowTrayIdle() = 0;
  virtual void StartNewMailAnimation() = 0;

  // ---- Account tree ----
  // The account of the current node (an account node or one of its folders), or empty.
  virtual QString CurrentAccountName() const = 0;
  // Whether the current node is an account node (not a folder).
  virtual bool AccountNodeIsCurrent() const = 0;
  // The text of account node n, or empty when there is none.
  virtual QString AccountNodeName(int account_index) const = 0;
  // Appends an account node with its four folders and makes it current.
  virtual void AddAccountToTree(const QString& account_name) = 0;
  virtual void RemoveAccountFromTree(int account_index) = 0;
  // Shows the account's state, a skin image of package "User" (kImageIdle, kImageChecking,
  // kImageError, kImageNewMail), on the node that carries the account's name.
  virtual void ShowAccountState(int account_index, int image) = 0;
  // The account's new mail was seen: its "NewMail" flag cleared, its node and the tray idle.
  virtual void ShowNewMailSeen(int account_index) = 0;
  // Creates the checker window of account n when checker windows are attached.
  virtual void OpenCheckerWindow(int account_index) = 0;

  // ---- Message commands ----
  // While a spam report is written: Address Book, Reply, Forward and Redirect off.
  virtual void DisableMessageCommands() = 0;
  // A message window closed: Address Book and Write New Email on, and Reply, Forward and
  // Redirect when a row is selected.
  virtual void EnableMessageCommands() = 0;
  // Reply, Forward or Redirect of message window k's own buttons.
  virtual void ReplyFromMessageWindow(TReplyKind kind, int k) = 0;

  // ---- The windows it created and closes at its end ----
  // The accounts' checker windows (place n holds account n's) and the open message
  // windows.
  virtual WindowRegistry& CheckerWindowRegistry() = 0;
  virtual WindowRegistry& MessageWindowRegistry() = 0;

  // ---- Folder view and preview ----
  virtual FolderViewControl& FolderView() = 0;
  virtual const FolderViewControl& FolderView() const = 0;

  // ---- The layers above attach the commands they carry out (window_commands.h) ----
  // Not owned; they outlive the window. Null detaches.
  virtual void SetAccountCommands(TAccountCommands* commands) = 0;
  virtual void SetMessageCommands(TMessageCommands* commands) = 0;
  virtual void SetCheckerWindows(TCheckerWindows* windows) = 0;
};
