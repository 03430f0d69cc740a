// Names that files on disk hold stay what those files were written with, whatever the
// classes and controls are called: the window names of the placement keys in the settings
// file and the object names the shipped skin's style sheet selects.
#include <gtest/gtest.h>
#include <QAction>
#include <QFile>
#include <QLabel>

#include "platform/stored_names.h"
#include "program_folder_fixture.h"
#include "tests/support/window_controls.h"

namespace {

class StoredNamesTest : public ProgramFolderFixture {};

TEST_F(StoredNamesTest, PlacementKeysKeepTheWindowNamesOfOlderSettingsFiles) {
  const struct {
    const char* constant;
    const char* stored;
  } names[] = {{kMainWindowPlacementName, "TForm1"},
               {kFilePickerPlacementName, "TForm3"},
               {kAboutBoxPlacementName, "TForm8"},
               {kAddressBookPlacementName, "TForm11"},
               {kCopyTargetPlacementName, "TForm13"}};
  for (const auto& name : names) EXPECT_STREQ(name.constant, name.stored);

  MainWindow& form = StartMainWindow();
  form.setGeometry(60, 50, 900, 600);
  ControlOf<QAction>(form, "exitAction")->trigger();
  form_.reset();
  const auto saved = SavedSettings();
  for (const char* field : {"Left", "Top", "Width", "Height", "Maximized"}) {
    EXPECT_TRUE(saved->ValueExists(QString("Windows/TForm1/") + field)) << field;
  }
  EXPECT_EQ(saved->ReadInteger("Windows/TForm1/Width", 0), 900);
}

TEST_F(StoredNamesTest, TheShippedSkinFindsTheMainWindowsWidgetsByTheirOldNames) {
  QFile file(QStringLiteral(TORVANE_DATA_DIR) + "/skin/torvane.qss");
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QString sheet = QString::fromUtf8(file.readAll());
  EXPECT_STREQ(kToolBarPanelSkinName, "JfPanel3");
  EXPECT_STREQ(kTitlePanelSkinName, "JfPanelTitle");
  EXPECT_STREQ(kClockLabelSkinName, "JfLabel4");
  EXPECT_STREQ(kTitleTextLabelSkinName, "Label1");

  MainWindow& form = StartMainWindow();
  for (const char* name : {"JfPanel3", "JfPanelTitle", "JfLabel4", "Label1"}) {
    EXPECT_TRUE(sheet.contains(QString("#") + name)) << name;
    EXPECT_NE(form.findChild<QWidget*>(name), nullptr) << name;
  }
  // The clock and the title text are labels under those names.
  EXPECT_NE(form.findChild<QLabel*>("JfLabel4"), nullptr);
  EXPECT_NE(form.findChild<QLabel*>("Label1"), nullptr);
}

}  // namespace
