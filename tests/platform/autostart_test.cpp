/*
 * Tests the autostart entry of the desktop: which folder holds it (an override, then
 * XDG_CONFIG_HOME, then HOME), how switching on writes or rewrites the entry file and switching
 * off deletes it, which application names and folders are refused, and how the Exec line quotes
 * the program and its arguments. The fixture gives each test a fresh temporary folder whose
 * autostart subfolder does not exist yet, and TearDown clears the process-wide folder override.
 * The last test hands the written entry to gio, a real launcher, and checks that exactly the
 * program and its arguments arrive.
 */
#include "platform/autostart.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <cstdlib>
#include <optional>
#include <string>

#include "mail/mx_exception.h"
#include "platform/program_folder.h"
#include "tests/support/wait_until.h"

namespace {

// A file that cannot be opened reads as an empty array, so a missing entry fails the content
// comparisons instead of stopping the test.
QByteArray ReadAll(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

// Sets or removes an environment variable for the life of the object.
class ScopedEnvironment {
 public:
  // The old value is saved before the change, and a null value unsets the variable. name_ keeps
  // the caller's pointer rather than a copy, so the name must outlive the object; every use here
  // passes a literal.
  ScopedEnvironment(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = std::string(old);
    if (value == nullptr) {
      unsetenv(name);
    } else {
      setenv(name, value, 1);
    }
  }
  // Puts back the saved value, or unsets the variable if it had none. Nested scopes in one test
  // therefore unwind in reverse order.
  ~ScopedEnvironment() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class AutostartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    // The autostart folder sits two levels below the temporary folder and is not made here.
    // SetRegistered must create it, and AFolderThatCannotBeMadeRaises can block it with a file
    // named "config".
    folder_ = dir_.path() + "/config/autostart";
  }
  // Some tests set the override, so later tests would otherwise not read the environment again.
  void TearDown() override { SetAutostartFolder({}); }

  QTemporaryDir dir_;
  QString folder_;
};

TEST_F(AutostartTest, FolderFollowsTheOverrideThenXdgConfigHomeThenHome) {
  const QString home = dir_.path() + "/home";
  ScopedEnvironment home_env("HOME", home.toUtf8().constData());
  {
    ScopedEnvironment xdg("XDG_CONFIG_HOME", nullptr);
    EXPECT_EQ(AutostartFolder(), home + "/.config/autostart");
  }
  {
    // A relative XDG_CONFIG_HOME is not a valid setting and is ignored.
    ScopedEnvironment xdg("XDG_CONFIG_HOME", "relative/config");
    EXPECT_EQ(AutostartFolder(), home + "/.config/autostart");
  }
  const QString config = dir_.path() + "/xdg";
  // The trailing slash is given on purpose: the expected path has no doubled slash. The override
  // at 648 checks the same trimming.
  ScopedEnvironment xdg("XDG_CONFIG_HOME", (config + "/").toUtf8().constData());
  EXPECT_EQ(AutostartFolder(), config + "/autostart");
  SetAutostartFolder(folder_ + "/");
  EXPECT_EQ(AutostartFolder(), folder_);
  EXPECT_EQ(Autostart().Folder(), folder_);
  SetAutostartFolder({});
  EXPECT_EQ(AutostartFolder(), config + "/autostart");
}

TEST_F(AutostartTest, SwitchingOnWritesAnEntryThatStartsTheProgram) {
  Autostart autostart(folder_, "/opt/Torvane/Torvane");
  autostart.SetApplicationName("Torvane");
  EXPECT_FALSE(autostart.Registered());
  autostart.SetRegistered(true);  // makes the missing folder too
  EXPECT_EQ(autostart.EntryFile(), folder_ + "/Torvane.desktop");
  ASSERT_TRUE(autostart.Registered());
  EXPECT_EQ(ReadAll(folder_ + "/Torvane.desktop"),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Version=1.0\n"
            "Name=Torvane\n"
            "Exec=\"/opt/Torvane/Torvane\"\n"
            "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");
  EXPECT_EQ(QDir(folder_).entryList(QDir::Files | QDir::Hidden), QStringList{"Torvane.desktop"});
}

TEST_F(AutostartTest, SwitchingOnAgainRewritesTheEntryForTheCurrentProgram) {
  // Two separate objects write in turn; the second must replace the Exec line, not add one.
  Autostart(folder_, "/old/place/Torvane").SetRegistered(true);
  Autostart(folder_, "/new/place/Torvane").SetRegistered(true);
  EXPECT_TRUE(ReadAll(folder_ + "/Torvane.desktop").contains("Exec=\"/new/place/Torvane\"\n"));
  EXPECT_FALSE(ReadAll(folder_ + "/Torvane.desktop").contains("/old/"));
}

TEST_F(AutostartTest, SwitchingOffDeletesTheEntryAndIsNoErrorWhenThereIsNone) {
  Autostart autostart(folder_, "/opt/Torvane/Torvane");
  autostart.SetRegistered(false);  // never added: nothing happens, nothing is made
  EXPECT_FALSE(QFileInfo::exists(folder_));
  autostart.SetRegistered(true);
  QFile other(folder_ + "/other.desktop");
  ASSERT_TRUE(other.open(QIODevice::WriteOnly));
  other.close();
  autostart.SetRegistered(false);
  EXPECT_FALSE(autostart.Registered());
  EXPECT_TRUE(QFileInfo::exists(folder_ + "/other.desktop"));  // other entries are left
}

TEST_F(AutostartTest, TheRunningProgramIsTheDefault) {
  SetAutostartFolder(folder_);
  Autostart autostart;
  EXPECT_EQ(autostart.Program(), QCoreApplication::applicationFilePath());
  EXPECT_EQ(autostart.EntryFile(), folder_ + "/Torvane.desktop");
}

TEST_F(AutostartTest, AFolderThatCannotBeMadeRaises) {
  // The folder's place is taken by a file; this fails for the superuser too.
  QFile blocker(dir_.path() + "/config");
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  Autostart autostart(folder_, "/opt/Torvane/Torvane");
  // mkpath fails under a file, so switching on throws. Switching off still succeeds because there
  // is no entry to delete.
  EXPECT_THROW(autostart.SetRegistered(true), EMxException);
  EXPECT_NO_THROW(autostart.SetRegistered(false));
}

TEST_F(AutostartTest, NamesThatAreNoPlainFileNameAreRefused) {
  Autostart autostart(folder_, "/opt/Torvane/Torvane");
  // Each of these names would put the entry outside the folder or give it no file name. After
  // every refusal the old name stays, as 715 checks.
  for (const QString name : {"", ".", "..", "../Torvane", "a/b"}) {
    EXPECT_THROW(autostart.SetApplicationName(name), EMxException) << name.toStdString();
  }
  EXPECT_EQ(autostart.ApplicationName(), "Torvane");
  autostart.SetApplicationName("Torvane Test");
  EXPECT_EQ(autostart.EntryFile(), folder_ + "/Torvane Test.desktop");
}

struct ExecCase {
  const char* name;
  const char* program;
  const char* exec;
};

class DesktopEntryExecTest : public ::testing::TestWithParam<ExecCase> {};

TEST_P(DesktopEntryExecTest, QuotesAndEscapes) {
  EXPECT_EQ(DesktopEntryExec(QString::fromUtf8(GetParam().program)),
            QString::fromUtf8(GetParam().exec));
}

INSTANTIATE_TEST_SUITE_P(
    Paths, DesktopEntryExecTest,
    ::testing::Values(
        ExecCase{"Plain", "/usr/bin/Torvane", R"("/usr/bin/Torvane")"},
        ExecCase{"Blanks", "/home/u/My Programs/Torvane", R"("/home/u/My Programs/Torvane")"},
        ExecCase{"Quote", "/a\"b/Torvane", R"("/a\\"b/Torvane")"},
        ExecCase{"Dollar", "/a$HOME/Torvane", R"("/a\\$HOME/Torvane")"},
        ExecCase{"Backquote", "/a`id`/Torvane", R"("/a\\`id\\`/Torvane")"},
        ExecCase{"Backslash", "/a\\b/Torvane", R"("/a\\\\b/Torvane")"},
        ExecCase{"Percent", "/a%f/Torvane", R"("/a%%f/Torvane")"},
        ExecCase{"LineBreak", "/a\nHidden=true/Torvane", R"("/a\nHidden=true/Torvane")"},
        ExecCase{"Umlaut", "/home/jörg/Torvane", "\"/home/jörg/Torvane\""}),
    [](const ::testing::TestParamInfo<ExecCase>& info) { return info.param.name; });

TEST(DesktopEntryExecArgumentsTest, EachArgumentIsQuotedLikeThePath) {
  // Each argument is quoted on its own, so "100%" becomes 100%% and $1 becomes \\$1, the same as
  // in a path.
  EXPECT_EQ(DesktopEntryExec("/usr/bin/Torvane", {"--home", "/home/u/Mail $1 \"x\" 100%"}),
            R"("/usr/bin/Torvane" "--home" "/home/u/Mail \\$1 \\"x\\" 100%%")");
  EXPECT_EQ(DesktopEntryExec("/p", {"a\nb"}), R"("/p" "a\nb")");
}

// Only a program folder other than the default one is carried to another start.
TEST(ProgramFolderArgumentsTest, TheFolderInUseUnlessItIsTheDefault) {
  // The program folder is process-wide, so it is saved and restored. At 759 the expected argument
  // also shows the trailing slash dropped.
  const QString old_folder = ProgramFolder();
  SetProgramFolder(DefaultProgramFolder());
  EXPECT_TRUE(ProgramFolderArguments().isEmpty());
  SetProgramFolder("/srv/mail folder/");
  EXPECT_EQ(ProgramFolderArguments(), (QStringList{"--home", "/srv/mail folder"}));
  SetProgramFolder(old_folder);
}

// The entry is read back by a real desktop-entry reader (GLib's, through gio), which must
// start exactly the program file, however odd its path.
TEST_F(AutostartTest, ADesktopLauncherStartsExactlyTheProgram) {
  const QString gio = QStandardPaths::findExecutable("gio");
  if (gio.isEmpty()) GTEST_SKIP() << "gio is not installed";
  // The path holds quotes, a dollar sign, a backquoted touch command and a backslash. If a shell
  // ran any of them, a file x would appear in the working directory, which 796 checks.
  const QString odd = dir_.path() + "/a \"b\" $HOME `touch x` \\c";
  ASSERT_TRUE(QDir().mkpath(odd));
  const QString program = odd + "/Torvane";
  const QString marker = dir_.path() + "/started";
  {
    QFile script(program);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // The script writes $0 and its arguments one per line into a .part file and then renames it.
    // The wait below therefore never reads a half-written marker.
    script.write(
        "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > \"$TORVANE_AUTOSTART_MARKER.part\" &&\n"
        "mv \"$TORVANE_AUTOSTART_MARKER.part\" \"$TORVANE_AUTOSTART_MARKER\"\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  Autostart autostart(folder_, program);
  // The % in this argument checks that the launcher undoes the %% escape.
  autostart.SetArguments({"--home", odd + "/100% mail"});
  autostart.SetRegistered(true);

  QProcess launcher;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("TORVANE_AUTOSTART_MARKER", marker);
  launcher.setProcessEnvironment(environment);
  // An expanded `touch x` would create x here, where 796 looks for it.
  launcher.setWorkingDirectory(dir_.path());
  launcher.start(gio, {"launch", autostart.EntryFile()});
  ASSERT_TRUE(launcher.waitForFinished(30000));
  ASSERT_EQ(launcher.exitCode(), 0) << launcher.readAllStandardError().toStdString();
  // The launched program runs on its own; wait for what it writes.
  torvane_test::WaitUntil([&] { return QFileInfo::exists(marker); }, std::chrono::seconds(30));
  EXPECT_EQ(QString::fromUtf8(ReadAll(marker)), program + "\n--home\n" + odd + "/100% mail\n");
  EXPECT_FALSE(QFileInfo::exists(dir_.path() + "/x"));
}

}  // namespace
