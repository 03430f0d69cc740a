// Account passwords in a real Secret Service (gnome-keyring-daemon in a private D-Bus
// session, see the test main), and the fall-back to the settings file in a process that
// has no D-Bus session at all.
#include <gtest/gtest.h>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include <atomic>
#include <optional>
#include <thread>

#include "accounts/account_commands.h"
#include "accounts/account_dialog.h"
#include "accounts/check_job.h"
#include "platform/account_passwords.h"
#include "platform/secret_store.h"
#include "tests/mainwindow/program_folder_fixture.h"
#include "tests/secrets/secret_session.h"
#include "tests/support/wait_until.h"

namespace {

QString Key(int n, const QString& name) {
  return AccountKey(n, name);
}

struct TAccount {
  QString Name;
  QString User;
  QString Password;
};

// A settings file with these accounts, their passwords in clear as older files hold them.
void WriteAccounts(SettingsStore& s, const std::vector<TAccount>& accounts) {
  s.WriteInteger("MailUserCount", static_cast<int>(accounts.size()) - 1);
  for (int n = 0; n < static_cast<int>(accounts.size()); ++n) {
    s.WriteString(Key(n, "AccountName"), accounts[n].Name);
    s.WriteString(Key(n, "ServerName"), "pop.example.org");
    s.WriteString(Key(n, "UserName"), accounts[n].User);
    s.WriteString(Key(n, "PasswordName"), accounts[n].Password);
    s.WriteString(Key(n, "OutGoingSmptServer"), "smtp.example.org");
    s.WriteString(Key(n, "ReturnAddress"), accounts[n].User + "@example.org");
    s.WriteString(Key(n, "RealName"), accounts[n].User);
  }
}

// The password a check of account n logs in with.
std::string LoadedPassword(const SettingsStore& s, int n) {
  TCheckSettings settings = TCheckSettings::Load(s, n);
  settings.ReadPassword();
  return settings.PasswordName;
}

// Fills the fields the account dialog requires but these tests do not look at.
void FillOtherRequiredFields(TForm2& d) {
  d.JfEdit2->setText("pop.example.org");
  d.JfEdit14->setText("Real Name");
  d.JfEdit11->setText("smtp.example.org");
  d.JfEdit12->setText("user@example.org");
}

class SecretStoreTest : public ProgramFolderFixture {
 protected:
  void SetUp() override {
    const std::string session = SecretSession();
    if (session.rfind("missing: ", 0) == 0) {
      GTEST_SKIP() << "No Secret Service to test with: " << session.substr(9)
                   << " is not installed.";
    }
    ASSERT_EQ(session, kSessionKeyring) << "the test main runs these tests in a keyring session";
    ProgramFolderFixture::SetUp();
    // A service name of each test's own, so that tests run in one process do not meet.
    const QString test_name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    previous_ = SetSecretStore(std::make_unique<KeychainSecretStore>("Torvane test " + test_name));
  }

  void TearDown() override {
    if (previous_ == nullptr) return;
    ProgramFolderFixture::TearDown();
    SetSecretStore(std::move(previous_));
  }

  static std::optional<QString> Entry(const QString& name, const QString& user) {
    return secretStore().Read(AccountSecretKey(name, user, "pop.example.org"));
  }

  // Start-up moves passwords on a worker: waits until `done` holds, serving its calls.
  static bool WaitFor(const std::function<bool()>& done) {
    return torvane_test::WaitUntil(done, torvane_test::kWaitLimit, torvane_test::ProcessEvents);
  }

  // A later start of the program: the earlier one stopped waiting for its store.
  void InstallFreshStore() {
    const QString test_name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    SetSecretStore(std::make_unique<KeychainSecretStore>("Torvane test " + test_name));
  }

