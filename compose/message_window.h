// The message window ("Send Mail"): where the user writes new mail, replies,
// forwards, redirects and spam reports, and reads stored messages reopened from the list.
// Each open window of the program sits in place WindowSlot of its main window's
// MessageWindowRegistry (see compose/message_slots.h for those operations and "Write New
// Email").
//
// Openers fill a MessageDraft (compose/message_draft.h) and hand it to TakeDraft. Values
// the program sets (an opener's draft, a picked contact, an attached path) do not mark the
// window edited; only the user's editing does.
#pragma once

#include <QColor>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

#include "compose/colour_palette.h"
#include "compose/message_draft.h"
#include "compose/message_sending.h"
#include "compose/reply_builder.h"
#include "compose/to_history.h"
#include "platform/base_forms.h"
#include "platform/thread_component.h"

class QComboBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStatusBar;
class QTextCharFormat;
class QTextEdit;
class QTimer;
class QToolButton;
class QFrame;
class QVBoxLayout;
class MainWindowControl;
class AddressBookWindow;
class TLiveSpell;
class IndexLock;
class SettingsStore;
class TMessageSender;
class WindowRegistry;

// The 17 entries of the font-size list ("28" stands twice).
const QStringList& FontSizeEntries();

// The target the auto-link gives a word typed in the editor: a web address ("http:",
// "https:", "www.") or a mail address ("mailto:" or name@domain); empty for any other word.
QString AutoLinkTarget(const QString& word);

class MessageWindow : public TaskbarDialog {
  Q_OBJECT

 public:
  // The settings store the To history is kept in: the main window's when null. The main
  // window (may be null) is hidden while the palette is open, gets its message buttons back
  // when this window closes and carries out Reply, Forward and Redirect.
  explicit MessageWindow(QWidget* owner = nullptr, SettingsStore* store = nullptr,
                         MainWindowControl* main_window = nullptr);
  // Tells a running send job to stop and waits for it before the window goes.
  ~MessageWindow() override;

  // ---- State ----
  // Puts the window into place k of `registry` (which outlives it) and sets Slot; closing
  // the window empties the place.
  void EnterRegistry(WindowRegistry& registry, int k);
  // The window's place in its main window's registry.
  int Slot() const { return WindowSlot; }
  // A send job of this window is running.
  bool SendJobRunning() const { return sendWorker.Running(); }
  // The address book window this window opened last, or null once it is gone.
  AddressBookWindow* OpenedAddressBook() const;

  // ---- Filling (openers) ----
  // Takes what an opener filled and shows the window as the draft's presentation says;
  // the window counts as not edited afterwards. Raises EMxException when a body file cannot
  // be read; the window is not shown then.
  void TakeDraft(const MessageDraft& draft);
  // The window's message as a reply, forward or redirect answers it (its buttons).
  ReplySource AnswerSource() const;
  // Clears the edited and the sent-or-saved state after the program filled the window.
  void MarkFilled();
  // The user changed the message since it was filled, sent or kept.
  bool IsEdited() const { return Edited; }
  // The message was sent or kept (SaveMessage) since the user last changed it.
  bool IsSentOrSaved() const { return SentOrSaved; }
  // The message goes out formatted (XHTML beside the text): the user formatted it, pasted
  // formatted text or the opener's body was formatted.
  bool IsFormatted() const { return Formatted; }
  // The colour the font colour button puts on the selection.
  QColor ChosenFontColor() const { return FontColor; }
  // The face names of the font list, sorted without case.
  const QStringList& FontNames() const { return FontName; }
  // Sets the body as plain text / rich text (HTML) without marking the window edited. A
  // plain text is laid out within what its layout may cost (BoundedPlainText): a window
  // that shows a stored message shows only the beginning of a text over the budget, says
  // so in its status line and keeps the whole for replies, saving and printing; any other
  // window keeps the whole text, only broken anywhere when its runs would be slow to wrap.
  void SetBodyText(const QString& text);
  void SetBodyHtml(const QString& html);
  // Shows the text form of a received HTML message (the text HTMLtoTXT wrote into
  // `text_file`) without marking the window edited: at most its first kMaxShownTextBytes,
  // as the preview bounds a text form, cut at a line end; when there is more, the status
  // line says so and names `message_file`, which holds the whole message. The caret is
  // put at the start; the text is not spell-checked. Raises EMxException with the file
  // error.
  static constexpr qint64 kMaxShownTextBytes = 1024 * 1024;
  void SetReceivedBodyFile(const std::string& text_file, const QString& message_file);
  // Sets the subject and the captions without marking the window edited.
  void SetSubject(const QString& subject);
  // The title line and the caption: "Send Mail - " and the subject.
  void UpdateCaption();
  // AddFontsize: appends the 17 size entries to FontSize.
  void AddFontsize();
  // The last filling step of an opener: with Filling set, the size list, "8" and the
  // editor's face name.
  void FillFontBoxes();
  void SetStatusText(const QString& text);

