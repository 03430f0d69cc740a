#include "accounts/account_commands.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QThread>
#include <QTreeWidget>

#include <filesystem>
#include <system_error>

#include "accounts/account_dialog.h"
#include "accounts/housekeeping.h"
#include "accounts/redownload.h"
#include "mainwindow/main_window.h"
#include "platform/account_passwords.h"
#include "platform/application.h"
#include "platform/dialogs.h"
#include "platform/program_folder.h"
#include "platform/window_slots.h"
#include "store/account_settings.h"
#include "store/index_record.h"
#include "store/message_store.h"
#include "store/settings_store.h"

namespace {

CheckerWindowControl* CheckerOf(TForm1& form, int account_index) {
  const WindowRegistry& checkers = form.CheckerWindowRegistry();
  if (account_index < 0 || account_index >= checkers.Capacity()) return nullptr;
  return dynamic_cast<CheckerWindowControl*>(checkers[account_index]);
}

// Starts a check of account n's checker window when it has one and no job of it runs.
void StartCheckOf(TForm1& form, int account_index) {
  CheckerWindowControl* checker = CheckerOf(form, account_index);
  if (checker != nullptr && !checker->CheckIsRunning()) checker->StartCheck();
}

// The account a selected node belongs to: an account node's own text, a folder node's
// parent's text.
QString AccountNameOfNode(const QTreeWidgetItem* node) {
  if (node == nullptr) return QString();
  return node->parent() != nullptr ? node->parent()->text(0) : node->text(0);
}

void SaveSettings(TForm1& form) {
  SaveSettingsOrShowError(form.Settings(), &form);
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

// Runs a command of the tree's keys and mouse, showing what escapes it in the exception box.
template <typename Command>
void Run(Command command) {
  try {
    command();
  } catch (...) {
    TorvaneApplication::ShowCurrentException();
  }
}

// The Delete and Enter keys of the account tree.
class TreeKeyFilter : public QObject {
 public:
  TreeKeyFilter(TForm1* form, QObject* parent) : QObject(parent), form_(form) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) {
      const int key = static_cast<QKeyEvent*>(event)->key();
      if (key == Qt::Key_Delete) {
        Run([this] { DeleteAccount(*form_); });
        return true;
      }
      if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        Run([this] { CheckAccount(*form_); });
        return true;
      }
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  TForm1* form_;
};

}  // namespace

void CloseMailWindow(TForm1& form, int account_index) {
  const WindowRegistry& checkers = form.CheckerWindowRegistry();
  if (account_index < 0 || account_index >= checkers.Capacity()) return;
  QWidget* window = checkers[account_index];
  if (window == nullptr) return;
  if (auto* checker = dynamic_cast<CheckerWindowControl*>(window)) checker->RetireWindow();
  window->hide();
}

void AddAccount(TForm1& form) {
  SettingsStore& settings = form.Settings();
  const int n = LastAccountIndex(settings) + 1;
  if (n >= kMaxAccounts) {
    // An account without a checker window would never be checked.
    dialogs().ShowMessage("Torvane checks at most " + QString::number(kMaxAccounts) +
                              " accounts. Delete an account before you add another.",
                          &form);
    return;
  }
  TForm2 dialog(&form, settings);
  dialog.AddMode = true;
  dialog.AccountIndex = n;
  dialog.FillFromSettings();
  if (dialog.ShowModal() != QDialog::Accepted) return;

  QTreeWidget* tree = form.JfTree1;
  tree->setUpdatesEnabled(false);
  struct UpdateBracket {
    QTreeWidget* tree;
    ~UpdateBracket() { tree->setUpdatesEnabled(true); }
  } bracket{tree};
  // Counts left in the store at this index must not make the first check skip the mailbox.
  for (const char* key :
       {account_key::MailBoxSize, account_key::ServerMsgCount, account_key::NewMail}) {
    settings.DeleteKey(AccountKey(n, key));
  }
  QTreeWidgetItem* node =
      form.AddAccountNode(settings.ReadString(AccountKey(n, account_key::AccountName), "ERROR"));
  settings.WriteInteger(AccountKey(n, account_key::MailCount), 0);
  tree->setCurrentItem(node);
  form.LoadMailWindow(n);
  CheckAccount(form);
  SaveSettings(form);
}

void EditAccount(TForm1& form) {
  const QTreeWidgetItem* node = form.JfTree1->currentItem();
  if (node == nullptr || node->parent() != nullptr) return;
  const int n = form.AccountIndexOf(node->text(0));
  if (n < 0) return;
  TForm2 dialog(&form, form.Settings());
  dialog.AddMode = false;
  dialog.AccountIndex = n;
  dialog.FillFromSettings();
  if (dialog.ShowModal() != QDialog::Accepted) return;
  CheckAccount(form);
  SaveSettings(form);
}