  QByteArray SettingsFileBytes() const {
    QFile file(folder_ + kSettingsFileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  std::unique_ptr<SecretStore> previous_;
};

TEST_F(SecretStoreTest, TheStoreKeepsReplacesAndRemovesEntriesAskedFromAnyThread) {
  SecretStore& store = secretStore();
  EXPECT_TRUE(store.Available());
  EXPECT_EQ(store.Read("Home/joe"), std::nullopt);
  store.Write("Home/joe", QString::fromUtf8("pässwörd ✓ with spaces"));
  EXPECT_EQ(store.Read("Home/joe"), QString::fromUtf8("pässwörd ✓ with spaces"));
  store.Write("Home/joe", "second");
  EXPECT_EQ(store.Read("Home/joe"), "second");
  // Entries are told apart by the whole key.
  EXPECT_EQ(store.Read("Home/jo"), std::nullopt);
  EXPECT_EQ(store.Read("Home"), std::nullopt);

  // A check or send job asks from its worker thread, which runs no event loop.
  std::optional<QString> from_worker;
  std::thread worker([&] {
    from_worker = store.Read("Home/joe");
    store.Write("Work/ann", "from a worker");
  });
  worker.join();
  EXPECT_EQ(from_worker, "second");
  EXPECT_EQ(store.Read("Work/ann"), "from a worker");

  store.Remove("Home/joe");
  EXPECT_EQ(store.Read("Home/joe"), std::nullopt);
  EXPECT_NO_THROW(store.Remove("Home/joe"));
  EXPECT_EQ(store.Read("Work/ann"), "from a worker");
}

TEST_F(SecretStoreTest, StartMovesClearPasswordsIntoTheStore) {
  WriteSettings([](SettingsStore& s) {
    WriteAccounts(s, {{"Home", "joe", "home-secret"},
                      {"Work", "ann", QString::fromUtf8("wörk secret")},
                      {"Empty", "nobody", ""}});
  });
  {
    TForm1& form = StartMainWindow();
    SettingsStore& s = form.Settings();
    ASSERT_TRUE(WaitFor([&] { return s.ReadString(Key(1, "PasswordName"), "?").isEmpty(); }));
    for (int n : {0, 1, 2}) {
      EXPECT_TRUE(s.ValueExists(Key(n, "PasswordName")));
      EXPECT_EQ(s.ReadString(Key(n, "PasswordName"), "?"), "") << n;
    }
    EXPECT_EQ(Entry("Home", "joe"), "home-secret");
    EXPECT_EQ(Entry("Work", "ann"), QString::fromUtf8("wörk secret"));
    EXPECT_EQ(Entry("Empty", "nobody"), std::nullopt);
    // The checker and the sender find the passwords where they went.
    EXPECT_EQ(LoadedPassword(s, 1), "wörk secret");
    EXPECT_EQ(ReadAccountPassword(s, 0, QString()), "home-secret");
    EXPECT_EQ(ReadAccountPassword(s, 2, "ERROR"), "");
  }
  // The file no longer holds them, and the next start finds nothing to move.
  EXPECT_FALSE(SettingsFileBytes().contains("home-secret"));
  EXPECT_FALSE(SettingsFileBytes().contains("secret"));
  EXPECT_TRUE(SettingsFileBytes().contains("Work"));
  form_.reset();
  InstallFreshStore();
  TForm1& again = StartMainWindow();
  EXPECT_EQ(ReadAccountPassword(again.Settings(), 0, QString()), "home-secret");
}

TEST_F(SecretStoreTest, APasswordTypedWhileNoStoreAnsweredWinsAndMovesAtTheNextStart) {
  secretStore().Write(AccountSecretKey("Home", "joe", "pop.example.org"), "older");
  WriteSettings([](SettingsStore& s) { WriteAccounts(s, {{"Home", "joe", "typed later"}}); });
  SettingsStore file(folder_ + kSettingsFileName);
  file.LoadFile();
  EXPECT_EQ(ReadAccountPassword(file, 0, QString()), "typed later");
  TForm1& form = StartMainWindow();
  ASSERT_TRUE(
      WaitFor([&] { return form.Settings().ReadString(Key(0, "PasswordName"), "?") == ""; }));
  EXPECT_EQ(Entry("Home", "joe"), "typed later");
}

TEST_F(SecretStoreTest, TheDialogKeepsThePasswordInTheStoreAndMovesItWithTheUser) {
  SettingsStore s;
  // Added through the dialog: into the store, nothing in the settings.
  {
    TForm2 d(nullptr, s);
    d.AddMode = true;
    d.AccountIndex = 0;
    d.FillFromSettings();
    EXPECT_FALSE(d.LabelPasswordStorage->isVisibleTo(&d));
    d.JfEdit1->setText("Home");
    d.JfEdit3->setText("joe");
    d.JfEdit4->setText("first");
    FillOtherRequiredFields(d);
    d.JfBitBtn2Click();
    ASSERT_EQ(d.result(), QDialog::Accepted);
  }
  EXPECT_EQ(s.ReadString(Key(0, "PasswordName"), "?"), "");
  EXPECT_EQ(Entry("Home", "joe"), "first");

  // Edited: the masked field shows the kept password; a new user name and password move
  // the entry.
  {
    TForm2 d(nullptr, s);
    d.AccountIndex = 0;
    d.FillFromSettings();
    EXPECT_EQ(d.JfEdit4->text(), "first");
    EXPECT_EQ(d.JfEdit4->echoMode(), QLineEdit::Password);
    d.JfEdit3->setText("joe.b");
    d.JfEdit4->setText("second");
    d.JfEdit2->setText("pop.example.org");
    d.JfBitBtn2Click();
    ASSERT_EQ(d.result(), QDialog::Accepted);
  }
  EXPECT_EQ(Entry("Home", "joe"), std::nullopt);
  EXPECT_EQ(Entry("Home", "joe.b"), "second");
  EXPECT_EQ(s.ReadString(Key(0, "PasswordName"), "?"), "");
  EXPECT_EQ(ReadAccountPassword(s, 0, QString()), "second");

  // A renamed account takes its entry along; an entry another account still has stays.
  s.WriteString(Key(0, "AccountName"), "House");
  KeepAccountPassword(s, 0, "Home", "joe.b", "pop.example.org", "second");
  EXPECT_EQ(Entry("Home", "joe.b"), std::nullopt);
  EXPECT_EQ(Entry("House", "joe.b"), "second");
  WriteAccounts(s, {{"House", "joe.b", ""}, {"Flat", "joe.b", ""}});
  s.WriteString(Key(1, "UserName"), "other");
  KeepAccountPassword(s, 1, "Flat", "joe.b", "pop.example.org", "third");
  EXPECT_EQ(Entry("House", "joe.b"), "second");
  EXPECT_EQ(Entry("Flat", "other"), "third");
}

TEST_F(SecretStoreTest, DeletingAnAccountRemovesItsEntryWhileTheOthersMoveDown) {
  WriteSettings([](SettingsStore& s) {
    WriteAccounts(s, {{"a", "user", "pw-a"}, {"b", "user", "pw-b"}, {"c", "user", "pw-c"}});
  });
  TForm1& form = StartMainWindow();
  ASSERT_TRUE(WaitFor([&] { return Entry("a", "user") == "pw-a"; }));
  form.JfTree1->setCurrentItem(form.JfTree1->topLevelItem(0));
  dialogs_->AnswerButton(QMessageBox::Ok);
  DeleteAccount(form);

  SettingsStore& s = form.Settings();
  ASSERT_EQ(s.ReadInteger("MailUserCount", -9), 1);
  EXPECT_EQ(Entry("a", "user"), std::nullopt);
  EXPECT_EQ(ReadAccountPassword(s, 0, QString()), "pw-b");
  EXPECT_EQ(ReadAccountPassword(s, 1, QString()), "pw-c");
  EXPECT_EQ(LoadedPassword(s, 1), "pw-c");

  // The last account goes too.
  form.JfTree1->setCurrentItem(form.JfTree1->topLevelItem(1));
  dialogs_->AnswerButton(QMessageBox::Ok);
  DeleteAccount(form);
  EXPECT_EQ(Entry("c", "user"), std::nullopt);
  EXPECT_EQ(Entry("b", "user"), "pw-b");
}

// Runs in a child process that has no D-Bus session (the test starts it with its own test
// filter); in that child the test's body runs.
class SecretStoreWithoutSession : public ProgramFolderFixture {
 protected:
  // True in the child; in the parent it runs the child and checks that it passed.
  static bool InChild() {
    if (SecretSession() == kSessionNone) return true;
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("DBUS_SESSION_BUS_ADDRESS");
    environment.remove("DISPLAY");
    environment.remove("WAYLAND_DISPLAY");
    environment.insert(kSecretSessionVariable, kSessionNone);
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QString("--gtest_filter=") + test->test_suite_name() + "." + test->name()});
    EXPECT_TRUE(child.waitForFinished(120000));
    const QString output = QString::fromUtf8(child.readAll());
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
    return false;
  }

