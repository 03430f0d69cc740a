// A window test that meets a modal dialog it did not expect fails at once, naming the dialog,
// instead of waiting inside it until the test runner gives up.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QDialog>
#include <QMessageBox>
#include <QProgressDialog>
#include <QTimer>

#include "tests/support/modal_dialog.h"

namespace {

TEST(UnexpectedModalDialog, FailsTheTestWithItsTitleAndTextAndIsClosed) {
  EXPECT_NONFATAL_FAILURE(
      {
        QMessageBox box(QMessageBox::Warning, "Delete Account", "Delete the account Work?",
                        QMessageBox::Yes | QMessageBox::No);
        box.exec();
      },
      "QMessageBox \"Delete Account\": Delete the account Work?");
  EXPECT_NONFATAL_FAILURE(
      {
        QDialog dialog;
        dialog.setWindowTitle("Filters");
        EXPECT_EQ(dialog.exec(), QDialog::Rejected);
      },
      "an unexpected modal dialog was shown: QDialog \"Filters\"");
}

TEST(UnexpectedModalDialog, AnExpectedDialogIsLeftToTheTest) {
  torvane_test::WhenModal<QDialog>([](QDialog* dialog) { dialog->accept(); });
  QDialog dialog;
  EXPECT_EQ(dialog.exec(), QDialog::Accepted);

  // A dialog closed by the test's own means while it expects one.
  torvane_test::ExpectModal expected;
  QDialog other;
  QTimer::singleShot(0, &other, [&other] { other.done(7); });
  EXPECT_EQ(other.exec(), 7);
}

TEST(UnexpectedModalDialog, AProgressBoxThatEndsByItselfIsNotWatched) {
  using torvane_test::modal_detail::UnexpectedModalGuard;
  QProgressDialog progress("Deleting messages...", QString(), 0, 0);
  progress.setWindowModality(Qt::WindowModal);
  EXPECT_FALSE(UnexpectedModalGuard::WaitsForTheUser(&progress));
  QDialog dialog;
  dialog.setModal(true);
  EXPECT_TRUE(UnexpectedModalGuard::WaitsForTheUser(&dialog));
  dialog.setModal(false);
  EXPECT_FALSE(UnexpectedModalGuard::WaitsForTheUser(&dialog));
}

}  // namespace
