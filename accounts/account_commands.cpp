#include "accounts/account_commands.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <QWidget>

#include <filesystem>
#include <system_error>

#include "accounts/account_dialog.h"
#include "accounts/housekeeping.h"
#include "accounts/redownload.h"
#include "mainwindow/window_commands.h"
#include "platform/account_passwords.h"
#include "platform/dialogs.h"
#include "platform/program_folder.h"
#include "platform/window_slots.h"
#include "store/account_name.h"
#include "store/account_settings.h"
#include "store/index_lock.h"
#include "store/index_record.h"
#include "store/mail_store.h"
#include "store/message_store.h"
#include "store/record_splitter.h"
#include "store/settings_store.h"

namespace {

CheckerWindowControl* CheckerOf(MainWindowControl& form, int account_index) {
  const WindowRegistry& checkers = form.CheckerWindowRegistry();
  if (account_index < 0 || account_index >= checkers.Capacity()) return nullptr;
  return dynamic_cast<CheckerWindowControl*>(checkers[account_index]);
}

// Starts a check of account n's checker window when it has one and no job of it runs.
void StartCheckOf(MainWindowControl& form, int account_index) {
  CheckerWindowControl* checker = CheckerOf(form, account_index);
  if (checker != nullptr && !checker->CheckIsRunning()) checker->StartCheck();
}

void SaveSettings(MainWindowControl& window) {
  SaveSettingsOrShowError(window.Settings(), window.Widget());
}

void RemoveFile(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

// A record's file, looked up by its name inside the account's message store folder.
void RemoveStoreFile(const std::filesystem::path& store_folder, const std::string& recorded) {
  const std::filesystem::path name = std::filesystem::path(recorded).filename();
  if (name.empty() || name == "." || name == "..") return;
  RemoveFile(store_folder / name);
}

}  // namespace

void CloseMailWindow(MainWindowControl& form, int account_index) {
  const WindowRegistry& checkers = form.CheckerWindowRegistry();
  if (account_index < 0 || account_index >= checkers.Capacity()) return;
  QWidget* window = checkers[account_index];
  if (window == nullptr) return;
  if (auto* checker = dynamic_cast<CheckerWindowControl*>(window)) checker->RetireWindow();
  window->hide();
}

void AddAccount(MainWindowControl& window) {
  SettingsStore& settings = window.Settings();
  const int n = LastAccountIndex(settings) + 1;
  if (n >= kMaxAccounts) {
    // An account without a checker window would never be checked.
    dialogs().ShowMessage("Torvane checks at most " + QString::number(kMaxAccounts) +
                              " accounts. Delete an account before you add another.",
                          window.Widget());
    return;
  }
  AccountDialog dialog(window.Widget(), settings);
  dialog.AddMode = true;
  dialog.AccountIndex = n;
  dialog.FillFromSettings();
  if (dialog.ShowModal() != QDialog::Accepted) return;

  // Counts left in the store at this index must not make the first check skip the mailbox.
  for (const char* key :
       {account_key::MailBoxSize, account_key::ServerMsgCount, account_key::NewMail}) {
    settings.DeleteKey(AccountKey(n, key));
  }
  WriteSetting(settings, n, account_setting::MailCount, 0);
  window.AddAccountToTree(ReadSetting(settings, n, account_setting::AccountName));
  window.OpenCheckerWindow(n);
  CheckAccount(window);
  SaveSettings(window);
}

void EditAccount(MainWindowControl& window) {
  if (!window.AccountNodeIsCurrent()) return;
  const int n = AccountIndexByName(window.Settings(), window.CurrentAccountName().toStdString());
  if (n < 0) return;
  AccountDialog dialog(window.Widget(), window.Settings());
  dialog.AddMode = false;
  dialog.AccountIndex = n;
  dialog.FillFromSettings();
  if (dialog.ShowModal() != QDialog::Accepted) return;
  CheckAccount(window);
  SaveSettings(window);
}

void DeleteAccount(MainWindowControl& main_window) {
  const QMessageBox::StandardButton answer =
      dialogs().MessageBox(main_window.Widget(), QMessageBox::Question, "Delete Account",
                           "Are you sure you want to delete the selected Account?\n"
                           " All messages and account information will be deleted !!.",
                           QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel);
  if (answer != QMessageBox::Ok) return;
  const QString name = main_window.CurrentAccountName();
  if (name.isEmpty()) return;
  SettingsStore& settings = main_window.Settings();
  const int n = AccountIndexByName(settings, name.toStdString());
  if (n < 0) return;
  WindowRegistry& checkers = main_window.CheckerWindowRegistry();

  // Stop the account's jobs and wait for them, serving their synchronous calls.
  if (n < checkers.Capacity()) {
    QPointer<QWidget> window = checkers[n];
    if (auto* checker = dynamic_cast<CheckerWindowControl*>(window.data())) {
      checker->FormCloser();
      while (window != nullptr && checker->JobsRunning()) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 50);
        QThread::msleep(5);
      }
    }
  }

  // One step, serving no window messages: retire the window, move the later accounts'
  // keys and checker windows down.
  const int last = settings.ReadInteger(setting::MailUserCount.Name, 0);
  const QString user = settings.ReadString(AccountKey(n, account_key::UserName), QString());
  const QString server = settings.ReadString(AccountKey(n, account_key::ServerName), QString());
  if (n < checkers.Capacity()) {
    if (QWidget* window = checkers[n]) {
      CloseMailWindow(main_window, n);
      checkers.Clear(n);
      window->deleteLater();
    }
  }
  MoveAccountKeysDown(settings, n);
  for (int place = n + 1; place < checkers.Capacity(); ++place) {
    QWidget* window = checkers[place];
    checkers.Set(place - 1, window);
    if (auto* checker = dynamic_cast<CheckerWindowControl*>(window)) {
      checker->SetCheckerAccountIndex(place - 1);
    }
  }
  if (n < checkers.Capacity()) checkers.Clear(checkers.Capacity() - 1);

  // The files, unless an account of the same name (left from an older settings file)
  // still uses them.
  if (AccountIndexByName(settings, name.toStdString()) < 0) {
    DeleteAccountFiles(main_window.MailIndexLock(), ProgramFolderPath(), name.toStdString());
  }

  main_window.RemoveAccountFromTree(n);
  WriteSetting(settings, setting::MailUserCount, last - 1);
  ForgetAccountPassword(settings, name, user, server);
  // The account that moved down to the last index with a checker window gets one.
  const int moved_to = checkers.Capacity() - 1;
  if (n <= moved_to && last - 1 >= moved_to && checkers[moved_to] == nullptr) {
    main_window.OpenCheckerWindow(moved_to);
  }
  SaveSettings(main_window);
}

