// Texts from mail crafted to be read as markup: subjects, senders, attachment names and
// server replies that a window must show exactly as they came. One table for every window
// test that feeds outside text into a label, tooltip, title or cell.
#pragma once

#include <QApplication>
#include <QLabel>
#include <QString>
#include <QTextDocument>
#include <QToolTip>
#include <QWidget>

#include <vector>

struct HostileText {
  const char* what;
  QString text;
  // Whether it can be the name of a file (it holds no '/').
  bool FitsAFileName() const { return !text.contains(u'/'); }
};

inline const std::vector<HostileText>& HostileTexts() {
  static const std::vector<HostileText> texts = {
      // A picture from a device would read it without end: a small local file shows the
      // same fault without that risk.
      {"picture from a local file", R"(<img src="/etc/hostname">Hello)"},
      {"bold markup", "<b>You have won</b> a prize"},
      {"link to a local file", R"(<a href="file:///etc/passwd">Your invoice</a>)"},
      {"entities", "Tom &amp; Jerry &lt;3 &#x41; inside"},
      {"rich-text marker", "<qt><font color=red>URGENT</font></qt>"},
      {"table", "<table><tr><td>1</td><td>2</td></tr></table>"},
      {"heading without a slash", "<h1>Invoice <img src=x>"},
  };
  return texts;
}

// The text a label shows: its text itself in plain-text form, the text of the document
// its markup makes otherwise (Qt decides by the look of the text in automatic form).
inline QString ShownText(const QLabel& label) {
  const bool plain = label.textFormat() == Qt::PlainText ||
                     (label.textFormat() == Qt::AutoText && !Qt::mightBeRichText(label.text()));
  if (plain) return label.text();
  QTextDocument document;
  document.setHtml(label.text());
  return document.toPlainText();
}

// The tooltip label Qt shows at the moment, or nullptr.
inline QLabel* ShownToolTip() {
  if (!QToolTip::isVisible()) return nullptr;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->objectName() == u"qtooltip_label" && widget->isVisible()) {
      return qobject_cast<QLabel*>(widget);
    }
  }
  return nullptr;
}
