/*
 * Drives a notification-area icon and the hiding of the main window. The image list and index_
 * feed Apply, which sets the shown icon; SetImageList, SetImageIndex and the timer's Step each
 * change index_ and then call Apply. Tray availability comes from one override shared by every
 * TrayIcon and falls back to Qt's own answer.
 */
#include "platform/tray_icon.h"

#include <QMenu>
#include <QSystemTrayIcon>
#include <QWidget>

#include <algorithm>

namespace {

std::optional<bool>& AvailableOverride() {
  static std::optional<bool> value;
  return value;
}

}  // namespace

TrayIcon::TrayIcon(QWidget* main_window, QObject* parent)
    : QObject(parent), main_window_(main_window), icon_(new QSystemTrayIcon(this)) {
  timer_.setInterval(400);
  connect(&timer_, &QTimer::timeout, this, &TrayIcon::Step);
  connect(icon_, &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::DoubleClick) emit DblClick();
            if (reason == QSystemTrayIcon::Trigger) emit Click();
          });
}

TrayIcon::~TrayIcon() {
  timer_.stop();
}

void TrayIcon::SetTrayAvailableOverride(std::optional<bool> available) {
  AvailableOverride() = available;
}

bool TrayIcon::TrayAvailable() const {
  if (AvailableOverride().has_value()) return *AvailableOverride();
  return QSystemTrayIcon::isSystemTrayAvailable();
}

void TrayIcon::SetHint(const QString& hint) {
  icon_->setToolTip(hint);
}

void TrayIcon::SetPopupMenu(QMenu* menu) {
  icon_->setContextMenu(menu);
}

void TrayIcon::SetImageList(const std::vector<QIcon>& images, int index) {
  images_ = images;
  // The index is clamped into the list: with 3 images, 5 gives 2 and -1 gives 0.
  index_ = images_.empty() ? 0 : std::clamp(index, 0, static_cast<int>(images_.size()) - 1);
  Apply();
}

void TrayIcon::SetImageIndex(int index) {
  if (images_.empty()) return;
  index_ = std::clamp(index, 0, static_cast<int>(images_.size()) - 1);
  Apply();
}

void TrayIcon::SetCycleImages(bool cycle) {
  if (cycle) {
    if (!timer_.isActive()) timer_.start();
  } else {
    timer_.stop();
  }
}

QIcon TrayIcon::CurrentIcon() const {
  if (images_.empty()) return {};
  return images_[static_cast<std::size_t>(index_)];
}

void TrayIcon::SetVisible(bool visible) {
  visible_ = visible;
  // visible_ is kept even without a notification area. Here Qt's own answer decides, not the test
  // override.
  if (QSystemTrayIcon::isSystemTrayAvailable()) icon_->setVisible(visible);
}

void TrayIcon::HideMainForm() {
  // main_window_ is a QPointer, so a window that has been destroyed reads as null here.
  if (main_window_ == nullptr) return;
  if (TrayAvailable()) {
    main_window_->hide();
  } else {
    main_window_->showMinimized();
  }
}

void TrayIcon::ShowMainForm() {
  if (main_window_ == nullptr) return;
  // A minimized window needs showNormal to come back restored.
  if (main_window_->isMinimized()) {
    main_window_->showNormal();
  } else {
    main_window_->show();
  }
  main_window_->raise();
  main_window_->activateWindow();
}

void TrayIcon::Step() {
  if (images_.empty()) return;
  // The index wraps around: with 3 images, index 2 steps to 0.
  index_ = (index_ + 1) % static_cast<int>(images_.size());
  Apply();
}

void TrayIcon::Apply() {
  if (images_.empty()) return;
  icon_->setIcon(images_[static_cast<std::size_t>(index_)]);
}
