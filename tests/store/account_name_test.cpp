/*
 * Checks the rules for account names. AccountNameFileProblem and AccountPlacePath refuse names
 * that could not be stored safely as files. AccountNameProblem, the dialog's rule, refuses the
 * same names. RenameDuplicateAccounts repairs unusable stored names. CloseAccountNumberGaps
 * renumbers accounts so their indices run without gaps. The kUnusableNames table is shared by the
 * path test and the dialog test.
 */
#include <gtest/gtest.h>
#include <QString>

#include <string>
#include <vector>

#include "mail/mx_exception.h"
#include "store/account_name.h"
#include "store/account_settings.h"
#include "store/settings_store.h"

namespace {

// Names no account's files may bear, each with why.
const struct {
  // Passed to SCOPED_TRACE, so a failure names the case it came from.
  const char* why;
  // A std::string, so cases can hold control bytes, a 0xff byte and a 300-byte name.
  std::string name;
} kUnusableNames[] = {
    {"empty", ""},
    {"dot", "."},
    {"dot dot", ".."},
    {"climbs out", "../x"},
    {"climbs far", "../../../victim"},
    {"slash", "a/b"},
    {"leading slash", "/etc"},
    {"backslash", "a\\b"},
    {"record separator", "a;b"},
    {"control character", std::string("a\x01") + "b"},
    {"line feed", "a\nb"},
    {"delete character", "a\x7f"},
    {"too long", std::string(300, 'x')},
    {"broken UTF-8", "a\xff"},
};

// Each unusable name must give a problem text and make AccountPlacePath throw EMxException for
// every one of the seven places, so no path is ever built from it.
TEST(AccountNameTest, UnusableNamesGiveNoPath) {
  for (const auto& c : kUnusableNames) {
    SCOPED_TRACE(c.why);
    EXPECT_FALSE(AccountNameFileProblem(c.name).empty());
    for (const AccountPlace place :
         {AccountPlace::Index, AccountPlace::DeleteList, AccountPlace::ScratchFile,
          AccountPlace::Journal, AccountPlace::Spool, AccountPlace::FileSizes,
          AccountPlace::StoreFolder}) {
      EXPECT_THROW(AccountPlacePath("/home/u/Torvane", c.name, place), EMxException);
    }
  }
}

// "..." and "a.b" are allowed because only the exact names "." and ".." are refused; a name of
// exactly kMaxAccountNameBytes marks the upper length bound.
TEST(AccountNameTest, UsableNamesStayInTheAccountsOwnPlaces) {
  for (const std::string& name :
       std::vector<std::string>{"Work", "...", "a.b", "Work Personal", "Ünïcødé",
                                std::string(kMaxAccountNameBytes, 'x')}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(AccountNameFileProblem(name), "");
    // A root given with a trailing slash still yields a single slash before MAIL.
    EXPECT_EQ(AccountPlacePath("/p/", name, AccountPlace::Index), "/p/MAIL/" + name + ".idx");
    EXPECT_EQ(AccountPlacePath("/p", name, AccountPlace::DeleteList),
              "/p/MAIL/" + name + "IDdelete.lst");
    EXPECT_EQ(AccountPlacePath("/p", name, AccountPlace::ScratchFile),
              "/p/MAIL/" + name + "msg.tmp");
    EXPECT_EQ(AccountPlacePath("/p", name, AccountPlace::Journal), "/p/MAIL/" + name + "store.jnl");
    EXPECT_EQ(AccountPlacePath("/p", name, AccountPlace::Spool), "/p/MAIL/" + name + ".receiving");
    EXPECT_EQ(AccountPlacePath("/p", name, AccountPlace::FileSizes),
              "/p/MAIL/" + name + "sizes.lst");
    // StoreFolder is the only place that is a folder under MAIL/DATA, and its path ends in a
    // slash.
    EXPECT_EQ(AccountPlacePath("/p", name, AccountPlace::StoreFolder),
              "/p/MAIL/DATA/" + name + "/");
  }
}

// The dialog's rule and the load's rule are one: every unusable name is refused by both.
TEST(AccountNameTest, DialogRefusesWhatTheLoadRenames) {
  SettingsStore settings;
  for (const auto& c : kUnusableNames) {
    SCOPED_TRACE(c.why);
    // A text holds no broken UTF-8: what the dialog is given is always valid.
    if (std::string(c.why) == "broken UTF-8") continue;
    // The test passes index 0 against an empty store and expects a non-empty problem text for
    // every case.
    EXPECT_FALSE(AccountNameProblem(settings, 0, QString::fromUtf8(c.name)).isEmpty());
  }
}

// "..", "." and "" all become "Account"; the later two get "(2)" and "(3)" because the earlier
// ones took that name. "/" and the tab turn into "_". "a/b" then clashes with the last account
// "a_b", so it gets "(2)". 300 bytes are cut to kMaxAccountNameBytes.
TEST(AccountNameTest, LoadRenamesUnusableNamesToUsableOnes) {
  const struct {
    QString from;
    QString to;
  } cases[] = {
      {"..", "Account"},
      {".", "Account (2)"},
      {"", "Account (3)"},
      {"../x", ".._x"},
      {"a/b", "a_b (2)"},  // "a_b" is the name of a later account
      {QString("tab\there"), "tab_here"},
      {QString(300, 'y'), QString(static_cast<int>(kMaxAccountNameBytes), 'y')},
      {"a_b", "a_b"},
  };
  SettingsStore settings;
  const int count = static_cast<int>(std::size(cases));
  // MailUserCount holds the last index, not the number of accounts: 8 cases give 7, covering
  // indices 0 to 7.
  settings.WriteInteger("MailUserCount", count - 1);
  for (int n = 0; n < count; ++n) {
    settings.WriteString(AccountKey(n, account_key::AccountName), cases[n].from);
  }
  const std::vector<TAccountRename> renamed = RenameDuplicateAccounts(settings, "/nonexistent");
  // Every case except the last is reported, in account order; the last, "a_b", was already usable
  // and is left as it is.
  ASSERT_EQ(renamed.size(), static_cast<std::size_t>(count - 1));
  for (int n = 0; n < count; ++n) {
    SCOPED_TRACE(n);
    const QString name = settings.ReadString(AccountKey(n, account_key::AccountName), "ERROR");
    EXPECT_EQ(name, cases[n].to);
    EXPECT_EQ(AccountNameProblem(settings, n, name), "");
    if (n < count - 1) {
      EXPECT_EQ(renamed[static_cast<std::size_t>(n)].From, cases[n].from);
      EXPECT_EQ(renamed[static_cast<std::size_t>(n)].Reason, TAccountRename::kUnusable);
    }
  }
}

// The count says 47, but only accounts 0, 1 and 47 exist. Account 47 moves to 2 and takes its port
// 1047 with it. Its old key goes, and the last index drops to 2.
TEST(AccountNameTest, GapsInAccountNumbersMakeNoAccounts) {
  SettingsStore settings;
  settings.WriteInteger("MailUserCount", 47);
  for (const int n : {0, 1, 47}) {
    settings.WriteString(AccountKey(n, account_key::AccountName), "a" + QString::number(n));
    settings.WriteInteger(AccountKey(n, account_key::PortNumber), 1000 + n);
  }
  const std::vector<AccountMove> moved = CloseAccountNumberGaps(settings);
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0].From, 47);
  EXPECT_EQ(moved[0].To, 2);
  EXPECT_EQ(LastAccountIndex(settings), 2);
  EXPECT_EQ(settings.ReadInteger("MailUserCount", -5), 2);
  EXPECT_EQ(settings.ReadString(AccountKey(2, account_key::AccountName), ""), "a47");
  EXPECT_EQ(settings.ReadInteger(AccountKey(2, account_key::PortNumber), 0), 1047);
  EXPECT_FALSE(settings.ValueExists(AccountKey(47, account_key::AccountName)));
  // After the move, a0, a1 and a47 are distinct and usable, so nothing is renamed.
  EXPECT_TRUE(RenameDuplicateAccounts(settings, "/nonexistent").empty());
  // Numbers without gaps are left alone.
  EXPECT_TRUE(CloseAccountNumberGaps(settings).empty());
}

}  // namespace
