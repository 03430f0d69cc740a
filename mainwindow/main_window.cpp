#include "mainwindow/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QSessionManager>
#include <QTime>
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
#include "platform/thread_component.h"
#include "platform/window_placement.h"
#include "platform/window_slots.h"
#include "store/account_settings.h"
#include "store/settings_numbers.h"

namespace {

constexpr int kImageRole = Qt::UserRole + 1;

// The system's long time format, without a time-zone name.
QString LongTimeText(const QTime& time) {
  QString format = QLocale::system().timeFormat(QLocale::LongFormat);
  format.remove(QLatin1Char('t'));
  return QLocale::system().toString(time, format.trimmed());
}

// Runs a command of the account tree's keys and mouse, showing what escapes it in the
// exception box.
template <typename Command>
void RunTreeCommand(Command command) {
  try {
    command();
  } catch (...) {
    TorvaneApplication::ShowCurrentException();
  }
}

// Runs a handler of the preview's menus and shows what escapes it in the exception box.
template <typename Handler>
void Guarded(Handler handler) {
  try {
    handler();
  } catch (...) {
    TorvaneApplication::ShowCurrentException();
  }
}

// The Delete and Enter keys of the account tree: Delete Account and Check Account.
class AccountTreeKeyFilter : public QObject {
 public:
  AccountTreeKeyFilter(TForm1* window, TAccountCommands** commands, QObject* parent)
      : QObject(parent), window_(window), commands_(commands) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress && *commands_ != nullptr) {
      const int key = static_cast<QKeyEvent*>(event)->key();
      if (key == Qt::Key_Delete) {
        RunTreeCommand([this] { (*commands_)->DeleteAccount(*window_); });
        return true;
      }
      if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        RunTreeCommand([this] { (*commands_)->CheckAccount(*window_); });
        return true;
      }
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  TForm1* window_;
  TAccountCommands** commands_;
};

}  // namespace

TForm1::TForm1(IndexLock& index_lock, QWidget* parent)
    : QMainWindow(parent), index_lock_(index_lock) {
  LoadSkinAndSettings();
  setupUi(this);
  setWindowTitle("Torvane");

  // The thread timers start with the form; their ticks run on the main thread.
  JfThreadTimer1 = new QTimer(this);
  JfThreadTimer1->setObjectName("JfThreadTimer1");
  JfThreadTimer1->setInterval(250);
  connect(JfThreadTimer1, &QTimer::timeout, this, &TForm1::JfThreadTimer1Timer);
  JfThreadTimer2 = new QTimer(this);
  JfThreadTimer2->setObjectName("JfThreadTimer2");
  JfThreadTimer2->setInterval(120000);
  connect(JfThreadTimer2, &QTimer::timeout, this, &TForm1::JfThreadTimer2Timer);
  JfThreadTimer1->start();
  JfThreadTimer2->start();

  SetUpLayout();
  SetUpMenus();
  SetUpTray();
  ApplySkin();

  JfCApplication1BeforeLoaded();
  ConnectCommands();
  SetUpFolderViewAndPreview();

  if (!RestoreWindowPlacement(settings_, "TForm1", this)) {
    resize(1040, 700);
    CenterWindow(this);
  }
  const QRect work = WorkAreaNear(frameGeometry());
  if (!work.isEmpty() && !isMaximized()) move(::ClampToWorkArea(frameGeometry(), work));
  JfLabel4->setText(LongTimeText(QTime::currentTime()));
}

TForm1::~TForm1() {
  // The program ends: nothing waits for the secret store any longer.
  secretStore().StopWaiting();
  if (password_moves_ != nullptr) password_moves_->WaitFor();
  // FormDestroy: the placement and the settings are saved once more.
  JfThreadTimer1->stop();
  JfThreadTimer2->stop();
  SaveWindowPlacement(settings_, "TForm1", this);
  try {
    settings_.SaveFile();
  } catch (const std::exception& e) {
    qWarning("%s", e.what());
  }
  DestroyWindowsInSlots();
}

