/*
 * Builds and runs the program's main window. Construction loads the skin and the settings file and
 * mends the settings' account numbering, counts and names before any path is made from them. It
 * then starts moving stored passwords on a worker thread and fills the account tree and toolbar
 * from the settings. Buttons, menu actions and pop-ups forward to a folder view, preview and
 * folder commands built in the constructor, or to account and message command layers attached
 * later through SetAccountCommands and SetCheckerWindows; until those are attached, their commands
 * do nothing. Shut-down passes through closeEvent, which either keeps the window (minimizing it to
 * the tray) or runs FormCloseQuery and then FormClose. The flags closing_, closed_,
 * close_by_command_, hiding_ and hidden_to_tray_ carry state between these handlers, and the
 * destructor saves once more and deletes every window still held in the registries.
 */
#include "mainwindow/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QSessionManager>
#include <QThread>
#include <QTime>
#include <QTimer>
#include <QTreeWidgetItem>
#include <QUrl>

#include <algorithm>

#include "mail/mx_exception.h"
#include "mainwindow/about_box.h"
#include "mainwindow/address_book.h"
#include "mainwindow/filters_dialog.h"
#include "mainwindow/folder_commands.h"
#include "mainwindow/folder_operations.h"
#include "mainwindow/folder_view.h"
#include "mainwindow/preview_controller.h"
#include "mainwindow/settings_dialog.h"
#include "mainwindow/spam_commands.h"
#include "platform/account_passwords.h"
#include "platform/application.h"
#include "platform/base_forms.h"
#include "platform/dialogs.h"
#include "platform/help.h"
#include "platform/program_folder.h"
#include "platform/secret_store.h"
#include "platform/stored_names.h"
#include "platform/thread_component.h"
#include "platform/window_placement.h"
#include "platform/window_slots.h"
#include "store/account_settings.h"
#include "store/settings_numbers.h"

namespace {

// Item-data role under which each account tree node keeps the number of the skin image it shows,
// so NodeImage can read it back; it is one above Qt::UserRole, leaving UserRole itself free.
constexpr int kImageRole = Qt::UserRole + 1;

// The system's long time format, without a time-zone name.
QString LongTimeText(const QTime& time) {
  // The long format may carry a 't' for the time-zone name; every 't' is removed and trimmed()
  // drops the space left behind, so "HH:mm:ss t" becomes "HH:mm:ss".
  QString format = QLocale::system().timeFormat(QLocale::LongFormat);
  format.remove(QLatin1Char('t'));
  return QLocale::system().toString(time, format.trimmed());
}

// The Delete and Enter keys of the account tree: Delete Account and Check Account.
class AccountTreeKeyFilter : public QObject {
 public:
  // The filter keeps the address of the window's command pointer rather than its value, so
  // commands attached or replaced after installation are seen; while that pointer is null, every
  // key passes through to the tree.
  AccountTreeKeyFilter(MainWindow* window, TAccountCommands** commands, QObject* parent)
      : QObject(parent), window_(window), commands_(commands) {}

 protected:
  // Handled keys return true so the tree does not also act on them. Exceptions from the commands
  // are shown by RunShowingExceptions rather than leaving the event filter.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress && *commands_ != nullptr) {
      const int key = static_cast<QKeyEvent*>(event)->key();
      if (key == Qt::Key_Delete) {
        TorvaneApplication::RunShowingExceptions([this] { (*commands_)->DeleteAccount(*window_); });
        return true;
      }
      if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        TorvaneApplication::RunShowingExceptions([this] { (*commands_)->CheckAccount(*window_); });
        return true;
      }
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  MainWindow* window_;
  TAccountCommands** commands_;
};

}  // namespace

// The order of the steps matters. Settings must be loaded before BuildWindow reads the accounts
// and before placement is restored. Menus must exist before the tray takes trayMenu and before the
// folder view connects to the pop-ups' aboutToShow signals.
MainWindow::MainWindow(IndexLock& index_lock, QWidget* parent)
    : QMainWindow(parent), index_lock_(index_lock) {
  // The skin is needed by SetUpTray (tray images) and ApplySkin; the settings are needed by
  // everything built afterwards.
  LoadSkinAndSettings();
  setupUi(this);
  // The skin's style sheet selects these by the names it has always used.
  toolBarPanel->setObjectName(kToolBarPanelSkinName);
  titlePanel->setObjectName(kTitlePanelSkinName);
  titleTextLabel->setObjectName(kTitleTextLabelSkinName);
  setWindowTitle("Torvane");

  // The thread timers start with the form; their ticks run on the main thread.
  clockTimer = new QTimer(this);
  clockTimer->setObjectName("clockTimer");
  // At 250 ms a change of second shows on the clock within a quarter of a second.
  clockTimer->setInterval(250);
  connect(clockTimer, &QTimer::timeout, this, &MainWindow::OnClockTick);
  housekeepingTimer = new QTimer(this);
  housekeepingTimer->setObjectName("housekeepingTimer");
  // 120000 ms gives a housekeeping tick every two minutes, forwarded to the account commands once
  // they are attached.
  housekeepingTimer->setInterval(120000);
  connect(housekeepingTimer, &QTimer::timeout, this, &MainWindow::OnHousekeepingTick);
  clockTimer->start();
  housekeepingTimer->start();

  // SetUpLayout also creates clockLabel, which the clock tick and the last line of the constructor
  // write to.
  SetUpLayout();
  SetUpMenus();
  SetUpTray();
  ApplySkin();

  // BuildWindow adds one tree node per account before the folder view is built on the tree, so the
  // view starts with every account present.
  BuildWindow();
  ConnectCommands();
  SetUpFolderViewAndPreview();

  // Without a saved placement, the window opens at 1040 by 700 in the middle of the screen.
  if (!RestoreWindowPlacement(settings_, kMainWindowPlacementName, this)) {
    resize(1040, 700);
    CenterWindow(this);
  }
  // A restored frame lying partly outside the work area near it is moved back inside; a maximized
  // window, or an empty work area, leaves the position as restored.
  const QRect work = WorkAreaNear(frameGeometry());
  if (!work.isEmpty() && !isMaximized()) move(::ClampToWorkArea(frameGeometry(), work));
  // Shows the time at once instead of leaving the label empty until the first tick.
  clockLabel->setText(LongTimeText(QTime::currentTime()));
}

// StopWaiting comes first so a password worker blocked on the secret store can return; only then
// does WaitFor wait for it, before the settings are saved for the last time.
MainWindow::~MainWindow() {
  // The program ends: nothing waits for the secret store any longer.
  secretStore().StopWaiting();
  // password_moves_ is only set when there were passwords to move, so with nothing to move there
  // is nothing to wait for.
  if (password_moves_ != nullptr) password_moves_->WaitFor();
  // FormDestroy: the placement and the settings are saved once more.
  clockTimer->stop();
  housekeepingTimer->stop();
  // A destructor has no way to report a save failure, so it is only logged as a warning.
  SaveWindowPlacement(settings_, kMainWindowPlacementName, this);
  try {
    // Registered windows are deleted last, after the settings are safely on disk.
    settings_.SaveFile();
  } catch (const std::exception& e) {
    qWarning("%s", e.what());
  }
  DestroyWindowsInSlots();
}

