// Base window classes. WorkAreaDialog moves a window into the work area of the screen nearest to
// it before every Show and ShowModal, so a window never opens outside the visible desktop.
// TaskbarDialog is a top-level window of its own: it has its own taskbar entry and does
// not minimize with the main window (message windows, address book).
#pragma once

#include <QDialog>
#include <QPoint>
#include <QPointer>
#include <QRect>

#include <vector>

// Where a window of rectangle `window` goes inside `work`: pulled back in where it sticks
// out to the right or bottom, aligned with the left or top edge where it is wider or
// taller than the work area. The size is not changed.
QPoint ClampToWorkArea(const QRect& window, const QRect& work);

// The index of the screen nearest to `window` among `screens` (screen rectangles): the one
// it overlaps most, or, when it overlaps none, the one closest to it; -1 when there is none.
int NearestScreen(const QRect& window, const std::vector<QRect>& screens);

// The work area (available geometry) of the screen nearest to `window`; the primary
// screen's when none is found; an empty rectangle when there is no screen at all.
QRect WorkAreaNear(const QRect& window);

class WorkAreaDialog : public QDialog {
  Q_OBJECT

 public:
  explicit WorkAreaDialog(QWidget* owner = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());

  // Moves the window into the work area, then shows it modeless.
  void Show();
  // Moves the window into the work area, then shows it modally; returns the result.
  int ShowModal();
  // The move of Show and ShowModal. A window that was never placed is first centred on
  // its owner (or its screen), so it does not open in the corner.
  void ClampToWorkArea();

 protected:
  // The frame's size is known only once the window is on screen; the move is checked
  // again then, so the title bar and borders end up inside the work area too.
  void showEvent(QShowEvent* event) override;
};

class TaskbarDialog : public WorkAreaDialog {
  Q_OBJECT

 public:
  // The window has no Qt parent, so it is a top-level window of its own; it is destroyed
  // together with `owner` when the owner goes first.
  explicit TaskbarDialog(QWidget* owner = nullptr);

  QWidget* Owner() const { return owner_; }

 private:
  QPointer<QWidget> owner_;
};
