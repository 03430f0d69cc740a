// How long a window's event loop goes without turning while a command runs: a precise
// 20 ms timer notes each turn of the loop from the moment the watch is made.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>

class TurnWatch {
 public:
  TurnWatch() {
    ticker_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker_, &QTimer::timeout, [this] {
      const qint64 now = clock_.elapsed();
      longest_ = std::max(longest_, now - last_turn_);
      last_turn_ = now;
    });
    ticker_.start(20);
    clock_.start();
  }

  // Ends the watch: seconds since it was made, and the longest stretch without a turn
  // (the one still open counted as well).
  struct Result {
    double seconds = 0;
    double longest_stall = 0;
  };
  Result Stop() {
    const qint64 took = clock_.elapsed();
    ticker_.stop();
    longest_ = std::max(longest_, took - last_turn_);
    return {static_cast<double>(took) / 1000.0, static_cast<double>(longest_) / 1000.0};
  }

 private:
  QElapsedTimer clock_;
  QTimer ticker_;
  qint64 last_turn_ = 0;
  qint64 longest_ = 0;
};