namespace {

// What start-up mended in the accounts of the settings file, for the user; empty when
// nothing was.
QString AccountMendsText(const std::vector<AccountMove>& moved,
                         const std::vector<TAccountRename>& renamed) {
  // Each kind of mend becomes one paragraph of the text, and the paragraphs are joined by blank
  // lines.
  QStringList parts;
  if (!moved.empty()) {
    QString list;
    for (const AccountMove& m : moved) {
      // Account indices are zero-based in the settings but shown one-based: a move From 2 To 1
      // reads "account 3 is now account 2".
      list += "\naccount " + QString::number(m.From + 1) + " is now account " +
              QString::number(m.To + 1);
    }
    parts << "The settings file numbered its accounts with gaps; no account was made for the "
             "missing numbers, and the accounts after them moved up:" +
                 list;
  }
  QString unusable;
  QString same;
  for (const TAccountRename& r : renamed) {
    // The former name is shown with its control characters made visible.
    QString from;
    // Code points below 0x20 and DEL (0x7f) are shown as \x with two lowercase hex digits, so a
    // tab becomes \x09; every other character is copied as it is.
    for (const QChar c : r.From) {
      from += c.unicode() < 0x20 || c.unicode() == 0x7f
                  ? QString("\\x%1").arg(c.unicode(), 2, 16, QChar(u'0'))
                  : QString(c);
    }
    // Renames whose reason is kUnusable go to the first list; every other reason goes to the list
    // of shared names.
    const QString line = "\n\"" + from + "\" is now \"" + r.To + "\"";
    (r.Reason == TAccountRename::kUnusable ? unusable : same) += line;
  }
  if (!unusable.isEmpty()) {
    parts << "Some account names cannot name the account's files (they are empty, \".\" or "
             "\"..\", too long, or hold / \\ : * ? \" < > | ; or control characters), so they "
             "were renamed:" +
                 unusable +
                 "\nA renamed account starts with empty folders; no file outside its own was "
                 "read or written.";
  }
  if (!same.isEmpty()) {
    parts << "Several accounts had the same name, so they shared their stored mail and their "
             "password. Every account needs a name of its own; these were renamed:" +
                 same +
                 "\nThe mail stored so far stays with the first account of each name; a "
                 "renamed account starts with empty folders.";
  }
  // With no moves and no renames the text is empty, which LoadSkinAndSettings uses to skip the
  // dialog.
  return parts.join("\n\n");
}

}  // namespace

// Runs before the window is built, so its message boxes have no parent. Gaps are closed first
// because the mended counts and the renames both work from the account numbering it leaves behind.
void MainWindow::LoadSkinAndSettings() {
  skin_.LoadFile(ShippedFile("display.dis"));
  settings_.SetFileName(SettingsFilePath());
  settings_.LoadFile();
  // Accounts numbered with gaps move down, so that no account is made from keys that are
  // not there.
  const std::vector<AccountMove> moved = CloseAccountNumberGaps(settings_);
  // Counts that disagree with the keys stored are mended, so that every reader finds the
  // accounts and filters the file holds.
  bool changed = !moved.empty();
  // The mend call is written before "|| changed" so it runs even when changed is already true; the
  // other order would skip it by short-circuit.
  changed = MendStoredCount(settings_, setting::MailUserCount.Name, LastAccountIndex(settings_)) ||
            changed;
  changed =
      MendStoredCount(settings_, setting::FilterCount.Name, LastStoredFilter(settings_)) || changed;
  // Accounts of one name (older settings files could hold them) would share their stored
  // mail and their password's entry, and a name that cannot name files would lead the
  // account's files out of its own places: each gets a usable name of its own before any
  // path is made from it.
  const std::vector<TAccountRename> renamed =
      RenameDuplicateAccounts(settings_, ProgramFolderPath());
  // The file is written only when something was mended or renamed; a failure is shown to the user,
  // not thrown.
  if (changed || !renamed.empty()) SaveSettingsOrShowError(settings_, nullptr);
  // The renames have already been made, so the moves are given the former names under which each
  // renamed account's password was kept.
  StartPasswordMoves(renamed);
  if (!settings_.DamagedFileKeptAs().isEmpty()) {
    // A count of zero means nothing could be read; the file then starts as empty settings.
    const int lines = settings_.DamagedLines();
    QString what = lines == 0 ? QString(" is damaged and cannot be read")
                              : QString(" is damaged: %1 line(s) could not be read").arg(lines);
    const QStringList names = settings_.DamagedLineNames();
    if (!names.isEmpty()) {
      // At most 20 unreadable line names are listed, and ", ..." marks that there were more: with
      // 25 names, the first 20 are shown followed by ", ...".
      constexpr int kNamedLines = 20;
      what += " (" + names.mid(0, kNamedLines).join(", ") +
              (names.size() > kNamedLines ? ", ..." : "") + ")";
    }
    const QString kept =
        lines == 0 ? QString("empty settings") : QString("the settings it could read");
    dialogs().MessageBox(nullptr, QMessageBox::Warning, "Torvane",
                         "The settings file '" + settings_.FileName() + "'" + what +
                             ".\nIt has been kept as '" + settings_.DamagedFileKeptAs() +
                             "'; Torvane starts with " + kept + ", saved at once.",
                         QMessageBox::Ok, QMessageBox::Ok);
  }
  const QString mended = AccountMendsText(moved, renamed);
  if (!mended.isEmpty()) {
    dialogs().MessageBox(nullptr, QMessageBox::Information, "Torvane", mended, QMessageBox::Ok,
                         QMessageBox::Ok);
  }
}

