#include "mainwindow/preview_controller.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QSaveFile>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextOption>
#include <QTreeWidget>
#include <QUrl>

#include <memory>

#include "mail/mx_exception.h"
#include "mainwindow/copy_target_dialog.h"
#include "mainwindow/folder_view.h"
#include "mainwindow/preview.h"
#include "platform/application.h"
#include "platform/dialogs.h"
#include "platform/received_html.h"
#include "platform/rtf.h"
#include "store/line_file.h"
#include "store/settings_keys.h"
#include "store/settings_store.h"

namespace {

void SaveText(const QString& file_name, const QByteArray& bytes) {
  QSaveFile file(file_name);
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
    throw EMxException(
        ("Cannot create file \"" + file_name + "\". " + file.errorString()).toStdString());
  }
}

// Copies `source` to `target`, overwriting it. The copy is written to a fresh temporary
// file beside the target and renamed over it, so that a failed copy leaves an existing
// file of that name as it was; no other file in the target folder is touched.
void CopyOver(const QString& source, const QString& target) {
  const auto fail = [&](const QString& reason) {
    throw EMxException(
        ("Cannot copy \"" + source + "\" to \"" + target + "\". " + reason).toStdString());
  };
  QFile in(source);
  if (!in.open(QIODevice::ReadOnly)) fail(in.errorString());
  QSaveFile out(target);
  out.setDirectWriteFallback(false);
  if (!out.open(QIODevice::WriteOnly)) fail(out.errorString());
  QByteArray block;
  while (!in.atEnd()) {
    block = in.read(1 << 16);
    if (block.isEmpty() && in.error() != QFileDevice::NoError) fail(in.errorString());
    if (out.write(block) != block.size()) fail(out.errorString());
  }
  if (!out.commit()) fail(out.errorString());
}

// The name a copy of a received file is offered under: a name from mail that starts with
// a dot would make a hidden file (or land on one of the user's settings files such as
// ".bashrc"), so its leading dots go, and so do bidi controls that a file saved by an
// older version may still carry in its name (they disguise its type).
QString OfferedCopyName(const QString& stored_name) {
  const QString shown = ShownMailText(stored_name);
  qsizetype dots = 0;
  while (dots < shown.size() && shown[dots] == u'.') ++dots;
  const QString name = shown.mid(dots);
  return name.isEmpty() ? QStringLiteral("attachment") : name;
}

QByteArray PlainTextBytes(const QString& text) {
  QString lines = text;
  // Pictures stand in the text as object characters, which mean nothing in a text file.
  lines.remove(QChar::ObjectReplacementCharacter);
  lines.replace(u'\n', QStringLiteral("\r\n"));
  if (!lines.isEmpty() && !lines.endsWith(QStringLiteral("\r\n"))) lines += QStringLiteral("\r\n");
  return lines.toUtf8();
}

// The saved attachment of the selected row of the attachment list (the first row when none
// is selected). Only an absolute path of an existing file is an attachment the program
// saved: a relative line would name a file in whatever folder the program runs in.
// Raises EMxException for anything else.
QString SelectedAttachment(const QTreeWidget& list) {
  const QTreeWidgetItem* item = list.currentItem();
  if (item == nullptr) item = list.topLevelItem(0);
  const QByteArray stored = item->data(0, Qt::UserRole).toByteArray();
  const QString path = QFile::decodeName(stored);
  const QFileInfo file(path);
  if (stored.isEmpty() || stored.contains('\0') || !file.isAbsolute() || !file.isFile()) {
    throw EMxException(
        ("The attached file \"" + item->text(0) + "\" cannot be found.").toStdString());
  }
  return path;
}

}  // namespace

PreviewController::PreviewController(const PreviewViews& views, SettingsStore& settings,
                                     QWidget* window, QObject* parent)
    : QObject(parent), views_(views), settings_(settings), window_(window) {
  views_.Page->setDocument(new TSafeHtmlDocument(views_.Page));
  views_.Page->setOpenLinks(false);
  views_.Page->setOpenExternalLinks(false);
  // A link the user clicks opens in the desktop's browser or mail program; nothing is
  // followed inside the preview.
  connect(views_.Page, &QTextBrowser::anchorClicked, this, [](const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    if (scheme == u"http" || scheme == u"https" || scheme == u"mailto") dialogs().OpenUrl(url);
  });
  views_.Body->setOpenLinks(false);
  views_.Body->setReadOnly(true);
  connect(views_.Attachments, &QTreeWidget::itemDoubleClicked, this,
          [this] { TorvaneApplication::RunShowingExceptions([this] { OpenAttachment(); }); });
}

