/*
 * Keeps QPointers in numbered places, so a window that is destroyed empties its place without
 * being cleared. Every indexed access goes through Check, which throws std::out_of_range for a
 * place outside the vector.
 */
#include "platform/window_registry.h"

#include <stdexcept>
#include <string>

// A negative capacity gives an empty registry, in which every place raises.
WindowRegistry::WindowRegistry(int capacity)
    : windows_(static_cast<std::size_t>(capacity < 0 ? 0 : capacity)) {}

void WindowRegistry::Check(int place) const {
  if (place < 0 || place >= Capacity()) {
    throw std::out_of_range("window place " + std::to_string(place) + " does not exist");
  }
}

QWidget* WindowRegistry::operator[](int place) const {
  Check(place);
  return windows_[static_cast<std::size_t>(place)].data();
}

void WindowRegistry::Set(int place, QWidget* window) {
  Check(place);
  windows_[static_cast<std::size_t>(place)] = window;
}

void WindowRegistry::Clear(int place) {
  Set(place, nullptr);
}

void WindowRegistry::ClearAll() {
  for (QPointer<QWidget>& window : windows_) window = nullptr;
}

int WindowRegistry::FirstFree() const {
  for (int place = 0; place < Capacity(); ++place) {
    if ((*this)[place] == nullptr) return place;
  }
  return -1;
}

int WindowRegistry::PlaceOf(const QWidget* window) const {
  // A null window would otherwise match the first empty place.
  if (window == nullptr) return -1;
  for (int place = 0; place < Capacity(); ++place) {
    if ((*this)[place] == window) return place;
  }
  return -1;
}

int WindowRegistry::Count() const {
  int count = 0;
  // The bool adds 1 for each place whose window still exists.
  for (const QPointer<QWidget>& window : windows_) count += window != nullptr;
  return count;
}