void MainWindow::StartPasswordMoves(const std::vector<TAccountRename>& renamed) {
  // One entry per account index, holding the former name for renamed accounts and an empty string
  // for the rest; with no accounts the last index is -1 and the vector is empty.
  std::vector<QString> former_names(static_cast<std::size_t>(LastAccountIndex(settings_) + 1));
  for (const TAccountRename& r : renamed) {
    // Renames with an index past the last account are ignored rather than written out of range.
    if (r.Index < static_cast<int>(former_names.size())) former_names[r.Index] = r.From;
  }
  auto moves = std::make_shared<PasswordMoves>(settings_, former_names);
  const QStringList damaged_copies = settings_.DamagedCopies();
  // With nothing to move, no worker is made and password_moves_ stays null, which the destructor
  // checks.
  if (moves->Empty()) return;
  // The secret store may keep a caller waiting: the moves run on a worker of their own, and
  // the settings learn of them on the main thread.
  password_moves_ = new ThreadComponent(this);
  // The shared pointer is captured by value, so the moves stay alive for as long as the worker
  // runs.
  password_moves_->Start([this, moves, damaged_copies] {
    moves->CarryOut();
    // Synchronize runs this block on the main thread; Finish updates the settings there and
    // reports whether they need saving.
    Synchronize([&] {
      if (moves->Finish(settings_)) SaveSettingsOrShowError(settings_, nullptr);
      // Once no password is left in clear, the damaged copies keep none either.
      if (damaged_copies.isEmpty()) return;
      // If any account still holds a password in the settings, the damaged copies are left alone.
      // Only when none does are the passwords removed from each copy; a failure on one copy is
      // logged and the remaining copies are still tried.
      const int last = LastAccountIndex(settings_);
      for (int n = 0; n <= last; ++n) {
        if (!ReadSetting(settings_, n, account_setting::PasswordName).isEmpty()) return;
      }
      for (const QString& copy : damaged_copies) {
        try {
          SettingsStore::ForgetPasswordsInCopy(copy);
        } catch (const std::exception& e) {
          qWarning("%s", e.what());
        }
      }
    });
  });
}

void MainWindow::ApplySkin() {
  // An empty style sheet leaves the application's current one in place.
  if (!skin_.StyleSheet().isEmpty()) qApp->setStyleSheet(skin_.StyleSheet());
  const QIcon app_icon = skin_.Icon("App", 0);
  setWindowIcon(app_icon);
  // The application-wide icon is set only if none was set before, so an icon set elsewhere is
  // kept.
  if (QApplication::windowIcon().isNull()) QApplication::setWindowIcon(app_icon);
  logoLabel->setPixmap(
      skin_.Image("App", 0).scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation));

  // Each widget is paired with its image number in the skin's "Toolbar" package. A command shares
  // one number across its button, menu action and tree action: Check Account is 1 on all three.
  const std::pair<QToolButton*, int> buttons[] = {
      {checkAccountButton, 1},   {checkAllButton, 2},      {addAccountButton, 3},
      {editAccountButton, 4},    {deleteAccountButton, 5}, {newMessageButton, 6},
      {replyButton, 7},          {forwardButton, 8},       {redirectButton, 9},
      {deleteMessageButton, 10}, {addressBookButton, 11},  {settingsButton, 12},
      {filtersButton, 13},
  };
  for (const auto& [button, image] : buttons) button->setIcon(skin_.Icon("Toolbar", image));
  const std::pair<QAction*, int> actions[] = {
      {checkAccountAction, 1},   {checkAllAction, 2},        {addAccountAction, 3},
      {editAccountAction, 4},    {deleteAccountAction, 5},   {treeCheckAccountAction, 1},
      {treeAddAccountAction, 3}, {treeEditAccountAction, 4}, {treeDeleteAccountAction, 5},
      {treeNewMessageAction, 6}, {listReplyAction, 7},       {listDeleteAction, 10},
      {settingsAction, 12},      {filtersAction, 13},        {trayCheckAllAction, 2},
  };
  for (const auto& [action, image] : actions) action->setIcon(skin_.Icon("Toolbar", image));

  // Read rows in "sf3"; the list shows unread rows in "sf5".
  if (skin_.HasFont("sf3")) messageList->setFont(skin_.Font("sf3"));
}

void MainWindow::SetUpLayout() {
  // Stretch factors 0 and 1 keep the account tree's width when the window grows, giving the extra
  // space to the list and preview side.
  accountTree->header()->setStretchLastSection(true);
  mainSplitter->setStretchFactor(0, 0);
  mainSplitter->setStretchFactor(1, 1);
  mainSplitter->setSizes({220, 800});
  listSplitter->setSizes({260, 380});
  // The attachment list shows three rows under its header; the body gets the rest, also
  // when the window grows.
  const int row =
      std::max(attachmentList->fontMetrics().height() + 6, attachmentList->iconSize().height() + 4);
  const int attachments =
      attachmentList->header()->sizeHint().height() + 3 * row + 2 * attachmentList->frameWidth();
  previewSplitter->setSizes({300, attachments});
  previewSplitter->setStretchFactor(0, 1);
  previewSplitter->setStretchFactor(1, 0);
  htmlView->hide();

  auto* status = new QLabel(this);
  // SetStatusText and StatusText find this label again by this object name.
  status->setObjectName("statusTextPanel");
  // Status texts carry account names and server replies: never read as markup.
  status->setTextFormat(Qt::PlainText);
  // The status label takes all spare width; the clock is a permanent widget held at the right.
  mainStatusBar->addWidget(status, 1);
  clockLabel = new QLabel(this);
  clockLabel->setObjectName(kClockLabelSkinName);
  clockLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  mainStatusBar->addPermanentWidget(clockLabel);
}

void MainWindow::SetUpMenus() {
  // Each pop-up is owned by the window and gets an object name of its own.
  auto popup = [this](const char* name) {
    auto* menu = new QMenu(this);
    menu->setObjectName(name);
    return menu;
  };
  accountTreeMenu = popup("accountTreeMenu");
  accountTreeMenu->addAction(treeCheckAccountAction);
  accountTreeMenu->addSeparator();
  accountTreeMenu->addActions(
      {treeAddAccountAction, treeEditAccountAction, treeDeleteAccountAction});
  accountTreeMenu->addSeparator();
  accountTreeMenu->addAction(treeNewMessageAction);

  messageListMenu = popup("messageListMenu");
  messageListMenu->addAction(listReplyAction);
  messageListMenu->addSeparator();
  messageListMenu->addActions({listDeleteAction, undeleteAction});
  // Change Status is a submenu, so its menuAction lets OnMessageListMenuAboutToShow enable or
  // disable it as one entry.
  changeStatusMenu = messageListMenu->addMenu("Change Status");
  changeStatusMenu->setObjectName("changeStatusMenu");
  changeStatusMenu->addActions({markReadAction, markUnreadAction});
  messageListMenu->addSeparator();
  messageListMenu->addActions(
      {unspamAction, reportSpamAction, addToFiltersAction, addToAddressBookAction});
  messageListMenu->addSeparator();
  messageListMenu->addAction(redownloadAction);

  trayMenu = popup("trayMenu");
  trayMenu->addActions({openMainWindowAction, trayCheckAllAction});
  trayMenu->addSeparator();
  trayMenu->addAction(trayExitAction);
  // Open Main Window is shown in bold in the tray menu; a double-click on the tray icon does the
  // same thing through OnTrayIconDoubleClicked.
  openMainWindowAction->setFont([] {
    QFont bold;
    bold.setBold(true);
    return bold;
  }());

  attachmentListMenu = popup("attachmentListMenu");
  attachmentListMenu->addActions({openAttachmentAction, copyAttachmentAction});

  previewMenu = popup("previewMenu");
  previewMenu->addActions({previewSelectAllAction, previewCopyAction});

  // The position given for a scroll area is in viewport coordinates, so it is mapped from the
  // viewport, not from the view, to place the menu under the cursor.
  auto attach = [](QAbstractScrollArea* view, QMenu* menu) {
    QObject::connect(
        view, &QWidget::customContextMenuRequested, menu,
        [view, menu](const QPoint& pos) { menu->popup(view->viewport()->mapToGlobal(pos)); });
  };
  attach(accountTree, accountTreeMenu);
  attach(messageList, messageListMenu);
  attach(attachmentList, attachmentListMenu);
  attach(bodyView, previewMenu);
}

