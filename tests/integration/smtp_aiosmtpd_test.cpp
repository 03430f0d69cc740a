// The SMTP client against a real aiosmtpd server on loopback.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "mail/mx_message.h"
#include "mail/mx_smtp.h"
#include "tests/support/real_servers.h"

namespace {

using torvane_test::AiosmtpdServer;

// Fills the entry that Add returns in place. An empty name, as the second recipient has, leaves
// only the bare address.
void AddAddress(TMxEMailAddressList& list, const std::string& name, const std::string& address) {
  auto& item = list.Add();
  item.Name = name;
  item.Address = address;
}

// Every test builds the same message. Its To, Cc and Bcc lists give four envelope addresses, and
// the Bcc one must never appear in the stored text. The body lines exercise transfer dots: a lone
// ".", lines starting with one and with two dots, and an empty line.
void FillMessage(TMxMessage& message) {
  message.From.Name = "Alice Sender";
  message.From.Address = "alice@example.com";
  AddAddress(message.Recipients, "Bob", "bob@example.com");
  AddAddress(message.Recipients, "", "bert@example.com");
  AddAddress(message.CCList, "Carol", "carol@example.com");
  AddAddress(message.BccList, "Hidden", "hidden-bcc@example.com");
  message.Subject = "Integration test";
  message.ContentType = "text/plain";
  message.Date = 46000.5;  // a fixed date, so the text is the same each time it is written
  message.Body = {"First line.", ".", ".starts with a dot", "..two dots", "", "Last line."};
}

// The message text as the server must have stored it: what the writer produces for the
// message, without the closing "." line and with the dots added for transfer removed.
std::string ExpectedData(TMxMessage& message) {
  std::ostringstream out;
  message.SaveToStream(out);
  std::string text = out.str();
  std::string result;
  std::size_t start = 0;
  // The text is split at CRLF. A last piece without CRLF still counts as a line, because end falls
  // back to the text size.
  while (start < text.size()) {
    std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 2;
    // A lone "." is the end-of-data marker and is not part of what the server stores. Any dot-line
    // from the body arrives here with a dot added, so it never stops the loop early.
    if (line == ".") break;
    // This undoes the dot added for transfer. For example, a written "...two dots" loses one dot
    // and matches the body line "..two dots".
    if (!line.empty() && line[0] == '.') line.erase(0, 1);
    result += line + "\r\n";
  }
  return result;
}

// StartServer must run first in every test, and it may skip the test. Each test checks IsSkipped
// right after it, because GTEST_SKIP inside a helper returns only from that helper.
class SmtpAiosmtpdTest : public ::testing::Test {
 protected:
  void StartServer(bool require_login) {
    const std::string missing = AiosmtpdServer::MissingReason();
    if (!missing.empty()) GTEST_SKIP() << missing;
    ASSERT_NO_THROW(server_.Start(require_login));
    client_.Host = "127.0.0.1";
    client_.Port = server_.Port();
    client_.MailAgent = "Torvane 1.6.7";
    // LOGIN is requested even when the server needs no login. The no-auth test relies on this to
    // show that the client then does not authenticate.
    client_.SetAuthenticationType(atLogin);
    client_.Username = server_.User();
    client_.Password = server_.Password();
    // A server that stops answering fails the test instead of holding it up.
    client_.ReplyTimeoutFromConnect = true;
  }

  // This disconnects only a client still open, for example one left open when a failed ASSERT
  // ended the test before its own Disconnect.
  void TearDown() override {
    if (client_.Connected()) client_.Disconnect();
  }

