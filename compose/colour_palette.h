// The colour palette of the message window's "Select Font Color": a tool window with 16
// colour buttons in two rows of eight, and the runner that shows it below a button.
#pragma once

#include <QColor>
#include <QDialog>
#include <QIcon>

#include <functional>

class QToolButton;

// A click stores the button's colour in ChosenColor and ends the palette with Accepted;
// closing it otherwise leaves the result Rejected.
class ColorPalette : public QDialog {
  Q_OBJECT

 public:
  explicit ColorPalette(QWidget* parent = nullptr);

  // The 16 colours, row by row, left to right.
  static const QColor& PaletteColor(int index);
  static constexpr int kColorCount = 16;

  QColor ChosenColor;
  QToolButton* ColorButton(int index) const { return buttons_[index]; }

 private:
  QToolButton* buttons_[kColorCount] = {};
};

// Shows the palette modally below `anchor`; returns the chosen colour, or an invalid
// colour when none was chosen. Tests may replace the runner.
using PaletteRunner = std::function<QColor(QWidget* anchor)>;
void SetPaletteRunner(PaletteRunner runner);
QColor RunColourPalette(QWidget* anchor);

// A square icon of `size` pixels painted in `colour`, inset by `inset` on every side.
QIcon ColourIcon(const QColor& colour, int size, int inset);
