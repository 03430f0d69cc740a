#include "platform/received_html.h"

#include <QTextDocument>
#include <QTextEdit>
#include <QUrl>

#include "tools/htmltotxt/html_bound.h"

namespace {

struct TViewContent {
  bool Formatted = true;
  QString Text;
};

TViewContent BoundedContent(const QString& html, const QString& file) {
  const QByteArray utf8 = html.toUtf8();
  const TBoundedHtml bounded =
      BoundHtmlForView(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
  if (bounded.Kind == TBoundedHtml::TKind::Formatted) {
    return {true, QString::fromStdString(bounded.Content)};
  }
  QString notice = bounded.Kind == TBoundedHtml::TKind::TooLarge
                       ? QStringLiteral(
                             "This HTML message (%1 KB) is too large to show formatted; its text "
                             "is shown.")
                             .arg(utf8.size() / 1024)
                       : QStringLiteral(
                             "This HTML message is too complex to show formatted; its text is "
                             "shown.");
  if (bounded.Cut) {
    notice += file.isEmpty()
                  ? QStringLiteral(" Only its beginning fits here.")
                  : QStringLiteral(" Only its beginning fits here; the whole message is in \"%1\".")
                        .arg(file);
  }
  QString text = QString::fromStdString(bounded.Content);
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return {false, notice + QStringLiteral("\n\n") + text};
}

}  // namespace

void SetReceivedHtml(QTextDocument& document, const QString& html) {
  const QString file = QUrl(document.metaInformation(QTextDocument::DocumentUrl)).toLocalFile();
  const TViewContent content = BoundedContent(html, file);
  if (content.Formatted) {
    document.setHtml(content.Text);
  } else {
    document.setPlainText(content.Text);
  }
}

void SetReceivedHtml(QTextEdit& editor, const QString& html) {
  const TViewContent content = BoundedContent(html, QString());
  if (content.Formatted) {
    editor.setHtml(content.Text);
  } else {
    editor.setPlainText(content.Text);
  }
}