void MainWindow::SetUpTray() {
  // The window is the tray icon's owner and also the form it hides and shows.
  trayIcon = new TrayIcon(this, this);
  trayIcon->setObjectName("trayIcon");
  trayIcon->SetHint("Torvane");
  trayIcon->SetPopupMenu(trayMenu);
  trayIcon->SetCycleInterval(400);
  // Every image of the "Tray" and "TrayNew" packages is kept; UpdateTray then shows the idle
  // images, without cycling, until new mail starts the animation.
  for (const QPixmap& image : skin_.Package("Tray")) idleTrayIcons.emplace_back(image);
  for (const QPixmap& image : skin_.Package("TrayNew")) newMailTrayIcons.emplace_back(image);
  UpdateTray();
  trayIcon->SetVisible(true);
  connect(trayIcon, &TrayIcon::DblClick, this, &MainWindow::OnTrayIconDoubleClicked);
}

void MainWindow::ConnectCommands() {
  // At compile time the helper connects an action's triggered signal or a button's clicked signal;
  // the member-function pointer is captured and called on this window.
  auto on = [this](auto* sender, void (MainWindow::*handler)()) {
    if constexpr (std::is_base_of_v<QAction, std::remove_pointer_t<decltype(sender)>>) {
      connect(sender, &QAction::triggered, this, [this, handler]() { (this->*handler)(); });
    } else {
      connect(sender, &QAbstractButton::clicked, this, [this, handler]() { (this->*handler)(); });
    }
  };
  on(checkAccountButton, &MainWindow::OnCheckAccountClicked);
  on(checkAccountAction, &MainWindow::OnCheckAccountClicked);
  on(treeCheckAccountAction, &MainWindow::OnCheckAccountClicked);
  on(checkAllButton, &MainWindow::OnCheckAllClicked);
  on(checkAllAction, &MainWindow::OnCheckAllClicked);
  on(trayCheckAllAction, &MainWindow::OnCheckAllClicked);
  on(addAccountButton, &MainWindow::OnAddAccountClicked);
  on(addAccountAction, &MainWindow::OnAddAccountClicked);
  on(treeAddAccountAction, &MainWindow::OnAddAccountClicked);
  on(editAccountButton, &MainWindow::OnEditAccountClicked);
  on(editAccountAction, &MainWindow::OnEditAccountClicked);
  on(treeEditAccountAction, &MainWindow::OnEditAccountClicked);
  on(deleteAccountButton, &MainWindow::OnDeleteAccountClicked);
  on(deleteAccountAction, &MainWindow::OnDeleteAccountClicked);
  on(treeDeleteAccountAction, &MainWindow::OnDeleteAccountClicked);
  on(newMessageButton, &MainWindow::OnNewMessageClicked);
  on(treeNewMessageAction, &MainWindow::OnNewMessageClicked);
  on(replyButton, &MainWindow::OnReplyClicked);
  on(listReplyAction, &MainWindow::OnReplyClicked);
  on(forwardButton, &MainWindow::OnForwardClicked);
  on(redirectButton, &MainWindow::OnRedirectClicked);
  on(deleteMessageButton, &MainWindow::OnDeleteMessageClicked);
  on(listDeleteAction, &MainWindow::OnDeleteMessageClicked);
  on(addressBookButton, &MainWindow::OnAddressBookClicked);
  on(settingsButton, &MainWindow::OnSettingsClicked);
  on(settingsAction, &MainWindow::OnSettingsClicked);
  on(filtersButton, &MainWindow::OnFiltersClicked);
  on(filtersAction, &MainWindow::OnFiltersClicked);
  on(markReadAction, &MainWindow::OnMarkReadTriggered);
  on(markUnreadAction, &MainWindow::OnMarkUnreadTriggered);
  on(undeleteAction, &MainWindow::OnUndeleteTriggered);
  on(unspamAction, &MainWindow::OnUnspamTriggered);
  on(reportSpamAction, &MainWindow::OnReportSpamTriggered);
  // A double-click on empty space gives an invalid index and opens nothing.
  connect(messageList, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
    if (index.isValid()) OnMessageListDoubleClicked();
  });
  on(addToFiltersAction, &MainWindow::OnAddToFiltersTriggered);
  on(redownloadAction, &MainWindow::OnRedownloadTriggered);

  // Exit and the tray's Exit both pass through OnExitTriggered, which marks the close as a
  // command.
  on(exitAction, &MainWindow::OnExitTriggered);
  on(trayExitAction, &MainWindow::OnTrayExitTriggered);
  on(openMainWindowAction, &MainWindow::OnOpenMainWindowTriggered);
  on(helpContentsAction, &MainWindow::OnHelpContentsTriggered);
  on(homePageAction, &MainWindow::OnHomePageTriggered);
  on(aboutAction, &MainWindow::OnAboutTriggered);
  on(errorLogAction, &MainWindow::OnErrorLogTriggered);

  // The desktop ending the session closes the window for real.
  connect(qApp, &QGuiApplication::commitDataRequest, this,
          [this](QSessionManager&) { close_by_command_ = true; });
}

// ---------------------------------------------------------------------------------------
// Folder view and preview

void MainWindow::SetUpFolderViewAndPreview() {
  // The preview is made first because the folder view takes it, and FolderCommands takes both; the
  // folder view is built on the account tree and the message list.
  preview_ = new PreviewController({bodyView, htmlView, headersView, attachmentList}, settings_,
                                   this, this);
  folder_view_ = new FolderViewController(*accountTree, *messageList, settings_, skin_, index_lock_,
                                          *preview_, this);
  folder_commands_ = std::make_unique<FolderCommands>(*this, *folder_view_, *preview_);
  // The account-only buttons follow whether the selected node is an account.
  connect(folder_view_, &FolderViewController::AccountNodeSelected, this, [this](bool selected) {
    for (QToolButton* button : {checkAccountButton, deleteAccountButton, editAccountButton}) {
      button->setEnabled(selected);
    }
  });
  // Message buttons are refreshed whenever the list's rows change.
  connect(folder_view_, &FolderViewController::RowsChanged, this,
          &MainWindow::EnableMessageButtons);
  connect(folder_view_, &FolderViewController::DeleteRequested, this,
          &MainWindow::OnDeleteMessageClicked);
  connect(messageListMenu, &QMenu::aboutToShow, this, &MainWindow::OnMessageListMenuAboutToShow);
  connect(previewMenu, &QMenu::aboutToShow, this, &MainWindow::OnPreviewMenuAboutToShow);

  // Unlike the command wiring in ConnectCommands, these handlers run inside RunShowingExceptions,
  // so an error shows a message instead of leaving the slot.
  auto on = [this](QAction* action, void (MainWindow::*handler)()) {
    connect(action, &QAction::triggered, this, [this, handler] {
      TorvaneApplication::RunShowingExceptions([&] { (this->*handler)(); });
    });
  };
  on(openAttachmentAction, &MainWindow::OnOpenAttachmentTriggered);
  on(copyAttachmentAction, &MainWindow::OnCopyAttachmentTriggered);
  on(previewSelectAllAction, &MainWindow::OnSelectAllTriggered);
  on(selectAllAction, &MainWindow::OnSelectAllTriggered);
  on(previewCopyAction, &MainWindow::OnCopyTriggered);
  on(copyAction, &MainWindow::OnCopyTriggered);
  on(saveMessageAction, &MainWindow::OnSaveMessageTriggered);
  on(saveHeadersAction, &MainWindow::OnSaveHeadersTriggered);
  on(printMessageAction, &MainWindow::OnPrintMessageTriggered);
  on(printHeadersAction, &MainWindow::OnPrintHeadersTriggered);
}