  // ---- Handlers ----
  void FormCreate();
  void GetFontNames();
  void OnSendClicked();
  void OnAttachClicked();
  void OnLoadClicked();
  void OnSaveClicked();
  void OnPrintClicked();
  void OnBoldClicked();
  void OnItalicClicked();
  void OnUnderlineClicked();
  void OnAlignLeftClicked();
  void OnAlignCentreClicked();
  void OnAlignRightClicked();
  void OnBulletsClicked();
  void OnFontNameChosen();
  void FontSizeValidate();
  void FontNameChange();
  void OnFontColorDropClicked();
  void OnBodySelectionChanged();
  // The auto-link of the last word; called before Space or Enter takes effect.
  void AutoLink();
  // Delete in the To box: true when a history entry was removed.
  bool DeleteToHistoryEntry();
  void OnToAddressBookClicked();
  void OnCcAddressBookClicked();
  void OnBccAddressBookClicked();
  void OnReplyClicked();
  void OnForwardClicked();
  void OnRedirectClicked();
  void OnCloseClicked();
  // Puts a contact, or a group's members, picked in the address book into To (1), Cc (2)
  // or Bcc (3).
  void TakePickedAddress(int pick_target, const QStringList& display_names,
                         const QStringList& email_addresses);
  // SaveMessage (keeping the message unsent); sets SentOrSaved. False, after showing the
  // failure, when it could not be kept.
  bool SaveMessage();
  // The To history entries as shown in the To box's drop-down.
  QStringList ToHistory() const;

  // The values the send job and saving take from the window.
  TComposeFields ComposeFields() const;
  // What Send and SaveMessage do (not owned; it outlives the window); null restores the
  // program's own sending.
  void SetMessageSending(TMessageSending* sending);

  // ---- The send job's side (compose/message_sending.h) ----
  // The worker the send job runs on, and the job.
  ThreadComponent& SendThread() { return sendWorker; }
  TMessageSender& SendJob() { return *Sender; }
  SettingsStore* SettingsForSending() const;
  // The main window's index lock; null without a main window.
  IndexLock* IndexLockForSending() const;
  // The progress panel: `active` gives it its border, `position` within 0..`maximum`.
  void ShowSendProgress(bool active, std::int64_t position, std::int64_t maximum);
  // The message was filed after a send: the window closes.
  void SendFinished();
  // Nothing was sent: Send and Attach come back, the status line and a message box say why.
  void SendRefused(const QString& message);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void reject() override;

 private:
  // ---- Controls (tests find them by their object names) ----
  QLabel* titleLabel = nullptr;
  QComboBox* fromBox = nullptr;  // From (editable)
  QComboBox* toBox = nullptr;    // To (editable, history)
  QLineEdit* ccEdit = nullptr;
  QLineEdit* bccEdit = nullptr;
  QLineEdit* subjectEdit = nullptr;
  QLineEdit* attachmentsEdit = nullptr;  // Attached Files (JoinAttachedFiles: paths and ";")
  QTextEdit* bodyEdit = nullptr;
  TLiveSpell* LiveSpell = nullptr;  // underlines unknown words in the body
  QStatusBar* statusBar = nullptr;
  QLabel* statusTextLabel = nullptr;
  QLabel* insertModeLabel = nullptr;       // "Insert" / "Overwrite"
  QProgressBar* StatusProgress = nullptr;  // panel 2
  QLabel* caretLabel = nullptr;
  QToolButton* toAddressBookButton = nullptr;
  QToolButton* ccAddressBookButton = nullptr;
  QToolButton* bccAddressBookButton = nullptr;
  QPushButton* sendButton = nullptr;
  QPushButton* attachButton = nullptr;
  QPushButton* loadButton = nullptr;
  QPushButton* saveButton = nullptr;
  QPushButton* printButton = nullptr;
  QPushButton* undoButton = nullptr;
  QPushButton* cutButton = nullptr;
  QPushButton* copyButton = nullptr;
  QPushButton* pasteButton = nullptr;
  QPushButton* replyButton = nullptr;
  QPushButton* forwardButton = nullptr;
  QPushButton* redirectButton = nullptr;
  QToolButton* closeButton = nullptr;
  QToolButton* boldButton = nullptr;
  QToolButton* italicButton = nullptr;
  QToolButton* underlineButton = nullptr;
  QToolButton* alignLeftButton = nullptr;
  QToolButton* alignCentreButton = nullptr;
  QToolButton* alignRightButton = nullptr;
  QToolButton* bulletsButton = nullptr;
  QToolButton* spellingButton = nullptr;       // Check Spelling (always disabled)
  QToolButton* fontColorButton = nullptr;      // Select Font Color (its face shows a colour)
  QToolButton* fontColorDropButton = nullptr;  // its drop-down part: the palette
  QComboBox* fontNameBox = nullptr;
  QComboBox* FontSize = nullptr;  // Font Size
  QFrame* formatToolBar = nullptr;

