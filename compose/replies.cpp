#include "compose/replies.h"

#include <QFont>
#include <QTextBrowser>
#include <QTextEdit>
#include <QToolButton>

#include "compose/message_slots.h"
#include "compose/message_window.h"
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

// Opens a message window filled from `draft`; null when no slot is free.
MessageWindow* OpenDraftWindow(MainWindowControl& form, const MessageDraft& draft) {
  MessageWindow* window = NewMessageWindow(form);
  if (window == nullptr) return nullptr;
  window->TakeDraft(draft);
  return window;
}

// The account of the selected folder node, or 0.
int SelectedAccountOrFirst(MainWindowControl& window) {
  const QString name = window.FolderView().ShownAccountName();
  if (name.isEmpty()) return 0;
  const int n = AccountIndexByName(window.Settings(), name.toStdString());
  return n < 0 ? 0 : n;
}

}  // namespace

MessageWindow* ReplyToListRow(MainWindowControl& form, TReplyKind kind) {
  const int k = SelectedAccountOrFirst(form);
  const FolderViewControl& view = form.FolderView();
  const int row = view.SelectedRow();
  if (view.Rows().rowCount() == 0 || row < 0) return nullptr;
  const TMessageListModel& list = view.Rows();

  ReplySource source;
  // Fields from mail come without bidi controls, as the list shows them.
  source.Sender = ShownMailText(list.Text(row, mcWho));
  source.ReplyTo = list.Text(row, mcReplyTo);
  source.Subject = ShownMailText(list.Text(row, mcSubject));
  source.BodyLines = ShownBodyLines(view, list.Row(row));
  source.BodyFont = QuoteFont(form);
  source.BodyWidth = form.Widget()->width() - 8;
  source.HeaderFile = list.Text(row, mcHeaderFileName).toStdString();
  const MessageDraft draft = ListRowReplyDraft(kind, source, form.Settings(), k);
  return OpenDraftWindow(form, draft);
}

MessageWindow* ReplyToWindow(MainWindowControl& form, TReplyKind kind, int k) {
  MessageWindow* window = MessageWindowInSlot(form, k);
  if (window == nullptr) return nullptr;
  ReplySource source = window->AnswerSource();
  source.BodyFont = QuoteFont(form);
  const MessageDraft draft = WindowReplyDraft(kind, source, form.Settings());
  return OpenDraftWindow(form, draft);
}

MessageWindow* OpenStoredMessage(MainWindowControl& form) {
  FolderViewControl& view = form.FolderView();
  if (view.Rows().rowCount() == 0) return nullptr;
  int row = view.SelectedRow();
  if (row < 0) return nullptr;
  SettingsStore& settings = form.Settings();
  const QString account_name = view.ShownAccountName();
  const QString folder = view.ShownFolder();
  const TMessageRow message = view.Rows().Row(row);
  const QString who = ShownMailText(view.Rows().Text(row, mcWho));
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

  const MessageDraft draft =
      StoredMessageDraft(settings, message, mode, who, account, attached, shown_body);
  MessageWindow* window = NewMessageWindow(form);
  if (window == nullptr) return nullptr;
  try {
    window->TakeDraft(draft);
  } catch (...) {
    // No window is left behind holding a slot; the failure goes to the exception box.
    FreeMessageWindow(form, window->Slot());
    throw;
  }
  return window;
}

MessageWindow* OpenSpamReport(MainWindowControl& form) {
  const FolderViewControl& view = form.FolderView();
  const int row = view.SelectedRow();
  if (view.Rows().rowCount() == 0 || row < 0) return nullptr;
  const int n = SelectedAccountOrFirst(form);
  const TIndexRecord record = view.Rows().Row(row).Record;
  MessageDraft draft =
      SpamReportDraft(form.Settings(), record.MessageFileName, record.HeaderFileName, n);

  MessageWindow* window = NewMessageWindow(form);
  if (window == nullptr) return nullptr;
  form.DisableMessageCommands();
  window->TakeDraft(draft);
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