void MainWindow::EnableMessageButtons() {
  // The buttons depend only on the list having rows, not on one being selected.
  const bool rows = folder_view_->Rows().rowCount() > 0;
  for (QWidget* button :
       {static_cast<QWidget*>(replyButton), static_cast<QWidget*>(forwardButton),
        static_cast<QWidget*>(redirectButton), static_cast<QWidget*>(deleteMessageButton)}) {
    button->setEnabled(rows);
  }
}

void MainWindow::OnMessageListMenuAboutToShow() {
  const bool rows = folder_view_->Rows().rowCount() > 0;
  // The current node's text is taken as the folder name; with no current node it is empty and
  // matches no folder.
  const QString folder =
      accountTree->currentItem() ? accountTree->currentItem()->text(0) : QString();
  // In SPAM, for example, Unspam is on while Report Spam, Undelete and Redownload are off; the
  // general entries below are on in any of the four folders.
  unspamAction->setEnabled(rows && folder == "SPAM");
  reportSpamAction->setEnabled(rows && folder == "IN");
  undeleteAction->setEnabled(rows && folder == "TRASH");
  redownloadAction->setEnabled(rows && folder == "IN");
  const bool in_a_folder =
      rows && (folder == "IN" || folder == "SPAM" || folder == "TRASH" || folder == "OUT");
  for (QAction* action : {listReplyAction, listDeleteAction, changeStatusMenu->menuAction(),
                          addToFiltersAction, addToAddressBookAction}) {
    action->setEnabled(in_a_folder);
  }
}

void MainWindow::OnPreviewMenuAboutToShow() {
  // Select All and Copy act on the preview of a selected row, so both need one.
  const bool selected = folder_view_->SelectedRow() >= 0;
  previewSelectAllAction->setEnabled(selected);
  previewCopyAction->setEnabled(selected);
}

void MainWindow::OnOpenAttachmentTriggered() {
  preview_->OpenAttachment();
}

void MainWindow::OnCopyAttachmentTriggered() {
  preview_->CopyAttachment();
}

void MainWindow::OnSelectAllTriggered() {
  if (folder_view_->Rows().rowCount() == 0) return;
  preview_->SelectAllOfBody();
}

void MainWindow::OnCopyTriggered() {
  if (folder_view_->Rows().rowCount() == 0) return;
  preview_->CopyBody();
}

void MainWindow::OnPrintMessageTriggered() {
  const TMessageListModel& rows = folder_view_->Rows();
  if (rows.rowCount() == 0) return;
  const int row = folder_view_->SelectedRow();
  // The selected row's subject is handed to PrintBody, or an empty text when no row is selected.
  preview_->PrintBody(row >= 0 ? rows.Text(row, mcSubject) : QString());
}

void MainWindow::OnPrintHeadersTriggered() {
  if (folder_view_->Rows().rowCount() == 0) return;
  preview_->PrintHeader();
}

void MainWindow::OnSaveMessageTriggered() {
  if (folder_view_->Rows().rowCount() == 0) return;
  preview_->SaveBody();
}

void MainWindow::OnSaveHeadersTriggered() {
  if (folder_view_->Rows().rowCount() == 0) return;
  preview_->SaveHeader();
}

// ---------------------------------------------------------------------------------------
// Start-up

void MainWindow::BuildWindow() {
  // Start-up begins with empty window registries and the IdleRunning setting set to 0.
  checker_window_registry_.ClearAll();
  message_window_registry_.ClearAll();
  WriteSetting(settings_, setting::IdleRunning, 0);
  for (QToolButton* button : {checkAccountButton, deleteAccountButton, editAccountButton,
                              replyButton, forwardButton, redirectButton, deleteMessageButton}) {
    button->setEnabled(false);
  }
  // Account and message buttons stay off until a node is selected or the list has rows.
  help_file_ = HelpFilePath();
  closing_ = false;

  const int last = LastAccountIndex(settings_);
  // -1 means the settings hold no accounts.
  if (last != -1) {
    for (int i = 0; i <= last; ++i) {
      // Tree updates are off while a node and its folder children are added, so the tree repaints
      // once per account.
      accountTree->setUpdatesEnabled(false);
      const QString name = ReadSetting(settings_, i, account_setting::AccountName);
      AddAccountNode(name);
      accountTree->setUpdatesEnabled(true);
      // Does nothing until the checker-window layer is attached; SetCheckerWindows then loads the
      // windows for accounts read here.
      LoadMailWindow(i);
    }
  }
}

QTreeWidgetItem* MainWindow::AddAccountNode(const QString& name) {
  auto* root = new QTreeWidgetItem(accountTree, QStringList{name});
  SetNodeImage(root, kImageIdle);
  // The account node is appended last among the top-level items, so its position equals the index
  // of an account added last; one child is made per entry of kAccountFolders.
  for (const QString& folder : kAccountFolders) {
    auto* child = new QTreeWidgetItem(root, QStringList{folder});
    SetNodeImage(child, kImageFolder);
  }
  root->setExpanded(true);
  return root;
}

QString MainWindow::CurrentAccountName() const {
  const QTreeWidgetItem* node = accountTree->currentItem();
  if (node == nullptr) return QString();
  // A folder's parent is its account, so either level gives the account's name; nothing current
  // gives an empty text.
  return node->parent() != nullptr ? node->parent()->text(0) : node->text(0);
}

bool MainWindow::AccountNodeIsCurrent() const {
  const QTreeWidgetItem* node = accountTree->currentItem();
  // True only for a top-level node, never for a folder.
  return node != nullptr && node->parent() == nullptr;
}

QString MainWindow::AccountNodeName(int account_index) const {
  const QTreeWidgetItem* node = AccountNode(account_index);
  return node == nullptr ? QString() : node->text(0);
}