void PreviewController::Clear() {
  whole_text_.clear();
  whole_file_.clear();
  body_cut_ = false;
  whole_header_.clear();
  header_cut_ = false;
  views_.Page->clear();
  views_.Page->hide();
  views_.Body->show();
  views_.Body->clear();
  views_.Header->clear();
  views_.Attachments->clear();
}

void PreviewController::ClearAttachments() {
  views_.Attachments->clear();
}

void PreviewController::Show(const TMessageRow& message) {
  TorvaneApplication::RunShowingExceptions([&] {
    views_.Page->hide();
    views_.Body->show();
    views_.Body->clear();
    whole_text_.clear();
    whole_file_.clear();
    body_cut_ = false;
    whole_header_.clear();
    header_cut_ = false;
    views_.Header->clear();
    if (message.FileCount > 0 && FileExists(message.Record.AttachList)) {
      if (auto lines = ReadLineFile(message.Record.AttachList)) {
        for (const std::string& path : *lines) {
          auto* item = new QTreeWidgetItem(QStringList{ShownMailText(StoredBytesToText(path))});
          // The commands act on the path as stored, not on its shown text.
          item->setData(0, Qt::UserRole, QByteArray::fromStdString(path));
          views_.Attachments->addTopLevelItem(item);
        }
      }
    }
    const std::string body_file = message.Record.MessageFileName;
    if (message.Record.MessageType == "TEXT") {
      ShowTextFile(body_file);
    } else if (message.Record.MessageType == "HTML") {
      views_.Body->hide();
      views_.Page->show();
      int html_is_text = ReadSetting(settings_, setting::HtmlIsText);
      const std::string text_form = body_file.substr(0, body_file.rfind('.')) + ".txt";
      // The converter writes the text form a moment after the message is stored (the
      // list shows the message at once), and none when it failed: until there is one, the
      // message is shown as its page.
      if (html_is_text == 0 && !FileExists(text_form)) html_is_text = 1;
      if (html_is_text == 1) {
        const QString html = StoredFileText(body_file);
        QTextDocument* document = views_.Page->document();
        document->clear();
        document->setMetaInformation(
            QTextDocument::DocumentUrl,
            QUrl::fromLocalFile(QString::fromStdString(body_file)).toString());
        SetReceivedHtml(*document, html);
      } else if (html_is_text == 0) {
        views_.Page->hide();
        views_.Body->show();
        ShowTextFile(text_form);
      }
    }
    ShowHeader(StoredFileText(message.Record.HeaderFileName), message.Record.HeaderFileName);
  });
}

void PreviewController::ShowTextFile(const std::string& file) {
  // Far more than a view lays out within its budget, whatever the text's characters.
  constexpr std::size_t kShownBytes = 4 * 1024 * 1024;
  bool whole = true;
  const QString text = StoredFileHead(file, kShownBytes, whole);
  ShowText(text, file);
  if (!whole) {
    body_cut_ = true;
    whole_text_.clear();
    whole_file_ = file;
  }
}

const QString& PreviewController::WholeText() const {
  if (!whole_file_.empty()) {
    whole_text_ = StoredFileText(whole_file_);
    whole_file_.clear();
  }
  return whole_text_;
}

void PreviewController::ShowText(const QString& text, const std::string& file) {
  TShownText shown = BoundedPlainText(text);
  whole_file_.clear();
  body_cut_ = shown.Cut;
  if (shown.Cut) {
    whole_text_ = text;
    shown.Text =
        WholeMessageNotice(QString::fromStdString(file)) + QStringLiteral("\n\n") + shown.Text;
  }
  ShowPlainText(*views_.Body, shown);
}

void PreviewController::ShowHeader(const QString& text, const std::string& file) {
  // The header view does not wrap: only its length costs, and it is bounded as a body is.
  const TShownText shown = BoundedPlainText(text);
  header_cut_ = shown.Cut;
  whole_header_ = shown.Cut ? text : QString();
  views_.Header->setPlainText(shown.Cut ? WholeMessageNotice(QString::fromStdString(file)) +
                                              QStringLiteral("\n\n") + shown.Text
                                        : text);
}

bool PreviewController::ShowsPage() const {
  return views_.Page->isVisibleTo(window_);
}

QString PreviewController::PageText() const {
  return ShowsPage() ? views_.Page->toPlainText() : QString();
}

QString PreviewController::BodyText() const {
  if (body_cut_) return WholeText();
  return views_.Body->toPlainText();
}

