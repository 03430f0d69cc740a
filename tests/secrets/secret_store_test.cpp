// Account passwords in a real Secret Service (gnome-keyring-daemon in a private D-Bus
// session, see the test main), and the fall-back to the settings file in a process that
// has no D-Bus session at all.
#include <gtest/gtest.h>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>
#include <QTimer>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "accounts/account_commands.h"
#include "accounts/account_dialog.h"
#include "accounts/check_job.h"
#include "accounts/checker_window.h"
#include "compose/send_job.h"
#include "platform/account_passwords.h"
#include "platform/secret_store.h"
#include "platform/thread_component.h"
#include "platform/window_slots.h"
#include "store/index_lock.h"
#include "tests/mainwindow/program_folder_fixture.h"
#include "tests/secrets/secret_session.h"
#include "tests/support/scripted_server.h"
#include "tests/support/wait_until.h"
#include "tests/support/window_controls.h"

namespace {

constexpr QFileDevice::Permissions kGroupOrOthers =
    QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
    QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;

QByteArray ReadBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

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

// Points account n's incoming and outgoing servers at scripted servers on this machine,
// which speak no TLS.
void UseLocalServers(SettingsStore& s, int n, int pop3_port, int smtp_port) {
  s.WriteString(Key(n, "ServerName"), "127.0.0.1");
  s.WriteString(Key(n, "PortNumber"), QString::number(pop3_port));
  s.WriteString(Key(n, "IncomingSecurity"), "None");
  s.WriteString(Key(n, "OutGoingSmptServer"), "127.0.0.1");
  s.WriteInteger(Key(n, "SmptPortNumber"), smtp_port);
  s.WriteString(Key(n, "OutgoingSecurity"), "None");
  // A From address of its own, which picks the account for a send.
  s.WriteString(Key(n, "ReturnAddress"), s.ReadString(Key(n, "AccountName"), "") + "@example.org");
}

// A message sent from account n as its window sends it (the job on a worker, its calls
// into the window served here). Returns how the job ended; `statuses` gets what it showed.
TSendOutcome SendFromAccount(SettingsStore& s, const QString& folder, int n,
                             std::vector<std::string>* statuses) {
  IndexLock busy;
  TMessageSender sender;
  TSendEnvironment env;
  env.Settings = &s;
  env.Busy = &busy;
  env.ProgramFolder = folder.toStdString();
  env.ReadFields = [&s, n] {
    TComposeFields fields;
    fields.From = s.ReadString(Key(n, "ReturnAddress"), "").toStdString();
    fields.To = "friend@example.org";
    fields.Subject = "Hello";
    fields.PlainText = "Hello\n";
    return fields;
  };
  env.SetStatus = [statuses](const std::string& text) { statuses->push_back(text); };
  TSendOutcome outcome = TSendOutcome::Sent;
  ThreadComponent worker;
  EXPECT_TRUE(worker.Start([&] { outcome = sender.RunSendJob(env); }));
  worker.WaitFor();
  return outcome;
}

bool AnyContains(const std::vector<std::string>& texts, const std::string& part) {
  return std::any_of(texts.begin(), texts.end(),
                     [&](const std::string& text) { return text.find(part) != std::string::npos; });
}

// Fills the fields the account dialog requires but these tests do not look at.
void FillOtherRequiredFields(AccountDialog& d) {
  d.findChild<QLineEdit*>("incomingServerEdit")->setText("pop.example.org");
  d.findChild<QLineEdit*>("realNameEdit")->setText("Real Name");
  d.findChild<QLineEdit*>("outgoingServerEdit")->setText("smtp.example.org");
  d.findChild<QLineEdit*>("returnAddressEdit")->setText("user@example.org");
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

  // True in the private session started for this test alone (its own gnome-keyring, or
  // with `service` kServiceSilent a stand-in that never answers); elsewhere runs the test
  // in such a session and checks that it passed.
  static bool InOwnSession(const char* service = nullptr) {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(test->test_suite_name()) + "." + test->name();
    const char* own = std::getenv(kOwnSessionVariable);
    if (own != nullptr && name == own) return true;
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("DBUS_SESSION_BUS_ADDRESS");
    environment.remove(kSecretSessionVariable);
    environment.insert(kOwnSessionVariable, QString::fromStdString(name));
    if (service != nullptr) environment.insert(kServiceVariable, service);
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QString::fromStdString("--gtest_filter=" + name)});
    EXPECT_TRUE(child.waitForFinished(240000));
    const QString output = QString::fromUtf8(child.readAll());
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
    return false;
  }

  QString ErrorLog() const {
    QFile file(folder_ + "error.txt");
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
  }

  AccountChecker* Checker(int slot) {
    return dynamic_cast<AccountChecker*>(form_->CheckerWindowRegistry()[slot]);
  }

  TCheckerWindowLayer checker_layer_;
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
    MainWindow& form = StartMainWindow();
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
    // An account that had no password has none now: it does not log in.
    EXPECT_THROW(ReadAccountPassword(s, 2, "ERROR"), EAccountPasswordMissing);
  }
  // The file no longer holds them, and the next start finds nothing to move.
  EXPECT_FALSE(SettingsFileBytes().contains("home-secret"));
  EXPECT_FALSE(SettingsFileBytes().contains("secret"));
  EXPECT_TRUE(SettingsFileBytes().contains("Work"));
  form_.reset();
  InstallFreshStore();
  MainWindow& again = StartMainWindow();
  EXPECT_EQ(ReadAccountPassword(again.Settings(), 0, QString()), "home-secret");
}

