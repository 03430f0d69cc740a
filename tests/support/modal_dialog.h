// Acting on a modal dialog in a window test: the code under test opens the dialog and waits
// inside its exec(), so the test arranges beforehand to act on the dialog once it is shown,
// from inside that exec()'s event loop, then runs the code that opens it:
//
//   torvane_test::WhenModal<FiltersDialog>([](FiltersDialog* dialog) { dialog->reject(); });
//   window.OpenFilters();
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QEvent>
#include <QLabel>
#include <QMessageBox>
#include <QProgressDialog>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <type_traits>

#include "tests/support/wait_until.h"

namespace torvane_test {

// While an ExpectModal lives, a test expects a modal dialog and acts on it itself; the guard
// below leaves every modal dialog alone while at least one lives.
class ExpectModal {
 public:
  ExpectModal() { ++Count(); }
  ~ExpectModal() { --Count(); }
  ExpectModal(const ExpectModal&) = delete;
  ExpectModal& operator=(const ExpectModal&) = delete;

  static int& Count() {
    static int count = 0;
    return count;
  }
};

namespace modal_detail {

// Looks for the dialog on a turn of the event loop and looks again shortly after until it is
// shown, the time is up or the watch is ended.
template <class T>
class ModalWatch : public std::enable_shared_from_this<ModalWatch<T>> {
 public:
  ModalWatch(std::function<void(T*)> act, std::chrono::milliseconds limit, bool must_show)
      : act_(std::move(act)), deadline_(limit), must_show_(must_show) {}

  void LookOnNextTurn(int delay_ms) {
    QTimer::singleShot(delay_ms, [self = this->shared_from_this()] { self->Look(); });
  }
  void End() { ended_ = true; }

 private:
  void Look() {
    if (ended_) return;
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* dialog = qobject_cast<T*>(modal); dialog != nullptr && dialog->isVisible()) {
      act_(dialog);
      return;
    }
    if (!must_show_) {
      LookOnNextTurn(5);
      return;
    }
    if (deadline_.hasExpired()) {
      ADD_FAILURE() << "no modal " << T::staticMetaObject.className() << " was shown"
                    << (modal != nullptr ? std::string(" (the modal widget is a ") +
                                               modal->metaObject()->className() + ")"
                                         : std::string());
      return;
    }
    LookOnNextTurn(5);
  }

  std::function<void(T*)> act_;
  QDeadlineTimer deadline_;
  bool must_show_;
  bool ended_ = false;
  ExpectModal expected_;
};

// The title and visible text of a dialog, for a failure message.
inline std::string DescribeDialog(QWidget* dialog) {
  QString text;
  if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
    text = box->text();
  } else {
    for (QLabel* label : dialog->findChildren<QLabel*>()) {
      if (label->isVisibleTo(dialog) && !label->text().isEmpty()) {
        text += (text.isEmpty() ? QString() : QStringLiteral(" | ")) + label->text();
      }
    }
  }
  return std::string(dialog->metaObject()->className()) + " \"" +
         dialog->windowTitle().toStdString() + "\": " + text.toStdString();
}

// Fails the running test at once when a modal dialog that waits for the user is shown while no
// test expects one, naming the dialog, and closes it: code under test that opens a dialog by
// mistake then fails instead of waiting inside the dialog until the test runner's time-out.
// A progress box ends by itself and is left alone.
class UnexpectedModalGuard : public QObject {
 public:
  // Whether a shown widget is a modal dialog that waits for the user.
  static bool WaitsForTheUser(const QWidget* widget) {
    return widget->isWindow() && widget->isModal() &&
           qobject_cast<const QProgressDialog*>(widget) == nullptr;
  }

  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() == QEvent::Show && object->isWidgetType()) {
      auto* widget = static_cast<QWidget*>(object);
      if (WaitsForTheUser(widget)) LookAgainSoon(widget);
    }
    return false;
  }

 private:
  // A short grace lets a test's own timers, started before the dialog, act on it first.
  static constexpr int kGraceMs = 100;

  void LookAgainSoon(QWidget* widget) {
    QTimer::singleShot(kGraceMs, widget, [this, widget] { Look(widget); });
  }
  void Look(QWidget* widget) {
    if (!widget->isVisible() || !widget->isModal()) return;
    if (ExpectModal::Count() > 0) {
      LookAgainSoon(widget);
      return;
    }
    ADD_FAILURE() << "an unexpected modal dialog was shown: " << DescribeDialog(widget);
    if (auto* dialog = qobject_cast<QDialog*>(widget)) {
      dialog->reject();
    } else {
      widget->close();
    }
  }
};

}  // namespace modal_detail

// Makes every window test fail at once on a modal dialog it did not expect (see
// UnexpectedModalGuard); the test main installs it for the life of the application.
inline void GuardAgainstUnexpectedModals(QApplication& app) {
  auto* guard = new modal_detail::UnexpectedModalGuard;
  guard->setParent(&app);
  app.installEventFilter(guard);
}

namespace modal_detail {}  // namespace modal_detail

// Ends a watch for a dialog that may be shown when it goes out of scope.
class ModalWatchScope {
 public:
  explicit ModalWatchScope(std::function<void()> end) : end_(std::move(end)) {}
  ~ModalWatchScope() { end_(); }
  ModalWatchScope(const ModalWatchScope&) = delete;
  ModalWatchScope& operator=(const ModalWatchScope&) = delete;

 private:
  std::function<void()> end_;
};

// Runs `act` on the modal dialog of type T (any modal widget by default) once it is shown;
// the caller then runs the code that shows it. Fails the test when no such dialog is shown
// within `limit`.
template <class T = QWidget>
void WhenModal(std::type_identity_t<std::function<void(T*)>> act,
               std::chrono::milliseconds limit = kWaitLimit) {
  std::make_shared<modal_detail::ModalWatch<T>>(std::move(act), limit, true)->LookOnNextTurn(0);
}

// For code that should not show the dialog: while the returned scope lives, runs `act` on the
// dialog of type T should it be shown anyway (so that the test sees it instead of waiting
// inside it); nothing fails when it is not shown.
template <class T = QWidget>
[[nodiscard]] ModalWatchScope WhileModalMayShow(std::type_identity_t<std::function<void(T*)>> act) {
  auto watch = std::make_shared<modal_detail::ModalWatch<T>>(std::move(act), kWaitLimit, false);
  watch->LookOnNextTurn(0);
  return ModalWatchScope([watch] { watch->End(); });
}

}  // namespace torvane_test
