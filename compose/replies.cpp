#include "compose/replies.h"

#include <QComboBox>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextEdit>
#include <QToolButton>
#include <QTreeView>

#include "compose/live_spell.h"
#include "compose/message_slots.h"
#include "compose/message_window.h"
#include "compose/send_job.h"
#include "mainwindow/folder_operations.h"
#include "mainwindow/folder_view.h"
#include "mainwindow/main_window_control.h"
#include "mainwindow/preview.h"
#include "platform/program_folder.h"
#include "store/account_settings.h"
#include "store/line_file.h"
#include "store/message_store.h"
#include "store/settings_store.h"

namespace {

// Message list columns read by the commands.
constexpr int kColumnWho = 1;
constexpr int kColumnSubject = 3;
constexpr int kColumnReplyTo = 9;
constexpr int kColumnHeaderFileName = 13;

// A path without its extension (the dot of the file name, not of a folder).
std::string WithoutExtension(const std::string& path) {
  const std::size_t dot = path.rfind('.');
  const std::size_t slash = path.find_last_of("/\\");
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path;
  return path.substr(0, dot);
}

// The font and width in which the main window breaks quoted text: its 8-point font.
QFont QuoteFont(MainWindowControl& window) {
  QFont font = window.Widget()->font();
  font.setPointSize(8);
  return font;
}

QStringList TextLines(const QString& text) {
  if (text.isEmpty()) return {};
  return text.split(u'\n');
}

// The text of the selected row as the user reads it. An HTML message is shown in the
// browser view while the text view stays empty: its text is its text form (the file the
// converter made), or while there is none yet, the text of the page shown.
QStringList ShownBodyLines(const FolderViewControl& view, const TMessageRow& message) {
  if (message.Record.MessageType == "HTML") {
    const std::string text_form = WithoutExtension(message.Record.MessageFileName) + ".txt";
    if (FileExists(text_form)) return ReadBodyLines(text_form);
    if (view.PreviewShowsPage()) {
      QString page = view.PreviewPageText();
      // Pictures stand in the text as object characters, which mean nothing in a reply.
      page.remove(QChar::ObjectReplacementCharacter);
      return TextLines(page);
    }
  }
  return TextLines(view.PreviewBodyText());
}

// A long address shows its start, as the subject does; the rest scrolls into view.
void ShowStartOfAddresses(TForm4& window) {
  for (QComboBox* box : {window.JfComboBox1, window.JfComboBox2}) {
    if (box->lineEdit() != nullptr) box->lineEdit()->setCursorPosition(0);
  }
}

void FillFromItems(TForm4& window, const SettingsStore& settings) {
  window.JfComboBox1->setUpdatesEnabled(false);
  window.JfComboBox1->addItems(AccountItems(settings));
  window.JfComboBox1->setUpdatesEnabled(true);
}

void SetBodyLines(TForm4& window, const QStringList& lines) {
  window.SetBodyText(lines.join(u'\n'));
  QTextCursor cursor = window.JfRichEdit1->textCursor();
  cursor.movePosition(QTextCursor::Start);
  window.JfRichEdit1->setTextCursor(cursor);
}

// What the reply family puts into its new window.
struct TReplyValues {
  TReplyKind Kind = TReplyKind::Reply;
  QString To;
  QString Subject;  // the source's subject, before the prefix rule
  QStringList BodyLines;
  int BodyWidth = 0;
  QString From;
  bool ParseFromText = false;
  bool FocusTo = false;
  std::string HeaderFile;  // forward and redirect from the list: carried header lines
  int ResentAccount = 0;
  std::string OriginalHeaderFile;  // reply: the header of the message answered
};

TForm4* OpenReplyWindow(MainWindowControl& main_window, const TReplyValues& values) {
  SettingsStore& settings = main_window.Settings();
  TForm4* window = NewMessageWindow(&main_window);
  if (window == nullptr) return nullptr;

  FillFromItems(*window, settings);
  window->JfComboBox2->setEditText(values.To);
  window->SetSubject(ReplySubject(values.Kind, values.Subject));

  const QStringList wrapped = WrapLines(values.BodyLines, QuoteFont(main_window), values.BodyWidth);
  SetBodyLines(*window, QuotedBody(values.Kind, wrapped));

  window->JfComboBox1->setEditText(values.From);
  ShowStartOfAddresses(*window);
  window->UpdateCaption();

  // Only a redirect carries the stored header: it sends that very message on. A forward
  // is a new message and keeps nothing of the header it quotes.
  if (!values.HeaderFile.empty() && values.Kind == TReplyKind::Redirect) {
    window->Headers.clear();
    for (const std::string& line : StoredHeaderLines(values.HeaderFile)) {
      window->Headers.append(StoredBytesToText(line));
    }
    window->ExtraHeaders.append(
        QString::fromStdString(ResentFromLine(settings, values.ResentAccount)));
    window->ResendsStoredMessage = values.Kind == TReplyKind::Redirect;
  }
  if (values.Kind == TReplyKind::Reply && !values.OriginalHeaderFile.empty()) {
    for (const std::string& line : ReplyHeaderLines(StoredHeaderLines(values.OriginalHeaderFile))) {
      window->Headers.append(QString::fromStdString(line));
    }
  }

  ShowFilledMessageWindow(*window, values.ParseFromText);
  if (values.FocusTo) {
    window->JfComboBox2->setFocus();
  } else {
    window->JfRichEdit1->setFocus();
  }
  return window;
}

// The account of the selected folder node, or 0.
int SelectedAccountOrFirst(MainWindowControl& window) {
  const QString name = window.FolderView().ShownAccountName();
  if (name.isEmpty()) return 0;
  const int n = AccountIndexByName(window.Settings(), name.toStdString());
  return n < 0 ? 0 : n;
}

// The window's controls for reading a received or sent message.
void SetViewMode(TForm4& window) {
  for (QWidget* control : std::initializer_list<QWidget*>{
           window.JfBitBtn1, window.JfBitBtn2, window.JfBitBtn6, window.JfBitBtn7, window.JfBitBtn9,
           window.JfBitBtn3, window.JfSpeedButton8, window.JfSpeedButton9, window.JfSpeedButton10,
           window.JfSpeedButton11, window.JfSpeedButton12, window.JfSpeedButton13,
           window.JfSpeedButton14, window.JfSpeedButton15, window.JfSpeedButton16,
           window.JfSpeedButton16Drop, window.FontName1, window.FontSize}) {
    control->setEnabled(false);
  }
  window.JfBitBtn4->setEnabled(true);
  window.JfRichEdit1->setReadOnly(true);
  window.JfEdit6->setReadOnly(true);
  // A message opened for reading cannot be edited: its words are not marked as misspelled
  // (mail in other languages or scripts would otherwise be covered in red waves).
  window.LiveSpell->setDocument(nullptr);
}

void HideAnswerButtons(TForm4& window) {
  window.JfBitBtn10->setVisible(false);
  window.JfBitBtn11->setVisible(false);
  window.JfBitBtn12->setVisible(false);
}

}  // namespace

