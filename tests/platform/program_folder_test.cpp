/*
 * Checks how the program folder is chosen and set up. ChooseProgramFolder takes a --home argument
 * (as its own word or after '='), then TORVANE_HOME, then the executable's folder when writable,
 * else a folder ending in "Torvane/". InitProgramFolder chooses the folder, installs it and fills
 * it; PrepareProgramFolder copies the shipped status bitmaps; ShippedFile resolves a data file
 * name. Returned folders carry a trailing '/'. The fixture saves and restores both the variable
 * and the process-wide program folder, since tests change both.
 */
#include "platform/program_folder.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <cstdlib>

namespace {

// Keeps the environment variable and the current program folder as they were.
class ProgramFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* env = std::getenv("TORVANE_HOME");
    had_env_ = env != nullptr;
    if (had_env_) old_env_ = env;
    // Each test starts with the variable unset, whatever the shell had.
    unsetenv("TORVANE_HOME");
    // Taken before any test step changes it, so TearDown can put it back.
    old_folder_ = ProgramFolder();
  }
  void TearDown() override {
    if (had_env_) {
      setenv("TORVANE_HOME", old_env_.c_str(), 1);
    } else {
      unsetenv("TORVANE_HOME");
    }
    SetProgramFolder(old_folder_);
  }

  // Removed with its contents when the fixture is destroyed, after TearDown.
  QTemporaryDir dir_;
  bool had_env_ = false;
  std::string old_env_;
  QString old_folder_;
};

TEST_F(ProgramFolderTest, HomeArgumentComesBeforeTheEnvironment) {
  const QString a = dir_.path() + "/a";
  const QString b = dir_.path() + "/b";
  setenv("TORVANE_HOME", QFile::encodeName(b).constData(), 1);
  // Both spellings of the argument win over b in the environment, and a trailing '/' is added.
  EXPECT_EQ(ChooseProgramFolder({"Torvane", "--home", a}), a + "/");
  EXPECT_EQ(ChooseProgramFolder({"Torvane", "--home=" + a}), a + "/");
  EXPECT_EQ(ChooseProgramFolder({"Torvane"}), b + "/");
  unsetenv("TORVANE_HOME");
  // Without either: the folder of the executable when it can be written.
  const QString chosen = ChooseProgramFolder({"Torvane"});
  if (QFileInfo(ExecutableFolder()).isWritable()) {
    EXPECT_EQ(chosen, ExecutableFolder());
  } else {
    EXPECT_TRUE(chosen.endsWith("/Torvane/"));
  }
}

TEST_F(ProgramFolderTest, FirstStartCreatesMailFolderAndOwnerOnlySettingsFile) {
  const QString home = dir_.path() + "/new/home";
  // Missing parent folders are made; the call also installs the folder and creates MAIL and a
  // settings file with mode 0600.
  EXPECT_EQ(InitProgramFolder({"Torvane", "--home", home}), home + "/");
  EXPECT_EQ(ProgramFolder(), home + "/");
  EXPECT_TRUE(QFileInfo(home + "/MAIL").isDir());
  EXPECT_EQ(SettingsFilePath(), home + "/Torvane.cfg");
  struct stat st {};
  ASSERT_EQ(stat(QFile::encodeName(SettingsFilePath()).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A second start keeps what is there.
  QFile settings(SettingsFilePath());
  ASSERT_TRUE(settings.open(QIODevice::WriteOnly | QIODevice::Truncate));
  settings.write("Torvane settings 1\nI\tMailUserCount\t0\n");
  settings.close();
  // The second start must leave the existing settings file unchanged, not truncate or rewrite it.
  InitProgramFolder({"Torvane", "--home", home});
  ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
  EXPECT_TRUE(settings.readAll().contains("MailUserCount"));
}

TEST_F(ProgramFolderTest, StatusBitmapsAreCopiedIntoANewProgramFolder) {
  const QString shipped = dir_.path() + "/bin";
  const QString home = dir_.path() + "/home";
  QDir().mkpath(shipped);
  QDir().mkpath(home);
  for (const QString& name : kStatusBitmaps) {
    QFile f(shipped + "/" + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(name.toUtf8());
  }
  QFile own(home + "/tick.BMP");  // the user's own picture stays
  ASSERT_TRUE(own.open(QIODevice::WriteOnly));
  own.write("mine");
  own.close();
  // Copies each name in kStatusBitmaps from shipped into home, skipping files already there:
  // tick.BMP keeps "mine", each other file holds its own name.
  PrepareProgramFolder(home, shipped);
  for (const QString& name : kStatusBitmaps) {
    QFile f(home + "/" + name);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
    EXPECT_EQ(f.readAll(), name == "tick.BMP" ? QByteArray("mine") : name.toUtf8());
  }
}

TEST_F(ProgramFolderTest, ShippedFilesComeFromTheProgramFolderFirst) {
  SetProgramFolder(dir_.path());
  EXPECT_EQ(ShippedFile("display.dis"), dir_.path() + "/display.dis");  // in neither place
  QFile own(dir_.path() + "/display.dis");
  ASSERT_TRUE(own.open(QIODevice::WriteOnly));
  own.close();
  EXPECT_EQ(ShippedFile("display.dis"), dir_.path() + "/display.dis");
}

}  // namespace