TEST_F(SecretStoreTest, APasswordTypedWhileNoStoreAnsweredWinsAndMovesAtTheNextStart) {
  secretStore().Write(AccountSecretKey("Home", "joe", "pop.example.org"), "older");
  WriteSettings([](SettingsStore& s) { WriteAccounts(s, {{"Home", "joe", "typed later"}}); });
  SettingsStore file(folder_ + kSettingsFileName);
  file.LoadFile();
  EXPECT_EQ(ReadAccountPassword(file, 0, QString()), "typed later");
  MainWindow& form = StartMainWindow();
  ASSERT_TRUE(
      WaitFor([&] { return form.Settings().ReadString(Key(0, "PasswordName"), "?") == ""; }));
  EXPECT_EQ(Entry("Home", "joe"), "typed later");
}

TEST_F(SecretStoreTest, TheDialogKeepsThePasswordInTheStoreAndMovesItWithTheUser) {
  SettingsStore s;
  // Added through the dialog: into the store, nothing in the settings.
  {
    AccountDialog d(nullptr, s);
    d.AddMode = true;
    d.AccountIndex = 0;
    d.FillFromSettings();
    EXPECT_FALSE(d.findChild<QLabel*>("LabelPasswordStorage")->isVisibleTo(&d));
    d.findChild<QLineEdit*>("accountNameEdit")->setText("Home");
    d.findChild<QLineEdit*>("userNameEdit")->setText("joe");
    d.findChild<QLineEdit*>("passwordEdit")->setText("first");
    FillOtherRequiredFields(d);
    d.findChild<QPushButton*>("okButton")->click();
    ASSERT_EQ(d.result(), QDialog::Accepted);
  }
  EXPECT_EQ(s.ReadString(Key(0, "PasswordName"), "?"), "");
  EXPECT_EQ(Entry("Home", "joe"), "first");

  // Edited: the masked field shows the kept password; a new user name and password move
  // the entry.
  {
    AccountDialog d(nullptr, s);
    d.AccountIndex = 0;
    d.FillFromSettings();
    EXPECT_EQ(d.findChild<QLineEdit*>("passwordEdit")->text(), "first");
    EXPECT_EQ(d.findChild<QLineEdit*>("passwordEdit")->echoMode(), QLineEdit::Password);
    d.findChild<QLineEdit*>("userNameEdit")->setText("joe.b");
    d.findChild<QLineEdit*>("passwordEdit")->setText("second");
    d.findChild<QLineEdit*>("incomingServerEdit")->setText("pop.example.org");
    d.findChild<QPushButton*>("okButton")->click();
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
  MainWindow& form = StartMainWindow();
  ASSERT_TRUE(WaitFor([&] { return Entry("a", "user") == "pw-a"; }));
  ControlOf<QTreeWidget>(form, "accountTree")
      ->setCurrentItem(ControlOf<QTreeWidget>(form, "accountTree")->topLevelItem(0));
  dialogs_->AnswerButton(QMessageBox::Ok);
  DeleteAccount(form);

  SettingsStore& s = form.Settings();
  ASSERT_EQ(s.ReadInteger("MailUserCount", -9), 1);
  EXPECT_EQ(Entry("a", "user"), std::nullopt);
  EXPECT_EQ(ReadAccountPassword(s, 0, QString()), "pw-b");
  EXPECT_EQ(ReadAccountPassword(s, 1, QString()), "pw-c");
  EXPECT_EQ(LoadedPassword(s, 1), "pw-c");

  // The last account goes too.
  ControlOf<QTreeWidget>(form, "accountTree")
      ->setCurrentItem(ControlOf<QTreeWidget>(form, "accountTree")->topLevelItem(1));
  dialogs_->AnswerButton(QMessageBox::Ok);
  DeleteAccount(form);
  EXPECT_EQ(Entry("c", "user"), std::nullopt);
  EXPECT_EQ(Entry("b", "user"), "pw-b");
}

// An older settings file with two accounts of one name, their passwords in clear, and an
// entry made under the name entries had before: every account keeps its own password.
TEST_F(SecretStoreTest, DuplicateNamesInAnOldSettingsFileKeepTheirOwnPasswords) {
  secretStore().Write(FormerAccountSecretKey("Work", "ann"), "work-old");
  WriteSettings([](SettingsStore& s) {
    WriteAccounts(s,
                  {{"Home", "joe", "pw-first"}, {"Home", "joe", "pw-second"}, {"Work", "ann", ""}});
  });
  MainWindow& form = StartMainWindow();
  SettingsStore& s = form.Settings();
  ASSERT_TRUE(WaitFor([&] {
    return s.ReadString(Key(1, "PasswordName"), "?").isEmpty() &&
           !secretStore().Read(FormerAccountSecretKey("Work", "ann")).has_value();
  }));
  EXPECT_EQ(s.ReadString(Key(1, "AccountName"), ""), "Home (2)");
  EXPECT_EQ(ControlOf<QTreeWidget>(form, "accountTree")->topLevelItem(1)->text(0), "Home (2)");
  ASSERT_EQ(dialogs_->Messages().size(), 1);
  EXPECT_TRUE(dialogs_->Messages()[0].contains("\"Home\" is now \"Home (2)\""));
  EXPECT_EQ(Entry("Home", "joe"), "pw-first");
  EXPECT_EQ(Entry("Home (2)", "joe"), "pw-second");
  EXPECT_EQ(Entry("Work", "ann"), "work-old");
  EXPECT_EQ(LoadedPassword(s, 0), "pw-first");
  EXPECT_EQ(LoadedPassword(s, 1), "pw-second");
  EXPECT_EQ(LoadedPassword(s, 2), "work-old");
  EXPECT_FALSE(SettingsFileBytes().contains("pw-"));
}

// A settings file damaged in one line, readable by everyone, with passwords in clear: the
// sound lines are back under its name at once, the box names the damaged line but no
// value, and once the passwords are in the keyring neither file holds them.
TEST_F(SecretStoreTest, TheDamagedCopyIsOwnerOnlyAndKeepsNoPasswordOnceTheyAreKept) {
  WriteSettings([](SettingsStore& s) {
    WriteAccounts(s, {{"Home", "joe", "home-secret"}, {"Work", "ann", "work-secret"}});
  });
  QByteArray bytes = SettingsFileBytes();
  bytes.replace("S\tMailUser/1/RealName\tann", "S\tMailUser/1/RealName\tann\\q-secret-ish");
  {
    QFile file(folder_ + kSettingsFileName);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
  }
  QFile::setPermissions(folder_ + kSettingsFileName,
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                            QFileDevice::ReadOther);
  MainWindow& form = StartMainWindow();
  const QString copy = folder_ + kSettingsFileName + ".damaged";
  ASSERT_EQ(dialogs_->Messages().size(), 1);
  const QString told = dialogs_->Messages()[0];
  EXPECT_TRUE(told.contains("(MailUser/1/RealName)")) << told.toStdString();
  EXPECT_FALSE(told.contains("secret-ish")) << told.toStdString();
  ASSERT_TRUE(WaitFor([&] {
    return !QFile(copy).open(QIODevice::ReadOnly) || !ReadBytes(copy).contains("home-secret");
  }));
  EXPECT_EQ(QFile::permissions(copy) & kGroupOrOthers, QFileDevice::Permissions());
  EXPECT_EQ(QFile::permissions(folder_ + kSettingsFileName) & kGroupOrOthers,
            QFileDevice::Permissions());
  const QByteArray kept = ReadBytes(copy);
  EXPECT_TRUE(kept.contains("MailUser/1/RealName\tann\\q-secret-ish")) << kept.toStdString();
  EXPECT_FALSE(kept.contains("work-secret")) << kept.toStdString();
  EXPECT_FALSE(SettingsFileBytes().contains("secret")) << SettingsFileBytes().toStdString();
  EXPECT_EQ(Entry("Work", "ann"), "work-secret");
  EXPECT_EQ(form.Settings().ReadString(Key(1, "AccountName"), ""), "Work");
}

// The keyring is locked: the account does not log in at all (no empty password reaches
// its server), error.txt and the status say why, and the keyring is asked to unlock once,
// not at every check.
TEST_F(SecretStoreTest, ALockedKeyringKeepsTheAccountFromLoggingIn) {
  if (!InOwnSession()) return;
  secretStore().Write(AccountSecretKey("work", "bob", "127.0.0.1"), "kept-pw");
  ScriptedServer server;
  server.Start();
  WriteSettings([&](SettingsStore& s) {
    WriteAccounts(s, {{"work", "bob", ""}});
    s.WriteString(Key(0, "ServerName"), "127.0.0.1");
    s.WriteString(Key(0, "PortNumber"), QString::number(server.Port()));
    s.WriteString(Key(0, "IncomingSecurity"), "None");
    s.WriteString(Key(0, "TimeoutInterVal"), "5");
  });
  QDBusInterface service("org.freedesktop.secrets", "/org/freedesktop/secrets",
                         "org.freedesktop.Secret.Service");
  const QDBusMessage locked =
      service.call("Lock", QVariant::fromValue(QList<QDBusObjectPath>{
                               QDBusObjectPath("/org/freedesktop/secrets/collection/login")}));
  ASSERT_NE(locked.type(), QDBusMessage::ErrorMessage) << locked.errorMessage().toStdString();
  EXPECT_THROW(secretStore().Read(AccountSecretKey("work", "bob", "127.0.0.1")),
               ESecretStoreUnavailable);

  checker_windows_ = &checker_layer_;
  MainWindow& form = StartMainWindow();
  ASSERT_TRUE(WaitFor([&] { return ErrorLog().contains("The keyring is locked."); }))
      << ErrorLog().toStdString();
  EXPECT_TRUE(ErrorLog().contains("\"work\"")) << ErrorLog().toStdString();
  ASSERT_TRUE(WaitFor([&] { return Checker(0) != nullptr && !Checker(0)->JobsRunning(); }));
  ASSERT_TRUE(WaitFor([&] { return form.StatusText().contains("locked"); }))
      << form.StatusText().toStdString();
  EXPECT_EQ(MainWindow::NodeImage(ControlOf<QTreeWidget>(form, "accountTree")->topLevelItem(0)),
            kImageError);

  // The next check says it again, and asks for no second unlock.
  ASSERT_TRUE(WaitFor([&] { return !Checker(0)->CheckIsRunning(); }));
  Checker(0)->StartCheck();
  ASSERT_TRUE(WaitFor([&] { return ErrorLog().count("The keyring is locked.") == 2; }))
      << ErrorLog().toStdString();
  ASSERT_TRUE(WaitFor([&] { return !Checker(0)->JobsRunning(); }));
  EXPECT_EQ(KeychainSecretStore::UnlockRequests(), 1);

  // A send from the account does not log in either, and its window says why.
  ScriptedServer smtp;
  smtp.Start();
  UseLocalServers(form.Settings(), 0, server.Port(), smtp.Port());
  std::vector<std::string> statuses;
  EXPECT_EQ(SendFromAccount(form.Settings(), folder_, 0, &statuses), TSendOutcome::ConnectFailed);
  EXPECT_TRUE(AnyContains(statuses, "locked"));
  EXPECT_EQ(smtp.Connections(), 0);
  EXPECT_EQ(server.Connections(), 0);
  EXPECT_FALSE(ErrorLog().contains("kept-pw"));

  // The account's setup opens with the field empty and says why; Ok keeps the password.
  AccountDialog d(nullptr, form.Settings());
  d.AccountIndex = 0;
  d.FillFromSettings();
  EXPECT_TRUE(d.findChild<QLineEdit*>("passwordEdit")->text().isEmpty());
  EXPECT_TRUE(d.findChild<QLabel*>("LabelPasswordStorage")->isVisibleTo(&d));
  EXPECT_TRUE(d.findChild<QLabel*>("LabelPasswordStorage")->text().contains("locked"));
  d.findChild<QPushButton*>("okButton")->click();
  EXPECT_EQ(d.result(), QDialog::Accepted);
  EXPECT_EQ(form.Settings().ReadString(Key(0, "PasswordName"), "?"), "");
}

// A Secret Service that takes every call and never answers: the main window answers
// while the checks wait for it, the account setup waits only briefly, the program ends at
// once, and no account logs in without its password.
TEST_F(SecretStoreTest, ASilentKeyringNeverFreezesTheWindowNorItsEnd) {
  if (!InOwnSession(kServiceSilent)) return;
  SetSecretStore(std::make_unique<KeychainSecretStore>("Torvane test", 60000, 500));
  ScriptedServer server;
  server.Start();
  WriteSettings([&](SettingsStore& s) {
    WriteAccounts(s, {{"a", "u", ""}, {"b", "u", ""}, {"c", "u", ""}, {"d", "u", "pw-d"}});
    for (int n = 0; n < 4; ++n) {
      s.WriteString(Key(n, "ServerName"), "127.0.0.1");
      s.WriteString(Key(n, "PortNumber"), QString::number(server.Port()));
      s.WriteString(Key(n, "IncomingSecurity"), "None");
    }
  });
  checker_windows_ = &checker_layer_;
  QElapsedTimer started;
  started.start();
  MainWindow& form = StartMainWindow();
  EXPECT_LT(started.elapsed(), 2000);

  // The event loop goes on: no tick of a 50 ms timer comes late by a second.
  QElapsedTimer between;
  qint64 longest = 0;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout,
                   [&] { longest = std::max(longest, between.restart()); });
  between.start();
  tick.start(50);
  QElapsedTimer watched;
  watched.start();
  while (watched.elapsed() < 1500) torvane_test::ProcessEvents();
  tick.stop();
  EXPECT_LT(longest, 1000);
  for (int slot = 0; slot < 4; ++slot) {
    ASSERT_NE(Checker(slot), nullptr);
    EXPECT_TRUE(Checker(slot)->JobsRunning()) << slot;  // waiting for the keyring
  }

  {
    QElapsedTimer opened;
    opened.start();
    AccountDialog d(nullptr, form.Settings());
    d.AccountIndex = 0;
    d.FillFromSettings();
    EXPECT_LT(opened.elapsed(), 1500);
    EXPECT_TRUE(d.findChild<QLabel*>("LabelPasswordStorage")->text().contains("does not answer"))
        << d.findChild<QLabel*>("LabelPasswordStorage")->text().toStdString();
  }

  QElapsedTimer ended;
  ended.start();
  form_.reset();
  EXPECT_LT(ended.elapsed(), 2000);
  EXPECT_EQ(server.Connections(), 0);
  EXPECT_FALSE(ErrorLog().contains("pw-d"));

  // With a short bound the checks give up and say why, still without logging in.
  SetSecretStore(std::make_unique<KeychainSecretStore>("Torvane test", 300, 300));
  MainWindow& again = StartMainWindow();
  ASSERT_TRUE(WaitFor([&] { return ErrorLog().contains("The keyring does not answer."); }))
      << ErrorLog().toStdString();
  // So does a send.
  ScriptedServer smtp;
  smtp.Start();
  UseLocalServers(again.Settings(), 0, server.Port(), smtp.Port());
  std::vector<std::string> statuses;
  EXPECT_EQ(SendFromAccount(again.Settings(), folder_, 0, &statuses), TSendOutcome::ConnectFailed);
  EXPECT_TRUE(AnyContains(statuses, "does not answer"));
  form_.reset();
  EXPECT_EQ(server.Connections(), 0);
  EXPECT_EQ(smtp.Connections(), 0);
}

