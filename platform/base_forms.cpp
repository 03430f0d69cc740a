/*
 * Picks the screen a window belongs to and keeps the window inside that screen's available area.
 * WorkAreaDialog applies this before each Show and ShowModal, and once more after the window
 * appears, through a zero-delay timer. TaskbarDialog is parentless so that it becomes its own
 * top-level window, and it deletes itself when its owner is destroyed.
 */
#include "platform/base_forms.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <climits>

// QRect::right() is inclusive (left + width - 1), so the exclusive edges are computed here. With
// work area 0,0 1920x1040 and a window at x=1800 with width 400, min(1520, 1800) gives 1520. With
// a width of 2000, min(-80, x) is negative and max pulls it to 0, so the left edge wins because
// max is applied last.
QPoint ClampToWorkArea(const QRect& window, const QRect& work) {
  // Rectangles as left, top and exclusive right and bottom.
  const int w = window.width();
  const int h = window.height();
  const int work_right = work.left() + work.width();
  const int work_bottom = work.top() + work.height();
  const int x = std::max(work.left(), std::min(work_right - w, window.left()));
  const int y = std::max(work.top(), std::min(work_bottom - h, window.top()));
  return {x, y};
}

int NearestScreen(const QRect& window, const std::vector<QRect>& screens) {
  int best = -1;
  long long best_area = 0;
  for (std::size_t i = 0; i < screens.size(); ++i) {
    const QRect overlap = window.intersected(screens[i]);
    // The area is computed in long long so that large rectangles cannot overflow int. Because the
    // test is strictly greater, a tie keeps the earlier screen.
    const long long area = overlap.isEmpty() ? 0 : 1LL * overlap.width() * overlap.height();
    if (area > best_area) {
      best_area = area;
      best = static_cast<int>(i);
    }
  }
  if (best >= 0) return best;
  long long best_distance = LLONG_MAX;
  for (std::size_t i = 0; i < screens.size(); ++i) {
    const QRect& s = screens[i];
    // The per-axis gap is zero where the rectangles overlap on that axis. For a screen spanning x
    // 0..1919 and a window starting at 2000, dx is 2000 - 1919 = 81. Squared distances are
    // compared, so no root is needed. With an empty list both loops leave best at -1.
    const long long dx = std::max({0, s.left() - window.right(), window.left() - s.right()});
    const long long dy = std::max({0, s.top() - window.bottom(), window.top() - s.bottom()});
    const long long distance = dx * dx + dy * dy;
    if (distance < best_distance) {
      best_distance = distance;
      best = static_cast<int>(i);
    }
  }
  return best;
}

QRect WorkAreaNear(const QRect& window) {
  const QList<QScreen*> screens = QGuiApplication::screens();
  std::vector<QRect> rects;
  // rects keeps the order of screens, so the index NearestScreen returns selects the matching
  // QScreen.
  for (QScreen* s : screens) rects.push_back(s->geometry());
  const int nearest = NearestScreen(window, rects);
  if (nearest >= 0) return screens[nearest]->availableGeometry();
  QScreen* primary = QGuiApplication::primaryScreen();
  return primary != nullptr ? primary->availableGeometry() : QRect();
}

WorkAreaDialog::WorkAreaDialog(QWidget* owner, Qt::WindowFlags flags) : QDialog(owner, flags) {}

void WorkAreaDialog::Show() {
  ClampToWorkArea();
  show();
}

int WorkAreaDialog::ShowModal() {
  ClampToWorkArea();
  return exec();
}

void WorkAreaDialog::ClampToWorkArea() {
  // Qt sets WA_Moved on any explicit move, including the one below, so centring happens only until
  // the window has been placed once; later calls keep its place.
  if (!testAttribute(Qt::WA_Moved)) {
    const QWidget* over = parentWidget() != nullptr ? parentWidget()->window() : nullptr;
    // The owner's window is used only while it is visible; otherwise the dialog centres on the
    // work area near its current frame.
    QRect area = over != nullptr && over->isVisible() ? over->frameGeometry()
                                                      : WorkAreaNear(frameGeometry());
    if (!area.isEmpty()) {
      // width() and height() are the client size without the frame, which is why showEvent checks
      // the position again.
      move(area.center().x() - width() / 2, area.center().y() - height() / 2);
    }
  }
  // The frame is read again after the centring move, so the clamp starts from the new position.
  const QRect frame = frameGeometry();
  const QRect work = WorkAreaNear(frame);
  if (work.isEmpty()) return;
  const QPoint target = ::ClampToWorkArea(frame, work);
  if (target != frame.topLeft()) move(target);
}

void WorkAreaDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The zero-delay call runs after the pending events, once the frame is known. Using this as the
  // context drops the call if the dialog is destroyed first, and the isVisible check skips it if
  // the dialog was hidden in between.
  QTimer::singleShot(0, this, [this]() {
    if (!isVisible()) return;
    const QRect frame = frameGeometry();
    const QRect work = WorkAreaNear(frame);
    if (work.isEmpty()) return;
    const QPoint target = ::ClampToWorkArea(frame, work);
    if (target != frame.topLeft()) move(target);
  });
}

// The owner goes only to the QPointer, which becomes null if the owner dies. setWindowFlags
// replaces the flags given to the base class. Because the connection uses this as its context, it
// goes away if the dialog is deleted first.
TaskbarDialog::TaskbarDialog(QWidget* owner) : WorkAreaDialog(nullptr, Qt::Window), owner_(owner) {
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
  if (owner != nullptr) {
    connect(owner, &QObject::destroyed, this, [this]() { delete this; });
  }
}
