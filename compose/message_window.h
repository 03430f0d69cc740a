// The message window TForm4 ("Send Mail"): where the user writes new mail, replies,
// forwards, redirects and spam reports, and reads stored messages reopened from the list.
// Each open window sits in slot 50 + WindowSlot of MessageWindowTable (see
// compose/message_slots.h for the slot operations and "Write New Email").
//
// Openers fill the public controls directly. Values the program sets (an opener's fill,
// a picked contact, an attached path) do not mark the window edited; only the user's
// editing does. An opener that has filled the window calls MarkFilled() to start from a
// clean state.
#pragma once

#include <QColor>
#include <QDialog>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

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
class TForm11;
class TLiveSpell;
class SettingsStore;
class TMessageSender;
struct TComposeFields;
struct TSendEnvironment;

// The colour palette: a tool window with 16 colour buttons in two rows of eight. A click
// stores the button's colour in ChosenColor and ends the palette with Accepted; closing it
// otherwise leaves the result Rejected.
class TFrTool1 : public QDialog {
  Q_OBJECT

 public:
  explicit TFrTool1(QWidget* parent = nullptr);

  // The 16 colours, row by row, left to right.
  static const QColor& PaletteColor(int index);
  static constexpr int kColorCount = 16;

  QColor ChosenColor;
  QToolButton* ColorButton(int index) const { return buttons_[index]; }

 private:
  QToolButton* buttons_[kColorCount] = {};
};

// Shows the palette modally below `anchor`; returns the chosen colour, or an invalid
// colour when none was chosen. Tests may replace the runner.
using PaletteRunner = std::function<QColor(QWidget* anchor)>;
void SetPaletteRunner(PaletteRunner runner);
QColor RunColourPalette(QWidget* anchor);

// The 17 entries of the font-size list ("28" stands twice).
const QStringList& FontSizeEntries();

// The "To" history: at most this many entries, kept in the settings store under "Mail/To"
// ("Mail/To/Count" and "Mail/To/0" ... newest first).
inline constexpr int kToHistoryLimit = 100;
QStringList LoadToHistory(const SettingsStore& store);
void SaveToHistory(SettingsStore& store, const QStringList& entries);
// Puts `address` at the top of the history (removing an equal entry, ignoring letter
// case) and cuts the list to kToHistoryLimit. Called when a message is sent.
void AddToHistory(SettingsStore& store, const QString& address);

class TForm4;

// What a message window's Send and saving do with its message. Main thread only.
class TMessageSending {
 public:
  virtual ~TMessageSending() = default;
  // Send (or Ctrl+S), once the window has checked that no send runs and has noted the To
  // address in its history.
  virtual void StartSend(TForm4& window) = 0;
  // Keeps the message unsent; raises when it cannot (the window shows the failure).
  virtual void SaveMessage(TForm4& window) = 0;
};

// The program's own sending, every window's default: the send job on the window's worker,
// and saving into the account's "OUT" folder. Stateless.
class TSendJobSending : public TMessageSending {
 public:
  void StartSend(TForm4& window) override;
  void SaveMessage(TForm4& window) override;
};

class TForm4 : public TFormTaskbarC {
  Q_OBJECT

 public:
  // The settings store the To history is kept in: the main window's when null. The main
  // window (may be null) is hidden while the palette is open, gets its message buttons back
  // when this window closes and carries out Reply, Forward and Redirect.
  explicit TForm4(QWidget* owner = nullptr, SettingsStore* store = nullptr,
                  MainWindowControl* main_window = nullptr);
  // Tells a running send job to stop and waits for it before the window goes.
  ~TForm4() override;