// A keyring that answers but holds no entry for the account (a new or reset keyring, a
// home folder restored without it): no check and no send logs in, with an empty password
// or any other; error.txt and the status say the password is missing, and the account's
// setup asks for it.
TEST_F(SecretStoreTest, AKeyringWithoutTheAccountsEntryKeepsItFromLoggingIn) {
  ScriptedServer pop3;
  pop3.Start();
  ScriptedServer smtp;
  smtp.Start();
  WriteSettings([&](SettingsStore& s) {
    WriteAccounts(s, {{"work", "bob", ""}});
    UseLocalServers(s, 0, pop3.Port(), smtp.Port());
  });
  ASSERT_TRUE(secretStore().Available());
  checker_windows_ = &checker_layer_;
  MainWindow& form = StartMainWindow();
  ASSERT_TRUE(WaitFor([&] { return ErrorLog().contains("is missing"); }))
      << ErrorLog().toStdString();
  EXPECT_TRUE(ErrorLog().contains("The password of account \"work\" is missing"))
      << ErrorLog().toStdString();
  ASSERT_TRUE(WaitFor([&] { return Checker(0) != nullptr && !Checker(0)->JobsRunning(); }));
  ASSERT_TRUE(WaitFor([&] { return form.StatusText().contains("missing"); }))
      << form.StatusText().toStdString();
  EXPECT_EQ(MainWindow::NodeImage(ControlOf<QTreeWidget>(form, "accountTree")->topLevelItem(0)),
            kImageError);

  std::vector<std::string> statuses;
  EXPECT_EQ(SendFromAccount(form.Settings(), folder_, 0, &statuses), TSendOutcome::ConnectFailed);
  EXPECT_TRUE(AnyContains(statuses, "is missing"));
  // Both lines, the check's and the send's, name the user.
  EXPECT_EQ(ErrorLog().count(",bob,The password of account \"work\" is missing"), 2)
      << ErrorLog().toStdString();
  EXPECT_EQ(pop3.Connections(), 0);
  EXPECT_EQ(smtp.Connections(), 0);

  // The account's setup says so and does not take Ok without a password.
  AccountDialog d(nullptr, form.Settings());
  d.AccountIndex = 0;
  d.FillFromSettings();
  QLabel* note = d.findChild<QLabel*>("LabelPasswordStorage");
  EXPECT_TRUE(note->isVisibleTo(&d));
  EXPECT_TRUE(note->text().contains("is missing")) << note->text().toStdString();
  EXPECT_TRUE(d.findChild<QLineEdit*>("passwordEdit")->text().isEmpty());
  d.findChild<QPushButton*>("okButton")->click();
  EXPECT_NE(d.result(), QDialog::Accepted);
  ASSERT_EQ(dialogs_->Messages().size(), 1);
  EXPECT_TRUE(dialogs_->Messages()[0].contains("\"Password\""))
      << dialogs_->Messages()[0].toStdString();
  d.findChild<QLineEdit*>("passwordEdit")->setText("typed-again");
  d.findChild<QPushButton*>("okButton")->click();
  ASSERT_EQ(d.result(), QDialog::Accepted);
  EXPECT_EQ(LoadedPassword(form.Settings(), 0), "typed-again");
  EXPECT_EQ(secretStore().Read(AccountSecretKey("work", "bob", "127.0.0.1")), "typed-again");
}

