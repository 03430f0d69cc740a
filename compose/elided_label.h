// A one-line label whose width never follows its text: the text of mail it carries (a
// subject, a server's reply) may be thousands of characters long. A text wider than the
// label is shown cut with an ellipsis; text() keeps the whole text.
#pragma once

#include <QLabel>

class ElidedLabel : public QLabel {
 public:
  using QLabel::QLabel;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};