void MainWindow::AddAccountToTree(const QString& account_name) {
  accountTree->setUpdatesEnabled(false);
  QTreeWidgetItem* node = AddAccountNode(account_name);
  accountTree->setCurrentItem(node);
  accountTree->setUpdatesEnabled(true);
}

void MainWindow::RemoveAccountFromTree(int account_index) {
  if (account_index < 0 || account_index >= accountTree->topLevelItemCount()) return;
  // takeTopLevelItem detaches the node and delete frees it with its folders; the nodes after it
  // move up one place, as the account indices do.
  delete accountTree->takeTopLevelItem(account_index);
}

QTreeWidgetItem* MainWindow::NodeOfAccountName(int account_index) const {
  // Looks the node up by the account's stored name, not by position; the first node with that name
  // wins, and null comes back when none matches.
  const QString name = ReadSetting(settings_, account_index, account_setting::AccountName);
  for (int i = 0; i < accountTree->topLevelItemCount(); ++i) {
    QTreeWidgetItem* node = accountTree->topLevelItem(i);
    if (node->text(0) == name) return node;
  }
  return nullptr;
}

void MainWindow::ShowNewMailSeen(int account_index) {
  if (account_index < 0) return;
  // Clears the stored new-mail flag, shows the idle image, and returns the tray to idle images,
  // which stops any animation; a negative index does nothing.
  ClearNewMailFlag(settings_, account_index);
  SetNodeImage(AccountNode(account_index), kImageIdle);
  UpdateTray();
}

void MainWindow::ShowAccountState(int account_index, int image) {
  if (QTreeWidgetItem* node = NodeOfAccountName(account_index)) SetNodeImage(node, image);
}

QTreeWidgetItem* MainWindow::AccountNode(int account_index) const {
  // Finds a node by position: an index out of range gives null.
  if (account_index < 0 || account_index >= accountTree->topLevelItemCount()) return nullptr;
  return accountTree->topLevelItem(account_index);
}

int MainWindow::NodeImage(const QTreeWidgetItem* node) {
  // -1 for a null node; a node that never had an image set gives 0, since an empty value converts
  // to 0.
  return node == nullptr ? -1 : node->data(0, kImageRole).toInt();
}

void MainWindow::SetNodeImage(QTreeWidgetItem* node, int image) {
  if (node == nullptr) return;
  // The number is stored next to the icon so NodeImage always reports the image the node shows; a
  // null node is ignored.
  node->setData(0, kImageRole, image);
  node->setIcon(0, skin_.Icon("User", image));
}

// Ignored until the checker-window layer is attached, and for indices outside the registry;
// otherwise the slot for the account takes the new window.
void MainWindow::LoadMailWindow(int account_index) {
  if (checker_windows_ == nullptr || account_index < 0 ||
      account_index >= checker_window_registry_.Capacity()) {
    return;
  }
  checker_window_registry_.Set(account_index,
                               checker_windows_->CreateCheckerWindow(*this, account_index));
}

void MainWindow::SetAccountCommands(TAccountCommands* commands) {
  // The tree is connected only when the first commands are attached, so replacing them later makes
  // no second connection; the key filter reads through the pointer and sees the replacement.
  const bool connect_tree = account_commands_ == nullptr && commands != nullptr;
  account_commands_ = commands;
  if (connect_tree) ConnectAccountCommands();
}

void MainWindow::ConnectAccountCommands() {
  // Double-click edits the account instead of folding or unfolding the node.
  accountTree->setExpandsOnDoubleClick(false);
  connect(accountTree, &QTreeWidget::itemDoubleClicked, this, [this] {
    TorvaneApplication::RunShowingExceptions([this] {
      if (account_commands_ != nullptr) account_commands_->EditAccount(*this);
    });
  });
  // The filter is parented to the tree and is destroyed with it.
  accountTree->installEventFilter(new AccountTreeKeyFilter(this, &account_commands_, accountTree));
  // The account commands of the pop-up follow whether a node is selected.
  connect(accountTreeMenu, &QMenu::aboutToShow, this, [this] {
    const bool selected = accountTree->currentItem() != nullptr;
    for (QAction* entry : {treeEditAccountAction, treeCheckAccountAction, treeNewMessageAction,
                           treeDeleteAccountAction}) {
      entry->setEnabled(selected);
    }
    // Adding an account needs no selection, so that entry is always enabled.
    treeAddAccountAction->setEnabled(true);
  });
}

void MainWindow::SetCheckerWindows(TCheckerWindows* windows) {
  checker_windows_ = windows;
  // Start-up read the accounts before the layer was attached: their windows come now.
  const int last = std::min(LastAccountIndex(settings_), checker_window_registry_.Capacity() - 1);
  for (int i = 0; i <= last; ++i) {
    if (checker_window_registry_[i] == nullptr) LoadMailWindow(i);
  }
}

void MainWindow::OnAppMinimize() {
  hidden_to_tray_ = true;
}

void MainWindow::FinishStartUp() {
  // Runs once, after the first activation; the value 1 starts the program hidden in the tray.
  if (ReadSetting(settings_, setting::MinimizedOnStart) == 1) {
    trayIcon->HideMainForm();
    hidden_to_tray_ = true;
  }
}

// ---------------------------------------------------------------------------------------
// Clock, tray, caption buttons

void MainWindow::OnClockTick() {
  clockLabel->setText(LongTimeText(QTime::currentTime()));
  QCoreApplication::processEvents();
}

void MainWindow::OnHousekeepingTick() {
  // The timer is handed to the account commands along with the window; until they are attached the
  // tick does nothing.
  if (account_commands_ != nullptr) account_commands_->HousekeepingTick(*this, *housekeepingTimer);
}

void MainWindow::UpdateTray() {
  // Cycling stops before the idle list is set, so the animation does not go on over the idle
  // images.
  trayIcon->SetCycleImages(false);
  trayIcon->SetImageList(idleTrayIcons, 0);
}

void MainWindow::StartTrayAnimation() {
  // The new-mail list is set before cycling starts, so the animation runs over the new-mail images
  // from its first image.
  trayIcon->SetImageList(newMailTrayIcons, 0);
  trayIcon->SetCycleImages(true);
}

void MainWindow::OnTrayIconDoubleClicked() {
  hidden_to_tray_ = false;
  trayIcon->ShowMainForm();
}

void MainWindow::OnOpenMainWindowTriggered() {
  trayIcon->ShowMainForm();
}

void MainWindow::OnMinimizeToTray() {
  HideToTray();
}

void MainWindow::HideToTray() {
  trayIcon->HideMainForm();
  hidden_to_tray_ = true;
}

void MainWindow::ShowFromTray() {
  trayIcon->ShowMainForm();
  hidden_to_tray_ = false;
}

void MainWindow::MinimizeApplication() {
  // While hiding_ is set, the minimize event that hiding may cause is ignored by changeEvent, so
  // it does not schedule a second hide.
  hiding_ = true;
  trayIcon->HideMainForm();
  hiding_ = false;
  OnAppMinimize();
}

