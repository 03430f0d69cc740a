#include <gtest/gtest.h>
#include <QFile>
#include <QTemporaryDir>

#include "accounts/check_job.h"
#include "store/account_settings.h"
#include "store/settings_keys.h"
#include "store/settings_store.h"

namespace {

QString Key(int n, const QString& name) {
  return AccountKey(n, name);
}

// Accounts "name0", "name1", ... with a few keys each.
void AddAccounts(SettingsStore& s, int count) {
  for (int n = 0; n < count; ++n) {
    const QString name = "name" + QString::number(n);
    s.WriteString(Key(n, "AccountName"), name);
    s.WriteString(Key(n, "ServerName"), "pop" + QString::number(n));
    s.WriteString(Key(n, "PortNumber"), QString::number(110 + n));
    s.WriteInteger(Key(n, "LeaveMailOnServer"), n % 2);
    s.WriteInteger(Key(n, "MailBoxSize"), 1000 + n);
    s.WriteInteger(Key(n, "MailFolderPosition/" + name + "IN"), n);
  }
  s.WriteInteger("MailUserCount", count - 1);
}

TEST(AccountDialogValuesTest, AddShowsDefaultsWhereKeysAreMissing) {
  SettingsStore s;
  const TAccountDialogValues v = AccountValuesForAdd(s, 0);
  EXPECT_EQ(v.AccountName, "");
  EXPECT_EQ(v.ServerName, "");
  EXPECT_EQ(v.PasswordName, "");
  // A new account connects with TLS, on the usual TLS ports.
  EXPECT_EQ(v.PortNumber, "995");
  EXPECT_EQ(v.CheckInterval, "300");
  EXPECT_EQ(v.TimeoutInterVal, "30");
  EXPECT_EQ(v.SmptPortNumber, "465");
  EXPECT_EQ(v.IncomingSecurity, asTLS);
  EXPECT_EQ(v.OutgoingSecurity, asTLS);
  EXPECT_EQ(v.Action, naNone);
  EXPECT_FALSE(v.RunWaveOnce);
  EXPECT_EQ(v.WaveInterval, "");
  EXPECT_EQ(v.WaveFile, "");
  EXPECT_TRUE(v.LeaveMailOnServer);
  EXPECT_FALSE(v.DeleteMailFromServerAfter);
  EXPECT_EQ(v.DeleteAfterDays, "15");
}

TEST(AccountDialogValuesTest, AddShowsNumbersAndBoxesLeftAtTheIndexButNoNames) {
  SettingsStore s;
  s.WriteString(Key(3, "AccountName"), "old");
  s.WriteString(Key(3, "PasswordName"), "secret");
  s.WriteString(Key(3, "PortNumber"), "995");
  s.WriteInteger(Key(3, "RadioNumber"), 2);
  s.WriteInteger(Key(3, "LeaveMailOnServer"), 0);
  s.WriteInteger(Key(3, "DeleteMailFromServerAfter"), 1);
  s.WriteString(Key(3, "WaveFile"), "/x/ring.wav");
  const TAccountDialogValues v = AccountValuesForAdd(s, 3);
  EXPECT_EQ(v.AccountName, "");
  EXPECT_EQ(v.PasswordName, "");
  EXPECT_EQ(v.WaveFile, "");
  EXPECT_EQ(v.PortNumber, "995");
  EXPECT_EQ(v.Action, naRunProgram);
  EXPECT_FALSE(v.LeaveMailOnServer);
  EXPECT_TRUE(v.DeleteMailFromServerAfter);
}

TEST(AccountDialogValuesTest, EditShowsKeysOrTheirEditDefaults) {
  SettingsStore s;
  s.WriteString(Key(1, "AccountName"), "work");
  s.WriteString(Key(1, "UserName"), "joe");
  s.WriteInteger(Key(1, "RunWaveOnce"), 1);
  s.WriteInteger(Key(1, "SmptPortNumber"), 587);
  TAccountDialogValues v = AccountValuesForEdit(s, 1);
  EXPECT_EQ(v.AccountName, "work");
  EXPECT_EQ(v.UserName, "joe");
  EXPECT_EQ(v.ServerName, "");
  EXPECT_EQ(v.PortNumber, "");  // Edit shows an empty port where the key is missing
  EXPECT_EQ(v.CheckInterval, "300");
  EXPECT_EQ(v.SmptPortNumber, "587");
  EXPECT_EQ(v.WaveInterval, "60");
  EXPECT_TRUE(v.RunWaveOnce);
  EXPECT_TRUE(v.LeaveMailOnServer);
  EXPECT_EQ(v.DeleteAfterDays, "15");
}

TEST(AccountDialogValuesTest, ValuesThatSpellNoNumberReadAsMissing) {
  SettingsStore s;
  s.WriteString(Key(0, "RadioNumber"), "two");
  s.WriteString(Key(0, "LeaveMailOnServer"), "yes");
  s.WriteInteger(Key(0, "DeleteMailFromServerAfter"), 7);
  const TAccountDialogValues v = AccountValuesForEdit(s, 0);
  EXPECT_EQ(v.Action, naNone);
  EXPECT_TRUE(v.LeaveMailOnServer);
  EXPECT_FALSE(v.DeleteMailFromServerAfter);
  s.WriteInteger(Key(0, "RadioNumber"), 9);  // no such action
  EXPECT_EQ(AccountValuesForEdit(s, 0).Action, naNone);
}

TEST(MoveAccountKeysDownTest, DeletingTheFirstOfThreeMovesEveryKeyDown) {
  SettingsStore s;
  AddAccounts(s, 3);
  s.WriteString(Key(1, "PasswordName"), "pw1");
  s.WriteInteger(Key(1, "NewMail"), 1);
  s.WriteString(Key(0, "RunProgram"), "/bin/only-account-0");
  MoveAccountKeysDown(s, 0);
  EXPECT_EQ(s.ReadString(Key(0, "AccountName"), ""), "name1");
  EXPECT_EQ(s.ReadString(Key(0, "PasswordName"), ""), "pw1");
  EXPECT_EQ(s.ReadString(Key(0, "PortNumber"), ""), "111");
  EXPECT_EQ(s.ReadInteger(Key(0, "NewMail"), 0), 1);
  EXPECT_EQ(s.ReadInteger(Key(0, "MailBoxSize"), 0), 1001);
  EXPECT_EQ(s.ReadInteger(Key(0, "MailFolderPosition/name1IN"), 0), 1);
  EXPECT_EQ(s.ReadString(Key(1, "AccountName"), ""), "name2");
  EXPECT_EQ(s.ReadInteger(Key(1, "MailFolderPosition/name2IN"), 0), 2);
  // Nothing of the deleted account is left under the index it had.
  EXPECT_FALSE(s.ValueExists(Key(0, "RunProgram")));
  EXPECT_FALSE(s.ValueExists(Key(0, "MailFolderPosition/name0IN")));
  // The former last index is empty, so a later Add starts clean.
  for (const QString& key : s.Keys())
    EXPECT_FALSE(key.startsWith("MailUser/2/")) << key.toStdString();
  // The count is the command's to change.
  EXPECT_EQ(s.ReadInteger("MailUserCount", -1), 2);
}

TEST(MoveAccountKeysDownTest, KeysMissingAtTheMovedAccountStayMissing) {
  SettingsStore s;
  AddAccounts(s, 2);
  s.DeleteKey(Key(1, "PortNumber"));
  s.DeleteKey(Key(1, "LeaveMailOnServer"));
  MoveAccountKeysDown(s, 0);
  // Their readers' defaults (port 110, mail left on the server) go on applying.
  EXPECT_FALSE(s.ValueExists(Key(0, "PortNumber")));
  EXPECT_FALSE(s.ValueExists(Key(0, "LeaveMailOnServer")));
  EXPECT_EQ(s.ReadInteger(Key(0, "LeaveMailOnServer"), 1), 1);
}

TEST(MoveAccountKeysDownTest, ValuesKeepWhetherTheyAreTextOrInteger) {
  SettingsStore s;
  AddAccounts(s, 2);
  s.WriteString(Key(1, "CheckInterval"), "0600");
  s.WriteInteger(Key(1, "SmptPortNumber"), 465);
  MoveAccountKeysDown(s, 0);
  EXPECT_EQ(s.ReadString(Key(0, "CheckInterval"), ""), "0600");
  EXPECT_EQ(s.ReadInteger(Key(0, "SmptPortNumber"), 0), 465);
}

TEST(MoveAccountKeysDownTest, DeletingTheLastMovesNothing) {
  SettingsStore s;
  AddAccounts(s, 3);
  MoveAccountKeysDown(s, 2);
  EXPECT_EQ(s.ReadString(Key(0, "AccountName"), ""), "name0");
  EXPECT_EQ(s.ReadString(Key(1, "AccountName"), ""), "name1");
  EXPECT_FALSE(s.ValueExists(Key(2, "AccountName")));
  EXPECT_FALSE(s.ValueExists(Key(2, "MailBoxSize")));
}

TEST(MoveAccountKeysDownTest, AccountTenIsNotTakenForAccountOne) {
  SettingsStore s;
  AddAccounts(s, 12);
  MoveAccountKeysDown(s, 1);
  for (int n = 1; n <= 10; ++n) {
    EXPECT_EQ(s.ReadString(Key(n, "AccountName"), ""), "name" + QString::number(n + 1));
    EXPECT_EQ(s.ReadString(Key(n, "ServerName"), ""), "pop" + QString::number(n + 1));
  }
  EXPECT_EQ(s.ReadString(Key(0, "AccountName"), ""), "name0");
  EXPECT_FALSE(s.ValueExists(Key(11, "AccountName")));
}

TEST(MoveAccountKeysDownTest, OtherKeysAreLeftAlone) {
  SettingsStore s;
  AddAccounts(s, 2);
  s.WriteInteger("Filters/0/Action", 2);
  s.WriteInteger("UseFilters", 1);
  MoveAccountKeysDown(s, 0);
  EXPECT_EQ(s.ReadInteger("Filters/0/Action", 0), 2);
  EXPECT_EQ(s.ReadInteger("UseFilters", 0), 1);
}

struct NameCase {
  const char* label;
  QString name;
  bool accepted;
};

class AccountNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(AccountNameTest, NamesMustBeFileNamesOfTheirOwn) {
  SettingsStore s;
  AddAccounts(s, 2);  // name0, name1
  const QString problem = AccountNameProblem(s, 2, GetParam().name);
  EXPECT_EQ(problem.isEmpty(), GetParam().accepted) << problem.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    AccountNames, AccountNameTest,
    ::testing::Values(NameCase{"Plain", "Home", true}, NameCase{"Blanks", "My Work Mail", true},
                      NameCase{"Unicode", QString::fromUtf8("B\xc3\xbcro"), true},
                      NameCase{"Dots", "a..b", true}, NameCase{"OtherCase", "NAME0", true},
                      NameCase{"Empty", "", false}, NameCase{"Slash", "a/b", false},
                      NameCase{"Backslash", "a\\b", false}, NameCase{"Up", "..", false},
                      NameCase{"Dot", ".", false}, NameCase{"Colon", "c:", false},
                      NameCase{"Star", "a*", false}, NameCase{"Semicolon", "a;b", false},
                      NameCase{"LineBreak", "a\nb", false}, NameCase{"Tab", "a\tb", false},
                      NameCase{"TooLong", QString(244, u'x'), false},
                      NameCase{"LongestAllowed", QString(243, u'x'), true},
                      NameCase{"Taken", "name1", false}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return info.param.label; });

TEST(AccountNameTest, AnAccountKeepsItsOwnName) {
  SettingsStore s;
  AddAccounts(s, 2);
  EXPECT_TRUE(AccountNameProblem(s, 1, "name1").isEmpty());
  EXPECT_FALSE(AccountNameProblem(s, 1, "name0").isEmpty());
}

}  // namespace

