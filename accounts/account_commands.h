// The main window's commands on accounts: add, edit, delete, check the selected account and
// check all accounts, with the account tree's menu and keys. They run on the main thread;
// checker windows are reached through the main window's CheckerWindowRegistry and
// CheckerWindowControl, so the commands work whether or not checker windows exist.
#pragma once

#include <QString>

#include <string>

class IndexLock;
class MainWindowControl;
class SettingsStore;

// Add Account: the account dialog for index "MailUserCount" + 1; after "Ok" the account's
// tree node, its checker window and a check; the settings saved. Refuses a 51st account.
void AddAccount(MainWindowControl& window);
// Edit Account: the dialog for the selected account node; after "Ok" a check and the
// settings saved.
void EditAccount(MainWindowControl& window);
// Delete Account: asks, stops and retires the account's checker window, moves the later
// accounts' keys and checker windows down, deletes the account's files and node.
void DeleteAccount(MainWindowControl& window);
// Check Account: starts a check of the selected account's checker window unless one runs.
void CheckAccount(MainWindowControl& window);
// Check All Accounts: starts a check of every checker window whose job is not running.
void CheckAllAccounts(MainWindowControl& window);

// The account layer's side of the main window: attaches the commands above (which the
// window also runs from the account tree's Delete and Enter keys, double click and menu),
// "Re-Download This Message" and the housekeeping timer's tick to the window.
void AttachAccountCommands(MainWindowControl& form);

// `CloseMailWindow`: retires the checker window of account n (0 to 49) of `form`, if any;
// its place in the registry is left as it is.
void CloseMailWindow(MainWindowControl& form, int account_index);

// The most accounts the program checks: one checker window each.
inline constexpr int kMaxAccounts = 50;

// Deletes the files of an account: for every record of its index file the body, header
// and attachment-list files (looked up by file name inside the account's message store
// folder, so a record can never name a file elsewhere), the index file itself, the
// deletion list, the scratch message, and the message store folder with whatever files it
// still holds; never a folder inside it, nor any file of another account whose name starts
// with this one's. A name that cannot name files (AccountNameFileProblem) deletes nothing.
// A record that cannot be taken apart is passed over. The index file is read and deleted while
// holding `busy`. Failures are ignored.
void DeleteAccountFiles(IndexLock& busy, const std::string& program_folder,
                        const std::string& account_name);