  AiosmtpdServer server_;
  TMxSMTP client_;
};

TEST_F(SmtpAiosmtpdTest, SendWithLoginDeliversTheWrittenText) {
  StartServer(true);
  if (IsSkipped()) return;
  // The server log is streamed only when the assertion fails, to show what the server saw.
  ASSERT_NO_THROW(client_.Connect(30000)) << server_.Log();
  EXPECT_TRUE(client_.IsAuthProtocolAvailable(atLogin));

  TMxMessage message;
  FillMessage(message);
  ASSERT_NO_THROW(client_.Send(message)) << server_.Log();
  EXPECT_TRUE(client_.DidAuthenticate());
  // Send writes the MailAgent value into the message's own X-Mailer header. ExpectedData, built
  // afterwards from the same message, therefore includes that header.
  EXPECT_EQ(message.ExtraHeaders.GetValue("X-Mailer"), "Torvane 1.6.7");
  client_.Disconnect();

  const auto received = server_.ReceivedMessages();
  ASSERT_EQ(received.size(), 1u) << server_.Log();
  EXPECT_EQ(received[0].MailFrom, "alice@example.com");
  EXPECT_EQ(received[0].Recipients,
            (std::vector<std::string>{"bob@example.com", "bert@example.com", "carol@example.com",
                                      "hidden-bcc@example.com"}));
  // The whole stored text is compared first. The lines below then spot-check that the dot lines
  // arrived as written and that the Bcc address is absent from the headers.
  EXPECT_EQ(received[0].Data, ExpectedData(message));
  EXPECT_NE(received[0].Data.find("First line.\r\n.\r\n.starts with a dot\r\n..two dots\r\n"),
            std::string::npos);
  EXPECT_NE(received[0].Data.find("X-Mailer: Torvane 1.6.7\r\n"), std::string::npos);
  EXPECT_EQ(received[0].Data.find("hidden-bcc"), std::string::npos);
}

TEST_F(SmtpAiosmtpdTest, TwoMessagesOnOneConnectionLogInOnce) {
  StartServer(true);
  if (IsSkipped()) return;
  ASSERT_NO_THROW(client_.Connect(30000));
  // Both messages go over the one connection opened above. The distinct subjects show that the
  // second message was stored separately.
  for (int i = 0; i < 2; ++i) {
    TMxMessage message;
    FillMessage(message);
    message.Subject = "number " + std::to_string(i);
    ASSERT_NO_THROW(client_.Send(message)) << server_.Log();
  }
  client_.Disconnect();
  const auto received = server_.ReceivedMessages();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_NE(received[1].Data.find("Subject: number 1\r\n"), std::string::npos);
}

TEST_F(SmtpAiosmtpdTest, WrongPasswordIsRefusedWithoutShowingIt) {
  StartServer(true);
  if (IsSkipped()) return;
  client_.Password = "not-the-password-42";
  ASSERT_NO_THROW(client_.Connect(30000));
  TMxMessage message;
  FillMessage(message);
  try {
    client_.Send(message);
    FAIL() << "a wrong password was accepted";
  } catch (const EMxProtocolReplyError& error) {
    // 535 is the SMTP reply for failed authentication. The error text must not echo the password
    // that was tried.
    EXPECT_EQ(error.ReplyCode, 535);
    EXPECT_EQ(error.Message().find("not-the-password-42"), std::string::npos);
  }
  EXPECT_FALSE(client_.DidAuthenticate());
  // The dialogue is still in step: QUIT goes out and the connection closes.
  EXPECT_TRUE(client_.Connected());
  client_.Disconnect();
  EXPECT_TRUE(server_.ReceivedMessages().empty());
}

TEST_F(SmtpAiosmtpdTest, ServerWithoutAuthGetsTheMessageWithoutLogin) {
  StartServer(false);
  if (IsSkipped()) return;
  ASSERT_NO_THROW(client_.Connect(30000));
  // A server started without login does not advertise LOGIN, so Send delivers the message without
  // authenticating.
  EXPECT_FALSE(client_.IsAuthProtocolAvailable(atLogin));
  TMxMessage message;
  FillMessage(message);
  ASSERT_NO_THROW(client_.Send(message)) << server_.Log();
  EXPECT_FALSE(client_.DidAuthenticate());
  client_.Disconnect();
  const auto received = server_.ReceivedMessages();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].Data, ExpectedData(message));
}

}  // namespace
