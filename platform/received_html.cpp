#include "platform/received_html.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QTextDocument>
#include <QTextEdit>
#include <QUrl>

#include "tools/htmltotxt/html_bound.h"

namespace {

// A refused picture: it takes no room.
QImage Nothing() {
  QImage nothing(1, 1, QImage::Format_ARGB32);
  nothing.fill(Qt::transparent);
  return nothing;
}

// A picture left out for its size: a small grey frame where it would be.
QImage Placeholder() {
  QImage box(24, 24, QImage::Format_ARGB32);
  box.fill(QColor(0xEE, 0xEE, 0xEE));
  QPainter painter(&box);
  painter.setPen(QColor(0xAA, 0xAA, 0xAA));
  painter.drawRect(0, 0, 23, 23);
  painter.drawLine(0, 0, 23, 23);
  painter.drawLine(0, 23, 23, 0);
  return box;
}

}  // namespace

QVariant TEmbeddedPictures::Load(int type, const QUrl& name) {
  if (type != QTextDocument::ImageResource) return {};
  if (name.scheme().compare(u"data", Qt::CaseInsensitive) != 0) return Nothing();
  const auto found = pictures_.constFind(name);
  if (found != pictures_.constEnd()) return *found;
  const QVariant picture = Decode(name);
  pictures_.insert(name, picture);
  return picture;
}

QVariant TEmbeddedPictures::Decode(const QUrl& name) {
  // data:[<mime type>][;base64],<data>
  const QString text = name.toString(QUrl::FullyEncoded);
  const qsizetype comma = text.indexOf(u',');
  if (comma < 0) return Nothing();
  const QString meta = text.mid(5, comma - 5);
  const QByteArray payload = QByteArray::fromPercentEncoding(text.mid(comma + 1).toLatin1());
  QByteArray bytes =
      meta.endsWith(u";base64", Qt::CaseInsensitive) ? QByteArray::fromBase64(payload) : payload;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  // The size from the picture's header, before any pixel is decoded.
  const QSize size = reader.size();
  if (!size.isValid() || size.isEmpty()) return Nothing();
  const qint64 pixels = qint64{size.width()} * size.height();
  if (pixels > max_pixels_ - pixels_) return Placeholder();
  // The bound on received HTML counts a picture without a height attribute as at most
  // this tall, or this many times as tall as it is wide (the view scales it to a width).
  const THtmlViewLimits limits;
  if (size.width() > limits.MaxPictureSide || size.height() > limits.MaxPictureSide ||
      qint64{size.height()} > qint64{limits.MaxPictureRatio} * size.width()) {
    return Placeholder();
  }
  ++decodings_;
  QImage image;
  if (!reader.read(&image) || image.isNull()) return Nothing();
  pixels_ += pixels;
  return image;
}

void TEmbeddedPictures::Clear() {
  pictures_.clear();
  pixels_ = 0;
}

void TSafeHtmlDocument::clear() {
  pictures_.Clear();
  QTextDocument::clear();
}

QVariant TSafeHtmlDocument::loadResource(int type, const QUrl& name) {
  return pictures_.Load(type, name);
}

namespace {

struct TViewContent {
  bool Formatted = true;
  QString Text;
  bool BreakAnywhere = false;
};

TViewContent BoundedContent(const QString& html, const QString& file) {
  // A body over the size shown formatted is shown as the text of its beginning: only that
  // beginning is converted (every character is at least one byte of UTF-8), so the time
  // does not grow with the body.
  const THtmlViewLimits limits;
  const qsizetype head = static_cast<qsizetype>(limits.MaxTextBytes * 4 + 1);
  const bool large = html.size() > static_cast<qsizetype>(limits.MaxFormattedBytes);
  const QByteArray utf8 =
      large && html.size() > head ? QStringView(html).left(head).toUtf8() : html.toUtf8();
  const TBoundedHtml bounded =
      BoundHtmlForView(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
  if (bounded.Kind == TBoundedHtml::TKind::Formatted) {
    return {true, QString::fromStdString(bounded.Content)};
  }
  QString notice = bounded.Kind == TBoundedHtml::TKind::TooLarge
                       ? QStringLiteral(
                             "This HTML message (%1 KB) is too large to show formatted; its text "
                             "is shown.")
                             .arg((large ? html.size() : utf8.size()) / 1024)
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
  // The text form is laid out within the same budget as any text.
  const TShownText shown = BoundedPlainText(text);
  if (shown.Cut && !bounded.Cut) notice += QStringLiteral(" ") + WholeMessageNotice(file);
  return {false, notice + QStringLiteral("\n\n") + shown.Text, shown.BreakAnywhere};
}

}  // namespace

TShownText BoundedPlainText(const QString& text) {
  const TextViewPlan plan = PlanTextForView(std::u16string_view(
      reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size())));
  TShownText shown;
  shown.Cut = plan.Cut;
  shown.BreakAnywhere = plan.BreakAnywhere;
  shown.Text = plan.Cut ? text.left(static_cast<qsizetype>(plan.ShownLength)) : text;
  // A cut after a line end shows no empty line at its end.
  if (shown.Cut && shown.Text.endsWith(u'\n')) shown.Text.chop(1);
  return shown;
}

void ShowPlainText(QTextEdit& view, const TShownText& shown) {
  view.setWordWrapMode(shown.BreakAnywhere ? QTextOption::WrapAnywhere
                                           : QTextOption::WrapAtWordBoundaryOrAnywhere);
  view.setPlainText(shown.Text);
  view.document()->size();
}

QString WholeMessageNotice(const QString& file) {
  return file.isEmpty() ? QStringLiteral(
                              "This message is too long to show whole: only its beginning fits "
                              "here.")
                        : QStringLiteral(
                              "This message is too long to show whole: only its beginning fits "
                              "here; the whole message is in \"%1\".")
                              .arg(file);
}

void SetReceivedHtml(QTextDocument& document, const QString& html) {
  const QString url = document.metaInformation(QTextDocument::DocumentUrl);
  const QString file = QUrl(url).toLocalFile();
  const TViewContent content = BoundedContent(html, file);
  // A new content: the pictures of the old one are forgotten, their budget starts again.
  if (auto* safe = qobject_cast<TSafeHtmlDocument*>(&document)) {
    safe->clear();
    safe->setMetaInformation(QTextDocument::DocumentUrl, url);
  }
  QTextOption option = document.defaultTextOption();
  option.setWrapMode(content.BreakAnywhere ? QTextOption::WrapAnywhere
                                           : QTextOption::WrapAtWordBoundaryOrAnywhere);
  document.setDefaultTextOption(option);
  if (content.Formatted) {
    document.setHtml(content.Text);
  } else {
    document.setPlainText(content.Text);
  }
  // Laid out whole now, within the bound: a view would otherwise lay out the rest in
  // steps while the user reads, each step holding the window up.
  document.size();
}

void SetReceivedHtml(QTextEdit& editor, const QString& html) {
  const TViewContent content = BoundedContent(html, QString());
  editor.setWordWrapMode(content.BreakAnywhere ? QTextOption::WrapAnywhere
                                               : QTextOption::WrapAtWordBoundaryOrAnywhere);
  if (content.Formatted) {
    editor.setHtml(content.Text);
  } else {
    editor.setPlainText(content.Text);
  }
  editor.document()->size();
}

bool BoundPastedHtml(const QString& html, QString& bounded) {
  const QByteArray utf8 = html.toUtf8();
  const TBoundedHtml result =
      BoundHtmlForView(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
  bounded = QString::fromStdString(result.Content);
  bounded.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return result.Kind == TBoundedHtml::TKind::Formatted;
}
