#include "mainwindow/preview.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMessageBox>
#include <QPrinter>
#include <QSaveFile>
#include <QTextBlock>
#include <QTreeWidgetItem>
#include <QUrl>

#include <map>
#include <memory>

#include "mail/mx_exception.h"
#include "mainwindow/copy_target_dialog.h"
#include "mainwindow/folder_view.h"
#include "mainwindow/main_window.h"
#include "platform/application.h"
#include "platform/dialogs.h"
#include "platform/received_html.h"
#include "platform/rtf.h"
#include "store/line_file.h"

QString StoredFileText(const std::string& path) {
  const std::string bytes = ReadWholeFile(path);
  QString text = StoredBytesToText(bytes);
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(u'\r', u'\n');
  return text;
}

// ---------------------------------------------------------------------------------------
// The preview of the main window

namespace {

// Runs a handler and shows what escapes it in the exception box.
template <typename Handler>
void Guarded(Handler handler) {
  try {
    handler();
  } catch (...) {
    TorvaneApplication::ShowCurrentException();
  }
}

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

}  // namespace

void TForm1::SetUpPreview() {
  CppWebBrowser1->setDocument(new TSafeHtmlDocument(CppWebBrowser1));
  CppWebBrowser1->setOpenLinks(false);
  CppWebBrowser1->setOpenExternalLinks(false);
  // A link the user clicks opens in the desktop's browser or mail program; nothing is
  // followed inside the preview.
  connect(CppWebBrowser1, &QTextBrowser::anchorClicked, this, [](const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    if (scheme == u"http" || scheme == u"https" || scheme == u"mailto") dialogs().OpenUrl(url);
  });
  JfMemoBody->setOpenLinks(false);
  JfMemoBody->setReadOnly(true);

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
  connect(JfGrid1, &QTreeWidget::itemDoubleClicked, this,
          [this] { Guarded([this] { JfGrid1DblClick(); }); });
}

void TForm1::ClearPreview() {
  CppWebBrowser1->clear();
  CppWebBrowser1->hide();
  JfMemoBody->show();
  JfMemoBody->clear();
  JfMemoHeader->clear();
  JfGrid1->clear();
}

void TForm1::LoadMessage() {
  if (!FolderLoaded) return;
  JfGrid1->clear();
  const int row = SelectedRow();
  if (row < 0) return;
  Guarded([&] {
    const TMessageRow& message = MessageList->Row(row);
    CppWebBrowser1->hide();
    JfMemoBody->show();
    JfMemoBody->clear();
    JfMemoHeader->clear();
    if (message.FileCount > 0 && FileExists(message.Record.AttachList)) {
      if (auto lines = ReadLineFile(message.Record.AttachList)) {
        for (const std::string& path : *lines) {
          auto* item = new QTreeWidgetItem(QStringList{ShownMailText(StoredBytesToText(path))});
          // The commands act on the path as stored, not on its shown text.
          item->setData(0, Qt::UserRole, QByteArray::fromStdString(path));
          JfGrid1->addTopLevelItem(item);
        }
      }
    }
    const std::string body_file = message.Record.MessageFileName;
    if (message.Record.MessageType == "TEXT") {
      JfMemoBody->setPlainText(StoredFileText(body_file));
    } else if (message.Record.MessageType == "HTML") {
      JfMemoBody->hide();
      CppWebBrowser1->show();
      const int html_is_text = settings_.ReadInteger("HtmlIsText", 1);
      if (html_is_text == 1) {
        const QString html = StoredFileText(body_file);
        QTextDocument* document = CppWebBrowser1->document();
        document->clear();
        document->setMetaInformation(
            QTextDocument::DocumentUrl,
            QUrl::fromLocalFile(QString::fromStdString(body_file)).toString());
        SetReceivedHtml(*document, html);
      } else if (html_is_text == 0) {
        CppWebBrowser1->hide();
        JfMemoBody->show();
        const std::string text_form = body_file.substr(0, body_file.rfind('.')) + ".txt";
        JfMemoBody->setPlainText(StoredFileText(text_form));
      }
    }
    JfMemoHeader->setPlainText(StoredFileText(message.Record.HeaderFileName));
  });
}

