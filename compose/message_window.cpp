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
#include <QTextEdit>
#include <QTextList>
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
#include "platform/window_registry.h"
#include "platform/rtf.h"
#include "store/settings_store.h"
#include "text/utf8.h"

const QStringList& FontSizeEntries() {
  static const QStringList entries = {"8",  "9",  "10", "11", "12", "14", "16", "18", "20",
                                      "22", "24", "26", "28", "28", "36", "48", "72"};
  return entries;
}

// ---- The window ---------------------------------------------------------------------------

TForm4::TForm4(QWidget* owner, SettingsStore* store, MainWindowControl* main_window)
    : TFormTaskbarC(owner),
      Sender(std::make_unique<TMessageSender>()),
      store_(store),
      main_window_(main_window),
      main_window_alive_(main_window != nullptr ? main_window->Widget() : nullptr),
      sending_(&TSendJobSending::Program()) {
  if (store_ == nullptr && MainWindow() != nullptr) store_ = &MainWindow()->Settings();
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle("Send Mail");
  setObjectName("TForm4");
  BuildControls();
  ConnectHandlers();
  FormCreate();
  resize(720, 560);
}

TForm4::~TForm4() {
  abfThreadComponent1.RequestStop();
  if (abfThreadComponent1.Running()) Sender->Abort();
  abfThreadComponent1.WaitFor();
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

void TForm4::BuildControls() {
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(5, 5, 5, 5);
  BuildTitleRow(*root);
  BuildActionBar(*root);
  BuildAddressFields(*root);
  BuildFormatBar(*root);
  BuildEditor(*root);
  BuildStatusBar(*root);

  subject_timer_ = new QTimer(this);
  subject_timer_->setSingleShot(true);
  subject_timer_->setInterval(500);

  FontColor = Qt::black;
  PaintColourButton(FontColor);
  // Every key reaches the window first, whichever control has the focus.
  for (QWidget* child : findChildren<QWidget*>()) child->installEventFilter(this);
}

void TForm4::BuildTitleRow(QVBoxLayout& root) {
  auto* title_row = new QHBoxLayout;
  JfLabel1 = new ElidedLabel("Send Mail", this);
  JfLabel1->setObjectName("JfLabel1");
  // The title line carries the subject of a received message: never read as markup.
  JfLabel1->setTextFormat(Qt::PlainText);
  QFont title_font = JfLabel1->font();
  title_font.setBold(true);
  title_font.setPointSizeF(title_font.pointSizeF() * 1.15);
  JfLabel1->setFont(title_font);
  JfSpeedButton5 = new QToolButton(this);
  JfSpeedButton5->setObjectName("JfSpeedButton5");
  JfSpeedButton5->setText("&Close");
  JfSpeedButton5->setIcon(ComposeIcon(ComposeGlyph::Close));
  JfSpeedButton5->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  JfSpeedButton5->setAutoRaise(true);
  title_row->addWidget(JfLabel1, 1);
  title_row->addWidget(JfSpeedButton5);
  root.addLayout(title_row);
}

void TForm4::BuildActionBar(QVBoxLayout& root) {
  // The action bar: sending first, then files, editing and answering.
  auto* actions = new QHBoxLayout;
  actions->setSpacing(2);
  JfBitBtn1 = ActionButton(this, "JfBitBtn1", "Send", "Send Message ( Ctrl + S )",
                           ComposeGlyph::Send, true);
  JfBitBtn1->setFlat(false);
  JfBitBtn1->setIconSize(QSize(20, 20));
  JfBitBtn1->setMinimumSize(96, 32);
  QFont send_font = JfBitBtn1->font();
  send_font.setBold(true);
  JfBitBtn1->setFont(send_font);
  JfBitBtn2 = ActionButton(this, "JfBitBtn2", "Attach File", "Attach File ( Ctrl + H )",
                           ComposeGlyph::Attach, true);
  JfBitBtn3 = ActionButton(this, "JfBitBtn3", "Load", "Load File", ComposeGlyph::Open, false);
  JfBitBtn4 = ActionButton(this, "JfBitBtn4", "Save", "Save File", ComposeGlyph::Save, false);
  JfBitBtn5 = ActionButton(this, "JfBitBtn5", "Print", "Print Message", ComposeGlyph::Print, false);
  JfBitBtn6 = ActionButton(this, "JfBitBtn6", "Undo", "Undo", ComposeGlyph::Undo, false);
  JfBitBtn7 = ActionButton(this, "JfBitBtn7", "Cut", "Cut Selected text To Clipboard",
                           ComposeGlyph::Cut, false);
  JfBitBtn8 = ActionButton(this, "JfBitBtn8", "Copy", "Copy Selected text to Clipboard",
                           ComposeGlyph::Copy, false);
  JfBitBtn9 =
      ActionButton(this, "JfBitBtn9", "Paste", "Paste From Clipboard", ComposeGlyph::Paste, false);
  JfBitBtn10 = ActionButton(this, "JfBitBtn10", "Reply", "Reply", ComposeGlyph::Reply, true);
  JfBitBtn11 = ActionButton(this, "JfBitBtn11", "Forward", "Forward", ComposeGlyph::Forward, true);
  JfBitBtn12 =
      ActionButton(this, "JfBitBtn12", "Redirect", "Redirect", ComposeGlyph::Redirect, true);
  actions->addWidget(JfBitBtn1);
  actions->addSpacing(6);
  actions->addWidget(JfBitBtn2);
  actions->addSpacing(4);
  actions->addWidget(Separator(this));
  for (QWidget* button : {JfBitBtn3, JfBitBtn4, JfBitBtn5}) actions->addWidget(button);
  actions->addWidget(Separator(this));
  for (QWidget* button : {JfBitBtn6, JfBitBtn7, JfBitBtn8, JfBitBtn9}) actions->addWidget(button);
  actions->addWidget(Separator(this));
  for (QWidget* button : {JfBitBtn10, JfBitBtn11, JfBitBtn12}) actions->addWidget(button);
  actions->addStretch(1);
  root.addLayout(actions);
}

void TForm4::BuildAddressFields(QVBoxLayout& root) {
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

  JfComboBox1 = new QComboBox(this);
  JfComboBox1->setObjectName("JfComboBox1");
  JfComboBox1->setEditable(true);
  JfComboBox1->setInsertPolicy(QComboBox::NoInsert);
  JfComboBox2 = new QComboBox(this);
  JfComboBox2->setObjectName("JfComboBox2");
  JfComboBox2->setEditable(true);
  JfComboBox2->setInsertPolicy(QComboBox::NoInsert);
  // Addresses from mail can be of any length: the boxes keep their width and scroll.
  for (QComboBox* box : {JfComboBox1, JfComboBox2}) {
    box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    box->setMinimumContentsLength(20);
  }
  JfEdit4 = new QLineEdit(this);
  JfEdit4->setObjectName("JfEdit4");
  JfEdit5 = new QLineEdit(this);
  JfEdit5->setObjectName("JfEdit5");
  JfEdit3 = new QLineEdit(this);
  JfEdit3->setObjectName("JfEdit3");
  JfEdit6 = new QLineEdit(this);
  JfEdit6->setObjectName("JfEdit6");
  JfSpeedButton2 =
      IconToolButton(this, "JfSpeedButton2", "...", "Address Book", ComposeGlyph::AddressBook);
  JfSpeedButton3 =
      IconToolButton(this, "JfSpeedButton3", "...", "Address Book", ComposeGlyph::AddressBook);
  JfSpeedButton4 =
      IconToolButton(this, "JfSpeedButton4", "...", "Address Book", ComposeGlyph::AddressBook);
  for (QToolButton* book : {JfSpeedButton2, JfSpeedButton3, JfSpeedButton4}) {
    book->setFixedSize(24, 22);
  }
  add_row(0, "From:", JfComboBox1, nullptr);
  add_row(1, "To:", JfComboBox2, JfSpeedButton2);
  add_row(2, "Cc:", JfEdit4, JfSpeedButton3);
  add_row(3, "Bcc:", JfEdit5, JfSpeedButton4);
  add_row(4, "Subject:", JfEdit3, nullptr);
  add_row(5, "Attached Files", JfEdit6, nullptr);
  fields->setColumnStretch(1, 1);
  root.addLayout(fields);
}

void TForm4::BuildFormatBar(QVBoxLayout& root) {
  ToolPanel = new QFrame(this);
  ToolPanel->setObjectName("ToolPanel");
  ToolPanel->setFrameShape(QFrame::StyledPanel);
  auto* tools = new QHBoxLayout(ToolPanel);
  tools->setContentsMargins(3, 2, 3, 2);
  tools->setSpacing(1);
  FontName1 = new QComboBox(this);
  FontName1->setObjectName("FontName1");
  FontName1->setToolTip("Font");
  FontName1->setMinimumWidth(150);
  FontSize = new QComboBox(this);
  FontSize->setObjectName("FontSize");
  FontSize->setToolTip("Font Size");
  FontSize->setEditable(true);
  FontSize->setInsertPolicy(QComboBox::NoInsert);
  FontSize->setMaximumWidth(64);
  JfSpeedButton8 = IconToolButton(this, "JfSpeedButton8", "B", "Bold", ComposeGlyph::Bold);
  JfSpeedButton9 = IconToolButton(this, "JfSpeedButton9", "I", "Italics", ComposeGlyph::Italic);
  JfSpeedButton10 =
      IconToolButton(this, "JfSpeedButton10", "U", "Underline", ComposeGlyph::Underline);
  JfSpeedButton11 =
      IconToolButton(this, "JfSpeedButton11", "L", "Left Justify", ComposeGlyph::AlignLeft);
  JfSpeedButton12 =
      IconToolButton(this, "JfSpeedButton12", "C", "Centre Justify", ComposeGlyph::AlignCentre);
  JfSpeedButton13 =
      IconToolButton(this, "JfSpeedButton13", "R", "Right Justify", ComposeGlyph::AlignRight);
  JfSpeedButton14 = IconToolButton(this, "JfSpeedButton14", "*", "Bullets", ComposeGlyph::Bullets);
  JfSpeedButton15 =
      IconToolButton(this, "JfSpeedButton15", "abc", "Check Spelling", ComposeGlyph::Spelling);
  JfSpeedButton15->setEnabled(false);
  JfSpeedButton16 = ToolButton(this, "JfSpeedButton16", QString(), "Select Font Color");
  JfSpeedButton16->setFixedSize(26, 26);
  JfSpeedButton16Drop = ToolButton(this, "JfSpeedButton16Drop", QString(), "Select Font Color");
  JfSpeedButton16Drop->setArrowType(Qt::DownArrow);
  JfSpeedButton16Drop->setFixedSize(14, 26);
  for (QToolButton* button : {JfSpeedButton8, JfSpeedButton9, JfSpeedButton10, JfSpeedButton11,
                              JfSpeedButton12, JfSpeedButton13, JfSpeedButton14}) {
    button->setCheckable(true);
  }
  // The alignment buttons are one radio group; the others toggle on their own.
  JfSpeedButton11->setAutoExclusive(true);
  JfSpeedButton12->setAutoExclusive(true);
  JfSpeedButton13->setAutoExclusive(true);
  JfSpeedButton11->setChecked(true);
  tools->addWidget(FontName1);
  tools->addSpacing(3);
  tools->addWidget(FontSize);
  tools->addSpacing(4);
  tools->addWidget(Separator(this));
  for (QWidget* tool : {JfSpeedButton8, JfSpeedButton9, JfSpeedButton10}) tools->addWidget(tool);
  tools->addWidget(Separator(this));
  for (QWidget* tool : {JfSpeedButton11, JfSpeedButton12, JfSpeedButton13, JfSpeedButton14}) {
    tools->addWidget(tool);
  }
  tools->addWidget(Separator(this));
  for (QWidget* tool : {JfSpeedButton16, JfSpeedButton16Drop}) tools->addWidget(tool);
  tools->addWidget(Separator(this));
  tools->addWidget(JfSpeedButton15);
  tools->addStretch(1);
  root.addWidget(ToolPanel);
}

void TForm4::BuildEditor(QVBoxLayout& root) {
  JfRichEdit1 = new MessageBodyEditor(this);
  JfRichEdit1->setObjectName("JfRichEdit1");
  JfRichEdit1->setAcceptRichText(true);
  LiveSpell = new TLiveSpell(JfRichEdit1->document());
  LiveSpell->setObjectName("LiveSpell");
  root.addWidget(JfRichEdit1, 1);
}

void TForm4::BuildStatusBar(QVBoxLayout& root) {
  JfStatusBar1 = new QStatusBar(this);
  JfStatusBar1->setObjectName("JfStatusBar1");
  JfStatusBar1->setSizeGripEnabled(false);
  StatusPanel0 = new ElidedLabel(this);
  StatusPanel0->setObjectName("StatusPanel0");
  // The send job's status carries server replies: never read as markup.
  StatusPanel0->setTextFormat(Qt::PlainText);
  StatusPanel1 = new QLabel("Insert", this);
  StatusPanel1->setObjectName("StatusPanel1");
  StatusProgress = new QProgressBar(this);
  StatusProgress->setObjectName("StatusProgress");
  StatusProgress->setRange(0, 100);
  StatusProgress->setValue(0);
  StatusProgress->setMaximumWidth(120);
  JfRichEditBar1 = new QLabel(this);
  JfRichEditBar1->setObjectName("JfRichEditBar1");
  JfStatusBar1->addWidget(StatusPanel0, 1);
  JfStatusBar1->addPermanentWidget(JfRichEditBar1);
  JfStatusBar1->addPermanentWidget(StatusPanel1);
  JfStatusBar1->addPermanentWidget(StatusProgress);
  root.addWidget(JfStatusBar1);
}

void TForm4::ConnectHandlers() {
  connect(JfBitBtn1, &QPushButton::clicked, this, &TForm4::JfBitBtn1Click);
  connect(JfBitBtn2, &QPushButton::clicked, this, &TForm4::JfBitBtn2Click);
  connect(JfBitBtn3, &QPushButton::clicked, this, &TForm4::JfBitBtn3Click);
  connect(JfBitBtn4, &QPushButton::clicked, this, &TForm4::JfBitBtn4Click);
  connect(JfBitBtn5, &QPushButton::clicked, this, &TForm4::JfBitBtn5Click);
  connect(JfBitBtn6, &QPushButton::clicked, JfRichEdit1, &QTextEdit::undo);
  connect(JfBitBtn7, &QPushButton::clicked, JfRichEdit1, &QTextEdit::cut);
  connect(JfBitBtn8, &QPushButton::clicked, JfRichEdit1, &QTextEdit::copy);
  connect(JfBitBtn9, &QPushButton::clicked, JfRichEdit1, &QTextEdit::paste);
  connect(JfBitBtn10, &QPushButton::clicked, this, &TForm4::JfBitBtn10Click);
  connect(JfBitBtn11, &QPushButton::clicked, this, &TForm4::JfBitBtn11Click);
  connect(JfBitBtn12, &QPushButton::clicked, this, &TForm4::JfBitBtn12Click);
  connect(JfSpeedButton2, &QToolButton::clicked, this, &TForm4::JfSpeedButton2Click);
  connect(JfSpeedButton3, &QToolButton::clicked, this, &TForm4::JfSpeedButton3Click);
  connect(JfSpeedButton4, &QToolButton::clicked, this, &TForm4::JfSpeedButton4Click);
  connect(JfSpeedButton5, &QToolButton::clicked, this, &TForm4::JfSpeedButton5Click);
  connect(JfSpeedButton8, &QToolButton::clicked, this, &TForm4::JfSpeedButton8Click);
  connect(JfSpeedButton9, &QToolButton::clicked, this, &TForm4::JfSpeedButton9Click);
  connect(JfSpeedButton10, &QToolButton::clicked, this, &TForm4::JfSpeedButton10Click);
  connect(JfSpeedButton11, &QToolButton::clicked, this, &TForm4::JfSpeedButton11Click);
  connect(JfSpeedButton12, &QToolButton::clicked, this, &TForm4::JfSpeedButton12Click);
  connect(JfSpeedButton13, &QToolButton::clicked, this, &TForm4::JfSpeedButton13Click);
  connect(JfSpeedButton14, &QToolButton::clicked, this, &TForm4::JfSpeedButton14Click);
  connect(JfSpeedButton16Drop, &QToolButton::clicked, this, &TForm4::JfSpeedButton16DownClick);
  connect(FontName1, &QComboBox::activated, this, [this](int) { FontName1Validate(); });
  connect(FontSize, &QComboBox::activated, this, [this](int) { FontSizeValidate(); });
  connect(FontSize->lineEdit(), &QLineEdit::returnPressed, this, &TForm4::FontSizeValidate);

  connect(JfRichEdit1, &QTextEdit::currentCharFormatChanged, this,
          [this](const QTextCharFormat&) { JfRichEdit1SelectionChange(); });
  connect(JfRichEdit1, &QTextEdit::cursorPositionChanged, this, [this]() {
    JfRichEdit1SelectionChange();
    const QTextCursor cursor = JfRichEdit1->textCursor();
    JfRichEditBar1->setText(
        QString("Ln %1, Col %2").arg(cursor.blockNumber() + 1).arg(cursor.positionInBlock() + 1));
  });
  connect(JfRichEdit1->document(), &QTextDocument::contentsChange, this,
          [this](int, int removed, int added) {
            if (program_change_ == 0 && (removed != 0 || added != 0)) UserEdited();
          });
  connect(JfComboBox2->lineEdit(), &QLineEdit::textEdited, this, [this]() { UserEdited(); });
  connect(JfEdit4, &QLineEdit::textEdited, this, [this]() { UserEdited(); });
  connect(JfEdit5, &QLineEdit::textEdited, this, [this]() { UserEdited(); });
  connect(JfEdit6, &QLineEdit::textEdited, this, [this]() { UserEdited(); });
  connect(JfEdit3, &QLineEdit::textEdited, subject_timer_, qOverload<>(&QTimer::start));
  connect(subject_timer_, &QTimer::timeout, this, [this]() {
    UserEdited();
    UpdateCaption();
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  });
}

void TForm4::FormCreate() {
  GetFontNames();
  FontName1->clear();
  FontName1->addItems(FontName);
  if (store_ != nullptr) JfComboBox2->addItems(LoadToHistory(*store_));
  JfComboBox2->setCurrentIndex(-1);
  JfComboBox2->setEditText(QString());
}

void TForm4::GetFontNames() {
  // One entry per installed face; character sets mean nothing to a Unicode editor, so the
  // list holds the names alone.
  FontName = QFontDatabase::families();
  FontName.removeDuplicates();
  std::stable_sort(FontName.begin(), FontName.end(), [](const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) < 0;
  });
}