// How the stored choice of protection reaches the transport, for receiving and sending.
TEST(AccountSecurityTest, StoredChoicesGiveTheTransportsMode) {
  struct Case {
    const char* stored;  // nullptr: the key is missing
    TMxSecurityMode mode;
    TAccountSecurity shown;
  };
  const Case cases[] = {
      {"TLS", smTLS, asTLS},
      {"STARTTLS", smSTARTTLS, asSTARTTLS},
      {"None", smNone, asNone},
      // An account from before the choice: upgrade when offered, else plain.
      {nullptr, smSTARTTLSIfOffered, asSTARTTLSIfOffered},
      // Letter case and blanks around the value do not matter.
      {"tls", smTLS, asTLS},
      {" StartTls ", smSTARTTLS, asSTARTTLS},
      {"NONE", smNone, asNone},
      // A value that names no choice reads as TLS: a damaged file never lowers the
      // protection to an upgrade a proxy can strip.
      {"SSL", smTLS, asTLS},
      {"starttls-if-offered", smTLS, asTLS},
      // So does a value present and empty: only a missing key is an account from before
      // the choice.
      {"", smTLS, asTLS},
      {"  ", smTLS, asTLS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored == nullptr ? "(missing)" : c.stored);
    SettingsStore s;
    s.WriteString(Key(0, "AccountName"), "home");
    if (c.stored != nullptr) {
      s.WriteString(Key(2, "IncomingSecurity"), c.stored);
      s.WriteString(Key(2, "OutgoingSecurity"), c.stored);
    }
    EXPECT_EQ(ReceivingSecurityMode(s, 2), c.mode);
    EXPECT_EQ(SendingSecurityMode(s, 2), c.mode);
    const TAccountDialogValues v = AccountValuesForEdit(s, 2);
    EXPECT_EQ(v.IncomingSecurity, c.shown);
    EXPECT_EQ(v.OutgoingSecurity, c.shown);
  }
  // Each direction reads its own key.
  SettingsStore s;
  s.WriteString(Key(0, "IncomingSecurity"), "None");
  s.WriteString(Key(0, "OutgoingSecurity"), "TLS");
  EXPECT_EQ(ReceivingSecurityMode(s, 0), smNone);
  EXPECT_EQ(SendingSecurityMode(s, 0), smTLS);
}