  void SetUp() override {
    ProgramFolderFixture::SetUp();
    previous_ = SetSecretStore(std::make_unique<KeychainSecretStore>("Torvane test"));
  }
  void TearDown() override {
    ProgramFolderFixture::TearDown();
    SetSecretStore(std::move(previous_));
  }

  std::unique_ptr<SecretStore> previous_;
};

TEST_F(SecretStoreWithoutSession, PasswordsStayInTheSettingsFileAndTheDialogSaysSo) {
  if (!InChild()) return;
  SecretStore& store = secretStore();
  EXPECT_FALSE(store.Available());
  EXPECT_THROW(store.Read("Home/joe"), ESecretStoreUnavailable);
  EXPECT_THROW(store.Write("Home/joe", "x"), ESecretStoreUnavailable);

  WriteSettings([](SettingsStore& s) { WriteAccounts(s, {{"Home", "joe", "home-secret"}}); });
  TForm1& form = StartMainWindow();
  SettingsStore& s = form.Settings();
  EXPECT_EQ(s.ReadString(Key(0, "PasswordName"), ""), "home-secret");
  EXPECT_EQ(ReadAccountPassword(s, 0, "ERROR"), "home-secret");
  EXPECT_EQ(LoadedPassword(s, 0), "home-secret");

  TForm2 d(nullptr, s);
  d.AccountIndex = 0;
  d.FillFromSettings();
  EXPECT_TRUE(d.LabelPasswordStorage->isVisibleTo(&d));
  EXPECT_EQ(d.JfEdit4->text(), "home-secret");
  d.JfEdit4->setText("changed");
  FillOtherRequiredFields(d);
  d.JfBitBtn2Click();
  ASSERT_EQ(d.result(), QDialog::Accepted);
  EXPECT_EQ(s.ReadString(Key(0, "PasswordName"), ""), "changed");
}

}  // namespace