TForm4* ReplyToListRow(MainWindowControl& form, TReplyKind kind) {
  const int k = SelectedAccountOrFirst(form);
  const FolderViewControl& view = form.FolderView();
  const int row = view.SelectedRow();
  if (view.Rows().rowCount() == 0 || row < 0) return nullptr;
  SettingsStore& settings = form.Settings();
  const TMessageListModel& list = view.Rows();

  TReplyValues values;
  values.Kind = kind;
  // Fields from mail come without bidi controls, as the list shows them.
  const QString who = ShownMailText(list.Text(row, kColumnWho));
  if (kind == TReplyKind::Reply) {
    values.To = ShownMailText(ReplyRecipient(list.Text(row, kColumnReplyTo), who));
  }
  values.Subject = ShownMailText(list.Text(row, kColumnSubject));
  values.BodyLines = ShownBodyLines(view, list.Row(row));
  values.BodyWidth = form.Widget()->width() - 8;
  values.From = kind == TReplyKind::Redirect ? RedirectFromText(who, AccountItemText(settings, k))
                                             : AccountItemText(settings, k);
  values.ParseFromText = kind == TReplyKind::Redirect;
  values.FocusTo = kind != TReplyKind::Reply;
  if (kind != TReplyKind::Reply) {
    values.HeaderFile = list.Text(row, kColumnHeaderFileName).toStdString();
    values.ResentAccount = k;
  } else {
    values.OriginalHeaderFile = list.Text(row, kColumnHeaderFileName).toStdString();
  }
  return OpenReplyWindow(form, values);
}

