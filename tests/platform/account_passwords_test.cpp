// Where an account's password is read from and written to, with a secret store that keeps
// its entries in memory and one that does not answer. The real Secret Service is tested in
// tests/secrets.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "platform/account_passwords.h"
#include "platform/secret_store.h"
#include "store/account_settings.h"
#include "store/settings_store.h"

namespace {

class MemorySecretStore : public SecretStore {
 public:
  std::optional<QString> Read(const QString& key) override {
    Check();
    const auto it = entries.find(key);
    return it == entries.end() ? std::nullopt : std::optional<QString>(it->second);
  }
  void Write(const QString& key, const QString& secret) override {
    Check();
    entries[key] = secret;
  }
  void Remove(const QString& key) override {
    Check();
    entries.erase(key);
  }

  std::map<QString, QString> entries;
  bool answers = true;

 private:
  void Check() const {
    if (!answers) throw ESecretStoreUnavailable("The test store does not answer.");
  }
};

QString Key(int n, const QString& name) {
  return AccountKey(n, name);
}

class AccountPasswordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto store = std::make_unique<MemorySecretStore>();
    store_ = store.get();
    previous_ = SetSecretStore(std::move(store));
  }
  void TearDown() override { SetSecretStore(std::move(previous_)); }

  void AddAccount(int n, const QString& name, const QString& user,
                  const QString& server = "pop.example.org") {
    settings_.WriteString(Key(n, "AccountName"), name);
    settings_.WriteString(Key(n, "UserName"), user);
    settings_.WriteString(Key(n, "ServerName"), server);
    settings_.WriteInteger("MailUserCount", std::max(n, LastAccountIndex(settings_)));
  }

  SettingsStore settings_;
  MemorySecretStore* store_ = nullptr;
  std::unique_ptr<SecretStore> previous_;
};