  void BuildControls();
  void TakeDraftBody(const MessageDraft& draft);
  void LeaveRegistry();
  // A stored message opened for reading or finishing: its controls and caption.
  void ShowStoredMessage(MessageDraftPresentation presentation);
  // The controls for reading a received or sent message: nothing edits or sends it.
  void SetViewMode();
  void ShowAnswerButtons(bool shown);
  // The pieces of the window, top to bottom.
  void BuildTitleRow(QVBoxLayout& root);
  void BuildActionBar(QVBoxLayout& root);
  void BuildAddressFields(QVBoxLayout& root);
  void BuildFormatBar(QVBoxLayout& root);
  void BuildEditor(QVBoxLayout& root);
  void BuildStatusBar(QVBoxLayout& root);
  void ConnectHandlers();
  void UserEdited();
  void MergeFormat(const QTextCharFormat& format);
  void SetAlignment(Qt::Alignment alignment, bool sets_formatted);
  void PaintColourButton(const QColor& colour);
  // FormCloseQuery: true when the window may close.
  bool FormCloseQuery();
  // Tells a running send job to stop, breaks off its wait for the server and waits for it.
  void StopSendJob();
  void FormClose();
  void OpenAddressBook(int pick_target);

  // Window keys: true when the key was used up.
  bool HandleKey(QObject* watched, QKeyEvent* key);

  int WindowSlot = 0;
  ThreadComponent sendWorker;
  std::unique_ptr<TMessageSender> Sender;
  // The address book window this window opened last.
  QPointer<AddressBookWindow> addressBookWindow;
  bool Edited = false;
  bool SentOrSaved = false;
  bool Formatted = false;
  // The program fills the font boxes / the toolbar follows the caret: the boxes' handlers
  // change nothing meanwhile.
  bool Filling = false;
  bool UpdatingToolbar = false;
  QColor FontColor = Qt::black;
  QStringList FontName;  // the face names, sorted without case
  // What the opener's draft says of the outgoing message (ComposeFields hands it on).
  bool ParseFromText = false;
  QString ReplacedBase;
  // The window shows a received message for reading: it sends nothing (Ctrl+S included).
  bool ShowsReceivedMessage = false;
  // The window shows a message stored as sent: it is not sent again (Ctrl+S included).
  bool ShowsSentMessage = false;
  // A redirect of a stored message: it goes out again under its own Message-ID.
  bool ResendsStoredMessage = false;
  // Header lines an opener hands to the outgoing message: the stored header of a message
  // that is redirected, and lines written after the generated ones.
  QStringList Headers;
  QStringList ExtraHeaders;

  SettingsStore* store_ = nullptr;
  // The main window while it lives, or null.
  MainWindowControl* MainWindow() const {
    return main_window_alive_ != nullptr ? main_window_ : nullptr;
  }
  MainWindowControl* main_window_ = nullptr;
  QPointer<QWidget> main_window_alive_;
  TMessageSending* sending_ = nullptr;
  WindowRegistry* registry_ = nullptr;
  int program_change_ = 0;
  // The body view may show only the beginning of the text (a stored message is shown).
  bool may_cut_body_ = false;
  // The stored message the status line names when the body shown is cut.
  QString body_message_file_;
  // The whole text while the body view shows only its beginning.
  QString whole_body_;
  bool body_cut_ = false;
  // The body's text as replies, saving and printing take it: the whole text while the view
  // shows only its beginning and nothing was edited.
  bool ShowsPartOfBody() const { return body_cut_ && !Edited; }
  QString current_face_;
  QTimer* subject_timer_ = nullptr;
  bool closing_done_ = false;
};
