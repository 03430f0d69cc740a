/*
 * Implements the message window, a dialog that shows a draft or a stored message and lets the user
 * edit and format it. It hands the message to a TMessageSending to send or keep. The constructor
 * builds the controls, wires their signals and fills the font and To lists; an opener then calls
 * TakeDraft, which fills the fields and body and picks the presentation. Edits set Edited unless
 * the program makes them (program_change_, Filling), and FormCloseQuery asks about saving from
 * Edited and SentOrSaved. A body too long to show whole keeps its full text in whole_body_, which
 * answering, saving and printing use instead of the editor's text.
 */
#include "compose/message_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPrinter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextList>
#include <QTextOption>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <fstream>

#include "compose/compose_icons.h"
#include "compose/converter/rtfx_component.h"
#include "compose/converter/rtfx_text.h"
#include "compose/elided_label.h"
#include "compose/live_spell.h"
#include "compose/message_body_editor.h"
#include "compose/send_job.h"
#include "mail/mx_exception.h"
#include "mainwindow/address_book.h"
#include "mainwindow/folder_view.h"
#include "mainwindow/main_window_control.h"
#include "mainwindow/preview.h"
#include "platform/dialogs.h"
#include "platform/program_folder.h"
#include "platform/received_html.h"
#include "platform/rtf.h"
#include "platform/window_registry.h"
#include "store/line_file.h"
#include "store/settings_store.h"
#include "text/utf8.h"

// The point sizes offered in the size box, built once as a function-local static.
const QStringList& FontSizeEntries() {
  static const QStringList entries = {"8",  "9",  "10", "11", "12", "14", "16", "18", "20",
                                      "22", "24", "26", "28", "28", "36", "48", "72"};
  return entries;
}

// ---- The window ---------------------------------------------------------------------------

MessageWindow::MessageWindow(QWidget* owner, SettingsStore* store, MainWindowControl* main_window)
    : TaskbarDialog(owner),
      Sender(std::make_unique<TMessageSender>()),
      store_(store),
      main_window_(main_window),
      main_window_alive_(main_window != nullptr ? main_window->Widget() : nullptr),
      sending_(&TSendJobSending::Program()) {
  // A window opened without its own store uses the main window's. With neither, store_ stays null
  // and the To history is neither loaded nor saved.
  if (store_ == nullptr && MainWindow() != nullptr) store_ = &MainWindow()->Settings();
  // An accepted close deletes the window, which is why FormClose takes it out of the registry
  // first.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle("Send Mail");
  setObjectName("MessageWindow");
  // BuildControls must run before ConnectHandlers and FormCreate, which use the widgets it
  // creates.
  BuildControls();
  ConnectHandlers();
  FormCreate();
  resize(720, 560);
}

MessageWindow::~MessageWindow() {
  // The stop request comes first so the job can notice it. Abort is needed only for a running job,
  // and WaitFor keeps the worker from outliving the window its job refers to.
  sendWorker.RequestStop();
  if (sendWorker.Running()) Sender->Abort();
  sendWorker.WaitFor();
}

namespace {

constexpr QSize kButtonIconSize(16, 16);

// A sunken vertical line between groups of buttons.
QFrame* Separator(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::VLine);
  line->setFrameShadow(QFrame::Sunken);
  line->setFixedHeight(20);
  return line;
}

// A flat button of the action bar; without its text it is a small square icon button.
QPushButton* ActionButton(QWidget* parent, const QString& name, const QString& text,
                          const QString& hint, ComposeGlyph glyph, bool with_text) {
  auto* button = new QPushButton(with_text ? text : QString(), parent);
  button->setObjectName(name);
  // Enter in a field never presses a button (it would send the message).
  button->setAutoDefault(false);
  button->setToolTip(hint);
  button->setAccessibleName(text);
  button->setIcon(ComposeIcon(glyph));
  button->setIconSize(kButtonIconSize);
  button->setFlat(true);
  if (!with_text) button->setFixedSize(28, 26);
  return button;
}

QToolButton* ToolButton(QWidget* parent, const QString& name, const QString& text,
                        const QString& hint) {
  auto* button = new QToolButton(parent);
  button->setObjectName(name);
  button->setText(text);
  button->setToolTip(hint);
  button->setAutoRaise(true);
  button->setIconSize(kButtonIconSize);
  return button;
}

QToolButton* IconToolButton(QWidget* parent, const QString& name, const QString& text,
                            const QString& hint, ComposeGlyph glyph) {
  QToolButton* button = ToolButton(parent, name, text, hint);
  button->setIcon(ComposeIcon(glyph));
  button->setToolButtonStyle(Qt::ToolButtonIconOnly);
  button->setFixedSize(26, 26);
  return button;
}

}  // namespace

void MessageWindow::BuildControls() {
  // Rows from top to bottom in call order: title, action bar, address fields, format bar, editor
  // (the only stretched row) and status bar.
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(5, 5, 5, 5);
  BuildTitleRow(*root);
  BuildActionBar(*root);
  BuildAddressFields(*root);
  BuildFormatBar(*root);
  BuildEditor(*root);
  BuildStatusBar(*root);

  // A single-shot timer 500 ms long. Typing in the subject restarts it, and only when it fires are
  // the caption updated and the edit counted, so the window is not retitled on every key.
  subject_timer_ = new QTimer(this);
  subject_timer_->setSingleShot(true);
  subject_timer_->setInterval(500);

  FontColor = Qt::black;
  // FontColor starts black and the swatch is painted to match.
  PaintColourButton(FontColor);
  // Every key reaches the window first, whichever control has the focus.
  for (QWidget* child : findChildren<QWidget*>()) child->installEventFilter(this);
}

void MessageWindow::BuildTitleRow(QVBoxLayout& root) {
  auto* title_row = new QHBoxLayout;
  titleLabel = new ElidedLabel("Send Mail", this);
  titleLabel->setObjectName("titleLabel");
  // The title line carries the subject of a received message: never read as markup.
  titleLabel->setTextFormat(Qt::PlainText);
  QFont title_font = titleLabel->font();
  title_font.setBold(true);
  // The title font is 15% larger than the default; e.g. 9 points becomes 10.35.
  title_font.setPointSizeF(title_font.pointSizeF() * 1.15);
  titleLabel->setFont(title_font);
  closeButton = new QToolButton(this);
  closeButton->setObjectName("closeButton");
  // The ampersand makes Alt+C press Close.
  closeButton->setText("&Close");
  closeButton->setIcon(ComposeIcon(ComposeGlyph::Close));
  closeButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  closeButton->setAutoRaise(true);
  title_row->addWidget(titleLabel, 1);
  title_row->addWidget(closeButton);
  root.addLayout(title_row);
}

void MessageWindow::BuildActionBar(QVBoxLayout& root) {
  // The action bar: sending first, then files, editing and answering.
  auto* actions = new QHBoxLayout;
  actions->setSpacing(2);
  sendButton = ActionButton(this, "sendButton", "Send", "Send Message ( Ctrl + S )",
                            ComposeGlyph::Send, true);
  // Send stands out from the flat buttons: raised, with a larger icon and bold text.
  sendButton->setFlat(false);
  sendButton->setIconSize(QSize(20, 20));
  sendButton->setMinimumSize(96, 32);
  QFont send_font = sendButton->font();
  send_font.setBold(true);
  sendButton->setFont(send_font);
  attachButton = ActionButton(this, "attachButton", "Attach File", "Attach File ( Ctrl + H )",
                              ComposeGlyph::Attach, true);
  loadButton = ActionButton(this, "loadButton", "Load", "Load File", ComposeGlyph::Open, false);
  saveButton = ActionButton(this, "saveButton", "Save", "Save File", ComposeGlyph::Save, false);
  printButton =
      ActionButton(this, "printButton", "Print", "Print Message", ComposeGlyph::Print, false);
  undoButton = ActionButton(this, "undoButton", "Undo", "Undo", ComposeGlyph::Undo, false);
  cutButton = ActionButton(this, "cutButton", "Cut", "Cut Selected text To Clipboard",
                           ComposeGlyph::Cut, false);
  copyButton = ActionButton(this, "copyButton", "Copy", "Copy Selected text to Clipboard",
                            ComposeGlyph::Copy, false);
  pasteButton = ActionButton(this, "pasteButton", "Paste", "Paste From Clipboard",
                             ComposeGlyph::Paste, false);
  replyButton = ActionButton(this, "replyButton", "Reply", "Reply", ComposeGlyph::Reply, true);
  forwardButton =
      ActionButton(this, "forwardButton", "Forward", "Forward", ComposeGlyph::Forward, true);
  redirectButton =
      ActionButton(this, "redirectButton", "Redirect", "Redirect", ComposeGlyph::Redirect, true);
  actions->addWidget(sendButton);
  actions->addSpacing(6);
  actions->addWidget(attachButton);
  actions->addSpacing(4);
  actions->addWidget(Separator(this));
  for (QWidget* button : {loadButton, saveButton, printButton}) actions->addWidget(button);
  actions->addWidget(Separator(this));
  for (QWidget* button : {undoButton, cutButton, copyButton, pasteButton})
    actions->addWidget(button);
  actions->addWidget(Separator(this));
  for (QWidget* button : {replyButton, forwardButton, redirectButton}) actions->addWidget(button);
  actions->addStretch(1);
  root.addLayout(actions);
}