void MainWindow::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  // A minimize not made by MinimizeApplication still marks the window as hidden to the tray.
  if (event->type() == QEvent::WindowStateChange && isMinimized() && !hiding_) {
    // Minimizing the application hides the window to the tray.
    OnAppMinimize();
    // Without a tray the window stays minimized on the task bar. With one, the hide runs on the
    // next pass of the event loop, and only if the window is still minimized and visible by then.
    if (trayIcon->TrayAvailable()) {
      QTimer::singleShot(0, this, [this]() {
        if (isMinimized() && isVisible()) MinimizeApplication();
      });
    }
  }
  // An empty style sheet on the title text restores the skin's colour when the window is active.
  if (event->type() == QEvent::ActivationChange) {
    // The title text is bright while the window is active and dimmed while it is not.
    titleTextLabel->setStyleSheet(isActiveWindow() ? QString() : QStringLiteral("color: #c9d6ea;"));
  }
  // The first activation schedules FinishStartUp once, after pending events are handled.
  if (event->type() == QEvent::ActivationChange && isActiveWindow() && !activated_once_) {
    activated_once_ = true;
    QTimer::singleShot(0, this, &MainWindow::FinishStartUp);
  }
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // Once FormClose has run, any further close is simply accepted.
  if (closed_) {
    event->accept();
    return;
  }
  // A command close (Exit, tray Exit, session end) skips the XButtonMinimizes setting and goes
  // straight to shut-down.
  if (!close_by_command_) {
    // The title bar's close button (and Alt+F4): "XButtonMinimizes" decides. A value that
    // cannot be read leaves the window open (an event that escaped with the error would
    // close it without the shut-down steps).
    int x_button_minimizes = 0;
    try {
      x_button_minimizes = ReadSetting(settings_, setting::XButtonMinimizes);
    } catch (const std::exception& e) {
      event->ignore();
      dialogs().ShowError(QString::fromUtf8(e.what()), this);
      return;
    }
    // Nonzero keeps the window open: 1 also hides it to the tray, and any other nonzero value
    // leaves it as it was.
    if (x_button_minimizes != 0) {
      event->ignore();
      if (x_button_minimizes == 1) MinimizeApplication();
      return;
    }
  }
  // Cleared so the next close from the title bar consults the setting again.
  close_by_command_ = false;
  bool can_close = true;
  // FormCloseQuery always sets can_close to true, and the close is accepted whatever it says.
  FormCloseQuery(can_close);
  event->accept();
  FormClose();
}

// ---------------------------------------------------------------------------------------
// Menus of this window

void MainWindow::OnExitTriggered() {
  // Marks the close as a command, so closeEvent runs the full shut-down instead of minimizing.
  close_by_command_ = true;
  close();
}

void MainWindow::EndSession() {
  if (closed_) return;
  SetSessionEnding(true);
  // The loop level is read before any dialog is closed, because each dialog closed here will end
  // one nested event loop.
  const int loop_level = QThread::currentThread()->loopLevel();
  int closed_dialogs = 0;
  // Each open dialog runs an event loop of its own; closing it ends that loop once the
  // code below returns. A dialog that will not close is left to the watchdog of the quit
  // signals.
  for (QWidget* modal = QApplication::activeModalWidget(); modal != nullptr;
       modal = QApplication::activeModalWidget()) {
    // A message box with a default button gets that button clicked, so its caller receives an
    // answer; other dialogs are rejected, and any other modal widget is closed.
    if (auto* box = qobject_cast<QMessageBox*>(modal); box && box->defaultButton()) {
      box->defaultButton()->click();
    } else if (auto* dialog = qobject_cast<QDialog*>(modal)) {
      dialog->reject();
    } else {
      modal->close();
    }
    // A widget still visible after that ends the loop, leaving it open.
    if (modal->isVisible()) break;
    ++closed_dialogs;
  }
  // Exit is deferred to the level the loops will fall back to: at level 3 with two dialogs closed,
  // it waits for level 1; the result is never below 0.
  ExitAtLoopLevel(std::max(0, loop_level - closed_dialogs));
}

void MainWindow::ExitAtLoopLevel(int loop_level, int delay_ms) {
  QTimer::singleShot(delay_ms, this, [this, loop_level] {
    // A close finished in the meantime is not repeated.
    if (closed_) return;
    // While a dialog's loop is still running or a modal widget is open, the check is tried again
    // every 10 ms.
    if (QThread::currentThread()->loopLevel() > loop_level ||
        QApplication::activeModalWidget() != nullptr) {
      ExitAtLoopLevel(loop_level, 10);
      return;
    }
    OnExitTriggered();
  });
}

void MainWindow::OnTrayExitTriggered() {
  OnExitTriggered();
}

void MainWindow::OnHelpContentsTriggered() {
  ShowHelp(1);
}

void MainWindow::OnHomePageTriggered() {
  dialogs().OpenUrl(QUrl(kHomePageAddress));
}

void MainWindow::OnAboutTriggered() {
  auto* about = new AboutBox(this, &settings_, &skin_);
  // The box deletes itself once closed, after exec returns.
  about->setAttribute(Qt::WA_DeleteOnClose);
  about->exec();
}

void MainWindow::OnErrorLogTriggered() {
  // error.txt in the program folder is opened as a local file through dialogs().OpenUrl.
  dialogs().OpenUrl(QUrl::fromLocalFile(ProgramFolder() + "error.txt"));
}

// ---------------------------------------------------------------------------------------
// Shut-down

void MainWindow::FormCloseQuery(bool& CanClose) {
  // Timers stop before anything is saved, so no tick runs during shut-down. Placement and settings
  // are then saved, with any error shown over this window, and the registered windows are closed.
  closing_ = true;
  clockTimer->stop();
  housekeepingTimer->stop();
  SaveWindowPlacement(settings_, kMainWindowPlacementName, this);
  SaveSettingsOrShowError(settings_, this);
  CloseWindowsInSlots();
  CanClose = true;
}

void MainWindow::FormClose() {
  closing_ = true;
  closed_ = true;
  // closed_ makes closeEvent, EndSession and ExitAtLoopLevel return early from here on; the tray
  // icon stops and is hidden before Closed is emitted.
  trayIcon->SetCycleImages(false);
  trayIcon->SetVisible(false);
  emit Closed();
}

void MainWindow::CloseWindowsInSlots() {
  for (int place = 0; place < checker_window_registry_.Capacity(); ++place) {
    QWidget* checker = checker_window_registry_[place];
    if (checker == nullptr) continue;
    // A checker window of the control type gets FormCloser before being closed; other checker
    // windows are only closed.
    if (auto* control = dynamic_cast<CheckerWindowControl*>(checker)) control->FormCloser();
    checker->close();
  }
  for (int place = 0; place < message_window_registry_.Capacity(); ++place) {
    QWidget* window = message_window_registry_[place];
    if (window == nullptr) continue;
    window->close();  // it may still ask whether to save its text
    // A message window is deleted here only if its slot still holds it after close; a window whose
    // slot was cleared or replaced while closing is left alone.
    if (message_window_registry_[place] == window) {
      message_window_registry_.Clear(place);
      delete window;
    }
  }
}

