// A registry of the open windows of one kind, each in a numbered place: the checker
// windows of the accounts (place n serves account n) or the message windows (a new one
// takes the lowest free place). The window that creates them owns the registry. A window
// that is destroyed leaves its place empty. Main thread only.
#pragma once

#include <QPointer>
#include <QWidget>

#include <vector>

// Checker windows exist for accounts 0 to 49, and at most 50 message windows are open.
inline constexpr int kCheckerWindowLimit = 50;
inline constexpr int kMessageWindowLimit = 50;

class WindowRegistry {
 public:
  explicit WindowRegistry(int capacity);
  WindowRegistry(const WindowRegistry&) = delete;
  WindowRegistry& operator=(const WindowRegistry&) = delete;

  int Capacity() const { return static_cast<int>(windows_.size()); }
  // The window in `place`, or null; raises std::out_of_range outside 0 to Capacity() - 1.
  QWidget* operator[](int place) const;
  void Set(int place, QWidget* window);
  void Clear(int place);
  void ClearAll();
  // The lowest free place, or -1 when every place is taken.
  int FirstFree() const;
  // The place that holds `window`, or -1.
  int PlaceOf(const QWidget* window) const;
  // How many places hold a window.
  int Count() const;

 private:
  void Check(int place) const;
  std::vector<QPointer<QWidget>> windows_;
};