void MessageWindow::BuildAddressFields(QVBoxLayout& root) {
  auto* fields = new QGridLayout;
  fields->setHorizontalSpacing(6);
  fields->setVerticalSpacing(4);
  auto add_row = [&](int row, const QString& caption, QWidget* field, QWidget* extra) {
    auto* label = new QLabel(caption, this);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    fields->addWidget(label, row, 0);
    fields->addWidget(field, row, 1);
    if (extra != nullptr) fields->addWidget(extra, row, 2);
  };

  fromBox = new QComboBox(this);
  fromBox->setObjectName("fromBox");
  // Editable with NoInsert: typing an address does not add it to the list; the To history grows
  // only through AddToHistory when sending.
  fromBox->setEditable(true);
  fromBox->setInsertPolicy(QComboBox::NoInsert);
  toBox = new QComboBox(this);
  toBox->setObjectName("toBox");
  toBox->setEditable(true);
  toBox->setInsertPolicy(QComboBox::NoInsert);
  // Addresses from mail can be of any length: the boxes keep their width and scroll.
  for (QComboBox* box : {fromBox, toBox}) {
    box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    // The minimum width fits about 20 characters; longer text scrolls inside the box.
    box->setMinimumContentsLength(20);
  }
  ccEdit = new QLineEdit(this);
  ccEdit->setObjectName("ccEdit");
  bccEdit = new QLineEdit(this);
  bccEdit->setObjectName("bccEdit");
  subjectEdit = new QLineEdit(this);
  subjectEdit->setObjectName("subjectEdit");
  attachmentsEdit = new QLineEdit(this);
  attachmentsEdit->setObjectName("attachmentsEdit");
  toAddressBookButton =
      IconToolButton(this, "toAddressBookButton", "...", "Address Book", ComposeGlyph::AddressBook);
  ccAddressBookButton =
      IconToolButton(this, "ccAddressBookButton", "...", "Address Book", ComposeGlyph::AddressBook);
  bccAddressBookButton = IconToolButton(this, "bccAddressBookButton", "...", "Address Book",
                                        ComposeGlyph::AddressBook);
  for (QToolButton* book : {toAddressBookButton, ccAddressBookButton, bccAddressBookButton}) {
    book->setFixedSize(24, 22);
  }
  add_row(0, "From:", fromBox, nullptr);
  add_row(1, "To:", toBox, toAddressBookButton);
  add_row(2, "Cc:", ccEdit, ccAddressBookButton);
  add_row(3, "Bcc:", bccEdit, bccAddressBookButton);
  add_row(4, "Subject:", subjectEdit, nullptr);
  add_row(5, "Attached Files", attachmentsEdit, nullptr);
  // Only the field column grows with the window.
  fields->setColumnStretch(1, 1);
  root.addLayout(fields);
}

void MessageWindow::BuildFormatBar(QVBoxLayout& root) {
  formatToolBar = new QFrame(this);
  formatToolBar->setObjectName("formatToolBar");
  formatToolBar->setFrameShape(QFrame::StyledPanel);
  auto* tools = new QHBoxLayout(formatToolBar);
  tools->setContentsMargins(3, 2, 3, 2);
  tools->setSpacing(1);
  fontNameBox = new QComboBox(this);
  fontNameBox->setObjectName("fontNameBox");
  fontNameBox->setToolTip("Font");
  fontNameBox->setMinimumWidth(150);
  FontSize = new QComboBox(this);
  FontSize->setObjectName("FontSize");
  FontSize->setToolTip("Font Size");
  FontSize->setEditable(true);
  FontSize->setInsertPolicy(QComboBox::NoInsert);
  FontSize->setMaximumWidth(64);
  boldButton = IconToolButton(this, "boldButton", "B", "Bold", ComposeGlyph::Bold);
  italicButton = IconToolButton(this, "italicButton", "I", "Italics", ComposeGlyph::Italic);
  underlineButton =
      IconToolButton(this, "underlineButton", "U", "Underline", ComposeGlyph::Underline);
  alignLeftButton =
      IconToolButton(this, "alignLeftButton", "L", "Left Justify", ComposeGlyph::AlignLeft);
  alignCentreButton =
      IconToolButton(this, "alignCentreButton", "C", "Centre Justify", ComposeGlyph::AlignCentre);
  alignRightButton =
      IconToolButton(this, "alignRightButton", "R", "Right Justify", ComposeGlyph::AlignRight);
  bulletsButton = IconToolButton(this, "bulletsButton", "*", "Bullets", ComposeGlyph::Bullets);
  spellingButton =
      IconToolButton(this, "spellingButton", "abc", "Check Spelling", ComposeGlyph::Spelling);
  spellingButton->setEnabled(false);
  fontColorButton = ToolButton(this, "fontColorButton", QString(), "Select Font Color");
  fontColorButton->setFixedSize(26, 26);
  fontColorDropButton = ToolButton(this, "fontColorDropButton", QString(), "Select Font Color");
  fontColorDropButton->setArrowType(Qt::DownArrow);
  fontColorDropButton->setFixedSize(14, 26);
  for (QToolButton* button : {boldButton, italicButton, underlineButton, alignLeftButton,
                              alignCentreButton, alignRightButton, bulletsButton}) {
    // Checkable so that OnBodySelectionChanged can mirror the caret's format in them.
    button->setCheckable(true);
  }
  // The alignment buttons are one radio group; the others toggle on their own.
  alignLeftButton->setAutoExclusive(true);
  alignCentreButton->setAutoExclusive(true);
  alignRightButton->setAutoExclusive(true);
  // A new paragraph is aligned left, so Left starts checked.
  alignLeftButton->setChecked(true);
  tools->addWidget(fontNameBox);
  tools->addSpacing(3);
  tools->addWidget(FontSize);
  tools->addSpacing(4);
  tools->addWidget(Separator(this));
  for (QWidget* tool : {boldButton, italicButton, underlineButton}) tools->addWidget(tool);
  tools->addWidget(Separator(this));
  for (QWidget* tool : {alignLeftButton, alignCentreButton, alignRightButton, bulletsButton}) {
    tools->addWidget(tool);
  }
  tools->addWidget(Separator(this));
  for (QWidget* tool : {fontColorButton, fontColorDropButton}) tools->addWidget(tool);
  tools->addWidget(Separator(this));
  tools->addWidget(spellingButton);
  tools->addStretch(1);
  root.addWidget(formatToolBar);
}

void MessageWindow::BuildEditor(QVBoxLayout& root) {
  auto* editor = new MessageBodyEditor(this);
  // What the editor shows is what is sent: pasted formatting makes the mail formatted.
  editor->OnFormattedPaste = [this]() { Formatted = true; };
  bodyEdit = editor;
  bodyEdit->setObjectName("bodyEdit");
  bodyEdit->setAcceptRichText(true);
  // The spell checker works on the editor's document; SetViewMode and SetReceivedBodyFile detach
  // it with setDocument(nullptr).
  LiveSpell = new TLiveSpell(bodyEdit->document());
  LiveSpell->setObjectName("LiveSpell");
  root.addWidget(bodyEdit, 1);
}

