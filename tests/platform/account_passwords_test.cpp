// Where an account's password is read from and written to, with a secret store that keeps
// its entries in memory and one that does not answer. The real Secret Service is tested in
// tests/secrets.
#include <gtest/gtest.h>

#include <map>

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

  void AddAccount(int n, const QString& name, const QString& user) {
    settings_.WriteString(Key(n, "AccountName"), name);
    settings_.WriteString(Key(n, "UserName"), user);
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
    const char* expected;
  };
  const Case cases[] = {
      {"ClearOnly", "typed", nullptr, true, "typed"},
      {"ClearBeforeEntry", "typed later", "older", true, "typed later"},
      {"EntryBehindEmptyKey", "", "kept", true, "kept"},
      {"EntryBehindMissingKey", nullptr, "kept", true, "kept"},
      {"NeitherWithEmptyKey", "", nullptr, true, ""},
      {"NeitherWithMissingKey", nullptr, nullptr, true, "ERROR"},
      {"NoStoreWithClear", "typed", "kept", false, "typed"},
      {"NoStoreWithEmptyKey", "", "kept", false, ""},
      {"NoStoreWithMissingKey", nullptr, "kept", false, "ERROR"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings_.Clear();
    store_->entries.clear();
    AddAccount(0, "Home", "joe");
    if (c.clear != nullptr) settings_.WriteString(Key(0, "PasswordName"), c.clear);
    if (c.entry != nullptr) store_->entries[AccountSecretKey("Home", "joe")] = c.entry;
    store_->answers = c.answers;
    EXPECT_EQ(ReadAccountPassword(settings_, 0, "ERROR"), c.expected);
  }
}

TEST_F(AccountPasswordsTest, KeepingAPasswordFallsBackToTheSettingsWhenNoStoreAnswers) {
  AddAccount(0, "Home", "joe");
  EXPECT_TRUE(KeepAccountPassword(settings_, 0, "Home", "joe", "pw"));
  EXPECT_EQ(settings_.ReadString(Key(0, "PasswordName"), "?"), "");
  EXPECT_EQ(store_->entries[AccountSecretKey("Home", "joe")], "pw");

  store_->answers = false;
  EXPECT_FALSE(KeepAccountPassword(settings_, 0, "Home", "joe", "new"));
  EXPECT_EQ(settings_.ReadString(Key(0, "PasswordName"), ""), "new");
  EXPECT_EQ(ReadAccountPassword(settings_, 0, QString()), "new");
  // The store comes back: the newer password moves in at the next start.
  store_->answers = true;
  EXPECT_TRUE(MoveClearPasswordsToSecretStore(settings_));
  EXPECT_EQ(store_->entries[AccountSecretKey("Home", "joe")], "new");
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
  store_->entries[AccountSecretKey("Home", "joe")] = "pw";
  ForgetAccountPassword(settings_, "Home", "joe");
  EXPECT_EQ(store_->entries.count(AccountSecretKey("Home", "joe")), 1u);
  settings_.WriteString(Key(1, "UserName"), "ann");
  settings_.WriteString(Key(0, "UserName"), "ann");
  ForgetAccountPassword(settings_, "Home", "joe");
  EXPECT_EQ(store_->entries.count(AccountSecretKey("Home", "joe")), 0u);
  // Without a store there is nothing to forget, and nothing fails.
  store_->answers = false;
  EXPECT_NO_THROW(ForgetAccountPassword(settings_, "Gone", "x"));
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

TEST(NoSecretStoreTest, EveryCallSaysThatNoStoreAnswers) {
  NoSecretStore store;
  EXPECT_FALSE(store.Available());
  EXPECT_THROW(store.Read("a/b"), ESecretStoreUnavailable);
  EXPECT_THROW(store.Write("a/b", "x"), ESecretStoreUnavailable);
  EXPECT_THROW(store.Remove("a/b"), ESecretStoreUnavailable);
}

}  // namespace