TForm4* ReplyToWindow(MainWindowControl& form, TReplyKind kind, int k) {
  TForm4* source = MessageWindowInSlot(k);
  if (source == nullptr) return nullptr;
  SettingsStore& settings = form.Settings();

  TReplyValues values;
  values.Kind = kind;
  const QString source_from = source->JfComboBox1->currentText();
  values.To = source_from;
  values.Subject = source->JfEdit3->text();
  values.BodyLines = TextLines(source->JfRichEdit1->toPlainText());
  values.BodyWidth = source->JfRichEdit1->width() - 30;
  if (!source->ReplacedBase.isEmpty()) {
    values.OriginalHeaderFile = source->ReplacedBase.toStdString() + ".hdr";
  }
  if (kind == TReplyKind::Redirect) {
    const int account = AccountIndexForFromText(settings, source_from);
    values.From = RedirectFromText(source_from, AccountItemText(settings, account));
  } else {
    values.From = source->JfComboBox2->currentText();
  }
  return OpenReplyWindow(form, values);
}

TForm4* OpenStoredMessage(MainWindowControl& form) {
  FolderViewControl& view = form.FolderView();
  if (view.Rows().rowCount() == 0) return nullptr;
  int row = view.SelectedRow();
  if (row < 0) return nullptr;
  SettingsStore& settings = form.Settings();
  const QString account_name = view.ShownAccountName();
  const QString folder = view.ShownFolder();
  const TMessageRow message = view.Rows().Row(row);
  const QString who = ShownMailText(view.Rows().Text(row, kColumnWho));
  const QString shown_body = view.PreviewBodyText();
  const std::string program_folder = ProgramFolder().toStdString();
  const std::string index_path = AccountIndexFilePath(program_folder, account_name.toStdString());
  const std::string& file_name = message.Record.MessageFileName;
  const int read = message.Read;

  // Marking as read and ending the account's new-mail signals.
  const int n =
      account_name.isEmpty() ? -1 : AccountIndexByName(settings, account_name.toStdString());
  if (n >= 0) {
    if (form.AccountNodeName(n) == account_name) {
      ClearNewMailFlag(settings, n);
      settings.WriteInteger(AccountKey(n, account_key::MailFolderPosition + account_name + folder),
                            view.SelectedRowPosition());
      form.ShowAccountState(n, kImageIdle);
      form.ShowTrayIdle();
      if (read == 0) MarkOpenedMessageRead(form.MailIndexLock(), index_path, file_name);
    }
    if (read == 0) {
      // The list may have changed while the lock was awaited: find the row again.
      row = view.RowOf(file_name);
      if (row >= 0) view.MarkRowRead(row);
    }
  }
  const int account = n < 0 ? 0 : n;
  const TOpenMode mode = OpenModeForRead(read);
  QString attached;
  if (mode == TOpenMode::Sent || mode == TOpenMode::Draft) {
    attached = StoredAttachmentsText(form.MailIndexLock(), index_path, file_name);
  }

  TForm4* window = NewMessageWindow(&form);
  if (window == nullptr) return nullptr;
  const std::string base = WithoutExtension(file_name);
  window->ReplacedBase = QString::fromStdString(base);
  FillFromItems(*window, settings);
  // Record text by the rule of every view: UTF-8 when valid, Windows-1252 otherwise.
  window->JfComboBox2->setEditText(ShownMailText(StoredBytesToText(message.Record.To)));
  window->SetSubject(ShownMailText(StoredBytesToText(message.Record.Subject)));
  window->JfEdit6->setText(attached);
  try {
    const bool own = mode == TOpenMode::Sent || mode == TOpenMode::Draft;
    if (message.Record.MessageType == "HTML" && own && !FileExists(base + ".txt")) {
      // Formatted mail of our own keeps its body as the XHTML page it was sent as and has
      // no text form: it is shown formatted, so a draft can be finished as it was written.
      window->SetBodyHtml(StoredFileText(file_name));
      window->Formatted = true;
      QTextCursor cursor = window->JfRichEdit1->textCursor();
      cursor.movePosition(QTextCursor::Start);
      window->JfRichEdit1->setTextCursor(cursor);
    } else if (message.Record.MessageType == "HTML") {
      window->SetReceivedBodyFile(base + ".txt", QString::fromStdString(file_name));
    } else {
      SetBodyLines(*window, TextLines(shown_body));
    }
  } catch (...) {
    // No window is left behind holding a slot; the failure goes to the exception box.
    FreeMessageWindow(window->WindowSlot);
    throw;
  }
  window->JfComboBox1->setEditText(
      mode == TOpenMode::Received ? who : AccountItemText(settings, account));
  ShowStartOfAddresses(*window);
  switch (mode) {
    case TOpenMode::Received:
      SetViewMode(*window);
      window->ShowsReceivedMessage = true;
      break;
    case TOpenMode::Sent:
      SetViewMode(*window);
      window->ShowsSentMessage = true;
      HideAnswerButtons(*window);
      break;
    case TOpenMode::Draft:
      window->JfBitBtn4->setEnabled(false);
      window->JfBitBtn3->setEnabled(false);
      HideAnswerButtons(*window);
      break;
    case TOpenMode::Other:
      break;
  }
  const QString title = "Mail - " + window->JfEdit3->text();
  window->JfLabel1->setText(title);
  window->setWindowTitle(title);

  window->Edited = false;
  window->Show();
  window->FillFontBoxes();
  window->MarkFilled();
  return window;
}