void MessageWindow::BuildStatusBar(QVBoxLayout& root) {
  statusBar = new QStatusBar(this);
  statusBar->setObjectName("statusBar");
  statusBar->setSizeGripEnabled(false);
  statusTextLabel = new ElidedLabel(this);
  statusTextLabel->setObjectName("statusTextLabel");
  // The send job's status carries server replies: never read as markup.
  statusTextLabel->setTextFormat(Qt::PlainText);
  insertModeLabel = new QLabel("Insert", this);
  insertModeLabel->setObjectName("insertModeLabel");
  StatusProgress = new QProgressBar(this);
  StatusProgress->setObjectName("StatusProgress");
  // The range is replaced by 0 to 1000 once the send job reports progress.
  StatusProgress->setRange(0, 100);
  StatusProgress->setValue(0);
  StatusProgress->setMaximumWidth(120);
  caretLabel = new QLabel(this);
  caretLabel->setObjectName("caretLabel");
  statusBar->addWidget(statusTextLabel, 1);
  statusBar->addPermanentWidget(caretLabel);
  statusBar->addPermanentWidget(insertModeLabel);
  statusBar->addPermanentWidget(StatusProgress);
  root.addWidget(statusBar);
}

void MessageWindow::ConnectHandlers() {
  connect(sendButton, &QPushButton::clicked, this, &MessageWindow::OnSendClicked);
  connect(attachButton, &QPushButton::clicked, this, &MessageWindow::OnAttachClicked);
  connect(loadButton, &QPushButton::clicked, this, &MessageWindow::OnLoadClicked);
  connect(saveButton, &QPushButton::clicked, this, &MessageWindow::OnSaveClicked);
  connect(printButton, &QPushButton::clicked, this, &MessageWindow::OnPrintClicked);
  connect(undoButton, &QPushButton::clicked, bodyEdit, &QTextEdit::undo);
  connect(cutButton, &QPushButton::clicked, bodyEdit, &QTextEdit::cut);
  connect(copyButton, &QPushButton::clicked, bodyEdit, &QTextEdit::copy);
  connect(pasteButton, &QPushButton::clicked, bodyEdit, &QTextEdit::paste);
  connect(replyButton, &QPushButton::clicked, this, &MessageWindow::OnReplyClicked);
  connect(forwardButton, &QPushButton::clicked, this, &MessageWindow::OnForwardClicked);
  connect(redirectButton, &QPushButton::clicked, this, &MessageWindow::OnRedirectClicked);
  connect(toAddressBookButton, &QToolButton::clicked, this, &MessageWindow::OnToAddressBookClicked);
  connect(ccAddressBookButton, &QToolButton::clicked, this, &MessageWindow::OnCcAddressBookClicked);
  connect(bccAddressBookButton, &QToolButton::clicked, this,
          &MessageWindow::OnBccAddressBookClicked);
  connect(closeButton, &QToolButton::clicked, this, &MessageWindow::OnCloseClicked);
  connect(boldButton, &QToolButton::clicked, this, &MessageWindow::OnBoldClicked);
  connect(italicButton, &QToolButton::clicked, this, &MessageWindow::OnItalicClicked);
  connect(underlineButton, &QToolButton::clicked, this, &MessageWindow::OnUnderlineClicked);
  connect(alignLeftButton, &QToolButton::clicked, this, &MessageWindow::OnAlignLeftClicked);
  connect(alignCentreButton, &QToolButton::clicked, this, &MessageWindow::OnAlignCentreClicked);
  connect(alignRightButton, &QToolButton::clicked, this, &MessageWindow::OnAlignRightClicked);
  connect(bulletsButton, &QToolButton::clicked, this, &MessageWindow::OnBulletsClicked);
  connect(fontColorDropButton, &QToolButton::clicked, this, &MessageWindow::OnFontColorDropClicked);
  // activated fires only on a user's choice, not on setCurrentIndex, so mirroring the caret's font
  // in the box does not apply it to the text again.
  connect(fontNameBox, &QComboBox::activated, this, [this](int) { OnFontNameChosen(); });
  connect(FontSize, &QComboBox::activated, this, [this](int) { FontSizeValidate(); });
  // Enter in the size box applies a typed size that is not in the list.
  connect(FontSize->lineEdit(), &QLineEdit::returnPressed, this, &MessageWindow::FontSizeValidate);

  // Both a format change and a caret move refresh the toolbar; a caret move also updates the line
  // and column shown, both counted from 1.
  connect(bodyEdit, &QTextEdit::currentCharFormatChanged, this,
          [this](const QTextCharFormat&) { OnBodySelectionChanged(); });
  connect(bodyEdit, &QTextEdit::cursorPositionChanged, this, [this]() {
    OnBodySelectionChanged();
    const QTextCursor cursor = bodyEdit->textCursor();
    caretLabel->setText(
        QString("Ln %1, Col %2").arg(cursor.blockNumber() + 1).arg(cursor.positionInBlock() + 1));
  });
  // contentsChange also fires for text the program loads. program_change_ counts nested loads made
  // by the program, and changes with nothing removed or added are ignored.
  connect(bodyEdit->document(), &QTextDocument::contentsChange, this,
          [this](int, int removed, int added) {
            if (program_change_ == 0 && (removed != 0 || added != 0)) UserEdited();
          });
  // textEdited, unlike textChanged, fires only on the user's typing, so a setText from a draft
  // does not mark the window edited.
  connect(toBox->lineEdit(), &QLineEdit::textEdited, this, [this]() { UserEdited(); });
  connect(ccEdit, &QLineEdit::textEdited, this, [this]() { UserEdited(); });
  connect(bccEdit, &QLineEdit::textEdited, this, [this]() { UserEdited(); });
  connect(attachmentsEdit, &QLineEdit::textEdited, this, [this]() { UserEdited(); });
  // Each keystroke in the subject restarts the single-shot timer.
  connect(subjectEdit, &QLineEdit::textEdited, subject_timer_, qOverload<>(&QTimer::start));
  connect(subject_timer_, &QTimer::timeout, this, [this]() {
    UserEdited();
    UpdateCaption();
    // Pending paint and other events are handled so the new caption shows at once; user input
    // waits.
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  });
}

void MessageWindow::FormCreate() {
  GetFontNames();
  fontNameBox->clear();
  // The box holds FontName in the same order, so an index in the box is an index into FontName, as
  // OnFontNameChosen assumes.
  fontNameBox->addItems(FontName);
  if (store_ != nullptr) toBox->addItems(LoadToHistory(*store_));
  // No history entry is preselected: the To field starts empty.
  toBox->setCurrentIndex(-1);
  toBox->setEditText(QString());
}

void MessageWindow::GetFontNames() {
  // One entry per installed face; character sets mean nothing to a Unicode editor, so the
  // list holds the names alone.
  FontName = QFontDatabase::families();
  // Duplicates are dropped and the rest sorted without regard to case; stable_sort keeps names
  // that differ only in case in their database order.
  FontName.removeDuplicates();
  std::stable_sort(FontName.begin(), FontName.end(), [](const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) < 0;
  });
}

// ---- Filling --------------------------------------------------------------------------------