TEST_F(AccountPasswordsTest, AClearPasswordComesFirstThenTheEntryThenTheReadersDefault) {
  struct Case {
    const char* name;
    const char* clear;  // "PasswordName"; nullptr: missing
    const char* entry;  // the store's entry; nullptr: none
    bool answers;
    const char* expected;  // nullptr: the password cannot be read
  };
  const Case cases[] = {
      {"ClearOnly", "typed", nullptr, true, "typed"},
      {"ClearBeforeEntry", "typed later", "older", true, "typed later"},
      {"EntryBehindEmptyKey", "", "kept", true, "kept"},
      {"EntryBehindMissingKey", nullptr, "kept", true, "kept"},
      // The store answers without the entry: no password, never an empty one.
      {"NeitherWithEmptyKey", "", nullptr, true, nullptr},
      {"EmptyEntryBehindEmptyKey", "", "", true, nullptr},
      {"NeitherWithMissingKey", nullptr, nullptr, true, "ERROR"},
      {"NoStoreWithClear", "typed", "kept", false, "typed"},
      // The password went to the store, which cannot be read now: no password at all,
      // never an empty one.
      {"NoStoreWithEmptyKey", "", "kept", false, nullptr},
      {"NoStoreWithMissingKey", nullptr, "kept", false, "ERROR"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings_.Clear();
    store_->entries.clear();
    AddAccount(0, "Home", "joe");
    if (c.clear != nullptr) settings_.WriteString(Key(0, "PasswordName"), c.clear);
    if (c.entry != nullptr) {
      store_->entries[AccountSecretKey("Home", "joe", "pop.example.org")] = c.entry;
    }
    store_->answers = c.answers;
    if (c.expected == nullptr) {
      EXPECT_THROW(ReadAccountPassword(settings_, 0, "ERROR"), EAccountPasswordUnreadable);
    } else {
      EXPECT_EQ(ReadAccountPassword(settings_, 0, "ERROR"), c.expected);
    }
    // Whatever the store holds, an answer without a password is told as missing.
    if (c.answers && c.expected == nullptr) {
      EXPECT_THROW(ReadAccountPassword(settings_, 0, "ERROR"), EAccountPasswordMissing);
    }
  }
}

TEST_F(AccountPasswordsTest, KeepingAPasswordFallsBackToTheSettingsWhenNoStoreAnswers) {
  AddAccount(0, "Home", "joe");
  EXPECT_TRUE(KeepAccountPassword(settings_, 0, "Home", "joe", "pop.example.org", "pw"));
  EXPECT_EQ(settings_.ReadString(Key(0, "PasswordName"), "?"), "");
  EXPECT_EQ(store_->entries[AccountSecretKey("Home", "joe", "pop.example.org")], "pw");

  store_->answers = false;
  EXPECT_FALSE(KeepAccountPassword(settings_, 0, "Home", "joe", "pop.example.org", "new"));
  EXPECT_EQ(settings_.ReadString(Key(0, "PasswordName"), ""), "new");
  EXPECT_EQ(ReadAccountPassword(settings_, 0, QString()), "new");
  // The store comes back: the newer password moves in at the next start.
  store_->answers = true;
  EXPECT_TRUE(MoveClearPasswordsToSecretStore(settings_));
  EXPECT_EQ(store_->entries[AccountSecretKey("Home", "joe", "pop.example.org")], "new");
  EXPECT_EQ(settings_.ReadString(Key(0, "PasswordName"), "?"), "");
  EXPECT_FALSE(MoveClearPasswordsToSecretStore(settings_));
}

TEST_F(AccountPasswordsTest, MovingAtStartStopsAtTheFirstPasswordTheStoreRefuses) {
  AddAccount(0, "a", "u");
  AddAccount(1, "b", "u");
  settings_.WriteString(Key(0, "PasswordName"), "pw-a");
  settings_.WriteString(Key(1, "PasswordName"), "pw-b");
  store_->answers = false;
  EXPECT_FALSE(MoveClearPasswordsToSecretStore(settings_));
  EXPECT_EQ(settings_.ReadString(Key(0, "PasswordName"), ""), "pw-a");
  EXPECT_EQ(settings_.ReadString(Key(1, "PasswordName"), ""), "pw-b");
}

TEST_F(AccountPasswordsTest, ForgettingKeepsAnEntryAnotherAccountStillHas) {
  AddAccount(0, "Home", "joe");
  AddAccount(1, "Home", "joe");  // two accounts of one name, left by an older settings file
  const QString key = AccountSecretKey("Home", "joe", "pop.example.org");
  store_->entries[key] = "pw";
  store_->entries[FormerAccountSecretKey("Home", "joe")] = "old";
  ForgetAccountPassword(settings_, "Home", "joe", "pop.example.org");
  EXPECT_EQ(store_->entries.count(key), 1u);
  EXPECT_EQ(store_->entries.count(FormerAccountSecretKey("Home", "joe")), 1u);
  settings_.WriteString(Key(1, "UserName"), "ann");
  settings_.WriteString(Key(0, "UserName"), "ann");
  ForgetAccountPassword(settings_, "Home", "joe", "pop.example.org");
  EXPECT_EQ(store_->entries.count(key), 0u);
  EXPECT_EQ(store_->entries.count(FormerAccountSecretKey("Home", "joe")), 0u);
  // Without a store there is nothing to forget, and nothing fails.
  store_->answers = false;
  EXPECT_NO_THROW(ForgetAccountPassword(settings_, "Gone", "x", "y"));
}

TEST_F(AccountPasswordsTest, EntriesAreKeyedByNameUserAndServer) {
  // Two accounts that differ only in their server have entries of their own.
  AddAccount(0, "Home", "joe", "pop.one.example");
  AddAccount(1, "Work", "joe", "pop.two.example");
  settings_.WriteString(Key(0, "PasswordName"), "pw-one");
  settings_.WriteString(Key(1, "PasswordName"), "pw-two");
  EXPECT_TRUE(MoveClearPasswordsToSecretStore(settings_));
  EXPECT_EQ(store_->entries[AccountSecretKey("Home", "joe", "pop.one.example")], "pw-one");
  EXPECT_EQ(store_->entries[AccountSecretKey("Work", "joe", "pop.two.example")], "pw-two");
  EXPECT_EQ(AccountSecretKey("Home", "joe@example.org", "pop.example.org"),
            "Home/joe@example.org@pop.example.org");

  // An edit that changes the server takes the entry along.
  settings_.WriteString(Key(0, "ServerName"), "pop.new.example");
  KeepAccountPassword(settings_, 0, "Home", "joe", "pop.one.example", "pw-one");
  EXPECT_EQ(store_->entries.count(AccountSecretKey("Home", "joe", "pop.one.example")), 0u);
  EXPECT_EQ(ReadAccountPassword(settings_, 0, QString()), "pw-one");
}

TEST_F(AccountPasswordsTest, EntriesUnderTheFormerNameMoveWithoutLosingAPassword) {
  // Two accounts of one name shared the entry "Home/joe"; start-up renamed the second.
  AddAccount(0, "Home", "joe");
  AddAccount(1, "Home (2)", "joe");
  AddAccount(2, "Work", "ann");
  settings_.WriteString(Key(0, "PasswordName"), "");
  settings_.WriteString(Key(1, "PasswordName"), "");
  settings_.WriteString(Key(2, "PasswordName"), "");
  store_->entries["Home/joe"] = "shared";
  store_->entries["Work/ann"] = "work";
  // An entry under the new name is never overwritten by the older one.
  store_->entries[AccountSecretKey("Work", "ann", "pop.example.org")] = "newer";
  // Before start-up moved them, a check finds them under the former name.
  EXPECT_EQ(ReadAccountPassword(settings_, 0, "ERROR"), "shared");

  // A store that fails half way loses nothing: the former entry stays.
  store_->answers = false;
  PasswordMoves failing(settings_, {"", "Home", ""});
  failing.CarryOut();
  EXPECT_EQ(store_->entries["Home/joe"], "shared");
  store_->answers = true;

  PasswordMoves moves(settings_, {"", "Home", ""});
  moves.CarryOut();
  EXPECT_FALSE(moves.Finish(settings_));
  EXPECT_EQ(store_->entries[AccountSecretKey("Home", "joe", "pop.example.org")], "shared");
  EXPECT_EQ(store_->entries[AccountSecretKey("Home (2)", "joe", "pop.example.org")], "shared");
  EXPECT_EQ(store_->entries[AccountSecretKey("Work", "ann", "pop.example.org")], "newer");
  EXPECT_EQ(store_->entries.count("Home/joe"), 0u);
  EXPECT_EQ(store_->entries.count("Work/ann"), 0u);
  EXPECT_EQ(ReadAccountPassword(settings_, 1, "ERROR"), "shared");
}

TEST_F(AccountPasswordsTest, AMovedPasswordIsEmptiedOnlyWhereTheAccountStillHoldsIt) {
  AddAccount(0, "Home", "joe");
  settings_.WriteString(Key(0, "PasswordName"), "pw");
  PasswordMoves moves(settings_);
  moves.CarryOut();
  // Typed anew while the move ran: the newer password stays for the next start.
  settings_.WriteString(Key(0, "PasswordName"), "typed meanwhile");
  EXPECT_FALSE(moves.Finish(settings_));
  EXPECT_EQ(settings_.ReadString(Key(0, "PasswordName"), ""), "typed meanwhile");
}

TEST(UnprotectedPasswordNoticeTest, EachAccountAndDirectionIsNoticedOncePerRun) {
  const std::string first = UnprotectedPasswordNotice("Notice test", false);
  EXPECT_NE(first.find("\"Notice test\""), std::string::npos) << first;
  EXPECT_NE(first.find("STLS"), std::string::npos) << first;
  EXPECT_EQ(UnprotectedPasswordNotice("Notice test", false), "");
  const std::string sending = UnprotectedPasswordNotice("Notice test", true);
  EXPECT_NE(sending.find("STARTTLS"), std::string::npos) << sending;
  EXPECT_EQ(UnprotectedPasswordNotice("Notice test", true), "");
  EXPECT_NE(UnprotectedPasswordNotice("Another notice test", false), "");
}

TEST(UnknownSecurityNoticeTest, AValueThatNamesNoChoiceIsNoticedOncePerRun) {
  SettingsStore s;
  s.WriteString(AccountKey(0, "AccountName"), "Security notice test");
  s.WriteString(AccountKey(0, "IncomingSecurity"), "tls");
  s.WriteString(AccountKey(0, "OutgoingSecurity"), "SSL/TLS please");
  // A known choice in another letter case is no unknown value.
  EXPECT_EQ(UnknownSecurityNotice(s, 0, false), "");
  const std::string first = UnknownSecurityNotice(s, 0, true);
  EXPECT_NE(first.find("\"Security notice test\""), std::string::npos) << first;
  EXPECT_NE(first.find("uses TLS"), std::string::npos) << first;
  EXPECT_EQ(UnknownSecurityNotice(s, 0, true), "");
}

TEST(NoSecretStoreTest, EveryCallSaysThatNoStoreAnswers) {
  NoSecretStore store;
  EXPECT_FALSE(store.Available());
  EXPECT_THROW(store.Read("a/b"), ESecretStoreUnavailable);
  EXPECT_THROW(store.Write("a/b", "x"), ESecretStoreUnavailable);
  EXPECT_THROW(store.Remove("a/b"), ESecretStoreUnavailable);
}

}  // namespace