// The body view the user sees: the browser view while it shows an HTML message, else
// the text view. Copying, printing and saving take the message from there, so that an
// HTML message is not printed or saved as the empty text view behind it.
QTextBrowser* PreviewController::ShownBody() const {
  return ShowsPage() ? views_.Page : views_.Body;
}

void PreviewController::OpenAttachment() {
  if (views_.Attachments->topLevelItemCount() == 0) return;
  dialogs().OpenUrl(QUrl::fromLocalFile(SelectedAttachment(*views_.Attachments)));
}

void PreviewController::CopyAttachment() {
  if (views_.Attachments->topLevelItemCount() == 0) return;
  const QString source = SelectedAttachment(*views_.Attachments);

  const auto picker = std::make_unique<CopyTargetDialog>(window_, &settings_);
  picker->SelectFolder(ReadSetting(settings_, setting::CopyFileLocation));
  const int result = picker->ShowModal();
  const QString folder = picker->SelectedFolder();
  if (result != QDialog::Accepted || folder.isEmpty()) return;

  WriteSetting(settings_, setting::CopyFileLocation, folder);
  const QString name = OfferedCopyName(QFileInfo(source).fileName());
  const QString target = QDir(folder).filePath(name);
  // Copying a file onto itself would first remove it: there is nothing to do then.
  if (QFileInfo(source).canonicalFilePath() != QFileInfo(target).canonicalFilePath()) {
    // A file of that name is the user's: it is replaced only when the user says so, as
    // every save dialog asks.
    const QFileInfo existing(target);
    if (existing.exists() || existing.isSymLink()) {
      const QMessageBox::StandardButton answer = dialogs().MessageBox(
          window_, QMessageBox::Warning, QStringLiteral("Copy File"),
          "\"" + name + "\" already exists in \"" + QDir::toNativeSeparators(folder) +
              "\".\nDo you want to replace it?",
          QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
      if (answer != QMessageBox::Yes) return;
    }
    CopyOver(source, target);
  }
  dialogs().OpenUrl(QUrl::fromLocalFile(folder));
}

void PreviewController::SelectAllOfBody() {
  ShownBody()->selectAll();
}

void PreviewController::CopyBody() {
  ShownBody()->copy();
}

void PreviewController::PrintBody(const QString& document_name) {
  QPrinter printer(QPrinter::HighResolution);
  printer.setDocName(document_name);
  if (!dialogs().Print(window_, &printer)) return;
  if (ShowsPartOfText()) {
    // The whole message is printed, not only the beginning the view shows.
    QTextDocument whole;
    whole.setDefaultFont(views_.Body->font());
    QTextOption option = whole.defaultTextOption();
    option.setWrapMode(QTextOption::WrapAnywhere);
    whole.setDefaultTextOption(option);
    whole.setPlainText(WholeText());
    whole.print(&printer);
    return;
  }
  ShownBody()->print(&printer);
}

void PreviewController::PrintHeader() {
  QPrinter printer(QPrinter::HighResolution);
  printer.setDocName(QString());
  if (!dialogs().Print(window_, &printer)) return;
  if (header_cut_) {
    // The whole header is printed, not only the beginning the view shows.
    QTextDocument whole;
    whole.setDefaultFont(views_.Header->font());
    whole.setPlainText(whole_header_);
    whole.print(&printer);
    return;
  }
  views_.Header->print(&printer);
}

void PreviewController::SaveBody() {
  const QString file_name =
      dialogs().SaveFileName(window_, "Save Message", QString(),
                             QtFilter("Text Files (*.txt)|*.TXT|Rich Text Files (*.rtf)|*.RTF"));
  if (file_name.isEmpty()) return;
  const bool text = QFileInfo(file_name).suffix().compare("txt", Qt::CaseInsensitive) == 0;
  if (ShowsPartOfText()) {
    // The whole message is saved, not only the beginning the view shows.
    if (text) {
      SaveText(file_name, PlainTextBytes(WholeText()));
    } else {
      QTextDocument whole;
      whole.setPlainText(WholeText());
      SaveText(file_name, QByteArray::fromStdString(DocumentToRtf(whole)));
    }
  } else if (text) {
    SaveText(file_name, PlainTextBytes(ShownBody()->toPlainText()));
  } else {
    SaveText(file_name, QByteArray::fromStdString(DocumentToRtf(*ShownBody()->document())));
  }
}

void PreviewController::SaveHeader() {
  const QString file_name = dialogs().SaveFileName(window_, "Save Headers", QString(),
                                                   QtFilter("Text Files (*.txt)|*.TXT"));
  if (file_name.isEmpty()) return;
  SaveText(file_name, PlainTextBytes(header_cut_ ? whole_header_ : views_.Header->toPlainText()));
}
