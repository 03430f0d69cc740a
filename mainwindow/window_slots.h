// The window slots: one process-wide table of 100 windows. Slots 0 to 49 hold the checker
// window of the account with that index; slots 50 to 99 the open message windows, message
// window k in slot 50 + k, a new one taking the lowest free k. Main thread only.
#pragma once

#include <QPointer>
#include <QWidget>

#include <array>
#include <functional>

inline constexpr int kWindowSlotCount = 100;
inline constexpr int kCheckerSlotCount = 50;
inline constexpr int kFirstMessageSlot = 50;
inline constexpr int kMessageSlotCount = 50;

class WindowSlotTable {
 public:
  // The window in `slot`, or null; raises std::out_of_range outside 0 to 99.
  QWidget* operator[](int slot) const;
  void Set(int slot, QWidget* window);
  void Clear(int slot);
  // Empties every slot, 0 to 49 first, then 50 to 99.
  void ClearAll();
  // The lowest free message window number k (slot 50 + k), or -1 when all 50 are taken.
  int FirstFreeMessageWindow() const;
  // The slot that holds `window`, or -1.
  int SlotOf(const QWidget* window) const;

 private:
  static void Check(int slot);
  // A destroyed window reads as an empty slot.
  std::array<QPointer<QWidget>, kWindowSlotCount> slots_;
};

extern WindowSlotTable MessageWindowTable;

// What the main window asks of an account's checker window at shut-down: stop its jobs
// and timers. The checker window implements this beside its QWidget base.
class CheckerWindowControl {
 public:
  virtual ~CheckerWindowControl() = default;
  virtual void FormCloser() = 0;
};

// Creates the checker window of account n; set by the accounts layer. Without one,
// start-up creates no checker windows.
using CheckerWindowFactory = std::function<QWidget*(int account_index)>;
void SetCheckerWindowFactory(CheckerWindowFactory factory);
const CheckerWindowFactory& GetCheckerWindowFactory();