TEST(AccountSecurityTest, UsualPortsOfEachChoice) {
  EXPECT_EQ(UsualPop3Port(asTLS), 995);
  EXPECT_EQ(UsualPop3Port(asSTARTTLS), 110);
  EXPECT_EQ(UsualPop3Port(asNone), 110);
  EXPECT_EQ(UsualSmtpPort(asTLS), 465);
  EXPECT_EQ(UsualSmtpPort(asSTARTTLS), 587);
  EXPECT_EQ(UsualSmtpPort(asNone), 25);
  EXPECT_EQ(UsualSmtpPort(asSTARTTLSIfOffered), 25);
}

TEST(AccountSecurityTest, ChoicesMoveDownWithTheirAccount) {
  SettingsStore s;
  AddAccounts(s, 3);
  s.WriteString(Key(0, "IncomingSecurity"), "None");
  s.WriteString(Key(1, "IncomingSecurity"), "TLS");
  s.WriteString(Key(1, "OutgoingSecurity"), "STARTTLS");
  // Account 2 is an older one without the keys.
  MoveAccountKeysDown(s, 0);
  EXPECT_EQ(ReceivingSecurityMode(s, 0), smTLS);
  EXPECT_EQ(SendingSecurityMode(s, 0), smSTARTTLS);
  EXPECT_EQ(ReceivingSecurityMode(s, 1), smSTARTTLSIfOffered);
  EXPECT_EQ(SendingSecurityMode(s, 1), smSTARTTLSIfOffered);
  EXPECT_FALSE(s.ValueExists(Key(2, "IncomingSecurity")));
}