// ---- Filling --------------------------------------------------------------------------------

void TForm4::TakeDraft(const MessageDraft& draft) {
  ReplacedBase = draft.ReplacedBase;
  JfComboBox1->setUpdatesEnabled(false);
  JfComboBox1->addItems(draft.FromItems);
  JfComboBox1->setUpdatesEnabled(true);
  if (!draft.To.isEmpty()) JfComboBox2->setEditText(draft.To);
  if (!draft.Cc.isEmpty()) JfEdit4->setText(draft.Cc);
  if (!draft.Bcc.isEmpty()) JfEdit5->setText(draft.Bcc);
  if (draft.Subject.has_value()) SetSubject(*draft.Subject);
  if (!draft.AttachedFiles.isEmpty()) JfEdit6->setText(draft.AttachedFiles);
  TakeDraftBody(draft);
  if (draft.FromItem >= 0) {
    if (draft.FromItem < JfComboBox1->count()) JfComboBox1->setCurrentIndex(draft.FromItem);
  } else {
    JfComboBox1->setEditText(draft.From);
  }
  if (draft.AddressesFromStart) {
    // A long address shows its start, as the subject does; the rest scrolls into view.
    for (QComboBox* box : {JfComboBox1, JfComboBox2}) {
      if (box->lineEdit() != nullptr) box->lineEdit()->setCursorPosition(0);
    }
  }
  Headers = draft.Headers;
  ExtraHeaders = draft.ExtraHeaders;
  ResendsStoredMessage = draft.ResendsStoredMessage;
  ParseFromText = draft.ParseFromText;

  switch (draft.Presentation) {
    case MessageDraftPresentation::NewMessage:
      JfBitBtn5->setEnabled(false);
      ShowAnswerButtons(false);
      Formatted = false;
      Show();
      FillFontBoxes();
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
  switch (draft.Focus) {
    case MessageDraftFocus::To:
      JfComboBox2->setFocus();
      break;
    case MessageDraftFocus::Body:
      JfRichEdit1->setFocus();
      break;
    case MessageDraftFocus::None:
      break;
  }
}

void TForm4::TakeDraftBody(const MessageDraft& draft) {
  switch (draft.BodyKind) {
    case MessageDraftBody::Text:
      if (draft.BodyText.isEmpty()) return;  // the editor starts empty
      SetBodyText(draft.BodyText);
      break;
    case MessageDraftBody::HtmlFile:
      SetBodyHtml(StoredFileText(draft.BodyFile));
      Formatted = true;
      break;
    case MessageDraftBody::ReceivedTextFile:
      SetReceivedBodyFile(draft.BodyFile, draft.BodyMessageFile);
      return;  // it puts the caret at the start itself
  }
  QTextCursor cursor = JfRichEdit1->textCursor();
  cursor.movePosition(QTextCursor::Start);
  JfRichEdit1->setTextCursor(cursor);
}

void TForm4::ShowStoredMessage(MessageDraftPresentation presentation) {
  switch (presentation) {
    case MessageDraftPresentation::StoredReceived:
      SetViewMode();
      ShowsReceivedMessage = true;
      break;
    case MessageDraftPresentation::StoredSent:
      SetViewMode();
      ShowsSentMessage = true;
      ShowAnswerButtons(false);
      break;
    case MessageDraftPresentation::StoredDraft:
      JfBitBtn4->setEnabled(false);
      JfBitBtn3->setEnabled(false);
      ShowAnswerButtons(false);
      break;
    default:
      break;
  }
  const QString title = "Mail - " + JfEdit3->text();
  JfLabel1->setText(title);
  setWindowTitle(title);

  Edited = false;
  Show();
  FillFontBoxes();
  MarkFilled();
}

void TForm4::SetViewMode() {
  for (QWidget* control : std::initializer_list<QWidget*>{
           JfBitBtn1, JfBitBtn2, JfBitBtn6, JfBitBtn7, JfBitBtn9, JfBitBtn3, JfSpeedButton8,
           JfSpeedButton9, JfSpeedButton10, JfSpeedButton11, JfSpeedButton12, JfSpeedButton13,
           JfSpeedButton14, JfSpeedButton15, JfSpeedButton16, JfSpeedButton16Drop, FontName1,
           FontSize}) {
    control->setEnabled(false);
  }
  JfBitBtn4->setEnabled(true);
  JfRichEdit1->setReadOnly(true);
  JfEdit6->setReadOnly(true);
  // A message opened for reading cannot be edited: its words are not marked as misspelled
  // (mail in other languages or scripts would otherwise be covered in red waves).
  LiveSpell->setDocument(nullptr);
}

void TForm4::ShowAnswerButtons(bool shown) {
  JfBitBtn10->setVisible(shown);
  JfBitBtn11->setVisible(shown);
  JfBitBtn12->setVisible(shown);
}

ReplySource TForm4::AnswerSource() const {
  ReplySource source;
  source.Sender = JfComboBox1->currentText();
  source.Recipient = JfComboBox2->currentText();
  source.Subject = JfEdit3->text();
  const QString body = JfRichEdit1->toPlainText();
  if (!body.isEmpty()) source.BodyLines = body.split(u'\n');
  source.BodyWidth = JfRichEdit1->width() - 30;
  if (!ReplacedBase.isEmpty()) source.HeaderFile = ReplacedBase.toStdString() + ".hdr";
  return source;
}

void TForm4::EnterRegistry(WindowRegistry& registry, int k) {
  registry_ = &registry;
  WindowSlot = k;
  registry.Set(k, this);
}

void TForm4::LeaveRegistry() {
  if (registry_ == nullptr || WindowSlot < 0 || WindowSlot >= registry_->Capacity()) return;
  if ((*registry_)[WindowSlot] == this) registry_->Clear(WindowSlot);
}

void TForm4::MarkFilled() {
  Edited = false;
  SentOrSaved = false;
}

void TForm4::SetBodyText(const QString& text) {
  ++program_change_;
  JfRichEdit1->setPlainText(text);
  --program_change_;
}

void TForm4::SetBodyHtml(const QString& html) {
  ++program_change_;
  SetReceivedHtml(*JfRichEdit1, html);
  --program_change_;
}

void TForm4::SetReceivedBodyFile(const std::string& text_file, const QString& message_file) {
  const auto failure = [&text_file](const char* what, int error) {
    return EMxException(std::string(what) + " '" + text_file + "': " + std::strerror(error));
  };
  std::ifstream in(text_file, std::ios::binary);
  if (!in) throw failure("Cannot open file", errno ? errno : ENOENT);
  // Only what is shown is read: the text form of a large body is large too.
  std::string bytes(static_cast<std::size_t>(kMaxShownTextBytes) + 1, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (in.bad()) throw failure("Cannot read file", errno);
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  const bool cut = bytes.size() > static_cast<std::size_t>(kMaxShownTextBytes);
  if (cut) {
    const std::size_t line_end = bytes.rfind('\n', static_cast<std::size_t>(kMaxShownTextBytes));
    std::size_t end = line_end == std::string::npos ? kMaxShownTextBytes : line_end + 1;
    // Without a line end, the cut falls at the start of a character.
    bytes.resize(Utf8CharStart(bytes, end));
  }
  if (cut) {
    SetStatusText(QStringLiteral("This message is too long to show whole: only its beginning "
                                 "fits here; the whole message is in \"%1\".")
                      .arg(message_file));
  }
  // The text form of a received message is there to be read: it is not spell-checked (a
  // megabyte of text would hold the window up for a while).
  LiveSpell->setDocument(nullptr);
  QString text = StoredBytesToText(bytes);
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(u'\r', u'\n');
  if (text.endsWith(u'\n')) text.chop(1);
  SetBodyText(text);
  // Laid out whole now: the editor would otherwise lay out the rest in steps while the
  // user reads, each step holding the window up.
  JfRichEdit1->document()->size();
  QTextCursor cursor = JfRichEdit1->textCursor();
  cursor.movePosition(QTextCursor::Start);
  JfRichEdit1->setTextCursor(cursor);
}

void TForm4::SetSubject(const QString& subject) {
  JfEdit3->setText(subject);
  // A long subject shows its start; the rest scrolls into view.
  JfEdit3->setCursorPosition(0);
  UpdateCaption();
}

void TForm4::UpdateCaption() {
  const QString caption = "Send Mail - " + JfEdit3->text();
  JfLabel1->setText(caption);
  setWindowTitle(caption);
}

void TForm4::AddFontsize() {
  FontSize->addItems(FontSizeEntries());
}

void TForm4::FillFontBoxes() {
  Filling = true;
  AddFontsize();
  FontSize->setCurrentIndex(0);
  FontSize->setEditText("8");
  const QString face = JfRichEdit1->currentFont().family();
  const int index = FontName1->findText(face, Qt::MatchFixedString);
  if (index >= 0) FontName1->setCurrentIndex(index);
  Filling = false;
}

void TForm4::SetStatusText(const QString& text) {
  StatusPanel0->setText(text);
}

void TForm4::UserEdited() {
  if (Filling) return;
  Edited = true;
  SentOrSaved = false;
}

// ---- Send, attach, load, save, print ----------------------------------------------------

void TForm4::JfBitBtn1Click() {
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
  JfBitBtn1->setEnabled(false);
  JfBitBtn2->setEnabled(false);
  // Never two jobs at once: a send still running ignores the request.
  if (abfThreadComponent1.Running()) return;
  if (store_ != nullptr) AddToHistory(*store_, JfComboBox2->currentText());
  sending_->StartSend(*this);
}

void TForm4::SetMessageSending(TMessageSending* sending) {
  sending_ = sending != nullptr ? sending : &TSendJobSending::Program();
}

TComposeFields TForm4::ComposeFields() const {
  TComposeFields fields;
  fields.From = JfComboBox1->currentText().toStdString();
  fields.To = JfComboBox2->currentText().toStdString();
  fields.Cc = JfEdit4->text().toStdString();
  fields.Bcc = JfEdit5->text().toStdString();
  fields.Subject = JfEdit3->text().toStdString();
  fields.Formatted = Formatted;
  fields.SetDocument(*JfRichEdit1->document());
  fields.AttachedFiles = JfEdit6->text().toStdString();
  fields.ParseFromText = ParseFromText;
  fields.ReplacedBase = ReplacedBase.toStdString();
  fields.Resend = ResendsStoredMessage;
  for (const QString& line : ExtraHeaders) fields.ExtraHeaderLines.push_back(line.toStdString());
  for (const QString& line : Headers) fields.HeaderLines.push_back(line.toStdString());
  return fields;
}

SettingsStore* TForm4::SettingsForSending() const {
  return store_;
}

IndexLock* TForm4::IndexLockForSending() const {
  return MainWindow() != nullptr ? &MainWindow()->MailIndexLock() : nullptr;
}

void TForm4::ShowSendProgress(bool active, std::int64_t position, std::int64_t maximum) {
  StatusProgress->setEnabled(active);
  // The bar counts in per mille so that large sizes fit its integer range.
  StatusProgress->setRange(0, 1000);
  StatusProgress->setValue(
      maximum > 0 ? static_cast<int>(std::clamp<std::int64_t>(position * 1000 / maximum, 0, 1000))
                  : 0);
}

void TForm4::SendFinished() {
  SentOrSaved = true;
  close();
}

void TForm4::SendRefused(const QString& message) {
  // The text stays; the user may send again (after mending what the server refused) or save.
  JfBitBtn1->setEnabled(true);
  JfBitBtn2->setEnabled(true);
  SetStatusText(message);
  dialogs().ShowError(message, this);
}

void TForm4::JfBitBtn2Click() {
  const QStringList files =
      dialogs().OpenFileNames(this, "Attach File", QString(), QtFilter("All Files (*.*)|*.*"));
  if (files.isEmpty()) return;
  std::vector<std::string> paths = SplitAttachedFiles(JfEdit6->text().toStdString());
  for (const QString& file : files)
    paths.push_back(QFileInfo(file).absoluteFilePath().toStdString());
  JfEdit6->setText(QString::fromStdString(JoinAttachedFiles(paths)));
}

void TForm4::JfBitBtn3Click() {
  const QString file =
      dialogs().OpenFileName(this, "Load File", QString(),
                             QtFilter("Text Files (*.txt)|*.TXT|Rich Text Files (*.rtf)|*.RTF"));
  if (file.isEmpty()) return;
  QFile input(file);
  if (!input.open(QIODevice::ReadOnly)) {
    dialogs().ShowError("Cannot open the file \"" + file + "\": " + input.errorString(), this);
    return;
  }
  const QByteArray content = input.readAll();
  // Rich text is recognised by its content, whatever the file is called.
  if (content.startsWith("{\\rtf")) {
    try {
      TRtfxXHTML converter;
      converter.DebugMode = false;
      const std::string xhtml = converter.Convert(content.toStdString());
      JfRichEdit1->setHtml(QString::fromStdString(xhtml));
    } catch (const std::exception& error) {
      dialogs().ShowError("Cannot read the rich text file \"" + file + "\": " + error.what(), this);
    }
  } else {
    JfRichEdit1->setPlainText(QString::fromUtf8(content));
  }
}

void TForm4::JfBitBtn4Click() {
  const QString file =
      dialogs().SaveFileName(this, "Save File", QString(),
                             QtFilter("Rich Text Files (*.rtf)|*.RTF|Test Files (*.txt)|*.TXT"));
  if (file.isEmpty()) return;
  QByteArray content;
  if (QFileInfo(file).suffix().compare("txt", Qt::CaseInsensitive) == 0) {
    content = JfRichEdit1->toPlainText().toUtf8();
  } else {
    content = QByteArray::fromStdString(DocumentToRtf(*JfRichEdit1->document()));
  }
  QFile output(file);
  if (!output.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
      output.write(content) != content.size() || !output.flush()) {
    dialogs().ShowError("Cannot write the file \"" + file + "\": " + output.errorString(), this);
  }
}

void TForm4::JfBitBtn5Click() {
  QPrinter printer;
  printer.setDocName(JfEdit3->text());
  if (!dialogs().Print(this, &printer)) return;
  JfRichEdit1->print(&printer);
}

// ---- Formatting -------------------------------------------------------------------------------

void TForm4::MergeFormat(const QTextCharFormat& format) {
  QTextCursor cursor = JfRichEdit1->textCursor();
  cursor.mergeCharFormat(format);
  JfRichEdit1->mergeCurrentCharFormat(format);
}

void TForm4::JfSpeedButton8Click() {
  if (UpdatingToolbar) return;
  QTextCharFormat format;
  format.setFontWeight(JfSpeedButton8->isChecked() ? QFont::Bold : QFont::Normal);
  MergeFormat(format);
  Formatted = true;
}

void TForm4::JfSpeedButton9Click() {
  if (UpdatingToolbar) return;
  QTextCharFormat format;
  format.setFontItalic(JfSpeedButton9->isChecked());
  MergeFormat(format);
  Formatted = true;
}

void TForm4::JfSpeedButton10Click() {
  if (UpdatingToolbar) return;
  QTextCharFormat format;
  format.setFontUnderline(JfSpeedButton10->isChecked());
  MergeFormat(format);
  Formatted = true;
}

void TForm4::SetAlignment(Qt::Alignment alignment, bool sets_formatted) {
  if (UpdatingToolbar) return;
  JfRichEdit1->setAlignment(alignment);
  if (sets_formatted) Formatted = true;
}

void TForm4::JfSpeedButton11Click() {
  SetAlignment(Qt::AlignLeft | Qt::AlignAbsolute, false);
}
void TForm4::JfSpeedButton12Click() {
  SetAlignment(Qt::AlignHCenter, true);
}
void TForm4::JfSpeedButton13Click() {
  SetAlignment(Qt::AlignRight | Qt::AlignAbsolute, true);
}

void TForm4::JfSpeedButton14Click() {
  if (UpdatingToolbar) return;
  QTextCursor cursor = JfRichEdit1->textCursor();
  if (JfSpeedButton14->isChecked()) {
    if (cursor.currentList() == nullptr) {
      QTextListFormat format;
      format.setStyle(QTextListFormat::ListDisc);
      cursor.createList(format);
    }
  } else if (QTextList* list = cursor.currentList()) {
    list->remove(cursor.block());
    QTextBlockFormat block = cursor.blockFormat();
    block.setIndent(0);
    cursor.setBlockFormat(block);
  }
  Formatted = true;
}

void TForm4::FontSizeValidate() {
  if (Filling || UpdatingToolbar) return;
  const QString value = FontSize->currentText().trimmed();
  int digits = 0;
  while (digits < value.size() && value[digits].isDigit()) ++digits;
  const int size = value.left(std::min(digits, 4)).toInt();
  if (size <= 0) return;
  QTextCharFormat format;
  format.setFontPointSize(size);
  MergeFormat(format);
  Formatted = true;
}

void TForm4::FontName1Validate() {
  if (Filling) return;
  const int index = FontName1->currentIndex();
  if (index < 0 || index >= FontName.size()) return;
  current_face_ = FontName[index];
  FontNameChange();
  Formatted = true;
}

void TForm4::FontNameChange() {
  if (UpdatingToolbar || current_face_.isEmpty()) return;
  QTextCharFormat format;
  format.setFontFamilies({current_face_});
  MergeFormat(format);
}

void TForm4::PaintColourButton(const QColor& colour) {
  JfSpeedButton16->setIcon(ColourIcon(colour, 20, 5));
  JfSpeedButton16->setProperty("faceColour", colour);
}

void TForm4::JfSpeedButton16DownClick() {
  // The main window goes to the tray while the palette is up and comes back after it.
  if (MainWindow() != nullptr) MainWindow()->HideToTray();
  const QColor chosen = RunColourPalette(JfSpeedButton16);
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

void TForm4::JfRichEdit1SelectionChange() {
  UpdatingToolbar = true;
  try {
    const QTextCharFormat format = JfRichEdit1->currentCharFormat();
    const QTextCursor cursor = JfRichEdit1->textCursor();
    JfSpeedButton8->setChecked(format.fontWeight() >= QFont::Bold);
    JfSpeedButton9->setChecked(format.fontItalic());
    JfSpeedButton10->setChecked(format.fontUnderline());
    JfSpeedButton14->setChecked(cursor.currentList() != nullptr);
    const QFont font = format.font();
    const double points = font.pointSizeF() > 0 ? font.pointSizeF() : 0;
    if (points > 0) FontSize->setEditText(QString::number(qRound(points)));
    const int face = FontName1->findText(font.family(), Qt::MatchFixedString);
    if (face >= 0) FontName1->setCurrentIndex(face);
    const QColor colour = format.foreground().style() == Qt::NoBrush
                              ? JfRichEdit1->palette().color(QPalette::Text)
                              : format.foreground().color();
    PaintColourButton(colour);
    const Qt::Alignment alignment = JfRichEdit1->alignment();
    if (alignment & Qt::AlignRight) {
      JfSpeedButton13->setChecked(true);
    } else if (alignment & Qt::AlignHCenter) {
      JfSpeedButton12->setChecked(true);
    } else {
      JfSpeedButton11->setChecked(true);
    }
  } catch (...) {
    // The buttons only mirror the selection; a failure leaves them as they were.
  }
  UpdatingToolbar = false;
}

void TForm4::AutoLink() {
  const QColor remembered = JfRichEdit1->currentCharFormat().foreground().style() == Qt::NoBrush
                                ? QColor()
                                : JfRichEdit1->currentCharFormat().foreground().color();
  const QString text = JfRichEdit1->toPlainText();
  const QStringList lines = text.split('\n', Qt::SkipEmptyParts);
  if (lines.isEmpty()) return;
  const QStringList words = lines.last().split(' ', Qt::SkipEmptyParts);
  if (words.isEmpty()) return;
  const QString word = words.last();
  const QString lower = word.toLower();
  if (!lower.contains("http://") && !lower.contains("www.")) return;

  // Where the last word stands: the last line that is not empty, at its last occurrence.
  const int line_start = text.lastIndexOf(lines.last());
  const int start = line_start + lines.last().lastIndexOf(word);
  Formatted = true;
  QTextCursor cursor(JfRichEdit1->document());
  cursor.setPosition(start);
  cursor.setPosition(start + word.size(), QTextCursor::KeepAnchor);
  QTextCharFormat link;
  link.setForeground(QColor(Qt::blue));
  link.setFontUnderline(true);
  cursor.mergeCharFormat(link);
  cursor.clearSelection();
  QTextCharFormat after = cursor.charFormat();
  after.setFontUnderline(false);
  if (remembered.isValid()) {
    after.setForeground(remembered);
  } else {
    after.clearForeground();
  }
  cursor.insertText(" ", after);
  JfRichEdit1->setTextCursor(cursor);
  JfRichEdit1->setCurrentCharFormat(after);
}

// ---- To history --------------------------------------------------------------------------

QStringList TForm4::ToHistory() const {
  QStringList entries;
  for (int i = 0; i < JfComboBox2->count(); ++i) entries << JfComboBox2->itemText(i);
  return entries;
}

bool TForm4::JfComboBox2Delete() {
  const QString text = JfComboBox2->currentText();
  if (text.isEmpty()) return false;
  for (int i = 0; i < JfComboBox2->count(); ++i) {
    if (JfComboBox2->itemText(i).compare(text, Qt::CaseInsensitive) != 0) continue;
    JfComboBox2->removeItem(i);
    JfComboBox2->setCurrentIndex(-1);
    JfComboBox2->setEditText(QString());
    if (store_ != nullptr) SaveToHistory(*store_, ToHistory());
    return true;
  }
  return false;
}

// ---- Address book and the other windows ----------------------------------------------------

void TForm4::OpenAddressBook(int pick_target) {
  Form11 = OpenAddressBookWindow(
      this, MainWindow() != nullptr ? &MainWindow()->Settings() : nullptr,
      MainWindow() != nullptr ? &MainWindow()->skin() : nullptr, 1, pick_target, WindowSlot);
  if (Form11 == nullptr) return;
  connect(Form11, &TForm11::AddressPicked, this,
          [this](int pick_slot, int target, const QString& name, const QString& email) {
            if (pick_slot == WindowSlot) TakePickedAddress(target, name, email);
          });
}

void TForm4::JfSpeedButton2Click() {
  OpenAddressBook(1);
}
void TForm4::JfSpeedButton3Click() {
  OpenAddressBook(2);
}
void TForm4::JfSpeedButton4Click() {
  OpenAddressBook(3);
}

void TForm4::TakePickedAddress(int pick_target, const QString& display_name,
                               const QString& email_address) {
  switch (pick_target) {
    case 1:
      JfComboBox2->setEditText(
          AddressFieldAfterPick(1, JfComboBox2->currentText(), display_name, email_address));
      break;
    case 2:
      JfEdit4->setText(AddressFieldAfterPick(2, JfEdit4->text(), display_name, email_address));
      break;
    case 3:
      JfEdit5->setText(AddressFieldAfterPick(3, JfEdit5->text(), display_name, email_address));
      break;
    default:
      break;
  }
}

void TForm4::JfBitBtn10Click() {
  if (MainWindow() != nullptr) MainWindow()->ReplyFromMessageWindow(TReplyKind::Reply, WindowSlot);
}
void TForm4::JfBitBtn11Click() {
  if (MainWindow() != nullptr) {
    MainWindow()->ReplyFromMessageWindow(TReplyKind::Forward, WindowSlot);
  }
}
void TForm4::JfBitBtn12Click() {
  if (MainWindow() != nullptr) {
    MainWindow()->ReplyFromMessageWindow(TReplyKind::Redirect, WindowSlot);
  }
}

bool TForm4::SaveMessage() {
  SentOrSaved = true;
  try {
    sending_->SaveMessage(*this);
  } catch (const std::exception& error) {
    SentOrSaved = false;
    dialogs().ShowError(QString::fromStdString(error.what()), this);
    return false;
  }
  return true;
}

// ---- Keys ------------------------------------------------------------------------------------

bool TForm4::HandleKey(QObject* watched, QKeyEvent* key) {
  if ((key->modifiers() & Qt::ControlModifier) != 0) {
    if (key->key() == Qt::Key_S) {
      JfBitBtn1Click();
      return true;
    }
    if (key->key() == Qt::Key_H) {
      JfBitBtn2Click();
      return true;
    }
  }
  if (watched == JfRichEdit1 || watched == JfRichEdit1->viewport()) {
    if (key->key() == Qt::Key_Space || key->key() == Qt::Key_Return ||
        key->key() == Qt::Key_Enter) {
      if (!JfRichEdit1->isReadOnly()) AutoLink();
      return false;  // the key itself takes effect as usual
    }
    if (key->key() == Qt::Key_Insert) {
      JfRichEdit1->setOverwriteMode(!JfRichEdit1->overwriteMode());
      StatusPanel1->setText(JfRichEdit1->overwriteMode() ? "Overwrite" : "Insert");
      return true;
    }
  }
  if ((watched == JfComboBox2 || watched == JfComboBox2->lineEdit()) &&
      key->key() == Qt::Key_Delete && key->modifiers() == Qt::NoModifier) {
    return JfComboBox2Delete();
  }
  return false;
}

bool TForm4::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::ShortcutOverride) {
    // Ctrl+S and Ctrl+H belong to the window, whatever the focused control would do.
    auto* key = static_cast<QKeyEvent*>(event);
    if ((key->modifiers() & Qt::ControlModifier) != 0 &&
        (key->key() == Qt::Key_S || key->key() == Qt::Key_H)) {
      event->accept();
      return true;
    }
  }
  if (event->type() == QEvent::KeyPress) {
    if (HandleKey(watched, static_cast<QKeyEvent*>(event))) return true;
  }
  return TFormTaskbarC::eventFilter(watched, event);
}

void TForm4::keyPressEvent(QKeyEvent* event) {
  if (HandleKey(this, event)) return;
  TFormTaskbarC::keyPressEvent(event);
}

// ---- Layout and closing -----------------------------------------------------------------------

void TForm4::resizeEvent(QResizeEvent* event) {
  // The layout keeps the fields, the tool panel, the editor and the status bar in place.
  TFormTaskbarC::resizeEvent(event);
}

void TForm4::reject() {
  // Escape closes the window the same way as its close button, with the prompt.
  close();
}

void TForm4::StopSendJob() {
  if (!abfThreadComponent1.Running()) return;
  abfThreadComponent1.RequestStop();
  Sender->Abort();
  abfThreadComponent1.WaitFor();
}

void TForm4::JfSpeedButton5Click() {
  abfThreadComponent1.RequestStop();
  close();
}

bool TForm4::FormCloseQuery() {
  if (!Edited || SentOrSaved) return true;
  // The job is brought to its end first: saving works on the same message and files. A job
  // stopped before its message went out keeps nothing, so that only the answer decides.
  Sender->DiscardWhenStopped = true;
  const bool was_sending = abfThreadComponent1.Running();
  StopSendJob();
  if (closing_done_ || SentOrSaved) return true;
  // The stopped send sent nothing: should the window stay open, it can send again.
  if (was_sending) {
    JfBitBtn1->setEnabled(true);
    JfBitBtn2->setEnabled(true);
  }
  const QMessageBox::StandardButton answer = dialogs().MessageBox(
      this, QMessageBox::Question, "Save Message Before Closing",
      "You Have Not Sent Message '" + JfEdit3->text() + "'\n" +
          "Do you want to save it before closing this window ?",
      QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Yes);
  if (answer == QMessageBox::Cancel) return false;
  // A message that could not be kept stays open, so its text is not lost.
  if (answer == QMessageBox::Yes) return SaveMessage();
  return true;
}

void TForm4::FormClose() {
  if (MainWindow() != nullptr) MainWindow()->EnableMessageCommands();
  LeaveRegistry();
}

void TForm4::closeEvent(QCloseEvent* event) {
  if (closing_done_) {
    event->accept();
    return;
  }
  if (!FormCloseQuery()) {
    event->ignore();
    return;
  }
  closing_done_ = true;
  FormClose();
  event->accept();
}
