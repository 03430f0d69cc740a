// The main window MainWindow, the shell: its life is the life of the program. It owns the
// settings store, the skin, the tray icon and the clock and housekeeping timers, and is
// given the index lock by whoever creates it. It keeps its controls to itself: the account
// tree, the menus, the toolbar and the layout; the folder view (FolderViewController), the
// preview (PreviewController) and the folder commands (FolderCommands) are classes of their
// own that it creates over its list and preview views. The layers above reach it through
// MainWindowControl (mainwindow/main_window_control.h) and serve it through the interfaces
// of mainwindow/window_commands.h.
#pragma once

#include <QMainWindow>
#include <QStringList>
#include <QTimer>

#include <memory>
#include <vector>

#include "mainwindow/folder_view_controller.h"
#include "mainwindow/main_window_control.h"
#include "mainwindow/window_commands.h"
#include "platform/skin.h"
#include "platform/tray_icon.h"
#include "platform/window_registry.h"
#include "store/account_settings.h"
#include "store/index_lock.h"
#include "store/record_splitter.h"
#include "store/settings_store.h"
#include "ui_main_window.h"

class ThreadComponent;

class QKeyEvent;
class QMenu;
class TMessageListModel;
class TMessageSortModel;
class QTreeWidgetItem;

// The skin image of a folder node (package "User").
inline constexpr int kImageFolder = 9;

// The four folders of every account, in tree order.
inline const QStringList kAccountFolders = {"IN", "OUT", "TRASH", "SPAM"};

class FolderCommands;
class PreviewController;

class MainWindow : public QMainWindow, private Ui::MainWindow, public MainWindowControl {
  Q_OBJECT

 public:
  // Start-up: loads the skin file (ProgramFolder()/display.dis, required) and the settings
  // store, then builds the window (BuildWindow). Raises EMxException when
  // the skin file is missing. `index_lock` guards the index files and deletion lists; it
  // outlives the window.
  explicit MainWindow(IndexLock& index_lock, QWidget* parent = nullptr);
  ~MainWindow() override;

  // ---- MainWindowControl ----
  QWidget* Widget() override { return this; }
  SettingsStore& Settings() override { return settings_; }
  const Skin& skin() const override { return skin_; }
  IndexLock& MailIndexLock() override { return index_lock_; }
  bool IsClosing() const override { return closing_; }
  bool IsHiddenToTray() const override { return hidden_to_tray_; }
  void HideToTray() override;
  void ShowFromTray() override;
  void ShowTrayIdle() override { UpdateTray(); }
  void StartNewMailAnimation() override { StartTrayAnimation(); }
  QString CurrentAccountName() const override;
  bool AccountNodeIsCurrent() const override;
  QString AccountNodeName(int account_index) const override;
  void AddAccountToTree(const QString& account_name) override;
  void RemoveAccountFromTree(int account_index) override;
  void ShowAccountState(int account_index, int image) override;
  void ShowNewMailSeen(int account_index) override;
  void OpenCheckerWindow(int account_index) override { LoadMailWindow(account_index); }
  void DisableMessageCommands() override;
  void EnableMessageCommands() override;
  void ReplyFromMessageWindow(TReplyKind kind, int k) override;
  // The folder view: the message list of the folder shown, its selection and the preview.
  FolderViewController& FolderView() override { return *folder_view_; }
  const FolderViewController& FolderView() const override { return *folder_view_; }

  // The help file of the application.
  const QString& HelpFile() const { return help_file_; }

  // ---- The layers above that carry out commands (not owned; they outlive the window) ----
  // The account commands and the housekeeping timer's tick; the account tree's Delete and
  // Enter keys, double-click and pop-up menu then work.
  void SetAccountCommands(TAccountCommands* commands) override;
  // New mail, replies, opened messages and the spam report.
  void SetMessageCommands(TMessageCommands* commands) override { message_commands_ = commands; }
  // The checker windows. Attaching creates those of the accounts read at start-up whose
  // slots are empty; LoadMailWindow creates the later ones. Without it there are none.
  void SetCheckerWindows(TCheckerWindows* windows) override;

  // ---- The windows this window created and closes at its end ----
  // The accounts' checker windows: place n holds account n's (0 to 49).
  WindowRegistry& CheckerWindowRegistry() override { return checker_window_registry_; }
  // The open message windows, a new one in the lowest free place (at most 50).
  WindowRegistry& MessageWindowRegistry() override { return message_window_registry_; }

  // ---- Account tree ----
  // Root node n is account n.
  QTreeWidgetItem* AccountNode(int account_index) const;
  // The skin image number a node shows (kept with the node).
  static int NodeImage(const QTreeWidgetItem* node);
  void SetNodeImage(QTreeWidgetItem* node, int image);

  // ---- Status bar ----
  void SetStatusText(const QString& text) override;
  QString StatusText() const;

  // ---- Tray ----
  // Back to idle: idleTrayIcons, image 0, no cycling.
  void UpdateTray();
  // The new-mail animation: newMailTrayIcons cycling from image 0.
  void StartTrayAnimation();

  // ---- Handlers the program and the tests run ----
  void OnClockTick();
  void OnHousekeepingTick();
  void OnTrayIconDoubleClicked();
  void OnMinimizeToTray();
  void OnExitTriggered();
  // The desktop session ends (a log-out, a shut-down, a quit signal): nobody will answer
  // any question now, so dialogs open now are answered as by their default button (the
  // save question keeps the message in "OUT"), none are asked from here on, and the
  // program then takes the steps of "Exit" once the open dialogs have returned.
  void EndSession();

