/*
 * Builds the colour palette dialog and the call that shows it. RunColourPalette goes through a
 * replaceable runner kept in a function-local static. When no runner is set, RunPaletteModal
 * places a ColorPalette under the anchor and runs it modally. A button click fills ChosenColor
 * before accepting the dialog, and ColourIcon paints the swatch on each button.
 */
#include "compose/colour_palette.h"

#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QToolButton>

#include <utility>

namespace {

const QColor kPaletteColors[ColorPalette::kColorCount] = {
    QColor(0x00, 0x00, 0x00), QColor(0x80, 0x00, 0x00), QColor(0x00, 0x80, 0x00),
    QColor(0x80, 0x80, 0x00), QColor(0x00, 0x00, 0x80), QColor(0x80, 0x00, 0x80),
    QColor(0x00, 0x80, 0x80), QColor(0x80, 0x80, 0x80), QColor(0xC0, 0xC0, 0xC0),
    QColor(0xFF, 0x00, 0x00), QColor(0x00, 0xFF, 0x00), QColor(0xFF, 0xFF, 0x00),
    QColor(0x00, 0x00, 0xFF), QColor(0xFF, 0x00, 0xFF), QColor(0x00, 0xFF, 0xFF),
    QColor(0xFF, 0xFF, 0xFF)};

QColor RunPaletteModal(QWidget* anchor) {
  ColorPalette palette(anchor);
  if (anchor != nullptr) {
    // This is the bottom-centre of the anchor in screen coordinates, and the palette is shifted
    // left by half its fixed 179-pixel width: an anchor at (100, 200) sized 40x20 puts the palette
    // at (31, 220).
    const QPoint below = anchor->mapToGlobal(QPoint(anchor->width() / 2, anchor->height()));
    palette.move(below.x() - palette.width() / 2, below.y());
  }
  // Any ending other than a button click yields a default-constructed, invalid QColor.
  if (palette.exec() != QDialog::Accepted) return QColor();
  return palette.ChosenColor;
}

// The runner is created on first use, and while it is empty the modal palette is used.
PaletteRunner& Runner() {
  static PaletteRunner runner;
  return runner;
}

}  // namespace

ColorPalette::ColorPalette(QWidget* parent) : QDialog(parent, Qt::Tool | Qt::WindowStaysOnTopHint) {
  setWindowTitle("Colour");
  setFixedSize(179, 82);
  for (int i = 0; i < kColorCount; ++i) {
    auto* button = new QToolButton(this);
    button->setObjectName(QString("ColorButton%1").arg(i + 1));
    // The column is i % 8 and the row is i / 8, on a 21-pixel pitch, so button 9 sits at (27, 27).
    button->setGeometry(6 + (i % 8) * 21, 6 + (i / 8) * 21, 18, 18);
    button->setIconSize(QSize(18, 18));
    button->setIcon(ColourIcon(kPaletteColors[i], 18, 3));
    button->setAutoRaise(true);
    // ChosenColor is set before accept(), so it is already in place when exec() returns.
    connect(button, &QToolButton::clicked, this, [this, i]() {
      ChosenColor = kPaletteColors[i];
      accept();
    });
    buttons_[i] = button;
  }
  auto* label = new QLabel("Select a colour", this);
  label->setGeometry(6, 54, 167, 20);
  // The result stays Rejected unless a button calls accept().
  setResult(QDialog::Rejected);
}

// index must be 0 to 15, and it is not checked.
const QColor& ColorPalette::PaletteColor(int index) {
  return kPaletteColors[index];
}

void SetPaletteRunner(PaletteRunner runner) {
  // Passing an empty runner brings back the modal palette.
  Runner() = std::move(runner);
}

QColor RunColourPalette(QWidget* anchor) {
  if (Runner()) return Runner()(anchor);
  return RunPaletteModal(anchor);
}

QIcon ColourIcon(const QColor& colour, int size, int inset) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  // This leaves a transparent border inset pixels wide: size 18 with inset 3 gives a 12x12 square
  // at (3, 3).
  painter.fillRect(QRect(inset, inset, size - 2 * inset, size - 2 * inset), colour);
  return QIcon(pixmap);
}