void MessageWindow::TakeDraft(const MessageDraft& draft) {
  // ReplacedBase is set first; AnswerSource and ComposeFields later read it.
  ReplacedBase = draft.ReplacedBase;
  // Updates are off while the account items go in, so the box repaints once.
  fromBox->setUpdatesEnabled(false);
  fromBox->addItems(draft.FromItems);
  fromBox->setUpdatesEnabled(true);
  // Empty draft fields leave the controls as they are, such as the To box that FormCreate cleared.
  if (!draft.To.isEmpty()) toBox->setEditText(draft.To);
  if (!draft.Cc.isEmpty()) ccEdit->setText(draft.Cc);
  if (!draft.Bcc.isEmpty()) bccEdit->setText(draft.Bcc);
  // A draft without a subject keeps the caption "Send Mail".
  if (draft.Subject.has_value()) SetSubject(*draft.Subject);
  if (!draft.AttachedFiles.isEmpty()) attachmentsEdit->setText(draft.AttachedFiles);
  // Only a read-only stored message may show part of a long body. SetBodyText reads this flag and
  // body_message_file_, so both are set before the body is taken.
  may_cut_body_ = draft.Presentation == MessageDraftPresentation::StoredReceived ||
                  draft.Presentation == MessageDraftPresentation::StoredSent;
  body_message_file_ = draft.BodyMessageFile;
  TakeDraftBody(draft);
  // The From choice is set after the body; a FromItem past the last item leaves the box on
  // whatever item it holds.
  if (draft.FromItem >= 0) {
    if (draft.FromItem < fromBox->count()) fromBox->setCurrentIndex(draft.FromItem);
  } else {
    fromBox->setEditText(draft.From);
  }
  if (draft.AddressesFromStart) {
    // A long address shows its start, as the subject does; the rest scrolls into view.
    for (QComboBox* box : {fromBox, toBox}) {
      if (box->lineEdit() != nullptr) box->lineEdit()->setCursorPosition(0);
    }
  }
  // Kept for ComposeFields, which hands them to the send job.
  Headers = draft.Headers;
  ExtraHeaders = draft.ExtraHeaders;
  ResendsStoredMessage = draft.ResendsStoredMessage;
  ParseFromText = draft.ParseFromText;

  switch (draft.Presentation) {
    case MessageDraftPresentation::NewMessage:
      printButton->setEnabled(false);
      ShowAnswerButtons(false);
      // A new message goes out plain until the user formats it or the editor shows visible
      // formatting (see ComposeFields).
      Formatted = false;
      Show();
      // The font boxes are filled after Show, from the editor's current font.
      FillFontBoxes();
      // MarkFilled comes last, so the filling above does not count as the user's edit or as a
      // finished send.
      MarkFilled();
      break;
    case MessageDraftPresentation::AsFilled:
      MarkFilled();
      Show();
      break;
    case MessageDraftPresentation::StoredReceived:
    case MessageDraftPresentation::StoredSent:
    case MessageDraftPresentation::StoredDraft:
    case MessageDraftPresentation::StoredOther:
      ShowStoredMessage(draft.Presentation);
      break;
  }
  // Focus is set after the window is shown.
  switch (draft.Focus) {
    case MessageDraftFocus::To:
      toBox->setFocus();
      break;
    case MessageDraftFocus::Body:
      bodyEdit->setFocus();
      break;
    case MessageDraftFocus::None:
      break;
  }
}

void MessageWindow::TakeDraftBody(const MessageDraft& draft) {
  switch (draft.BodyKind) {
    case MessageDraftBody::Text:
      if (draft.BodyText.isEmpty()) return;  // the editor starts empty
      SetBodyText(draft.BodyText);
      break;
    case MessageDraftBody::HtmlFile:
      // StoredFileText reads the whole file.
      SetBodyHtml(StoredFileText(draft.BodyFile));
      // An HTML body shows formatted, so it is marked formatted for sending.
      Formatted = true;
      break;
    case MessageDraftBody::ReceivedTextFile:
      if (!FileExists(draft.BodyFile) && !draft.BodyMessageFile.isEmpty() &&
          FileExists(draft.BodyMessageFile.toStdString())) {
        // The converter has not written the text form yet (it does so a moment after the
        // message is stored), or could not: the received page is shown instead.
        SetBodyHtml(StoredFileText(draft.BodyMessageFile.toStdString()));
        break;
      }
      // When neither file exists, this is still called; its failed open throws EMxException to the
      // caller of TakeDraft.
      SetReceivedBodyFile(draft.BodyFile, draft.BodyMessageFile);
      return;  // it puts the caret at the start itself
  }
  // Text and HTML bodies open at their start rather than where loading left the caret.
  QTextCursor cursor = bodyEdit->textCursor();
  cursor.movePosition(QTextCursor::Start);
  bodyEdit->setTextCursor(cursor);
}

void MessageWindow::ShowStoredMessage(MessageDraftPresentation presentation) {
  switch (presentation) {
    case MessageDraftPresentation::StoredReceived:
      // Read only, and flagged so that Send refuses the message.
      SetViewMode();
      ShowsReceivedMessage = true;
      break;
    case MessageDraftPresentation::StoredSent:
      SetViewMode();
      ShowsSentMessage = true;
      ShowAnswerButtons(false);
      break;
    case MessageDraftPresentation::StoredDraft:
      // A stored draft stays editable and sendable, but Load and Save are turned off.
      saveButton->setEnabled(false);
      loadButton->setEnabled(false);
      ShowAnswerButtons(false);
      break;
    default:
      break;
  }
  // Stored messages are captioned "Mail - " with the subject as it stands now. Editing the subject
  // later starts the timer, whose UpdateCaption switches back to "Send Mail - ".
  const QString title = "Mail - " + subjectEdit->text();
  titleLabel->setText(title);
  setWindowTitle(title);

  Edited = false;
  Show();
  FillFontBoxes();
  MarkFilled();
}

void MessageWindow::SetViewMode() {
  // Every editing and formatting control is disabled. Copy, Print and Save stay usable, so a
  // message being read can still be copied, printed or saved to a file.
  for (QWidget* control : std::initializer_list<QWidget*>{
           sendButton, attachButton, undoButton, cutButton, pasteButton, loadButton, boldButton,
           italicButton, underlineButton, alignLeftButton, alignCentreButton, alignRightButton,
           bulletsButton, spellingButton, fontColorButton, fontColorDropButton, fontNameBox,
           FontSize}) {
    control->setEnabled(false);
  }
  saveButton->setEnabled(true);
  // Read only also keeps HandleKey from making links on Space and Enter.
  bodyEdit->setReadOnly(true);
  attachmentsEdit->setReadOnly(true);
  // A message opened for reading cannot be edited: its words are not marked as misspelled
  // (mail in other languages or scripts would otherwise be covered in red waves).
  LiveSpell->setDocument(nullptr);
}

void MessageWindow::ShowAnswerButtons(bool shown) {
  replyButton->setVisible(shown);
  forwardButton->setVisible(shown);
  redirectButton->setVisible(shown);
}

ReplySource MessageWindow::AnswerSource() const {
  ReplySource source;
  source.Sender = fromBox->currentText();
  source.Recipient = toBox->currentText();
  source.Subject = subjectEdit->text();
  // A body shown in part is answered with its whole text.
  const QString body = ShowsPartOfBody() ? whole_body_ : bodyEdit->toPlainText();
  // An empty body gives no lines rather than one empty line.
  if (!body.isEmpty()) source.BodyLines = body.split(u'\n');
  // The width the answer is wrapped to is 30 pixels less than the editor's; e.g. a 700-pixel
  // editor gives 670.
  source.BodyWidth = bodyEdit->width() - 30;
  // The stored header file is the base name plus ".hdr"; new mail has no base and so no header
  // file.
  if (!ReplacedBase.isEmpty()) source.HeaderFile = ReplacedBase.toStdString() + ".hdr";
  return source;
}

void MessageWindow::EnterRegistry(WindowRegistry& registry, int k) {
  // The registry is remembered so that LeaveRegistry clears the same place.
  registry_ = &registry;
  WindowSlot = k;
  registry.Set(k, this);
}

void MessageWindow::LeaveRegistry() {
  if (registry_ == nullptr || WindowSlot < 0 || WindowSlot >= registry_->Capacity()) return;
  // The place is cleared only while it still holds this window, so a place already cleared or
  // reused is left alone.
  if ((*registry_)[WindowSlot] == this) registry_->Clear(WindowSlot);
}

void MessageWindow::MarkFilled() {
  Edited = false;
  SentOrSaved = false;
}

void MessageWindow::SetBodyText(const QString& text) {
  // Counted so that contentsChange ignores this load; a counter rather than a flag allows nested
  // calls.
  ++program_change_;
  // BoundedPlainText decides whether the text is too long to show whole.
  TShownText shown = BoundedPlainText(text);
  if (shown.Cut && !may_cut_body_) {
    // A text the user may edit is never shown in part: it would be saved or sent so.
    shown.Text = text;
    shown.Cut = false;
  }
  body_cut_ = shown.Cut;
  // whole_body_ holds the full text only while the view is cut; otherwise it is emptied so an old
  // text is never used.
  whole_body_ = shown.Cut ? text : QString();
  // The notice names body_message_file_, which TakeDraft or SetReceivedBodyFile sets before this
  // call.
  if (shown.Cut) SetStatusText(WholeMessageNotice(body_message_file_));
  ShowPlainText(*bodyEdit, shown);
  --program_change_;
}

