/*
 * Tests the dialog service in two forms: a scripted service installed for a scope by
 * ScopedScriptedDialogs, which hands out queued answers in order and records every call, and
 * RealDialogs, whose StartDetached launches a program directly. While the scope lives, dialogs()
 * returns the scripted service, so any code that asks for a dialog meets the script; leaving the
 * scope puts the former service back. The same scripted service catches what TorvaneApplication
 * shows when an exception escapes an event handler or a start-up step. QtFilter's conversion of
 * filter lists is checked on its own.
 */
#include "platform/dialogs.h"

#include <gtest/gtest.h>
#include <QPushButton>
#include <QTest>

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "platform/application.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait_until.h"

namespace {

TEST(ScriptedDialogsTest, AnswersInOrderAndRecordsWhatWasAsked) {
  ScopedScriptedDialogs scripted;
  // Each call takes the front answer when its kind matches; here the three calls below match the
  // three queued answers one for one.
  scripted->AnswerButton(QMessageBox::Yes);
  scripted->AnswerFile("/tmp/out.txt");
  scripted->AnswerPrint(true);

  Dialogs& d = dialogs();
  EXPECT_EQ(d.MessageBox(nullptr, QMessageBox::Question, "Torvane", "Delete?",
                         QMessageBox::Yes | QMessageBox::No),
            QMessageBox::Yes);
  EXPECT_EQ(d.SaveFileName(nullptr, "Save", "", "Text Files (*.txt)"), "/tmp/out.txt");
  EXPECT_TRUE(d.Print(nullptr, nullptr));
  // Nothing scripted any more: the cancel answers.
  EXPECT_EQ(d.MessageBox(nullptr, QMessageBox::Question, "Torvane", "Again?",
                         QMessageBox::Yes | QMessageBox::No),
            QMessageBox::No);
  // With the queue empty, a file dialog gives an empty name and Print gives false, as if
  // cancelled.
  EXPECT_EQ(d.OpenFileName(nullptr, "Open", "", ""), "");
  EXPECT_FALSE(d.Print(nullptr, nullptr));
  // OpenUrl reports success and ShowMessage needs no answer, yet both are recorded: two message
  // boxes, two file dialogs, two prints, one URL and one message make the 8 calls.
  EXPECT_TRUE(d.OpenUrl(QUrl("https://example.org/")));
  d.ShowMessage("Hello");

  // Asked() keeps every call in order, so index 1 is the SaveFileName call, whose recorded text is
  // its filter; the overload with a kind keeps only calls of that kind.
  ASSERT_EQ(scripted->Asked().size(), 8u);
  EXPECT_EQ(scripted->Asked()[1].kind, ScriptedDialogs::Kind::SaveFile);
  EXPECT_EQ(scripted->Asked()[1].text, "Text Files (*.txt)");
  EXPECT_EQ(scripted->Asked(ScriptedDialogs::Kind::OpenUrl)[0].text, "https://example.org/");
  EXPECT_EQ(scripted->Messages(), (QStringList{"Delete?", "Again?", "Hello"}));
  EXPECT_TRUE(scripted->Mismatches().isEmpty());
}

TEST(ScriptedDialogsTest, AnswerOfTheWrongKindIsReportedAndKept) {
  ScopedScriptedDialogs scripted;
  scripted->AnswerFile("/tmp/a");
  // The front answer is a file name, so the message box cannot use it: it answers Ok, logs one
  // mismatch and leaves the answer queued for the OpenFileName call below.
  EXPECT_EQ(dialogs().MessageBox(nullptr, QMessageBox::Information, "T", "Note", QMessageBox::Ok),
            QMessageBox::Ok);
  EXPECT_EQ(scripted->Mismatches().size(), 1);
  EXPECT_EQ(scripted->AnswersLeft(), 1);
  EXPECT_EQ(dialogs().OpenFileName(nullptr, "Open", "", ""), "/tmp/a");
}

TEST(ScriptedDialogsTest, ScopeRestoresTheServiceBefore) {
  Dialogs* before = &dialogs();
  {
    ScopedScriptedDialogs scripted;
    EXPECT_NE(&dialogs(), before);
  }
  // Leaving the scope puts back the very same service object.
  EXPECT_EQ(&dialogs(), before);
}

// Children of this process that ended and were not collected.
int EndedChildrenLeft() {
  int count = 0;
  DIR* proc = ::opendir("/proc");
  // Without /proc the count is zero, so a wait on it passes at once.
  if (proc == nullptr) return 0;
  while (const dirent* entry = ::readdir(proc)) {
    // Only entries whose names start with a digit are processes.
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
    std::string line;
    std::getline(stat, line);
    // The command name in parentheses may hold blanks or ')', so fields are read after the last
    // ')': "123 (a b) Z 456 ..." gives state 'Z' and parent 456.
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    long parent = 0;
    rest >> state >> parent;
    if (state == 'Z' && parent == ::getpid()) ++count;
  }
  ::closedir(proc);
  return count;
}

TEST(RealDialogsTest, StartDetachedRunsTheProgramWithItsArgumentsAndCollectsItsEnd) {
  TempFolder dir;
  const std::string out = dir / "out.txt";
  RealDialogs real;
  // Arguments reach the program as they are, blanks and quotes included: no shell between.
  ASSERT_TRUE(real.StartDetached("sh", {"-c", "printf '%s|%s' \"$1\" \"$2\" > \"$3\"", "sh",
                                        "one two", "it's", QString::fromStdString(out)}));
  ASSERT_TRUE(torvane_test::WaitUntil([&] {
    std::ifstream in(out);
    std::string text;
    std::getline(in, text);
    return text == "one two|it's";
  }));
  // The ended child must be collected, not left as a zombie of this process, so the count falls
  // back to zero.
  EXPECT_TRUE(torvane_test::WaitUntil([] { return EndedChildrenLeft() == 0; }));
  // A program that cannot be started reports false.
  EXPECT_FALSE(real.StartDetached(QString::fromStdString(dir / "missing-program"), {}));
}

TEST(QtFilterTest, ProgramFilterListsBecomeQtFilters) {
  // Each description|pattern pair becomes "description (patterns)", pairs joined by ";;"; patterns
  // split on ';' are added to any already in the parentheses, as *.txt gains *.TXT.
  EXPECT_EQ(QtFilter("Text Files (*.txt)|*.TXT|Rich Text Files (*.rtf)|*.RTF"),
            "Text Files (*.txt *.TXT);;Rich Text Files (*.rtf *.RTF)");
  EXPECT_EQ(QtFilter("Wave Files|*.wav;*.WAV"), "Wave Files (*.wav *.WAV)");
  EXPECT_EQ(QtFilter(""), "");
}

// An exception that escapes an event handler is shown and the program goes on.
TEST(ApplicationTest, EscapingExceptionIsShownAndTheLoopGoesOn) {
  ScopedScriptedDialogs scripted;
  QPushButton button("Go");
  int clicks = 0;
  QObject::connect(&button, &QPushButton::clicked, [&]() {
    ++clicks;
    throw std::runtime_error("Something went wrong");
  });
  button.show();
  // Each click throws from the slot; the application object catches it, shows the text as a
  // critical message box, and the second click still arrives.
  QTest::mouseClick(&button, Qt::LeftButton);
  QTest::mouseClick(&button, Qt::LeftButton);
  EXPECT_EQ(clicks, 2);
  EXPECT_EQ(scripted->Messages(), (QStringList{"Something went wrong", "Something went wrong"}));
  EXPECT_EQ(scripted->Asked()[0].icon, QMessageBox::Critical);
}

TEST(ApplicationTest, FailedStartUpIsShownAndReported) {
  ScopedScriptedDialogs scripted;
  // A throwing step gives false and shows its text; a step that returns gives true and shows
  // nothing, so one message is recorded.
  EXPECT_FALSE(TorvaneApplication::RunStartUp(
      []() { throw std::runtime_error("File '/x/display.dis' not found"); }));
  EXPECT_TRUE(TorvaneApplication::RunStartUp([]() {}));
  EXPECT_EQ(scripted->Messages(), QStringList{"File '/x/display.dis' not found"});
}

}  // namespace
