/*
 * One global table, MessageWindowTable, holds windows in slots bounded by kWindowSlotCount. Reads
 * and writes go through Check, which throws std::out_of_range outside that range, and a slot reads
 * as null once its window is destroyed.
 */
#include "platform/window_slots.h"

#include <stdexcept>
#include <string>

WindowSlotTable MessageWindowTable;

void WindowSlotTable::Check(int slot) {
  if (slot < 0 || slot >= kWindowSlotCount) {
    throw std::out_of_range("window slot " + std::to_string(slot) + " does not exist");
  }
}

QWidget* WindowSlotTable::operator[](int slot) const {
  Check(slot);
  return slots_[static_cast<std::size_t>(slot)].data();
}

void WindowSlotTable::Set(int slot, QWidget* window) {
  Check(slot);
  slots_[static_cast<std::size_t>(slot)] = window;
}

void WindowSlotTable::Clear(int slot) {
  Set(slot, nullptr);
}

void WindowSlotTable::ClearAll() {
  for (int slot = 0; slot < kWindowSlotCount; ++slot) Clear(slot);
}

// The result counts from kFirstMessageSlot: 0 means slot kFirstMessageSlot, and -1 means every one
// of the kMessageSlotCount message slots is taken.
int WindowSlotTable::FirstFreeMessageWindow() const {
  for (int k = 0; k < kMessageSlotCount; ++k) {
    if ((*this)[kFirstMessageSlot + k] == nullptr) return k;
  }
  return -1;
}

int WindowSlotTable::SlotOf(const QWidget* window) const {
  if (window == nullptr) return -1;
  for (int slot = 0; slot < kWindowSlotCount; ++slot) {
    if ((*this)[slot] == window) return slot;
  }
  return -1;
}