  // ---- Commands (accounts, mail, spam, settings, filters, message windows) ----
  void OnCheckAccountClicked();
  void CheckAllMail();  // checks every account whose checker is idle
  void OnAddAccountClicked();
  void OnDeleteAccountClicked();
  void OnReplyClicked();
  void OnForwardClicked();
  void OnRedirectClicked();
  void OnDeleteMessageClicked();
  void OnMarkReadTriggered();
  void OnMarkUnreadTriggered();
  void OnUndeleteTriggered();
  void OnUnspamTriggered();
  void OnReportSpamTriggered();
  void OnRedownloadTriggered();
  void OnMessageListDoubleClicked();  // opens the selected row's message
  // The message window k's own Reply, Forward and Redirect buttons.
  void ReplyToMessage(int k);
  void ForwardMessage(int k);
  void RedirectMessage(int k);

  // The list's pop-up menu opens: its entries follow the rows and the folder shown.
  void OnMessageListMenuAboutToShow();
  // The preview's pop-up menu opens: its entries follow whether a row is selected.
  void OnPreviewMenuAboutToShow();

 signals:
  // The window has closed for good; the program ends its event loop.
  void Closed();

 protected:
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  // ---- Start-up steps ----
  void BuildWindow();
  // Creates the checker window of account i in slot i (when checker windows are attached).
  void LoadMailWindow(int account_index);
  void FinishStartUp();
  // Appends an account node with its four folder nodes.
  QTreeWidgetItem* AddAccountNode(const QString& name);

  // ---- Handlers of the window's own controls ----
  void OnAppMinimize();
  void OnOpenMainWindowTriggered();
  void OnTrayExitTriggered();
  void OnHelpContentsTriggered();
  void OnHomePageTriggered();
  void OnAboutTriggered();
  void OnErrorLogTriggered();
  // Shut-down: never refuses.
  void FormCloseQuery(bool& CanClose);
  void FormClose();
  void OnCheckAllClicked();
  void OnEditAccountClicked();
  void OnNewMessageClicked();
  void OnAddressBookClicked();
  void OnSettingsClicked();
  void OnFiltersClicked();
  void OnAddToFiltersTriggered();
  // The message buttons follow whether the list has rows.
  void EnableMessageButtons();
  // The preview's commands (menus "File" and "Edit", the pop-ups of the preview and of the
  // attachment list), each doing nothing while the list is empty.
  void OnOpenAttachmentTriggered();
  void OnCopyAttachmentTriggered();
  void OnSelectAllTriggered();
  void OnCopyTriggered();
  void OnSaveMessageTriggered();
  void OnSaveHeadersTriggered();
  void OnPrintMessageTriggered();
  void OnPrintHeadersTriggered();

  // ---- Building the window ----
  void LoadSkinAndSettings();
  // Moves passwords into the secret store, and entries to the names of `renamed` accounts,
  // on a worker (password_moves_).
  void StartPasswordMoves(const std::vector<TAccountRename>& renamed);
  void ApplySkin();
  void SetUpLayout();
  void SetUpMenus();
  void SetUpTray();
  void ConnectCommands();
  // Creates the folder view and the preview over the list, the tree and the preview views,
  // and connects the menus that act on them; the constructor calls it once the account
  // tree is built.
  void SetUpFolderViewAndPreview();
  // The caption button "Close" with "XButtonMinimizes" 1, and every minimize: hides the
  // window to the tray and notes that it is hidden.
  void MinimizeApplication();
  void CloseWindowsInSlots();
  // Takes the steps of "Exit" once the event loop runs no deeper than `loop_level`: the
  // dialogs closed for the session's end have returned, and no window is deleted while one
  // of its own dialogs is still on the stack.
  void ExitAtLoopLevel(int loop_level, int delay_ms = 0);
  void DestroyWindowsInSlots();

  // Connects the account tree's keys, double-click and pop-up menu to the account commands.
  void ConnectAccountCommands();
  QTreeWidgetItem* NodeOfAccountName(int account_index) const;

  // ---- Controls made in code (the form's own are those of Ui::MainWindow) ----
  TrayIcon* trayIcon = nullptr;
  QTimer* clockTimer = nullptr;         // clock, 250 ms
  QTimer* housekeepingTimer = nullptr;  // housekeeping, 120000 ms
  QMenu* accountTreeMenu = nullptr;
  QMenu* messageListMenu = nullptr;
  QMenu* trayMenu = nullptr;
  QMenu* attachmentListMenu = nullptr;
  QMenu* previewMenu = nullptr;
  QMenu* changeStatusMenu = nullptr;    // "Change Status" in the list pop-up
  QLabel* clockLabel = nullptr;         // clock, at the right of the status bar
  std::vector<QIcon> newMailTrayIcons;  // new-mail animation
  std::vector<QIcon> idleTrayIcons;

  IndexLock& index_lock_;
  SettingsStore settings_;
  Skin skin_;
  PreviewController* preview_ = nullptr;
  FolderViewController* folder_view_ = nullptr;
  std::unique_ptr<FolderCommands> folder_commands_;
  ThreadComponent* password_moves_ = nullptr;
  TAccountCommands* account_commands_ = nullptr;
  TMessageCommands* message_commands_ = nullptr;
  TCheckerWindows* checker_windows_ = nullptr;
  WindowRegistry checker_window_registry_{kCheckerWindowLimit};
  WindowRegistry message_window_registry_{kMessageWindowLimit};
  bool closing_ = false;
  bool hidden_to_tray_ = false;
  QString help_file_;
  bool activated_once_ = false;
  bool close_by_command_ = false;
  bool hiding_ = false;
  bool closed_ = false;
};