void MessageWindow::SetBodyHtml(const QString& html) {
  // The HTML load is counted as the program's change, like SetBodyText.
  ++program_change_;
  SetReceivedHtml(*bodyEdit, html);
  --program_change_;
}

void MessageWindow::SetReceivedBodyFile(const std::string& text_file, const QString& message_file) {
  // Each error names the file and the system's reason for the failure.
  const auto failure = [&text_file](const char* what, int error) {
    return EMxException(std::string(what) + " '" + text_file + "': " + std::strerror(error));
  };
  std::ifstream in(text_file, std::ios::binary);
  // A failed open that left errno at 0 is reported as ENOENT.
  if (!in) throw failure("Cannot open file", errno ? errno : ENOENT);
  // Only what is shown is read: the text form of a large body is large too.
  std::string bytes(static_cast<std::size_t>(kMaxShownTextBytes) + 1, '\0');
  // One byte more than kMaxShownTextBytes is asked for: getting it shows the file is too long to
  // show whole.
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (in.bad()) throw failure("Cannot read file", errno);
  // Shrinks to what was actually read; a short file leaves fewer bytes than were asked for.
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  const bool cut = bytes.size() > static_cast<std::size_t>(kMaxShownTextBytes);
  if (cut) {
    // The cut goes after the last line end at or before the limit, so the text ends with a whole
    // line; e.g. with a limit of 100 and a line end at index 90, 91 bytes are kept.
    const std::size_t line_end = bytes.rfind('\n', static_cast<std::size_t>(kMaxShownTextBytes));
    std::size_t end = line_end == std::string::npos ? kMaxShownTextBytes : line_end + 1;
    // Without a line end, the cut falls at the start of a character.
    bytes.resize(Utf8CharStart(bytes, end));
  }
  // The notice names the stored message, where the whole text can be read.
  if (cut) {
    SetStatusText(QStringLiteral("This message is too long to show whole: only its beginning "
                                 "fits here; the whole message is in \"%1\".")
                      .arg(message_file));
  }
  // The text form of a received message is there to be read: it is not spell-checked (a
  // megabyte of text would hold the window up for a while), and it is shown within what
  // its layout may cost.
  may_cut_body_ = true;
  body_message_file_ = message_file;
  LiveSpell->setDocument(nullptr);
  // StoredBytesToText turns the bytes into text.
  QString text = StoredBytesToText(bytes);
  // "\r\n" is replaced before a lone "\r"; the other order would turn each "\r\n" into two line
  // ends.
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(u'\r', u'\n');
  // One final line end is dropped so the text does not end in an empty paragraph; e.g.
  // "a\r\nb\r\n" becomes "a\nb".
  if (text.endsWith(u'\n')) text.chop(1);
  // SetBodyText may cut the text again; may_cut_body_ was set above so that it is allowed to.
  SetBodyText(text);
  QTextCursor cursor = bodyEdit->textCursor();
  cursor.movePosition(QTextCursor::Start);
  bodyEdit->setTextCursor(cursor);
}

void MessageWindow::SetSubject(const QString& subject) {
  subjectEdit->setText(subject);
  // A long subject shows its start; the rest scrolls into view.
  subjectEdit->setCursorPosition(0);
  // The caption follows at once here; a typed subject waits for the timer.
  UpdateCaption();
}

void MessageWindow::UpdateCaption() {
  // An empty subject gives "Send Mail - ".
  const QString caption = "Send Mail - " + subjectEdit->text();
  titleLabel->setText(caption);
  setWindowTitle(caption);
}

void MessageWindow::AddFontsize() {
  FontSize->addItems(FontSizeEntries());
}

void MessageWindow::FillFontBoxes() {
  // While Filling is set, FontSizeValidate, OnFontNameChosen and UserEdited ignore the changes
  // made here.
  Filling = true;
  AddFontsize();
  FontSize->setCurrentIndex(0);
  // The size shown starts at 8 whatever the editor's font; OnBodySelectionChanged replaces it with
  // the caret's size once the caret moves.
  FontSize->setEditText("8");
  const QString face = bodyEdit->currentFont().family();
  // MatchFixedString ignores case; a face not in the list leaves the box unchanged.
  const int index = fontNameBox->findText(face, Qt::MatchFixedString);
  if (index >= 0) fontNameBox->setCurrentIndex(index);
  Filling = false;
}

void MessageWindow::SetStatusText(const QString& text) {
  statusTextLabel->setText(text);
}

void MessageWindow::UserEdited() {
  // Changes while the font boxes are being filled are not the user's.
  if (Filling) return;
  Edited = true;
  SentOrSaved = false;
}

// ---- Send, attach, load, save, print ----------------------------------------------------

void MessageWindow::OnSendClicked() {
  if (ShowsReceivedMessage) {
    // Sending would replace the received message by a copy sent to ourselves.
    SetStatusText("A received message is not sent again; use Reply, Forward or Redirect.");
    return;
  }
  if (ShowsSentMessage) {
    // Sending would deliver it to every recipient once more under a new identity and
    // replace the record of the first sending.
    SetStatusText(
        "This message was sent already; it is not sent again. Use Forward or "
        "Redirect in the list to send it on.");
    return;
  }
  // Send and Attach stay off until SendRefused turns them on again. FormCloseQuery also turns them
  // on after it stops a send, and after SendFinished the window closes.
  sendButton->setEnabled(false);
  attachButton->setEnabled(false);
  // Never two jobs at once: a send still running ignores the request.
  if (sendWorker.Running()) return;
  // The To text goes into the history before the send starts, whatever the send's outcome.
  if (store_ != nullptr) AddToHistory(*store_, toBox->currentText());
  // With the default sending, the job runs on sendWorker and its outcome arrives through
  // SendFinished or SendRefused.
  sending_->StartSend(*this);
}

void MessageWindow::SetMessageSending(TMessageSending* sending) {
  // Null restores the program's default, so sending_ is never null.
  sending_ = sending != nullptr ? sending : &TSendJobSending::Program();
}

TComposeFields MessageWindow::ComposeFields() const {
  // The send job reads these through the environment's ReadFields (see MessageSendEnvironment).
  TComposeFields fields;
  fields.From = fromBox->currentText().toStdString();
  fields.To = toBox->currentText().toStdString();
  fields.Cc = ccEdit->text().toStdString();
  fields.Bcc = bccEdit->text().toStdString();
  fields.Subject = subjectEdit->text().toStdString();
  // What the editor shows is what is sent: text that shows formatting (brought in with
  // "Load File", say) goes out formatted even when no button set the flag.
  fields.Formatted = Formatted || HasVisibleFormatting(*bodyEdit->document());
  fields.SetDocument(*bodyEdit->document());
  fields.AttachedFiles = attachmentsEdit->text().toStdString();
  fields.ParseFromText = ParseFromText;
  fields.ReplacedBase = ReplacedBase.toStdString();
  fields.Resend = ResendsStoredMessage;
  // Header lines go over as std::string, each list in its own order.
  for (const QString& line : ExtraHeaders) fields.ExtraHeaderLines.push_back(line.toStdString());
  for (const QString& line : Headers) fields.HeaderLines.push_back(line.toStdString());
  return fields;
}

SettingsStore* MessageWindow::SettingsForSending() const {
  return store_;
}

IndexLock* MessageWindow::IndexLockForSending() const {
  // Null when there is no main window.
  return MainWindow() != nullptr ? &MainWindow()->MailIndexLock() : nullptr;
}