#ifdef TORVANE_PROGRAM
// The real program with a Secret Service that never answers: SIGTERM ends it at once,
// while three accounts wait for their passwords and start-up waits to move a fourth.
TEST_F(SecretStoreTest, TheProgramEndsAtOnceWhileItsKeyringIsSilent) {
  if (!InOwnSession(kServiceSilent)) return;
  ScriptedServer silent_accounts;
  silent_accounts.Start();
  // The account whose password is still in the file logs in: the program is up, its
  // event loop runs and its checks are going.
  ScriptedServer clear_account;
  clear_account.Script({"S: +OK ready", "C: USER u", "S: +OK", "C: PASS pw-d"}).Stall();
  clear_account.Start();
  WriteSettings([&](SettingsStore& s) {
    WriteAccounts(s, {{"a", "u", ""}, {"b", "u", ""}, {"c", "u", ""}, {"d", "u", "pw-d"}});
    for (int n = 0; n < 4; ++n) {
      const int port = n == 3 ? clear_account.Port() : silent_accounts.Port();
      s.WriteString(Key(n, "ServerName"), "127.0.0.1");
      s.WriteString(Key(n, "PortNumber"), QString::number(port));
      s.WriteString(Key(n, "IncomingSecurity"), "None");
    }
  });
  QProcess program;
  program.setProcessChannelMode(QProcess::MergedChannels);
  program.start(TORVANE_PROGRAM, {"--home", folder_});
  ASSERT_TRUE(program.waitForStarted(30000));
  ASSERT_TRUE(
      torvane_test::WaitUntil([&] { return clear_account.Played(); }, std::chrono::seconds(60)))
      << program.readAll().toStdString();
  QElapsedTimer ended;
  ended.start();
  ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
  ASSERT_TRUE(program.waitForFinished(30000));
  // Waiting for the keyring would take the checks' bound of 20 seconds; the program's own
  // end takes a few tens of milliseconds (checks that meet at the index lock go on as soon
  // as it is released).
  EXPECT_LT(ended.elapsed(), 2000);
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << program.readAll().toStdString();
  EXPECT_EQ(program.exitCode(), 0);
  EXPECT_EQ(silent_accounts.Connections(), 0);
  // The password that could not move stays where it was.
  SettingsStore saved(folder_ + kSettingsFileName);
  saved.LoadFile();
  EXPECT_EQ(saved.ReadString(Key(3, "PasswordName"), ""), "pw-d");
}
#endif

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

  TCheckerWindowLayer checker_layer_;
  std::unique_ptr<SecretStore> previous_;
};