// An account whose keys are missing (a hand edit, an older program) means the same to the
// account dialog, the check and the housekeeping: every key reads as its declared default.
TEST(AccountDialogValuesTest, MissingKeysMeanTheSameToTheDialogAndTheCheck) {
  SettingsStore s;
  s.WriteString(Key(0, "AccountName"), "bare");
  s.WriteInteger("MailUserCount", 0);
  const TAccountDialogValues shown = AccountValuesForEdit(s, 0);
  const TCheckSettings checked = TCheckSettings::Load(s, 0);
  EXPECT_EQ(shown.TimeoutInterVal, "30");
  EXPECT_EQ(checked.TimeoutInterVal, 30);
  EXPECT_EQ(shown.CheckInterval, QString::number(checked.CheckInterval));
  EXPECT_FALSE(shown.DeleteMailFromServerAfter);
  EXPECT_EQ(checked.DeleteMailFromServerAfter, 0);
  EXPECT_EQ(ReadSetting(s, 0, account_setting::DeleteMailFromServerAfter), 0);
  EXPECT_EQ(shown.LeaveMailOnServer, checked.LeaveMailOnServer == 1);
  EXPECT_EQ(shown.Action, checked.RadioNumber);
  EXPECT_EQ(shown.DeleteAfterDays,
            QString::number(ReadSetting(s, 0, account_setting::DeleteMailFromServerAfterX)));
  // The size limit for large messages: the settings dialog's 100 KB in the check too.
  EXPECT_EQ(checked.SkipMessageSize, 100);
  // A check of an account without keys starts from the same values as one from nothing.
  const TCheckSettings plain;
  EXPECT_EQ(plain.TimeoutInterVal, checked.TimeoutInterVal);
  EXPECT_EQ(plain.DeleteMailFromServerAfter, checked.DeleteMailFromServerAfter);
  EXPECT_EQ(plain.SkipMessageSize, checked.SkipMessageSize);
}