TForm4* OpenSpamReport(MainWindowControl& form) {
  const FolderViewControl& view = form.FolderView();
  const int row = view.SelectedRow();
  if (view.Rows().rowCount() == 0 || row < 0) return nullptr;
  SettingsStore& settings = form.Settings();
  const int n = SelectedAccountOrFirst(form);
  const TIndexRecord record = view.Rows().Row(row).Record;

  TForm4* window = NewMessageWindow(&form);
  if (window == nullptr) return nullptr;
  FillFromItems(*window, settings);
  window->JfComboBox2->setEditText(QString::fromLatin1(kSpamReportAddress));
  window->SetSubject(QString::fromLatin1(kSpamReportSubject));
  window->JfEdit6->setText(
      QString::fromStdString(JoinAttachedFiles({record.MessageFileName, record.HeaderFileName})));
  SetBodyLines(*window, SpamReportBody(
                            settings.ReadString(AccountKey(n, account_key::RealName), QString())));
  window->JfComboBox1->setEditText(AccountItemText(settings, n));
  window->MarkFilled();

  form.DisableMessageCommands();
  window->Show();
  return window;
}

namespace {

class TMessageLayer final : public TMessageCommands {
 public:
  void WriteNewEmail(MainWindowControl& window) override { ::WriteNewEmail(window); }
  void ReplyToListRow(MainWindowControl& window, TReplyKind kind) override {
    ::ReplyToListRow(window, kind);
  }
  void ReplyToWindow(MainWindowControl& window, TReplyKind kind, int k) override {
    ::ReplyToWindow(window, kind, k);
  }
  void OpenStoredMessage(MainWindowControl& window) override { ::OpenStoredMessage(window); }
  void ReportSpam(MainWindowControl& window) override { OpenSpamReport(window); }
};

}  // namespace

void AttachMessageCommands(MainWindowControl& form) {
  // Stateless: one object serves every main window.
  static TMessageLayer layer;
  form.SetMessageCommands(&layer);
}