void DeleteAccountFiles(IndexLock& busy, const std::string& program_folder,
                        const std::string& account_name) {
  namespace fs = std::filesystem;
  // A name that cannot name files has none to delete: no path is made from it.
  if (!AccountNameFileProblem(account_name).empty()) return;
  const fs::path store = MessageStoreFolder(program_folder, account_name);
  const std::string index_path = AccountIndexFilePath(program_folder, account_name);
  {
    IndexLockGuard guard(busy);
    std::error_code error;
    if (fs::exists(index_path, error)) {
      TBrkApart splitter;
      std::vector<std::string> lines;
      try {
        lines = LoadIndexLinesLocked(index_path);
      } catch (const std::exception&) {
        // An index that cannot be read names no files; the folder goes below anyway.
      }
      for (const std::string& line : lines) {
        const std::vector<std::string> pieces = SplitRecordLine(splitter, line);
        if (pieces.size() > rfMessageFileName) RemoveStoreFile(store, pieces[rfMessageFileName]);
        if (pieces.size() > rfHeaderFileName) RemoveStoreFile(store, pieces[rfHeaderFileName]);
        if (pieces.size() > rfAttachList && pieces[rfFileCount] != "0") {
          RemoveStoreFile(store, pieces[rfAttachList]);
        }
      }
      RemoveFile(index_path);
    }
    RemoveFile(IdDeleteListPath(program_folder, account_name));
  }
  RemoveFile(ScratchMessagePath(program_folder, account_name));
  // What the store kept of the account's messages: the sizes their files were written with.
  RemoveFile(TMailStore::FileSizesPath(program_folder, account_name));
  // Whatever files the store folder still holds (text made from HTML bodies, files of
  // records that were lost): the account is gone, and a later account of the same name
  // starts clean. Links in it are removed, never followed. A folder inside it is no file of
  // this account (the store makes none; an older program put the folder of an account named
  // "<name>/<more>" there) and stays, with the store folder around it.
  std::error_code ignored;
  if (!fs::is_directory(fs::symlink_status(store, ignored))) return;
  std::vector<fs::path> files;
  for (fs::directory_iterator it(store, ignored), end; !ignored && it != end;
       it.increment(ignored)) {
    std::error_code kind_error;
    if (!fs::is_directory(it->symlink_status(kind_error)) && !kind_error) {
      files.push_back(it->path());
    }
  }
  for (const fs::path& file : files) fs::remove(file, ignored);
  fs::remove(store, ignored);
}

void CheckAccount(MainWindowControl& window) {
  try {
    const QString name = window.CurrentAccountName();
    if (name.isEmpty()) return;
    StartCheckOf(window, AccountIndexByName(window.Settings(), name.toStdString()));
  } catch (const std::exception&) {
    // A check that cannot be started now is started by the account's check timer.
  }
}

void CheckAllAccounts(MainWindowControl& window) {
  for (int n = 0; n < window.CheckerWindowRegistry().Capacity(); ++n) StartCheckOf(window, n);
}

namespace {

class TAccountLayer final : public TAccountCommands {
 public:
  void AddAccount(MainWindowControl& window) override { ::AddAccount(window); }
  void EditAccount(MainWindowControl& window) override { ::EditAccount(window); }
  void DeleteAccount(MainWindowControl& window) override { ::DeleteAccount(window); }
  void CheckAccount(MainWindowControl& window) override { ::CheckAccount(window); }
  void CheckAllAccounts(MainWindowControl& window) override { ::CheckAllAccounts(window); }
  void ReDownload(MainWindowControl& window) override { RequestReDownload(window); }
  void HousekeepingTick(MainWindowControl& window, QTimer& timer) override {
    HousekeepingTimerTick(window, timer);
  }
};

}  // namespace

void AttachAccountCommands(MainWindowControl& form) {
  // Stateless: one object serves every main window.
  static TAccountLayer layer;
  form.SetAccountCommands(&layer);
}