// Writers keep each key's stored form: integers where the program always wrote integers,
// texts where it wrote the text of a number.
TEST(SettingKeysTest, WritersKeepTheStoredForm) {
  QTemporaryDir dir;
  SettingsStore s(dir.path() + "/Torvane.cfg");
  WriteSetting(s, 3, account_setting::WaveInterval, 60);
  WriteSetting(s, setting::MinimizedOnStart, 1);
  WriteSettingText(s, 3, account_setting::TimeoutInterVal, "45");
  WriteSetting(s, 3, account_setting::AccountName, "Home");
  s.SaveFile();
  QFile file(s.FileName());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(),
            "Torvane settings 1\nS\tMailUser/3/AccountName\tHome\n"
            "S\tMailUser/3/TimeoutInterVal\t45\nI\tMailUser/3/WaveInterval\t60\n"
            "S\tMinimizedOnStart\t1\n");
  EXPECT_EQ(ReadSetting(s, 3, account_setting::TimeoutInterVal), 45);
  EXPECT_EQ(ReadSettingText(s, 3, account_setting::PortNumber), "110");
  EXPECT_EQ(ReadSetting(s, setting::MinimizedOnStart), 1);
  EXPECT_EQ(ReadSetting(s, 3, account_setting::AccountName), "Home");
  EXPECT_EQ(ReadSetting(s, 4, account_setting::AccountName), "ERROR");
  EXPECT_EQ(SettingKey(3, "WaveInterval"), "MailUser/3/WaveInterval");
}
