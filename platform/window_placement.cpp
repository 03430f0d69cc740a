#include "platform/window_placement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include "store/settings_numbers.h"
#include "store/settings_store.h"

namespace {

QString Key(const QString& name, const char* field) {
  return "Windows/" + name + "/" + field;
}

}  // namespace

void SaveWindowPlacement(SettingsStore& store, const QString& name, const QWidget* window) {
  const bool maximized = window->isMaximized();
  const QRect rect = maximized ? window->normalGeometry() : window->geometry();
  // The position is the frame's, as move() takes it back; the size is the inner one, as
  // resize() takes it. The inner position would put the window lower by the title bar's
  // height at every run.
  const QPoint frame_offset = window->geometry().topLeft() - window->pos();
  const QPoint position = rect.topLeft() - frame_offset;
  store.WriteInteger(Key(name, "Left"), position.x());
  store.WriteInteger(Key(name, "Top"), position.y());
  store.WriteInteger(Key(name, "Width"), rect.width());
  store.WriteInteger(Key(name, "Height"), rect.height());
  store.WriteInteger(Key(name, "Maximized"), maximized ? 1 : 0);
}

bool RestoreWindowPlacement(const SettingsStore& store, const QString& name, QWidget* window,
                            bool with_position) {
  if (!store.ValueExists(Key(name, "Width"))) return false;
  // Numbers no screen has (a hand-edited or damaged file) leave the window where Qt puts
  // it rather than keep it from opening.
  constexpr int kLimit = 1 << 20;
  TSettingsNumbers numbers(store);
  const int width = numbers.Read(Key(name, "Width"), window->width(), 0, kLimit);
  const int height = numbers.Read(Key(name, "Height"), window->height(), 0, kLimit);
  const int left = numbers.Read(Key(name, "Left"), window->x(), -kLimit, kLimit);
  const int top = numbers.Read(Key(name, "Top"), window->y(), -kLimit, kLimit);
  const bool maximized = numbers.Read(Key(name, "Maximized"), 0, 0, 1) == 1;
  if (!numbers.FirstError().isEmpty()) return false;
  if (width > 0 && height > 0) window->resize(width, height);
  if (with_position) {
    window->move(left, top);
    if (maximized) window->setWindowState(window->windowState() | Qt::WindowMaximized);
  }
  return true;
}

void CenterWindow(QWidget* window, const QWidget* over) {
  QRect area;
  if (over != nullptr && over->isVisible()) {
    area = over->frameGeometry();
  } else {
    QScreen* screen =
        window->screen() != nullptr ? window->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    area = screen->availableGeometry();
  }
  const QSize size = window->frameSize().isValid() ? window->frameSize() : window->size();
  window->move(area.center().x() - size.width() / 2, area.center().y() - size.height() / 2);
}