  // ---- Controls ----
  QLabel* JfLabel1 = nullptr;        // title line
  QComboBox* JfComboBox1 = nullptr;  // From (editable)
  QComboBox* JfComboBox2 = nullptr;  // To (editable, history)
  QLineEdit* JfEdit4 = nullptr;      // Cc
  QLineEdit* JfEdit5 = nullptr;      // Bcc
  QLineEdit* JfEdit3 = nullptr;      // Subject
  QLineEdit* JfEdit6 = nullptr;      // Attached Files (JoinAttachedFiles: paths and ";")
  QTextEdit* JfRichEdit1 = nullptr;  // the body
  TLiveSpell* LiveSpell = nullptr;   // underlines unknown words in the body
  QStatusBar* JfStatusBar1 = nullptr;
  QLabel* StatusPanel0 = nullptr;              // status text
  QLabel* StatusPanel1 = nullptr;              // "Insert" / "Overwrite"
  QProgressBar* StatusProgress = nullptr;      // panel 2
  QLabel* JfRichEditBar1 = nullptr;            // caret location
  QToolButton* JfSpeedButton2 = nullptr;       // Address Book (To)
  QToolButton* JfSpeedButton3 = nullptr;       // Address Book (Cc)
  QToolButton* JfSpeedButton4 = nullptr;       // Address Book (Bcc)
  QPushButton* JfBitBtn1 = nullptr;            // Send
  QPushButton* JfBitBtn2 = nullptr;            // Attach File
  QPushButton* JfBitBtn3 = nullptr;            // Load File
  QPushButton* JfBitBtn4 = nullptr;            // Save File
  QPushButton* JfBitBtn5 = nullptr;            // Print Message
  QPushButton* JfBitBtn6 = nullptr;            // Undo
  QPushButton* JfBitBtn7 = nullptr;            // Cut
  QPushButton* JfBitBtn8 = nullptr;            // Copy
  QPushButton* JfBitBtn9 = nullptr;            // Paste
  QPushButton* JfBitBtn10 = nullptr;           // Reply
  QPushButton* JfBitBtn11 = nullptr;           // Forward
  QPushButton* JfBitBtn12 = nullptr;           // Redirect
  QToolButton* JfSpeedButton5 = nullptr;       // Close
  QToolButton* JfSpeedButton8 = nullptr;       // Bold
  QToolButton* JfSpeedButton9 = nullptr;       // Italics
  QToolButton* JfSpeedButton10 = nullptr;      // Underline
  QToolButton* JfSpeedButton11 = nullptr;      // Left Justify
  QToolButton* JfSpeedButton12 = nullptr;      // Centre Justify
  QToolButton* JfSpeedButton13 = nullptr;      // Right Justify
  QToolButton* JfSpeedButton14 = nullptr;      // Bullets
  QToolButton* JfSpeedButton15 = nullptr;      // Check Spelling (always disabled)
  QToolButton* JfSpeedButton16 = nullptr;      // Select Font Color (its face shows a colour)
  QToolButton* JfSpeedButton16Drop = nullptr;  // its drop-down part: the palette
  QComboBox* FontName1 = nullptr;              // Font
  QComboBox* FontSize = nullptr;               // Font Size
  QStringList FontName;                        // the face names, sorted without case
  QFrame* ToolPanel = nullptr;

  // ---- State ----
  int WindowSlot = 0;
  bool Edited = false;
  bool SentOrSaved = false;
  bool Formatted = false;
  bool Filling = false;
  bool UpdatingToolbar = false;
  bool ParseFromText = false;
  QString ReplacedBase;
  // The window shows a received message for reading: it sends nothing (Ctrl+S included).
  bool ShowsReceivedMessage = false;
  // The window shows a message stored as sent: it is not sent again (Ctrl+S included).
  bool ShowsSentMessage = false;
  // A redirect of a stored message: it goes out again under its own Message-ID.
  bool ResendsStoredMessage = false;
  QColor FontColor = Qt::black;

  // Header lines an opener hands to the outgoing message: the stored header of a message
  // that is redirected, and lines written after the generated ones.
  QStringList Headers;
  QStringList ExtraHeaders;
  ThreadComponent abfThreadComponent1;
  std::unique_ptr<TMessageSender> Sender;

  // The address book window this window opened last.
  QPointer<TForm11> Form11;

  // ---- Filling (openers) ----
  // Clears Edited and SentOrSaved after the program filled the window.
  void MarkFilled();
  // Sets the body as plain text / rich text (HTML) without marking the window edited.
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
  void JfBitBtn1Click();  // Send
  void JfBitBtn2Click();  // Attach File
  void JfBitBtn3Click();  // Load File
  void JfBitBtn4Click();  // Save File
  void JfBitBtn5Click();  // Print Message
  void JfSpeedButton8Click();
  void JfSpeedButton9Click();
  void JfSpeedButton10Click();
  void JfSpeedButton11Click();
  void JfSpeedButton12Click();
  void JfSpeedButton13Click();
  void JfSpeedButton14Click();
  void FontName1Validate();
  void FontSizeValidate();
  void FontNameChange();
  void JfSpeedButton16DownClick();
  void JfRichEdit1SelectionChange();
  // The auto-link of the last word; called before Space or Enter takes effect.
  void AutoLink();
  // Delete in the To box: true when a history entry was removed.
  bool JfComboBox2Delete();
  void JfSpeedButton2Click();
  void JfSpeedButton3Click();
  void JfSpeedButton4Click();
  void JfBitBtn10Click();
  void JfBitBtn11Click();
  void JfBitBtn12Click();
  void JfSpeedButton5Click();
  // Puts a contact picked in the address book into To (1), Cc (2) or Bcc (3).
  void TakePickedAddress(int pick_target, const QString& display_name,
                         const QString& email_address);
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

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void reject() override;

 private:
  void BuildControls();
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
  TSendEnvironment SendEnvironment();
  friend class TSendJobSending;

  // Window keys: true when the key was used up.
  bool HandleKey(QObject* watched, QKeyEvent* key);

  SettingsStore* store_ = nullptr;
  // The main window while it lives, or null.
  MainWindowControl* MainWindow() const {
    return main_window_alive_ != nullptr ? main_window_ : nullptr;
  }
  MainWindowControl* main_window_ = nullptr;
  QPointer<QWidget> main_window_alive_;
  TMessageSending* sending_ = nullptr;
  int program_change_ = 0;
  QString current_face_;
  QTimer* subject_timer_ = nullptr;
  bool closing_done_ = false;
};