TEST_F(SecretStoreWithoutSession, PasswordsStayInTheSettingsFileAndTheDialogSaysSo) {
  if (!InChild()) return;
  SecretStore& store = secretStore();
  EXPECT_FALSE(store.Available());
  EXPECT_THROW(store.Read("Home/joe"), ESecretStoreUnavailable);
  EXPECT_THROW(store.Write("Home/joe", "x"), ESecretStoreUnavailable);

  WriteSettings([](SettingsStore& s) { WriteAccounts(s, {{"Home", "joe", "home-secret"}}); });
  MainWindow& form = StartMainWindow();
  SettingsStore& s = form.Settings();
  EXPECT_EQ(s.ReadString(Key(0, "PasswordName"), ""), "home-secret");
  EXPECT_EQ(ReadAccountPassword(s, 0, "ERROR"), "home-secret");
  EXPECT_EQ(LoadedPassword(s, 0), "home-secret");

  AccountDialog d(nullptr, s);
  d.AccountIndex = 0;
  d.FillFromSettings();
  EXPECT_TRUE(d.findChild<QLabel*>("LabelPasswordStorage")->isVisibleTo(&d));
  EXPECT_EQ(d.findChild<QLineEdit*>("passwordEdit")->text(), "home-secret");
  d.findChild<QLineEdit*>("passwordEdit")->setText("changed");
  FillOtherRequiredFields(d);
  d.findChild<QPushButton*>("okButton")->click();
  ASSERT_EQ(d.result(), QDialog::Accepted);
  EXPECT_EQ(s.ReadString(Key(0, "PasswordName"), ""), "changed");

  // A password kept in a keyring this session cannot reach: no log-in, and the reason.
  s.WriteString(Key(0, "PasswordName"), "");
  try {
    LoadedPassword(s, 0);
    ADD_FAILURE() << "the password was read";
  } catch (const EAccountPasswordUnreadable& e) {
    EXPECT_NE(std::string(e.what()).find("There is no keyring"), std::string::npos) << e.what();
  }
  // Nor does a send log in.
  ScriptedServer pop3;
  pop3.Start();
  ScriptedServer smtp;
  smtp.Start();
  UseLocalServers(s, 0, pop3.Port(), smtp.Port());
  std::vector<std::string> statuses;
  EXPECT_EQ(SendFromAccount(s, folder_, 0, &statuses), TSendOutcome::ConnectFailed);
  EXPECT_TRUE(AnyContains(statuses, "There is no keyring"));

  // Nor a check, started as at every start (a later run, with a store of its own).
  form_.reset();
  SetSecretStore(std::make_unique<KeychainSecretStore>("Torvane test"));
  WriteSettings([&](SettingsStore& file) {
    WriteAccounts(file, {{"Home", "joe", ""}});
    UseLocalServers(file, 0, pop3.Port(), smtp.Port());
  });
  checker_windows_ = &checker_layer_;
  MainWindow& again = StartMainWindow();
  auto error_log = [this] { return QString::fromUtf8(ReadBytes(folder_ + "error.txt")); };
  ASSERT_TRUE(torvane_test::WaitUntil([&] { return error_log().count("There is no keyring") == 2; },
                                      torvane_test::kWaitLimit, torvane_test::ProcessEvents))
      << error_log().toStdString();
  auto* checker = dynamic_cast<AccountChecker*>(again.CheckerWindowRegistry()[0]);
  ASSERT_NE(checker, nullptr);
  ASSERT_TRUE(torvane_test::WaitUntil([&] { return !checker->JobsRunning(); },
                                      torvane_test::kWaitLimit, torvane_test::ProcessEvents));
  EXPECT_EQ(pop3.Connections(), 0);
  EXPECT_EQ(smtp.Connections(), 0);
}

}  // namespace