void MessageWindow::ShowSendProgress(bool active, std::int64_t position, std::int64_t maximum) {
  StatusProgress->setEnabled(active);
  // The bar counts in per mille so that large sizes fit its integer range.
  StatusProgress->setRange(0, 1000);
  // e.g. position 3,000,000 of maximum 12,000,000 gives 250. A position past the maximum shows
  // 1000, and a zero maximum shows 0.
  StatusProgress->setValue(
      maximum > 0 ? static_cast<int>(std::clamp<std::int64_t>(position * 1000 / maximum, 0, 1000))
                  : 0);
}

void MessageWindow::SendFinished() {
  // Set before close() so that FormCloseQuery lets the window close without asking.
  SentOrSaved = true;
  close();
}

void MessageWindow::SendRefused(const QString& message) {
  // The text stays; the user may send again (after mending what the server refused) or save.
  sendButton->setEnabled(true);
  attachButton->setEnabled(true);
  SetStatusText(message);
  // Shown both in the status line and as an error dialog.
  dialogs().ShowError(message, this);
}

void MessageWindow::OnAttachClicked() {
  const QStringList files =
      dialogs().OpenFileNames(this, "Attach File", QString(), QtFilter("All Files (*.*)|*.*"));
  // Cancelling the dialog changes nothing.
  if (files.isEmpty()) return;
  // The field's paths are kept and the new absolute paths appended, and JoinAttachedFiles writes
  // the list back in the field's form.
  std::vector<std::string> paths = SplitAttachedFiles(attachmentsEdit->text().toStdString());
  for (const QString& file : files)
    paths.push_back(QFileInfo(file).absoluteFilePath().toStdString());
  attachmentsEdit->setText(QString::fromStdString(JoinAttachedFiles(paths)));
}

void MessageWindow::OnLoadClicked() {
  const QString file =
      dialogs().OpenFileName(this, "Load File", QString(),
                             QtFilter("Text Files (*.txt)|*.TXT|Rich Text Files (*.rtf)|*.RTF"));
  if (file.isEmpty()) return;
  QFile input(file);
  if (!input.open(QIODevice::ReadOnly)) {
    dialogs().ShowError("Cannot open the file \"" + file + "\": " + input.errorString(), this);
    return;
  }
  // The whole file is read at once.
  const QByteArray content = input.readAll();
  // Rich text is recognised by its content, whatever the file is called.
  if (content.startsWith("{\\rtf")) {
    // A file starting with "{\rtf" is converted to XHTML and shown formatted; a conversion error
    // leaves the body as it was.
    try {
      TRtfxXHTML converter;
      converter.DebugMode = false;
      const std::string xhtml = converter.Convert(content.toStdString());
      // setHtml replaces the whole body, not the selection. program_change_ is not raised, so the
      // load counts as the user's edit.
      bodyEdit->setHtml(QString::fromStdString(xhtml));
    } catch (const std::exception& error) {
      dialogs().ShowError("Cannot read the rich text file \"" + file + "\": " + error.what(), this);
    }
  } else {
    // Any other file is read as UTF-8 plain text.
    bodyEdit->setPlainText(QString::fromUtf8(content));
  }
}

void MessageWindow::OnSaveClicked() {
  const QString file =
      dialogs().SaveFileName(this, "Save File", QString(),
                             QtFilter("Rich Text Files (*.rtf)|*.RTF|Test Files (*.txt)|*.TXT"));
  if (file.isEmpty()) return;
  QByteArray content;
  // A ".txt" name, in any case, saves plain text. Any other name, including one without a suffix,
  // saves RTF.
  if (QFileInfo(file).suffix().compare("txt", Qt::CaseInsensitive) == 0) {
    content = (ShowsPartOfBody() ? whole_body_ : bodyEdit->toPlainText()).toUtf8();
  } else if (ShowsPartOfBody()) {
    // The whole text is saved, not only the beginning the view shows.
    QTextDocument whole;
    // A plain document built from the whole text gives the RTF, so formatting in the view is not
    // part of it.
    whole.setPlainText(whole_body_);
    content = QByteArray::fromStdString(DocumentToRtf(whole));
  } else {
    content = QByteArray::fromStdString(DocumentToRtf(*bodyEdit->document()));
  }
  QFile output(file);
  // The open, a complete write and the flush must all succeed; any failure is reported with the
  // file's error text.
  if (!output.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
      output.write(content) != content.size() || !output.flush()) {
    dialogs().ShowError("Cannot write the file \"" + file + "\": " + output.errorString(), this);
  }
}

void MessageWindow::OnPrintClicked() {
  QPrinter printer;
  // The subject names the print job.
  printer.setDocName(subjectEdit->text());
  // A cancelled print dialog prints nothing.
  if (!dialogs().Print(this, &printer)) return;
  if (ShowsPartOfBody()) {
    // The whole text is printed, not only the beginning the view shows.
    QTextDocument whole;
    // The whole text gets the editor's font and wraps anywhere, so a long line without spaces
    // still fits the page.
    whole.setDefaultFont(bodyEdit->font());
    QTextOption option = whole.defaultTextOption();
    option.setWrapMode(QTextOption::WrapAnywhere);
    whole.setDefaultTextOption(option);
    whole.setPlainText(whole_body_);
    whole.print(&printer);
    return;
  }
  bodyEdit->print(&printer);
}

// ---- Formatting -------------------------------------------------------------------------------

void MessageWindow::MergeFormat(const QTextCharFormat& format) {
  // The format is merged into the selection and into the editor's typing format, so it reaches
  // both the selected text and what is typed next.
  QTextCursor cursor = bodyEdit->textCursor();
  cursor.mergeCharFormat(format);
  bodyEdit->mergeCurrentCharFormat(format);
}

void MessageWindow::OnBoldClicked() {
  // Ignored while OnBodySelectionChanged mirrors the caret into the buttons.
  if (UpdatingToolbar) return;
  QTextCharFormat format;
  // The button's new checked state decides: checked makes the text bold, unchecked makes it normal
  // weight.
  format.setFontWeight(boldButton->isChecked() ? QFont::Bold : QFont::Normal);
  MergeFormat(format);
  // Any formatting button marks the message formatted, even when it turns a style off.
  Formatted = true;
}

void MessageWindow::OnItalicClicked() {
  if (UpdatingToolbar) return;
  QTextCharFormat format;
  format.setFontItalic(italicButton->isChecked());
  MergeFormat(format);
  Formatted = true;
}

void MessageWindow::OnUnderlineClicked() {
  if (UpdatingToolbar) return;
  QTextCharFormat format;
  format.setFontUnderline(underlineButton->isChecked());
  MergeFormat(format);
  Formatted = true;
}

void MessageWindow::SetAlignment(Qt::Alignment alignment, bool sets_formatted) {
  if (UpdatingToolbar) return;
  bodyEdit->setAlignment(alignment);
  // Only alignments other than left mark the message formatted.
  if (sets_formatted) Formatted = true;
}

void MessageWindow::OnAlignLeftClicked() {
  // Left is the plain default, so it does not mark the message formatted; AlignAbsolute keeps left
  // meaning left in right-to-left text.
  SetAlignment(Qt::AlignLeft | Qt::AlignAbsolute, false);
}
void MessageWindow::OnAlignCentreClicked() {
  SetAlignment(Qt::AlignHCenter, true);
}
void MessageWindow::OnAlignRightClicked() {
  SetAlignment(Qt::AlignRight | Qt::AlignAbsolute, true);
}

void MessageWindow::OnBulletsClicked() {
  if (UpdatingToolbar) return;
  QTextCursor cursor = bodyEdit->textCursor();
  if (bulletsButton->isChecked()) {
    // A paragraph already in a list gets no new list.
    if (cursor.currentList() == nullptr) {
      QTextListFormat format;
      format.setStyle(QTextListFormat::ListDisc);
      cursor.createList(format);
    }
  } else if (QTextList* list = cursor.currentList()) {
    // The paragraph leaves the list and its indent is set to 0, so it lines up with plain text.
    list->remove(cursor.block());
    QTextBlockFormat block = cursor.blockFormat();
    block.setIndent(0);
    cursor.setBlockFormat(block);
  }
  Formatted = true;
}

