// The notification-area icon: hint text, a pop-up menu, an image list that can cycle
// (400 ms a step), and hiding and showing the main window. When the desktop offers no
// notification area, hiding the main window minimizes it instead.
#pragma once

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <optional>
#include <vector>

class QMenu;
class QSystemTrayIcon;
class QWidget;

class TrayIcon : public QObject {
  Q_OBJECT

 public:
  explicit TrayIcon(QWidget* main_window, QObject* parent = nullptr);
  ~TrayIcon() override;

  void SetHint(const QString& hint);
  void SetPopupMenu(QMenu* menu);
  // Sets the image list and shows image `index` of it.
  void SetImageList(const std::vector<QIcon>& images, int index = 0);
  void SetImageIndex(int index);
  int ImageIndex() const { return index_; }
  // Cycling steps through the image list every CycleInterval milliseconds.
  void SetCycleImages(bool cycle);
  bool CycleImages() const { return timer_.isActive(); }
  void SetCycleInterval(int milliseconds) { timer_.setInterval(milliseconds); }
  int CycleInterval() const { return timer_.interval(); }
  QIcon CurrentIcon() const;

  void SetVisible(bool visible);
  bool Visible() const { return visible_; }

  // Hides the main window to the notification area (minimizes it where there is none).
  void HideMainForm();
  // Shows the main window again, restored, and brings it to the front.
  void ShowMainForm();

  // Whether a notification area exists; tests may decide it.
  bool TrayAvailable() const;
  static void SetTrayAvailableOverride(std::optional<bool> available);

 signals:
  void DblClick();
  void Click();

 private:
  void Step();
  void Apply();

  QPointer<QWidget> main_window_;
  QSystemTrayIcon* icon_ = nullptr;
  std::vector<QIcon> images_;
  int index_ = 0;
  bool visible_ = false;
  QTimer timer_;
};