void DeleteAccount(TForm1& form) {
  const QMessageBox::StandardButton answer =
      dialogs().MessageBox(&form, QMessageBox::Question, "Delete Account",
                           "Are you sure you want to delete the selected Account?\n"
                           " All messages and account information will be deleted !!.",
                           QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel);
  if (answer != QMessageBox::Ok) return;
  const QTreeWidgetItem* node = form.JfTree1->currentItem();
  if (node == nullptr) return;
  const QString name = AccountNameOfNode(node);
  const int n = form.AccountIndexOf(name);
  if (n < 0) return;
  SettingsStore& settings = form.Settings();
  WindowRegistry& checkers = form.CheckerWindowRegistry();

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
  const int last = settings.ReadInteger("MailUserCount", 0);
  const QString user = settings.ReadString(AccountKey(n, account_key::UserName), QString());
  const QString server = settings.ReadString(AccountKey(n, account_key::ServerName), QString());
  if (n < checkers.Capacity()) {
    if (QWidget* window = checkers[n]) {
      CloseMailWindow(form, n);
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
    DeleteAccountFiles(form.busy, ProgramFolderPath(), name.toStdString());
  }

  delete form.JfTree1->takeTopLevelItem(n);
  settings.WriteInteger("MailUserCount", last - 1);
  ForgetAccountPassword(settings, name, user, server);
  // The account that moved down to the last index with a checker window gets one.
  const int moved_to = checkers.Capacity() - 1;
  if (n <= moved_to && last - 1 >= moved_to && checkers[moved_to] == nullptr) {
    form.LoadMailWindow(moved_to);
  }
  SaveSettings(form);
}

void DeleteAccountFiles(IndexLock& busy, const std::string& program_folder,
                        const std::string& account_name) {
  namespace fs = std::filesystem;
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
  // Whatever the store folder still holds (text made from HTML bodies, files of records
  // that were lost): the account is gone, and a later account of the same name starts
  // clean. Links in it are removed, never followed.
  std::error_code ignored;
  if (fs::is_directory(fs::symlink_status(store, ignored))) fs::remove_all(store, ignored);
}

void CheckAccount(TForm1& form) {
  try {
    const QTreeWidgetItem* node = form.JfTree1->currentItem();
    if (node == nullptr) return;
    StartCheckOf(form, form.AccountIndexOf(AccountNameOfNode(node)));
  } catch (const std::exception&) {
    // A check that cannot be started now is started by the account's check timer.
  }
}

void CheckAllAccounts(TForm1& form) {
  for (int n = 0; n < form.CheckerWindowRegistry().Capacity(); ++n) StartCheckOf(form, n);
}

void AccountTreeMenuPopup(TForm1& form) {
  const bool selected = form.JfTree1->currentItem() != nullptr;
  for (QAction* entry :
       {form.JfMenuItem12, form.JfMenuItem14, form.JfMenuItem26, form.JfMenuItem15}) {
    entry->setEnabled(selected);
  }
  form.JfMenuItem16->setEnabled(true);
}

void SetUpAccountCommands(TForm1& form) {
  TForm1* window = &form;
  form.JfTree1->setExpandsOnDoubleClick(false);
  QObject::connect(form.JfTree1, &QTreeWidget::itemDoubleClicked, window,
                   [window] { Run([window] { EditAccount(*window); }); });
  form.JfTree1->installEventFilter(new TreeKeyFilter(window, form.JfTree1));
  QObject::connect(form.JfPopupMenu1, &QMenu::aboutToShow, window,
                   [window] { AccountTreeMenuPopup(*window); });
}

namespace {

class TAccountLayer final : public TAccountCommands {
 public:
  void AddAccount(TForm1& form) override { ::AddAccount(form); }
  void EditAccount(TForm1& form) override { ::EditAccount(form); }
  void DeleteAccount(TForm1& form) override { ::DeleteAccount(form); }
  void CheckAccount(TForm1& form) override { ::CheckAccount(form); }
  void CheckAllAccounts(TForm1& form) override { ::CheckAllAccounts(form); }
  void ReDownload(TForm1& form) override { RequestReDownload(form); }
  void HousekeepingTick(TForm1& form) override { HousekeepingTimerTick(form); }
};

}  // namespace

void AttachAccountCommands(TForm1& form) {
  // Stateless: one object serves every main window.
  static TAccountLayer layer;
  SetUpAccountCommands(form);
  form.SetAccountCommands(&layer);
}
