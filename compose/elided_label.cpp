/*
 * Keeps a label to one line of bounded width: the size hints cap the width at 40 average
 * characters (preferred) and 4 (minimum). Painting turns line breaks into blanks and cuts the text
 * at the right with an ellipsis to fit the contents rectangle.
 */
#include "compose/elided_label.h"

#include <QPainter>

#include <algorithm>

QSize ElidedLabel::sizeHint() const {
  QSize size = QLabel::sizeHint();
  size.setWidth(std::min(size.width(), fontMetrics().averageCharWidth() * 40));
  return size;
}

QSize ElidedLabel::minimumSizeHint() const {
  QSize size = QLabel::minimumSizeHint();
  size.setWidth(std::min(size.width(), fontMetrics().averageCharWidth() * 4));
  return size;
}

void ElidedLabel::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  const QRect area = contentsRect();
  QString line = text();
  line.replace(u'\n', u' ');
  painter.setPen(palette().color(foregroundRole()));
  painter.drawText(area, static_cast<int>(alignment()) | Qt::TextSingleLine,
                   fontMetrics().elidedText(line, Qt::ElideRight, area.width()));
}
