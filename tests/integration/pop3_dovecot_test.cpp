// The POP3 client against a real dovecot server on loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "mail/mx_message.h"
#include "mail/mx_pop3.h"
#include "tests/support/real_servers.h"
#include "tests/support/sample_message.h"
#include "tests/support/wait_until.h"

namespace {

using torvane_test::DovecotPop3Server;

// The size a POP3 server reports: every line end counted as CR LF.
int64_t WireSize(const std::string& text) {
  return static_cast<int64_t>(text.size() + std::count(text.begin(), text.end(), '\n'));
}

// The two sample messages, the first ending with a line that begins with a dot, and a third.
std::vector<std::string> ThreeMessages() {
  std::vector<std::string> messages = torvane_test::TwoSampleMessages();
  messages[0] += ".a line that begins with a dot\n";
  messages.push_back(torvane_test::SampleMessage()
                         .From("Dave <dave@example.com>")
                         .To("bob@example.com")
                         .Subject("third")
                         .Body("Third body.\n")
                         .Text());
  return messages;
}

const std::vector<std::string> kMessages = ThreeMessages();

class Pop3DovecotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string missing = DovecotPop3Server::MissingReason();
    if (!missing.empty()) GTEST_SKIP() << missing;
    ASSERT_NO_THROW(server_.Start(kMessages));
    client_.Host = "127.0.0.1";
    client_.Port = server_.Port();
    client_.Username = server_.User();
    client_.Password = server_.Password();
    // A server that stops answering fails the test instead of holding it up.
    client_.ReplyTimeoutFromConnect = true;
  }

  void TearDown() override {
    if (client_.Connected()) client_.Disconnect();
  }

  DovecotPop3Server server_;
  TMxPOP3 client_;
};

TEST_F(Pop3DovecotTest, SessionListsFetchesAndDeletes) {
  ASSERT_NO_THROW(client_.Connect(10000)) << server_.Log();
  EXPECT_EQ(client_.CheckMessages(), 3);

  int64_t total = 0;
  for (const auto& text : kMessages) total += WireSize(text);
  EXPECT_EQ(client_.RetrieveMailBoxSize(), total);
  EXPECT_EQ(client_.RetrieveMsgSize(2), WireSize(kMessages[1]));

  TStringList uids = {"kept"};
  ASSERT_TRUE(client_.UIDL(uids));
  ASSERT_EQ(uids.size(), 4u);
  EXPECT_EQ(uids[0], "kept");
  for (int n = 1; n <= 3; ++n) EXPECT_EQ(uids[n].rfind(std::to_string(n) + " ", 0), 0u);
  const std::string deleted_uid = uids[2].substr(2);

  TMxMessage header;
  ASSERT_TRUE(client_.RetrieveHeader(2, header));
  EXPECT_EQ(header.Subject, "second");
  EXPECT_EQ(header.From.Address, "carol@example.com");
  EXPECT_TRUE(header.Body.empty());
  EXPECT_EQ(header.MessageParts.Count(), 0);

  TMxMessage first;
  ASSERT_TRUE(client_.Retrieve(1, first));
  EXPECT_EQ(first.Subject, "first");
  EXPECT_EQ(first.MessageId, "<one@example.com>");
  EXPECT_EQ(first.Body, (TStringList{"Hello Bob.", ".a line that begins with a dot"}));

  TMxMessage second;
  ASSERT_TRUE(client_.Retrieve(2, second));
  ASSERT_EQ(second.MessageParts.Count(), 2);
  auto* attachment = dynamic_cast<TMxAttachment*>(&second.MessageParts[1]);
  ASSERT_NE(attachment, nullptr);
  EXPECT_EQ(attachment->Filename, "data.bin");
  EXPECT_EQ(torvane_test::ReadWholeFile(attachment->StoredPath),
            std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09", 10));

  // The dialogue is still in step after the fetches.
  EXPECT_EQ(client_.RetrieveMsgSize(3), WireSize(kMessages[2]));
  EXPECT_TRUE(client_.Delete(2));
  TMxMessage gone;
  EXPECT_FALSE(client_.Retrieve(2, gone));
  EXPECT_EQ(gone.Subject, "");
  client_.Disconnect();
  EXPECT_FALSE(client_.Connected());

  // The deletion takes effect with QUIT. The client does not wait for the QUIT reply, so
  // the server may still be removing the file: wait for the maildir (with a generous
  // bound), then a new session must see two messages.
  ASSERT_TRUE(torvane_test::WaitUntil([this] { return server_.StoredMessageCount() == 2; },
                                      std::chrono::seconds(20)))
      << "the deleted message was still in the maildir after 20 s (" << server_.StoredMessageCount()
      << " messages)\n"
      << server_.Log();
  ASSERT_NO_THROW(client_.Connect(10000)) << server_.Log();
  EXPECT_EQ(client_.CheckMessages(), 2);
  TStringList after;
  ASSERT_TRUE(client_.UIDL(after));
  ASSERT_EQ(after.size(), 2u);
  for (const auto& line : after) EXPECT_EQ(line.find(deleted_uid), std::string::npos);
  TMxMessage third;
  ASSERT_TRUE(client_.Retrieve(2, third));
  EXPECT_EQ(third.Subject, "third");
  client_.Disconnect();
}

TEST_F(Pop3DovecotTest, WrongPasswordIsRefusedWithoutShowingIt) {
  client_.Password = "not-the-password-42";
  try {
    client_.Connect(10000);
    FAIL() << "a wrong password was accepted";
  } catch (const EMxProtocolReplyError& error) {
    EXPECT_EQ(error.ReplyCode, 2);
    EXPECT_NE(error.Message().find("Authentication failed"), std::string::npos) << error.Message();
    EXPECT_EQ(error.Message().find("not-the-password-42"), std::string::npos);
  }
  EXPECT_FALSE(client_.Connected());
  // The same client logs in once the password is right.
  client_.Password = server_.Password();
  ASSERT_NO_THROW(client_.Connect(10000));
  EXPECT_EQ(client_.CheckMessages(), 3);
}

}  // namespace