void MessageWindow::FontSizeValidate() {
  if (Filling || UpdatingToolbar) return;
  const QString value = FontSize->currentText().trimmed();
  int digits = 0;
  while (digits < value.size() && value[digits].isDigit()) ++digits;
  // Only the leading digits count, four at most: "12pt" gives 12, "123456" gives 1234, and "abc"
  // gives 0, which is ignored.
  const int size = value.left(std::min(digits, 4)).toInt();
  if (size <= 0) return;
  QTextCharFormat format;
  format.setFontPointSize(size);
  MergeFormat(format);
  Formatted = true;
}

void MessageWindow::OnFontNameChosen() {
  if (Filling) return;
  const int index = fontNameBox->currentIndex();
  // The box index maps into FontName because FormCreate filled the box from it in order.
  if (index < 0 || index >= FontName.size()) return;
  current_face_ = FontName[index];
  FontNameChange();
  Formatted = true;
}

void MessageWindow::FontNameChange() {
  // With no face chosen yet there is nothing to apply.
  if (UpdatingToolbar || current_face_.isEmpty()) return;
  QTextCharFormat format;
  format.setFontFamilies({current_face_});
  MergeFormat(format);
}

void MessageWindow::PaintColourButton(const QColor& colour) {
  fontColorButton->setIcon(ColourIcon(colour, 20, 5));
  fontColorButton->setProperty("faceColour", colour);
}

void MessageWindow::OnFontColorDropClicked() {
  // The main window goes to the tray while the palette is up and comes back after it.
  if (MainWindow() != nullptr) MainWindow()->HideToTray();
  // An invalid colour leaves the text, FontColor and the swatch unchanged.
  const QColor chosen = RunColourPalette(fontColorButton);
  if (chosen.isValid()) {
    FontColor = chosen;
    QTextCharFormat format;
    format.setForeground(chosen);
    MergeFormat(format);
    PaintColourButton(chosen);
    Formatted = true;
  }
  if (MainWindow() != nullptr) MainWindow()->ShowFromTray();
  Show();
}

void MessageWindow::OnBodySelectionChanged() {
  // While this is set, the format handlers ignore the button and box changes made here; it is
  // cleared on every path, even after an exception.
  UpdatingToolbar = true;
  try {
    const QTextCharFormat format = bodyEdit->currentCharFormat();
    const QTextCursor cursor = bodyEdit->textCursor();
    // Only Bold and heavier weights check the button; semi-bold shows unchecked.
    boldButton->setChecked(format.fontWeight() >= QFont::Bold);
    italicButton->setChecked(format.fontItalic());
    underlineButton->setChecked(format.fontUnderline());
    bulletsButton->setChecked(cursor.currentList() != nullptr);
    const QFont font = format.font();
    // A font sized in pixels has no point size and leaves the size box unchanged; e.g. 10.5 points
    // shows as 11.
    const double points = font.pointSizeF() > 0 ? font.pointSizeF() : 0;
    if (points > 0) FontSize->setEditText(QString::number(qRound(points)));
    const int face = fontNameBox->findText(font.family(), Qt::MatchFixedString);
    if (face >= 0) fontNameBox->setCurrentIndex(face);
    // Without a foreground brush the text has the default colour, taken from the editor's palette.
    const QColor colour = format.foreground().style() == Qt::NoBrush
                              ? bodyEdit->palette().color(QPalette::Text)
                              : format.foreground().color();
    PaintColourButton(colour);
    const Qt::Alignment alignment = bodyEdit->alignment();
    // Right is tested first, then centre; justified and left text both check Left.
    if (alignment & Qt::AlignRight) {
      alignRightButton->setChecked(true);
    } else if (alignment & Qt::AlignHCenter) {
      alignCentreButton->setChecked(true);
    } else {
      alignLeftButton->setChecked(true);
    }
  } catch (...) {
    // The buttons only mirror the selection; a failure leaves them as they were.
  }
  UpdatingToolbar = false;
}

void MessageWindow::AutoLink() {
  // The word just finished is the one before the caret, in the caret's paragraph; the
  // caret stays where it is and the key typed goes in as usual.
  const QTextCursor caret = bodyEdit->textCursor();
  if (caret.hasSelection()) return;
  const QTextBlock block = caret.block();
  const QString text = block.text();
  const int end = caret.positionInBlock();
  // The start walks back over non-space characters; a no-break space also ends the word.
  int start = end;
  while (start > 0 && !text[start - 1].isSpace() && text[start - 1] != QChar::Nbsp) --start;
  // Brackets and quotes around an address are not part of it, nor is the punctuation
  // that ends a sentence after it.
  static const QString kLeading = QStringLiteral("([{<'\"");
  while (start < end && kLeading.contains(text[start])) ++start;
  // e.g. the word "(x.y)." before the caret: the start skips "(", the end drops ")." and "x.y" is
  // left.
  int length = end - start;
  static const QString kTrailing = QStringLiteral(".,;:!?)]}'\"");
  while (length > 0 && kTrailing.contains(text[start + length - 1])) --length;
  if (length == 0) return;
  // An empty target, from AutoLinkTarget or its SafeLinkTarget check, makes no link.
  const QString target = AutoLinkTarget(text.mid(start, length));
  if (target.isEmpty()) return;

  // The typing format is saved before the link is applied, so typing carries on with the format
  // the user had.
  const QTextCharFormat typing = caret.charFormat();
  Formatted = true;
  // A separate cursor marks the word, so the editor's caret is not moved.
  QTextCursor word(bodyEdit->document());
  word.setPosition(block.position() + start);
  word.setPosition(block.position() + start + length, QTextCursor::KeepAnchor);
  QTextCharFormat link;
  link.setAnchor(true);
  link.setAnchorHref(target);
  // Blue and underlined, so the link looks like one in the editor.
  link.setForeground(QColor(Qt::blue));
  link.setFontUnderline(true);
  word.mergeCharFormat(link);
  // What is typed next is not part of the link.
  QTextCharFormat after = typing;
  // Anchor and target are taken out of the typing format so the link does not grow as typing
  // continues.
  after.setAnchor(false);
  after.clearProperty(QTextFormat::AnchorHref);
  bodyEdit->setCurrentCharFormat(after);
}

QString AutoLinkTarget(const QString& word) {
  const QString lower = word.toLower();
  if (lower.startsWith(QStringLiteral("http://")) || lower.startsWith(QStringLiteral("https://")) ||
      lower.startsWith(QStringLiteral("www.")) || lower.startsWith(QStringLiteral("mailto:"))) {
    return QString::fromStdString(rtfx::SafeLinkTarget(word.toStdString()));
  }
  // A mail address: one "@" with a name before it and a domain with a dot after it.
  const int at = word.indexOf(u'@');
  if (at > 0 && at == word.lastIndexOf(u'@') && word.indexOf(u'.', at) > at + 1 &&
      !word.endsWith(u'.') && !word.contains(u':') && !word.contains(u'/')) {
    return QString::fromStdString(rtfx::SafeLinkTarget("mailto:" + word.toStdString()));
  }
  return {};
}

// ---- To history --------------------------------------------------------------------------

QStringList MessageWindow::ToHistory() const {
  // The list as the To box holds it now, in its order.
  QStringList entries;
  for (int i = 0; i < toBox->count(); ++i) entries << toBox->itemText(i);
  return entries;
}

bool MessageWindow::DeleteToHistoryEntry() {
  const QString text = toBox->currentText();
  // An empty field deletes nothing; false lets the Delete key act as usual.
  if (text.isEmpty()) return false;
  for (int i = 0; i < toBox->count(); ++i) {
    // The first entry equal to the text, ignoring case, is removed; later duplicates stay.
    if (toBox->itemText(i).compare(text, Qt::CaseInsensitive) != 0) continue;
    toBox->removeItem(i);
    toBox->setCurrentIndex(-1);
    toBox->setEditText(QString());
    // The shortened list is saved at once.
    if (store_ != nullptr) SaveToHistory(*store_, ToHistory());
    return true;
  }
  return false;
}

// ---- Address book and the other windows ----------------------------------------------------

AddressBookWindow* MessageWindow::OpenedAddressBook() const {
  return addressBookWindow;
}