void TForm1::LoadSkinAndSettings() {
  skin_.LoadFile(ShippedFile("display.dis"));
  settings_.SetFileName(SettingsFilePath());
  settings_.LoadFile();
  // Counts that disagree with the keys stored are mended, so that every reader finds the
  // accounts and filters the file holds.
  bool changed = MendStoredCount(settings_, "MailUserCount", LastAccountIndex(settings_));
  changed = MendStoredCount(settings_, "FilterCount", LastStoredFilter(settings_)) || changed;
  // Accounts of one name (older settings files could hold them) would share their stored
  // mail and their password's entry: each gets a name of its own.
  const std::vector<TAccountRename> renamed =
      RenameDuplicateAccounts(settings_, ProgramFolderPath());
  if (changed || !renamed.empty()) SaveSettingsOrShowError(settings_, nullptr);
  StartPasswordMoves(renamed);
  if (!settings_.DamagedFileKeptAs().isEmpty()) {
    const int lines = settings_.DamagedLines();
    QString what = lines == 0 ? QString(" is damaged and cannot be read")
                              : QString(" is damaged: %1 line(s) could not be read").arg(lines);
    const QStringList names = settings_.DamagedLineNames();
    if (!names.isEmpty()) {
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
  if (!renamed.empty()) {
    QString list;
    for (const TAccountRename& r : renamed) list += "\n\"" + r.From + "\" is now \"" + r.To + "\"";
    dialogs().MessageBox(nullptr, QMessageBox::Information, "Torvane",
                         "Several accounts had the same name, so they shared their stored "
                         "mail and their password. Every account needs a name of its own; "
                         "these were renamed:" +
                             list +
                             "\nThe mail stored so far stays with the first account of each "
                             "name; a renamed account starts with empty folders.",
                         QMessageBox::Ok, QMessageBox::Ok);
  }
}

void TForm1::StartPasswordMoves(const std::vector<TAccountRename>& renamed) {
  std::vector<QString> former_names(static_cast<std::size_t>(LastAccountIndex(settings_) + 1));
  for (const TAccountRename& r : renamed) {
    if (r.Index < static_cast<int>(former_names.size())) former_names[r.Index] = r.From;
  }
  auto moves = std::make_shared<PasswordMoves>(settings_, former_names);
  const QStringList damaged_copies = settings_.DamagedCopies();
  if (moves->Empty()) return;
  // The secret store may keep a caller waiting: the moves run on a worker of their own, and
  // the settings learn of them on the main thread.
  password_moves_ = new ThreadComponent(this);
  password_moves_->Start([this, moves, damaged_copies] {
    moves->CarryOut();
    Synchronize([&] {
      if (moves->Finish(settings_)) SaveSettingsOrShowError(settings_, nullptr);
      // Once no password is left in clear, the damaged copies keep none either.
      if (damaged_copies.isEmpty()) return;
      const int last = LastAccountIndex(settings_);
      for (int n = 0; n <= last; ++n) {
        if (!settings_.ReadString(AccountKey(n, account_key::PasswordName), QString()).isEmpty())
          return;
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

void TForm1::ApplySkin() {
  if (!skin_.StyleSheet().isEmpty()) qApp->setStyleSheet(skin_.StyleSheet());
  const QIcon app_icon = skin_.Icon("App", 0);
  setWindowIcon(app_icon);
  if (QApplication::windowIcon().isNull()) QApplication::setWindowIcon(app_icon);
  JfImageLogo->setPixmap(
      skin_.Image("App", 0).scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation));

  const std::pair<QToolButton*, int> buttons[] = {
      {JfSpeedButton1, 1},   {JfSpeedButton2, 2},   {JfSpeedButton10, 3},  {JfSpeedButton11, 4},
      {JfSpeedButton9, 5},   {JfSpeedButton14, 6},  {JfSpeedButton15, 7},  {JfSpeedButton7, 8},
      {JfSpeedButton8, 9},   {JfSpeedButton16, 10}, {JfSpeedButton18, 11}, {JfSpeedButton12, 12},
      {JfSpeedButton13, 13},
  };
  for (const auto& [button, image] : buttons) button->setIcon(skin_.Icon("Toolbar", image));
  const std::pair<QAction*, int> actions[] = {
      {JfMenuItem3, 1},   {JfMenuItem4, 2},  {JfMenuItem30, 3}, {JfMenuItem48, 4},
      {JfMenuItem2, 5},   {JfMenuItem14, 1}, {JfMenuItem16, 3}, {JfMenuItem12, 4},
      {JfMenuItem15, 5},  {JfMenuItem26, 6}, {JfMenuItem19, 7}, {JfMenuItem17, 10},
      {JfMenuItem32, 12}, {JfMenuItem1, 13}, {JfMenuItem63, 2},
  };
  for (const auto& [action, image] : actions) action->setIcon(skin_.Icon("Toolbar", image));

  // Read rows in "sf3"; the list shows unread rows in "sf5".
  if (skin_.HasFont("sf3")) JfGrid2->setFont(skin_.Font("sf3"));
}

void TForm1::SetUpLayout() {
  JfTree1->header()->setStretchLastSection(true);
  JfPanel2->setStretchFactor(0, 0);
  JfPanel2->setStretchFactor(1, 1);
  JfPanel2->setSizes({220, 800});
  JfSplitter1->setSizes({260, 380});
  // The attachment list shows three rows under its header; the body gets the rest, also
  // when the window grows.
  const int row = std::max(JfGrid1->fontMetrics().height() + 6, JfGrid1->iconSize().height() + 4);
  const int attachments =
      JfGrid1->header()->sizeHint().height() + 3 * row + 2 * JfGrid1->frameWidth();
  JfSplitter2->setSizes({300, attachments});
  JfSplitter2->setStretchFactor(0, 1);
  JfSplitter2->setStretchFactor(1, 0);
  CppWebBrowser1->hide();

  auto* status = new QLabel(this);
  status->setObjectName("JfStatusPanel0");
  // Status texts carry account names and server replies: never read as markup.
  status->setTextFormat(Qt::PlainText);
  JfStatusBar1->addWidget(status, 1);
  JfLabel4 = new QLabel(this);
  JfLabel4->setObjectName("JfLabel4");
  JfLabel4->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  JfStatusBar1->addPermanentWidget(JfLabel4);
}

void TForm1::SetUpMenus() {
  auto popup = [this](const char* name) {
    auto* menu = new QMenu(this);
    menu->setObjectName(name);
    return menu;
  };
  JfPopupMenu1 = popup("JfPopupMenu1");
  JfPopupMenu1->addAction(JfMenuItem14);
  JfPopupMenu1->addSeparator();
  JfPopupMenu1->addActions({JfMenuItem16, JfMenuItem12, JfMenuItem15});
  JfPopupMenu1->addSeparator();
  JfPopupMenu1->addAction(JfMenuItem26);

  JfPopupMenu2 = popup("JfPopupMenu2");
  JfPopupMenu2->addAction(JfMenuItem19);
  JfPopupMenu2->addSeparator();
  JfPopupMenu2->addActions({JfMenuItem17, JfMenuItem65});
  JfMenuItem59 = JfPopupMenu2->addMenu("Change Status");
  JfMenuItem59->setObjectName("JfMenuItem59");
  JfMenuItem59->addActions({JfMenuItem60, JfMenuItem61});
  JfPopupMenu2->addSeparator();
  JfPopupMenu2->addActions({JfMenuItem56, JfMenuItem62, JfMenuItem18, JfMenuItem38});
  JfPopupMenu2->addSeparator();
  JfPopupMenu2->addAction(JfMenuItem66);

  JfPopupMenu3 = popup("JfPopupMenu3");
  JfPopupMenu3->addActions({JfMenuItem24, JfMenuItem63});
  JfPopupMenu3->addSeparator();
  JfPopupMenu3->addAction(JfMenuItem25);
  JfMenuItem24->setFont([] {
    QFont bold;
    bold.setBold(true);
    return bold;
  }());

  JfPopupMenu5 = popup("JfPopupMenu5");
  JfPopupMenu5->addActions({JfMenuItem29, JfMenuItem40});

  JfPopupMenu6 = popup("JfPopupMenu6");
  JfPopupMenu6->addActions({JfMenuItem27, JfMenuItem28});

  auto attach = [](QAbstractScrollArea* view, QMenu* menu) {
    QObject::connect(
        view, &QWidget::customContextMenuRequested, menu,
        [view, menu](const QPoint& pos) { menu->popup(view->viewport()->mapToGlobal(pos)); });
  };
  attach(JfTree1, JfPopupMenu1);
  attach(JfGrid2, JfPopupMenu2);
  attach(JfGrid1, JfPopupMenu5);
  attach(JfMemoBody, JfPopupMenu6);
}

void TForm1::SetUpTray() {
  abfTrayIcon1 = new TrayIcon(this, this);
  abfTrayIcon1->setObjectName("abfTrayIcon1");
  abfTrayIcon1->SetHint("Torvane");
  abfTrayIcon1->SetPopupMenu(JfPopupMenu3);
  abfTrayIcon1->SetCycleInterval(400);
  for (const QPixmap& image : skin_.Package("Tray")) ImageList2.emplace_back(image);
  for (const QPixmap& image : skin_.Package("TrayNew")) ImageList1.emplace_back(image);
  UpdateTray();
  abfTrayIcon1->SetVisible(true);
  connect(abfTrayIcon1, &TrayIcon::DblClick, this, &TForm1::abfTrayIcon1DblClick);
}

void TForm1::ConnectCommands() {
  auto on = [this](auto* sender, void (TForm1::*handler)()) {
    if constexpr (std::is_base_of_v<QAction, std::remove_pointer_t<decltype(sender)>>) {
      connect(sender, &QAction::triggered, this, [this, handler]() { (this->*handler)(); });
    } else {
      connect(sender, &QAbstractButton::clicked, this, [this, handler]() { (this->*handler)(); });
    }
  };
  on(JfSpeedButton1, &TForm1::JfSpeedButton1Click);
  on(JfMenuItem3, &TForm1::JfSpeedButton1Click);
  on(JfMenuItem14, &TForm1::JfSpeedButton1Click);
  on(JfSpeedButton2, &TForm1::JfSpeedButton2Click);
  on(JfMenuItem4, &TForm1::JfSpeedButton2Click);
  on(JfMenuItem63, &TForm1::JfSpeedButton2Click);
  on(JfSpeedButton10, &TForm1::JfSpeedButton10Click);
  on(JfMenuItem30, &TForm1::JfSpeedButton10Click);
  on(JfMenuItem16, &TForm1::JfSpeedButton10Click);
  on(JfSpeedButton11, &TForm1::JfSpeedButton11Click);
  on(JfMenuItem48, &TForm1::JfSpeedButton11Click);
  on(JfMenuItem12, &TForm1::JfSpeedButton11Click);
  on(JfSpeedButton9, &TForm1::JfSpeedButton9Click);
  on(JfMenuItem2, &TForm1::JfSpeedButton9Click);
  on(JfMenuItem15, &TForm1::JfSpeedButton9Click);
  on(JfSpeedButton14, &TForm1::JfSpeedButton14Click);
  on(JfMenuItem26, &TForm1::JfSpeedButton14Click);
  on(JfSpeedButton15, &TForm1::JfSpeedButton15Click);
  on(JfMenuItem19, &TForm1::JfSpeedButton15Click);
  on(JfSpeedButton7, &TForm1::JfSpeedButton7Click);
  on(JfSpeedButton8, &TForm1::JfSpeedButton8Click);
  on(JfSpeedButton16, &TForm1::JfSpeedButton16Click);
  on(JfMenuItem17, &TForm1::JfSpeedButton16Click);
  on(JfSpeedButton18, &TForm1::JfSpeedButton18Click);
  on(JfSpeedButton12, &TForm1::JfSpeedButton12Click);
  on(JfMenuItem32, &TForm1::JfSpeedButton12Click);
  on(JfSpeedButton13, &TForm1::JfSpeedButton13Click);
  on(JfMenuItem1, &TForm1::JfSpeedButton13Click);
  on(JfMenuItem60, &TForm1::JfMenuItem60Click);
  on(JfMenuItem61, &TForm1::JfMenuItem61Click);
  on(JfMenuItem65, &TForm1::JfMenuItem65Click);
  on(JfMenuItem56, &TForm1::JfMenuItem56Click);
  on(JfMenuItem62, &TForm1::JfMenuItem62Click);
  connect(JfGrid2, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
    if (index.isValid()) JfGrid2CellDblClick();
  });
  on(JfMenuItem18, &TForm1::JfMenuItem18Click);
  on(JfMenuItem66, &TForm1::JfMenuItem66Click);

  on(JfMenuItem23, &TForm1::JfMenuItem23Click);
  on(JfMenuItem25, &TForm1::JfMenuItem25Click);
  on(JfMenuItem24, &TForm1::JfMenuItem24Click);
  on(JfMenuItem42, &TForm1::JfMenuItem42Click);
  on(JfMenuItem44, &TForm1::JfMenuItem44Click);
  on(JfMenuItem47, &TForm1::JfMenuItem47Click);
  on(JfMenuItem57, &TForm1::JfMenuItem57Click);

  // The desktop ending the session closes the window for real.
  connect(qApp, &QGuiApplication::commitDataRequest, this,
          [this](QSessionManager&) { close_by_command_ = true; });
}

// ---------------------------------------------------------------------------------------
// Folder view and preview

void TForm1::SetUpFolderViewAndPreview() {
  preview_ = new PreviewController({JfMemoBody, CppWebBrowser1, JfMemoHeader, JfGrid1}, settings_,
                                   this, this);
  folder_view_ =
      new FolderViewController(*JfTree1, *JfGrid2, settings_, skin_, index_lock_, *preview_, this);
  folder_commands_ = std::make_unique<FolderCommands>(*this, *folder_view_, *preview_);
  connect(folder_view_, &FolderViewController::AccountNodeSelected, this, [this](bool selected) {
    for (QToolButton* button : {JfSpeedButton1, JfSpeedButton9, JfSpeedButton11}) {
      button->setEnabled(selected);
    }
  });
  connect(folder_view_, &FolderViewController::RowsChanged, this, &TForm1::EnableMessageButtons);
  connect(folder_view_, &FolderViewController::DeleteRequested, this,
          &TForm1::JfSpeedButton16Click);
  connect(JfPopupMenu2, &QMenu::aboutToShow, this, &TForm1::JfPopupMenu2Popup);
  connect(JfPopupMenu6, &QMenu::aboutToShow, this, &TForm1::JfPopupMenu6Popup);

  auto on = [this](QAction* action, void (TForm1::*handler)()) {
    connect(action, &QAction::triggered, this,
            [this, handler] { Guarded([&] { (this->*handler)(); }); });
  };
  on(JfMenuItem29, &TForm1::JfGrid1DblClick);
  on(JfMenuItem40, &TForm1::JfMenuItem40Click);
  on(JfMenuItem27, &TForm1::JfMenuItem10Click);
  on(JfMenuItem10, &TForm1::JfMenuItem10Click);
  on(JfMenuItem28, &TForm1::JfMenuItem11Click);
  on(JfMenuItem11, &TForm1::JfMenuItem11Click);
  on(JfMenuItem67, &TForm1::JfMenuItem67Click);
  on(JfMenuItem68, &TForm1::JfMenuItem68Click);
  on(JfMenuItem69, &TForm1::JfMenuItem69Click);
  on(JfMenuItem70, &TForm1::JfMenuItem70Click);
}

void TForm1::EnableMessageButtons() {
  const bool rows = folder_view_->Rows().rowCount() > 0;
  for (QWidget* button :
       {static_cast<QWidget*>(JfSpeedButton15), static_cast<QWidget*>(JfSpeedButton7),
        static_cast<QWidget*>(JfSpeedButton8), static_cast<QWidget*>(JfSpeedButton16)}) {
    button->setEnabled(rows);
  }
}

void TForm1::JfPopupMenu2Popup() {
  const bool rows = folder_view_->Rows().rowCount() > 0;
  const QString folder = JfTree1->currentItem() ? JfTree1->currentItem()->text(0) : QString();
  JfMenuItem56->setEnabled(rows && folder == "SPAM");   // UnSpam This Message
  JfMenuItem62->setEnabled(rows && folder == "IN");     // Report This Message As Spam
  JfMenuItem65->setEnabled(rows && folder == "TRASH");  // UnDelete this Message
  JfMenuItem66->setEnabled(rows && folder == "IN");     // Re-Download This Message
  const bool in_a_folder =
      rows && (folder == "IN" || folder == "SPAM" || folder == "TRASH" || folder == "OUT");
  for (QAction* action :
       {JfMenuItem19, JfMenuItem17, JfMenuItem59->menuAction(), JfMenuItem18, JfMenuItem38}) {
    action->setEnabled(in_a_folder);
  }
}

void TForm1::JfPopupMenu6Popup() {
  const bool selected = folder_view_->SelectedRow() >= 0;
  JfMenuItem27->setEnabled(selected);
  JfMenuItem28->setEnabled(selected);
}

void TForm1::JfGrid1DblClick() {
  preview_->OpenAttachment();
}

void TForm1::JfMenuItem40Click() {
  preview_->CopyAttachment();
}

void TForm1::JfMenuItem10Click() {
  if (folder_view_->Rows().rowCount() == 0) return;
  preview_->SelectAllOfBody();
}

void TForm1::JfMenuItem11Click() {
  if (folder_view_->Rows().rowCount() == 0) return;
  preview_->CopyBody();
}

void TForm1::JfMenuItem69Click() {
  const TMessageListModel& rows = folder_view_->Rows();
  if (rows.rowCount() == 0) return;
  const int row = folder_view_->SelectedRow();
  preview_->PrintBody(row >= 0 ? rows.Text(row, mcSubject) : QString());
}

void TForm1::JfMenuItem70Click() {
  if (folder_view_->Rows().rowCount() == 0) return;
  preview_->PrintHeader();
}

void TForm1::JfMenuItem67Click() {
  if (folder_view_->Rows().rowCount() == 0) return;
  preview_->SaveBody();
}

void TForm1::JfMenuItem68Click() {
  if (folder_view_->Rows().rowCount() == 0) return;
  preview_->SaveHeader();
}

// ---------------------------------------------------------------------------------------
// Start-up

void TForm1::JfCApplication1BeforeLoaded() {
  checker_window_registry_.ClearAll();
  message_window_registry_.ClearAll();
  settings_.WriteInteger("IdleRunning", 0);
  for (QToolButton* button : {JfSpeedButton1, JfSpeedButton9, JfSpeedButton11, JfSpeedButton15,
                              JfSpeedButton7, JfSpeedButton8, JfSpeedButton16}) {
    button->setEnabled(false);
  }
  help_file_ = HelpFilePath();
  closing_ = false;

  const int last = LastAccountIndex(settings_);
  if (last != -1) {
    for (int i = 0; i <= last; ++i) {
      JfTree1->setUpdatesEnabled(false);
      const QString name = settings_.ReadString(AccountKey(i, account_key::AccountName), "ERROR");
      AddAccountNode(name);
      JfTree1->setUpdatesEnabled(true);
      LoadMailWindow(i);
    }
  }
}

QTreeWidgetItem* TForm1::AddAccountNode(const QString& name) {
  auto* root = new QTreeWidgetItem(JfTree1, QStringList{name});
  SetNodeImage(root, kImageIdle);
  for (const QString& folder : kAccountFolders) {
    auto* child = new QTreeWidgetItem(root, QStringList{folder});
    SetNodeImage(child, kImageFolder);
  }
  root->setExpanded(true);
  return root;
}

QString TForm1::CurrentAccountName() const {
  const QTreeWidgetItem* node = JfTree1->currentItem();
  if (node == nullptr) return QString();
  return node->parent() != nullptr ? node->parent()->text(0) : node->text(0);
}

bool TForm1::AccountNodeIsCurrent() const {
  const QTreeWidgetItem* node = JfTree1->currentItem();
  return node != nullptr && node->parent() == nullptr;
}

QString TForm1::AccountNodeName(int account_index) const {
  const QTreeWidgetItem* node = AccountNode(account_index);
  return node == nullptr ? QString() : node->text(0);
}

void TForm1::AddAccountToTree(const QString& account_name) {
  JfTree1->setUpdatesEnabled(false);
  QTreeWidgetItem* node = AddAccountNode(account_name);
  JfTree1->setCurrentItem(node);
  JfTree1->setUpdatesEnabled(true);
}

void TForm1::RemoveAccountFromTree(int account_index) {
  if (account_index < 0 || account_index >= JfTree1->topLevelItemCount()) return;
  delete JfTree1->takeTopLevelItem(account_index);
}

QTreeWidgetItem* TForm1::NodeOfAccountName(int account_index) const {
  const QString name = settings_.ReadString(AccountKey(account_index, "AccountName"), "ERROR");
  for (int i = 0; i < JfTree1->topLevelItemCount(); ++i) {
    QTreeWidgetItem* node = JfTree1->topLevelItem(i);
    if (node->text(0) == name) return node;
  }
  return nullptr;
}

void TForm1::ShowNewMailSeen(int account_index) {
  if (account_index < 0) return;
  ClearNewMailFlag(settings_, account_index);
  SetNodeImage(AccountNode(account_index), kImageIdle);
  UpdateTray();
}

void TForm1::ShowAccountState(int account_index, int image) {
  if (QTreeWidgetItem* node = NodeOfAccountName(account_index)) SetNodeImage(node, image);
}

QTreeWidgetItem* TForm1::AccountNode(int account_index) const {
  if (account_index < 0 || account_index >= JfTree1->topLevelItemCount()) return nullptr;
  return JfTree1->topLevelItem(account_index);
}

int TForm1::NodeImage(const QTreeWidgetItem* node) {
  return node == nullptr ? -1 : node->data(0, kImageRole).toInt();
}

void TForm1::SetNodeImage(QTreeWidgetItem* node, int image) {
  if (node == nullptr) return;
  node->setData(0, kImageRole, image);
  node->setIcon(0, skin_.Icon("User", image));
}

void TForm1::LoadMailWindow(int account_index) {
  if (checker_windows_ == nullptr || account_index < 0 ||
      account_index >= checker_window_registry_.Capacity()) {
    return;
  }
  checker_window_registry_.Set(account_index,
                               checker_windows_->CreateCheckerWindow(*this, account_index));
}

void TForm1::SetAccountCommands(TAccountCommands* commands) {
  const bool connect_tree = account_commands_ == nullptr && commands != nullptr;
  account_commands_ = commands;
  if (connect_tree) ConnectAccountCommands();
}

void TForm1::ConnectAccountCommands() {
  JfTree1->setExpandsOnDoubleClick(false);
  connect(JfTree1, &QTreeWidget::itemDoubleClicked, this, [this] {
    RunTreeCommand([this] {
      if (account_commands_ != nullptr) account_commands_->EditAccount(*this);
    });
  });
  JfTree1->installEventFilter(new AccountTreeKeyFilter(this, &account_commands_, JfTree1));
  // The account commands of the pop-up follow whether a node is selected.
  connect(JfPopupMenu1, &QMenu::aboutToShow, this, [this] {
    const bool selected = JfTree1->currentItem() != nullptr;
    for (QAction* entry : {JfMenuItem12, JfMenuItem14, JfMenuItem26, JfMenuItem15}) {
      entry->setEnabled(selected);
    }
    JfMenuItem16->setEnabled(true);
  });
}

void TForm1::SetCheckerWindows(TCheckerWindows* windows) {
  checker_windows_ = windows;
  // Start-up read the accounts before the layer was attached: their windows come now.
  const int last = std::min(LastAccountIndex(settings_), checker_window_registry_.Capacity() - 1);
  for (int i = 0; i <= last; ++i) {
    if (checker_window_registry_[i] == nullptr) LoadMailWindow(i);
  }
}

void TForm1::OnAppMinimize() {
  hidden_to_tray_ = true;
}

void TForm1::JfCForm1InitExec() {
  if (settings_.ReadInteger("MinimizedOnStart", 0) == 1) {
    abfTrayIcon1->HideMainForm();
    hidden_to_tray_ = true;
  }
}

// ---------------------------------------------------------------------------------------
// Clock, tray, caption buttons

void TForm1::JfThreadTimer1Timer() {
  JfLabel4->setText(LongTimeText(QTime::currentTime()));
  QCoreApplication::processEvents();
}

void TForm1::JfThreadTimer2Timer() {
  if (account_commands_ != nullptr) account_commands_->HousekeepingTick(*this, *JfThreadTimer2);
}

void TForm1::UpdateTray() {
  abfTrayIcon1->SetCycleImages(false);
  abfTrayIcon1->SetImageList(ImageList2, 0);
}

void TForm1::StartTrayAnimation() {
  abfTrayIcon1->SetImageList(ImageList1, 0);
  abfTrayIcon1->SetCycleImages(true);
}

void TForm1::abfTrayIcon1DblClick() {
  hidden_to_tray_ = false;
  abfTrayIcon1->ShowMainForm();
}

void TForm1::JfMenuItem24Click() {
  abfTrayIcon1->ShowMainForm();
}

void TForm1::JfSpeedButton3Click() {
  HideToTray();
}

void TForm1::HideToTray() {
  abfTrayIcon1->HideMainForm();
  hidden_to_tray_ = true;
}

void TForm1::ShowFromTray() {
  abfTrayIcon1->ShowMainForm();
  hidden_to_tray_ = false;
}

void TForm1::MinimizeApplication() {
  hiding_ = true;
  abfTrayIcon1->HideMainForm();
  hiding_ = false;
  OnAppMinimize();
}

void TForm1::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange && isMinimized() && !hiding_) {
    // Minimizing the application hides the window to the tray.
    OnAppMinimize();
    if (abfTrayIcon1->TrayAvailable()) {
      QTimer::singleShot(0, this, [this]() {
        if (isMinimized() && isVisible()) MinimizeApplication();
      });
    }
  }
  if (event->type() == QEvent::ActivationChange) {
    // The title text is bright while the window is active and dimmed while it is not.
    Label1->setStyleSheet(isActiveWindow() ? QString() : QStringLiteral("color: #c9d6ea;"));
  }
  if (event->type() == QEvent::ActivationChange && isActiveWindow() && !activated_once_) {
    activated_once_ = true;
    QTimer::singleShot(0, this, &TForm1::JfCForm1InitExec);
  }
}

void TForm1::closeEvent(QCloseEvent* event) {
  if (closed_) {
    event->accept();
    return;
  }
  if (!close_by_command_) {
    // The title bar's close button (and Alt+F4): "XButtonMinimizes" decides. A value that
    // cannot be read leaves the window open (an event that escaped with the error would
    // close it without the shut-down steps).
    int x_button_minimizes = 0;
    try {
      x_button_minimizes = settings_.ReadInteger("XButtonMinimizes", 0);
    } catch (const std::exception& e) {
      event->ignore();
      dialogs().ShowError(QString::fromUtf8(e.what()), this);
      return;
    }
    if (x_button_minimizes != 0) {
      event->ignore();
      if (x_button_minimizes == 1) MinimizeApplication();
      return;
    }
  }
  close_by_command_ = false;
  bool can_close = true;
  FormCloseQuery(can_close);
  event->accept();
  FormClose();
}

// ---------------------------------------------------------------------------------------
// Menus of this window

void TForm1::JfMenuItem23Click() {
  close_by_command_ = true;
  close();
}

void TForm1::JfMenuItem25Click() {
  JfMenuItem23Click();
}

void TForm1::JfMenuItem42Click() {
  ShowHelp(1);
}

void TForm1::JfMenuItem44Click() {
  dialogs().OpenUrl(QUrl(kHomePageAddress));
}

void TForm1::JfMenuItem47Click() {
  auto* about = new TForm8(this, &settings_, &skin_);
  about->setAttribute(Qt::WA_DeleteOnClose);
  about->exec();
}

void TForm1::JfMenuItem57Click() {
  dialogs().OpenUrl(QUrl::fromLocalFile(ProgramFolder() + "error.txt"));
}

// ---------------------------------------------------------------------------------------
// Shut-down

void TForm1::FormCloseQuery(bool& CanClose) {
  closing_ = true;
  JfThreadTimer1->stop();
  JfThreadTimer2->stop();
  SaveWindowPlacement(settings_, "TForm1", this);
  SaveSettingsOrShowError(settings_, this);
  CloseWindowsInSlots();
  CanClose = true;
}

void TForm1::FormClose() {
  closing_ = true;
  closed_ = true;
  abfTrayIcon1->SetCycleImages(false);
  abfTrayIcon1->SetVisible(false);
  emit Closed();
}

void TForm1::CloseWindowsInSlots() {
  for (int place = 0; place < checker_window_registry_.Capacity(); ++place) {
    QWidget* checker = checker_window_registry_[place];
    if (checker == nullptr) continue;
    if (auto* control = dynamic_cast<CheckerWindowControl*>(checker)) control->FormCloser();
    checker->close();
  }
  for (int place = 0; place < message_window_registry_.Capacity(); ++place) {
    QWidget* window = message_window_registry_[place];
    if (window == nullptr) continue;
    window->close();  // it may still ask whether to save its text
    if (message_window_registry_[place] == window) {
      message_window_registry_.Clear(place);
      delete window;
    }
  }
}

void TForm1::DestroyWindowsInSlots() {
  // A checker window's own destructor waits for its running job.
  for (WindowRegistry* registry : {&checker_window_registry_, &message_window_registry_}) {
    for (int place = 0; place < registry->Capacity(); ++place) {
      QWidget* window = (*registry)[place];
      registry->Clear(place);
      delete window;
    }
  }
}

// ---------------------------------------------------------------------------------------
// Status bar

void TForm1::SetStatusText(const QString& text) {
  if (auto* panel = JfStatusBar1->findChild<QLabel*>("JfStatusPanel0")) panel->setText(text);
}

QString TForm1::StatusText() const {
  auto* panel = JfStatusBar1->findChild<QLabel*>("JfStatusPanel0");
  return panel == nullptr ? QString() : panel->text();
}

// ---------------------------------------------------------------------------------------
// Commands. Those on accounts and on message windows are carried out by the layers above
// this one (accounts/ and compose/) through the interfaces attached to the window.

void TForm1::JfSpeedButton1Click() {
  if (account_commands_ != nullptr) account_commands_->CheckAccount(*this);
}
void TForm1::JfSpeedButton2Click() {
  CheckAllMail();
}
void TForm1::CheckAllMail() {
  if (account_commands_ != nullptr) account_commands_->CheckAllAccounts(*this);
}
void TForm1::JfSpeedButton10Click() {
  if (account_commands_ != nullptr) account_commands_->AddAccount(*this);
}
void TForm1::JfSpeedButton11Click() {
  if (account_commands_ != nullptr) account_commands_->EditAccount(*this);
}
void TForm1::JfSpeedButton9Click() {
  if (account_commands_ != nullptr) account_commands_->DeleteAccount(*this);
}
void TForm1::JfSpeedButton14Click() {
  if (message_commands_ != nullptr) message_commands_->WriteNewEmail(*this);
}
void TForm1::JfSpeedButton15Click() {
  if (message_commands_ != nullptr) message_commands_->ReplyToListRow(*this, TReplyKind::Reply);
}
void TForm1::JfSpeedButton7Click() {
  if (message_commands_ != nullptr) message_commands_->ReplyToListRow(*this, TReplyKind::Forward);
}
void TForm1::JfSpeedButton8Click() {
  if (message_commands_ != nullptr) message_commands_->ReplyToListRow(*this, TReplyKind::Redirect);
}
void TForm1::ReplyToMessage(int k) {
  if (message_commands_ != nullptr) message_commands_->ReplyToWindow(*this, TReplyKind::Reply, k);
}
void TForm1::ForwardMessage(int k) {
  if (message_commands_ != nullptr) {
    message_commands_->ReplyToWindow(*this, TReplyKind::Forward, k);
  }
}
void TForm1::ReplyFromMessageWindow(TReplyKind kind, int k) {
  if (message_commands_ != nullptr) message_commands_->ReplyToWindow(*this, kind, k);
}
void TForm1::DisableMessageCommands() {
  for (QToolButton* button : {JfSpeedButton18, JfSpeedButton15, JfSpeedButton7, JfSpeedButton8}) {
    button->setEnabled(false);
  }
}
void TForm1::EnableMessageCommands() {
  JfSpeedButton18->setEnabled(true);
  JfSpeedButton14->setEnabled(true);
  if (folder_view_->SelectedRow() >= 0) {
    for (QToolButton* button : {JfSpeedButton15, JfSpeedButton7, JfSpeedButton8}) {
      button->setEnabled(true);
    }
  }
}
void TForm1::RedirectMessage(int k) {
  if (message_commands_ != nullptr) {
    message_commands_->ReplyToWindow(*this, TReplyKind::Redirect, k);
  }
}
void TForm1::JfGrid2CellDblClick() {
  if (message_commands_ != nullptr) message_commands_->OpenStoredMessage(*this);
}
void TForm1::JfSpeedButton18Click() {
  OpenAddressBookWindow(this, &settings_, &skin_, 0, 0, 0);
}
void TForm1::JfSpeedButton16Click() {
  folder_commands_->DeleteSelected();
}
void TForm1::JfMenuItem60Click() {
  folder_commands_->MarkSelected(rcRead);
}
void TForm1::JfMenuItem61Click() {
  folder_commands_->MarkSelected(rcUnread);
}
void TForm1::JfMenuItem65Click() {
  folder_commands_->UndeleteSelected();
}
void TForm1::JfMenuItem56Click() {
  folder_commands_->UnspamSelected();
}
void TForm1::JfMenuItem62Click() {
  const int blacklist = settings_.ReadInteger("RBLType", 1);
  if (blacklist == 0) {
    dialogs().ShowMessage(kSpamReportUnavailableText, this);
    return;
  }
  if (blacklist != 1 || folder_view_->Rows().rowCount() == 0 || folder_view_->SelectedRow() < 0) {
    return;
  }
  if (message_commands_ != nullptr) message_commands_->ReportSpam(*this);
}
void TForm1::JfSpeedButton12Click() {
  OpenSettingsDialog(this, Settings());
}
void TForm1::JfSpeedButton13Click() {
  OpenFiltersDialog(this, Settings());
}
void TForm1::JfMenuItem18Click() {
  if (folder_view_ == nullptr || folder_view_->Rows().rowCount() == 0) return;
  const int row = folder_view_->SelectedRow();
  if (row < 0) return;
  const TMessageListModel& rows = folder_view_->Rows();
  AddToFiltersAndOpen(this, Settings(), rows.Text(row, mcWho), rows.Text(row, mcSubject));
}
void TForm1::JfMenuItem66Click() {
  if (account_commands_ != nullptr) account_commands_->ReDownload(*this);
}