// The saved attachment of the selected row of the attachment list (the first row when none
// is selected). Only an absolute path of an existing file is an attachment the program
// saved: a relative line would name a file in whatever folder the program runs in.
// Raises EMxException for anything else.
static QString SelectedAttachment(const QTreeWidget& list) {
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

void TForm1::JfGrid1DblClick() {
  if (JfGrid1->topLevelItemCount() == 0) return;
  dialogs().OpenUrl(QUrl::fromLocalFile(SelectedAttachment(*JfGrid1)));
}

void TForm1::JfMenuItem40Click() {
  if (JfGrid1->topLevelItemCount() == 0) return;
  const QString source = SelectedAttachment(*JfGrid1);

  const auto picker = std::make_unique<TForm13>(this, &settings_);
  picker->SelectFolder(settings_.ReadString("CopyFileLocation", ""));
  const int result = picker->ShowModal();
  const QString folder = picker->SelectedFolder();
  if (result != QDialog::Accepted || folder.isEmpty()) return;

  settings_.WriteString("CopyFileLocation", folder);
  const QString name = OfferedCopyName(QFileInfo(source).fileName());
  const QString target = QDir(folder).filePath(name);
  // Copying a file onto itself would first remove it: there is nothing to do then.
  if (QFileInfo(source).canonicalFilePath() != QFileInfo(target).canonicalFilePath()) {
    // A file of that name is the user's: it is replaced only when the user says so, as
    // every save dialog asks.
    const QFileInfo existing(target);
    if (existing.exists() || existing.isSymLink()) {
      const QMessageBox::StandardButton answer = dialogs().MessageBox(
          this, QMessageBox::Warning, QStringLiteral("Copy File"),
          "\"" + name + "\" already exists in \"" + QDir::toNativeSeparators(folder) +
              "\".\nDo you want to replace it?",
          QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
      if (answer != QMessageBox::Yes) return;
    }
    CopyOver(source, target);
  }
  dialogs().OpenUrl(QUrl::fromLocalFile(folder));
}

// The body view the user sees: the browser view while it shows an HTML message, else
// the text view. Copying, printing and saving take the message from there, so that an
// HTML message is not printed or saved as the empty text view behind it.
static QTextBrowser* ShownBody(TForm1& form) {
  return form.CppWebBrowser1->isVisibleTo(&form) ? form.CppWebBrowser1 : form.JfMemoBody;
}

void TForm1::JfMenuItem10Click() {
  if (MessageList->rowCount() == 0) return;
  ShownBody(*this)->selectAll();
}

void TForm1::JfMenuItem11Click() {
  if (MessageList->rowCount() == 0) return;
  ShownBody(*this)->copy();
}

void TForm1::JfMenuItem69Click() {
  if (MessageList->rowCount() == 0) return;
  const int row = SelectedRow();
  QPrinter printer(QPrinter::HighResolution);
  printer.setDocName(row >= 0 ? MessageList->Text(row, mcSubject) : QString());
  if (dialogs().Print(this, &printer)) ShownBody(*this)->print(&printer);
}

void TForm1::JfMenuItem70Click() {
  if (MessageList->rowCount() == 0) return;
  QPrinter printer(QPrinter::HighResolution);
  printer.setDocName(QString());
  if (dialogs().Print(this, &printer)) JfMemoHeader->print(&printer);
}

void TForm1::JfMenuItem67Click() {
  if (MessageList->rowCount() == 0) return;
  const QString file_name =
      dialogs().SaveFileName(this, "Save Message", QString(),
                             QtFilter("Text Files (*.txt)|*.TXT|Rich Text Files (*.rtf)|*.RTF"));
  if (file_name.isEmpty()) return;
  if (QFileInfo(file_name).suffix().compare("txt", Qt::CaseInsensitive) == 0) {
    SaveText(file_name, PlainTextBytes(ShownBody(*this)->toPlainText()));
  } else {
    SaveText(file_name, QByteArray::fromStdString(DocumentToRtf(*ShownBody(*this)->document())));
  }
}

void TForm1::JfMenuItem68Click() {
  if (MessageList->rowCount() == 0) return;
  const QString file_name =
      dialogs().SaveFileName(this, "Save Headers", QString(), QtFilter("Text Files (*.txt)|*.TXT"));
  if (file_name.isEmpty()) return;
  SaveText(file_name, PlainTextBytes(JfMemoHeader->toPlainText()));
}

bool TForm1::PreviewShowsPage() const {
  return CppWebBrowser1->isVisibleTo(this);
}

QString TForm1::PreviewPageText() const {
  return PreviewShowsPage() ? CppWebBrowser1->toPlainText() : QString();
}

QString TForm1::PreviewBodyText() const {
  return JfMemoBody->toPlainText();
}