void MessageWindow::OpenAddressBook(int pick_target) {
  // The window's slot goes to the address book and comes back with each pick, and picks meant for
  // another message window are ignored.
  addressBookWindow = OpenAddressBookWindow(
      this, MainWindow() != nullptr ? &MainWindow()->Settings() : nullptr,
      MainWindow() != nullptr ? &MainWindow()->skin() : nullptr, 1, pick_target, WindowSlot);
  // No connection is made when the address book did not open.
  if (addressBookWindow == nullptr) return;
  connect(addressBookWindow, &AddressBookWindow::AddressPicked, this,
          [this](int pick_slot, int target, const QStringList& names, const QStringList& emails) {
            if (pick_slot == WindowSlot) TakePickedAddress(target, names, emails);
          });
}

void MessageWindow::OnToAddressBookClicked() {
  OpenAddressBook(1);
}
void MessageWindow::OnCcAddressBookClicked() {
  OpenAddressBook(2);
}
void MessageWindow::OnBccAddressBookClicked() {
  OpenAddressBook(3);
}

void MessageWindow::TakePickedAddress(int pick_target, const QStringList& display_names,
                                      const QStringList& email_addresses) {
  // Targets 1, 2 and 3 are To, Cc and Bcc, as the address-book buttons pass them; any other value
  // is ignored.
  switch (pick_target) {
    case 1:
      // AddressFieldAfterPick builds the new field text from the current one and the picked names
      // and addresses.
      toBox->setEditText(
          AddressFieldAfterPick(1, toBox->currentText(), display_names, email_addresses));
      break;
    case 2:
      ccEdit->setText(AddressFieldAfterPick(2, ccEdit->text(), display_names, email_addresses));
      break;
    case 3:
      bccEdit->setText(AddressFieldAfterPick(3, bccEdit->text(), display_names, email_addresses));
      break;
    default:
      break;
  }
}

void MessageWindow::OnReplyClicked() {
  // The main window builds the answer from this window's slot; without a main window the button
  // does nothing.
  if (MainWindow() != nullptr) MainWindow()->ReplyFromMessageWindow(TReplyKind::Reply, WindowSlot);
}
void MessageWindow::OnForwardClicked() {
  if (MainWindow() != nullptr) {
    MainWindow()->ReplyFromMessageWindow(TReplyKind::Forward, WindowSlot);
  }
}
void MessageWindow::OnRedirectClicked() {
  if (MainWindow() != nullptr) {
    MainWindow()->ReplyFromMessageWindow(TReplyKind::Redirect, WindowSlot);
  }
}

bool MessageWindow::SaveMessage() {
  // Set before saving so that a close right after does not ask again; reset when saving throws.
  SentOrSaved = true;
  try {
    sending_->SaveMessage(*this);
  } catch (const std::exception& error) {
    SentOrSaved = false;
    // The error is shown and false returned, so FormCloseQuery keeps the window open.
    dialogs().ShowError(QString::fromStdString(error.what()), this);
    return false;
  }
  return true;
}

// ---- Keys ------------------------------------------------------------------------------------

bool MessageWindow::HandleKey(QObject* watched, QKeyEvent* key) {
  // Ctrl+S and Ctrl+H work from any control, with or without other modifiers.
  if ((key->modifiers() & Qt::ControlModifier) != 0) {
    if (key->key() == Qt::Key_S) {
      OnSendClicked();
      return true;
    }
    if (key->key() == Qt::Key_H) {
      OnAttachClicked();
      return true;
    }
  }
  // A key may arrive from the editor or from its viewport, depending on which receives it.
  if (watched == bodyEdit || watched == bodyEdit->viewport()) {
    if (key->key() == Qt::Key_Space || key->key() == Qt::Key_Return ||
        key->key() == Qt::Key_Enter) {
      // The link is made before the space or line end goes in, so the word before the caret is the
      // one just finished.
      if (!bodyEdit->isReadOnly()) AutoLink();
      return false;  // the key itself takes effect as usual
    }
    if (key->key() == Qt::Key_Insert) {
      // Insert switches overwrite mode and its status label; the key goes no further.
      bodyEdit->setOverwriteMode(!bodyEdit->overwriteMode());
      insertModeLabel->setText(bodyEdit->overwriteMode() ? "Overwrite" : "Insert");
      return true;
    }
  }
  // Delete with no modifier in the To field removes the matching history entry; when none matches,
  // the key deletes text as usual.
  if ((watched == toBox || watched == toBox->lineEdit()) && key->key() == Qt::Key_Delete &&
      key->modifiers() == Qt::NoModifier) {
    return DeleteToHistoryEntry();
  }
  return false;
}

bool MessageWindow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::ShortcutOverride) {
    // Ctrl+S and Ctrl+H belong to the window, whatever the focused control would do.
    auto* key = static_cast<QKeyEvent*>(event);
    // Accepting the override makes the key arrive as a KeyPress, which HandleKey then handles.
    if ((key->modifiers() & Qt::ControlModifier) != 0 &&
        (key->key() == Qt::Key_S || key->key() == Qt::Key_H)) {
      event->accept();
      return true;
    }
  }
  if (event->type() == QEvent::KeyPress) {
    if (HandleKey(watched, static_cast<QKeyEvent*>(event))) return true;
  }
  return TaskbarDialog::eventFilter(watched, event);
}

void MessageWindow::keyPressEvent(QKeyEvent* event) {
  // Keys sent to the dialog itself get the same handling.
  if (HandleKey(this, event)) return;
  TaskbarDialog::keyPressEvent(event);
}

// ---- Layout and closing -----------------------------------------------------------------------

void MessageWindow::resizeEvent(QResizeEvent* event) {
  // The layout keeps the fields, the tool panel, the editor and the status bar in place.
  TaskbarDialog::resizeEvent(event);
}

void MessageWindow::reject() {
  // Escape closes the window the same way as its close button, with the prompt.
  close();
}

void MessageWindow::StopSendJob() {
  // There is nothing to stop without a running job.
  if (!sendWorker.Running()) return;
  sendWorker.RequestStop();
  // Abort follows the stop request, then the wait, so the worker has ended by the time this
  // returns.
  Sender->Abort();
  sendWorker.WaitFor();
}

void MessageWindow::OnCloseClicked() {
  // Only a stop is requested here. close() runs FormCloseQuery, which waits for the job when there
  // are unsaved edits; otherwise the destructor waits.
  sendWorker.RequestStop();
  close();
}

bool MessageWindow::FormCloseQuery() {
  // A window never edited, or already sent or saved, closes without asking.
  if (!Edited || SentOrSaved) return true;
  // The job is brought to its end first: saving works on the same message and files. A job
  // stopped before its message went out keeps nothing, so that only the answer decides.
  Sender->DiscardWhenStopped = true;
  // Noted before stopping, since StopSendJob ends the job.
  const bool was_sending = sendWorker.Running();
  StopSendJob();
  // SentOrSaved or closing_done_ may be set by the time the job has ended; then there is nothing
  // to ask.
  if (closing_done_ || SentOrSaved) return true;
  // The stopped send sent nothing: should the window stay open, it can send again.
  if (was_sending) {
    sendButton->setEnabled(true);
    attachButton->setEnabled(true);
  }
  // Yes is the default answer.
  const QMessageBox::StandardButton answer = dialogs().MessageBox(
      this, QMessageBox::Question, "Save Message Before Closing",
      "You Have Not Sent Message '" + subjectEdit->text() + "'\n" +
          "Do you want to save it before closing this window ?",
      QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Yes);
  // Cancel keeps the window open.
  if (answer == QMessageBox::Cancel) return false;
  // A message that could not be kept stays open, so its text is not lost.
  if (answer == QMessageBox::Yes) return SaveMessage();
  return true;
}

void MessageWindow::FormClose() {
  // The main window updates its message commands, then the registry place is freed.
  if (MainWindow() != nullptr) MainWindow()->EnableMessageCommands();
  LeaveRegistry();
}

void MessageWindow::closeEvent(QCloseEvent* event) {
  // closing_done_ is set only after the user agreed to close, so a later close skips the question.
  if (closing_done_) {
    event->accept();
    return;
  }
  if (!FormCloseQuery()) {
    event->ignore();
    return;
  }
  // Set before FormClose so that a close() made during it is accepted at once.
  closing_done_ = true;
  FormClose();
  event->accept();
}