void MainWindow::DestroyWindowsInSlots() {
  // A checker window's own destructor waits for its running job.
  for (WindowRegistry* registry : {&checker_window_registry_, &message_window_registry_}) {
    for (int place = 0; place < registry->Capacity(); ++place) {
      QWidget* window = (*registry)[place];
      // The slot is cleared before the delete so no one reading the registry during deletion finds
      // the window; deleting an empty slot's null pointer does nothing.
      registry->Clear(place);
      delete window;
    }
  }
}

// ---------------------------------------------------------------------------------------
// Status bar

void MainWindow::SetStatusText(const QString& text) {
  // The label is found by its object name on every call; if it is absent, the text is dropped.
  if (auto* panel = mainStatusBar->findChild<QLabel*>("statusTextPanel")) panel->setText(text);
}

QString MainWindow::StatusText() const {
  auto* panel = mainStatusBar->findChild<QLabel*>("statusTextPanel");
  // Empty when the label is absent.
  return panel == nullptr ? QString() : panel->text();
}

// ---------------------------------------------------------------------------------------
// Commands. Those on accounts and on message windows are carried out by the layers above
// this one (accounts/ and compose/) through the interfaces attached to the window.

void MainWindow::OnCheckAccountClicked() {
  // This and the handlers below do nothing while the command layer they need is not yet attached.
  if (account_commands_ != nullptr) account_commands_->CheckAccount(*this);
}
void MainWindow::OnCheckAllClicked() {
  CheckAllMail();
}
void MainWindow::CheckAllMail() {
  if (account_commands_ != nullptr) account_commands_->CheckAllAccounts(*this);
}
void MainWindow::OnAddAccountClicked() {
  if (account_commands_ != nullptr) account_commands_->AddAccount(*this);
}
void MainWindow::OnEditAccountClicked() {
  if (account_commands_ != nullptr) account_commands_->EditAccount(*this);
}
void MainWindow::OnDeleteAccountClicked() {
  if (account_commands_ != nullptr) account_commands_->DeleteAccount(*this);
}
void MainWindow::OnNewMessageClicked() {
  if (message_commands_ != nullptr) message_commands_->WriteNewEmail(*this);
}
void MainWindow::OnReplyClicked() {
  if (message_commands_ != nullptr) message_commands_->ReplyToListRow(*this, TReplyKind::Reply);
}
void MainWindow::OnForwardClicked() {
  if (message_commands_ != nullptr) message_commands_->ReplyToListRow(*this, TReplyKind::Forward);
}
void MainWindow::OnRedirectClicked() {
  if (message_commands_ != nullptr) message_commands_->ReplyToListRow(*this, TReplyKind::Redirect);
}
// k is passed unchanged to the message commands with the Reply kind.
void MainWindow::ReplyToMessage(int k) {
  if (message_commands_ != nullptr) message_commands_->ReplyToWindow(*this, TReplyKind::Reply, k);
}
void MainWindow::ForwardMessage(int k) {
  if (message_commands_ != nullptr) {
    message_commands_->ReplyToWindow(*this, TReplyKind::Forward, k);
  }
}
void MainWindow::ReplyFromMessageWindow(TReplyKind kind, int k) {
  if (message_commands_ != nullptr) message_commands_->ReplyToWindow(*this, kind, k);
}
void MainWindow::DisableMessageCommands() {
  // DisableMessageCommands turns off the address book and the reply family; EnableMessageCommands
  // turns them back on, plus New Message.
  for (QToolButton* button : {addressBookButton, replyButton, forwardButton, redirectButton}) {
    button->setEnabled(false);
  }
}
void MainWindow::EnableMessageCommands() {
  addressBookButton->setEnabled(true);
  newMessageButton->setEnabled(true);
  // Reply, Forward and Redirect come back only when a row is selected.
  if (folder_view_->SelectedRow() >= 0) {
    for (QToolButton* button : {replyButton, forwardButton, redirectButton}) {
      button->setEnabled(true);
    }
  }
}
void MainWindow::RedirectMessage(int k) {
  if (message_commands_ != nullptr) {
    message_commands_->ReplyToWindow(*this, TReplyKind::Redirect, k);
  }
}
void MainWindow::OnMessageListDoubleClicked() {
  if (message_commands_ != nullptr) message_commands_->OpenStoredMessage(*this);
}
void MainWindow::OnAddressBookClicked() {
  OpenAddressBookWindow(this, &settings_, &skin_, 0, 0, 0);
}
// folder_commands_ is made in the constructor, so these handlers always find it.
void MainWindow::OnDeleteMessageClicked() {
  folder_commands_->DeleteSelected();
}
void MainWindow::OnMarkReadTriggered() {
  folder_commands_->MarkSelected(rcRead);
}
void MainWindow::OnMarkUnreadTriggered() {
  folder_commands_->MarkSelected(rcUnread);
}
void MainWindow::OnUndeleteTriggered() {
  folder_commands_->UndeleteSelected();
}
void MainWindow::OnUnspamTriggered() {
  folder_commands_->UnspamSelected();
}
void MainWindow::OnReportSpamTriggered() {
  // 0 tells the user that spam reports are unavailable. Only 1 goes on, and then only with rows in
  // the list and one selected; any other value does nothing.
  const int blacklist = ReadSetting(settings_, setting::RBLType);
  if (blacklist == 0) {
    dialogs().ShowMessage(kSpamReportUnavailableText, this);
    return;
  }
  if (blacklist != 1 || folder_view_->Rows().rowCount() == 0 || folder_view_->SelectedRow() < 0) {
    return;
  }
  if (message_commands_ != nullptr) message_commands_->ReportSpam(*this);
}
void MainWindow::OnSettingsClicked() {
  OpenSettingsDialog(this, Settings());
}
void MainWindow::OnFiltersClicked() {
  OpenFiltersDialog(this, Settings());
}
// Needs the folder view, a non-empty list and a selected row; otherwise it returns without opening
// anything.
void MainWindow::OnAddToFiltersTriggered() {
  if (folder_view_ == nullptr || folder_view_->Rows().rowCount() == 0) return;
  const int row = folder_view_->SelectedRow();
  if (row < 0) return;
  const TMessageListModel& rows = folder_view_->Rows();
  // The selected row's sender and subject are handed over to prefill a new filter.
  AddToFiltersAndOpen(this, Settings(), rows.Text(row, mcWho), rows.Text(row, mcSubject));
}
void MainWindow::OnRedownloadTriggered() {
  if (account_commands_ != nullptr) account_commands_->ReDownload(*this);
}
