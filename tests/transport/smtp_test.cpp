// The SMTP client against the scripted server: greeting and its fall-back, the mechanisms
// list, AUTH LOGIN once per connection, the order of the envelope commands, the message
// text, refusals, progress and servers that stop answering.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mail/mx_coders.h"
#include "mail/mx_command_text.h"
#include "mail/mx_message.h"
#include "mail/mx_smtp.h"
#include "tests/support/scripted_client_test.h"
#include "tests/support/scripted_server.h"
#include "tests/support/wait_until.h"

namespace {

// A password with mixed case and digits: the tests check that it never shows up in status lines or
// refusal texts. The masking test also feeds it back in upper case to show that matching ignores
// case.
const char kPassword[] = "pw-Secret-77";

// Builds scripted lines from the same MIME base64 encoding the client must send, so an expected
// AUTH payload and the client's bytes agree exactly.
std::string Base64(const std::string& text) {
  return EncodeString<TMxEncoderMIME>(text);
}

// Add() appends a fresh item that is then filled in. An empty name leaves just the bare address,
// which is what the envelope commands carry.
void AddAddress(TMxEMailAddressList& list, const std::string& name, const std::string& address) {
  auto& item = list.Add();
  item.Name = name;
  item.Address = address;
}

// Every Script, Reply, Expect and ExpectBlock call queues lines in wire order. "S:" lines are what
// the server sends and "C:" lines are what the client must send. A test therefore fixes the whole
// conversation before Connect runs.
class SmtpTest : public ScriptedClientTest<TMxSMTP> {
 protected:
  void SetUp() override {
    ScriptedClientTest::SetUp();
    // The scripted EHLO and HELO lines name exactly this value, so the greeting only matches while
    // it is set.
    client.HeloName = "client.example";
    client.Username = "bob";
    client.Password = kPassword;
    // This string is expected back as the X-Mailer header of the data the server receives.
    client.MailAgent = "Torvane 1.6.7";

    message.From.Name = "Alice";
    message.From.Address = "alice@example.com";
    AddAddress(message.Recipients, "Bob", "bob@example.com");
    message.Subject = "Hello";
    message.ContentType = "text/plain";
    message.Date = 46000.5;
    // The lone "." body line must go out dot-stuffed as "..". Otherwise the server would take it
    // as the end of the data, and the text would be cut short.
    message.Body = {"Hi Bob,", ".", "bye"};
  }

  // Greeting and an EHLO reply offering `ehlo` lines (the last one ends the reply).
  void Greeted(std::initializer_list<std::string> ehlo) {
    // Each entry of ehlo carries its own "250-" or "250 " prefix. The caller decides where the
    // multiline reply ends, and a single "250 " line is a one-line reply.
    server.Script({"S: 220 smtp.example ESMTP", "C: EHLO client.example"});
    for (const auto& line : ehlo) server.Reply(line);
  }

  // The envelope and data of `message` with one recipient, accepted.
  void Delivery() {
    // The client sends RSET before this in every Send that passes its own checks. Tests therefore
    // queue "C: RSET" ahead of Delivery, while sends refused early queue only QUIT.
    server.Script({"C: MAIL FROM:<alice@example.com>", "S: 250 OK", "C: RCPT TO:<bob@example.com>",
                   "S: 250 OK", "C: DATA", "S: 354 go ahead"});
    // The block collects each data line up to the lone "." that ends DATA. Tests later read it
    // through Blocks(), without that end line.
    server.ExpectBlock(".");
    server.Reply("250 queued");
  }

  // Tests change this before Connect, for example by clearing the recipients or adding an
  // attachment, and the fixture's client sends it.
  TMxMessage message;
};

// ---------------------------------------------------------------------------------------
// Greeting

TEST_F(SmtpTest, EhloAnsweredWith250NeedsNoHelo) {
  Greeted({"250 smtp.example"});
  server.Expect("QUIT");
  Connect();
  Done();
}

TEST_F(SmtpTest, EhloRefusedFallsBackToHeloWithTheSameName) {
  // A 502 to EHLO leads to HELO with the same name. With no EHLO reply lines the client knows no
  // mechanisms, so the list stays empty.
  Greeted({"502 Command not implemented"});
  server.Script({"C: HELO client.example", "S: 250 smtp.example", "C: QUIT"});
  Connect();
  EXPECT_TRUE(client.AuthSchemesSupported().empty());
  Done();
}

TEST_F(SmtpTest, WithoutEhloOnlyHeloIsSent) {
  // With EHLO switched off, the client answers the greeting directly with HELO.
  client.SetUseEhlo(false);
  server.Script(
      {"S: 220 smtp.example", "C: HELO client.example", "S: 250 smtp.example", "C: QUIT"});
  Connect();
  Done();
}

TEST_F(SmtpTest, EmptyHeloNameIsTheLocalHostName) {
  // With no name set, the client must still send a non-empty one. "EHLO *" accepts any argument,
  // and the length check shows that something followed "EHLO ".
  client.HeloName.clear();
  server.Script({"S: 220 smtp.example"}).Expect("EHLO *").Reply("250 smtp.example").Expect("QUIT");
  Connect();
  Done();
  ASSERT_GE(server.Received().size(), 1u);
  EXPECT_GT(server.Received()[0].size(), std::string("EHLO ").size());
}

struct ConnectFailure {
  const char* name;
  std::vector<std::string> script;  // after which the client must send QUIT
  int reply_code;
};

class SmtpConnectFailure : public ScriptedClientTest<TMxSMTP>,
                           public ::testing::WithParamInterface<ConnectFailure> {};

// Both cases end in a refusal with the connection still open. The client must send QUIT, drop the
// connection and raise the refusal's code. In the helo_refused case, the 500 to EHLO only causes
// the HELO fall-back, and the raised code is the HELO's 501.
TEST_P(SmtpConnectFailure, SendsQuitClosesAndRaises) {
  const ConnectFailure& c = GetParam();
  server.Script(c.script);
  server.Expect("QUIT");
  // This fixture does not derive from SmtpTest. The server is started here and Connect is called
  // directly so that its exception can be caught, and the greeting name is set by hand to match
  // the script.
  server.Start();
  client.HeloName = "client.example";
  try {
    client.Connect(5000);
    // ADD_FAILURE is non-fatal, so the Connected and Finish checks below still run when Connect
    // wrongly returns.
    ADD_FAILURE() << "Connect returned";
  } catch (const EMxProtocolReplyError& error) {
    EXPECT_EQ(error.ReplyCode, c.reply_code);
  }
  EXPECT_FALSE(client.Connected());
  EXPECT_EQ(server.Finish(), "");
}

// The lambda makes each case's name the test's name suffix, for example
// Cases/SmtpConnectFailure.SendsQuitClosesAndRaises/go_away.
INSTANTIATE_TEST_SUITE_P(Cases, SmtpConnectFailure,
                         ::testing::Values(ConnectFailure{"go_away", {"S: 554 Go away"}, 554},
                                           ConnectFailure{"helo_refused",
                                                          {"S: 220 ok", "C: EHLO client.example",
                                                           "S: 500 what", "C: HELO client.example",
                                                           "S: 501 bad name"},
                                                          501}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SmtpTest, DisconnectWhenNotConnectedSendsNothingAndRaisesNothing) {
  // Disconnect without a connection is a no-op: no QUIT and no exception.
  EXPECT_NO_THROW(client.Disconnect());
  EXPECT_FALSE(client.Connected());
}

// ---------------------------------------------------------------------------------------
// Mechanisms

struct MechanismCase {
  const char* name;
  std::vector<std::string> ehlo_text;  // the text lines of the EHLO reply
  TStringList mechanisms;
};

class SmtpMechanisms : public ScriptedClientTest<TMxSMTP>,
                       public ::testing::WithParamInterface<MechanismCase> {};

// The case's text lines become a multiline 250 reply, which the client must parse into
// AuthSchemesSupported.
TEST_P(SmtpMechanisms, AreReadFromTheEhloReply) {
  const MechanismCase& c = GetParam();
  server.Script({"S: 220 ok"}).Expect("EHLO h");
  // Every line but the last gets "250-", and the last gets "250 ". For example, three lines give
  // "250-server", "250-PIPELINING", "250 HELP".
  for (std::size_t i = 0; i < c.ehlo_text.size(); ++i)
    server.Reply(std::string(i + 1 < c.ehlo_text.size() ? "250-" : "250 ") + c.ehlo_text[i]);
  server.Expect("QUIT");
  client.HeloName = "h";
  Connect();
  EXPECT_EQ(client.AuthSchemesSupported(), c.mechanisms);
  client.Disconnect();
  EXPECT_EQ(server.Finish(), "");
}

// By the expected lists, mechanisms seen in both the space and "=" forms appear only once, and
// lower-case names come back in upper case. Keywords that merely contain AUTH, such as AUTHX or
// XAUTH, add nothing. Whenever any AUTH line is present, the list starts with an empty entry
// before the names.
INSTANTIATE_TEST_SUITE_P(
    Cases, SmtpMechanisms,
    ::testing::Values(
        MechanismCase{"none", {"server", "PIPELINING", "HELP"}, {}},
        MechanismCase{"blank_form", {"server", "AUTH LOGIN PLAIN", "HELP"}, {"", "LOGIN", "PLAIN"}},
        MechanismCase{"both_forms_each_once",
                      {"server", "AUTH LOGIN PLAIN", "AUTH=LOGIN"},
                      {"", "LOGIN", "PLAIN"}},
        MechanismCase{"lower_case", {"server", "auth=login cram-md5"}, {"", "LOGIN", "CRAM-MD5"}},
        MechanismCase{"not_auth", {"server", "AUTHX LOGIN", "XAUTH LOGIN"}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Two connections are queued on one server. The first offers AUTH LOGIN and is closed after its
// QUIT, and the second offers nothing. After reconnecting, LOGIN is no longer available, so each
// greeting replaces the list rather than adding to it. atNone never counts as offered.
TEST_F(SmtpTest, MechanismsBelongToTheLastGreeting) {
  Greeted({"250-smtp.example", "250 AUTH LOGIN"});
  server.Expect("QUIT").Close();
  Greeted({"250 smtp.example"});
  server.Expect("QUIT");
  Connect();
  EXPECT_TRUE(client.IsAuthProtocolAvailable(atLogin));
  EXPECT_FALSE(client.IsAuthProtocolAvailable(atNone));
  client.Disconnect();
  ASSERT_NO_THROW(client.Connect(5000));
  EXPECT_FALSE(client.IsAuthProtocolAvailable(atLogin));
  Done();
}

// Defaults are port 25, EHLO on and no login. Mechanisms are only learned from an EHLO reply, so
// switching EHLO off resets the login to atNone. Asking for atLogin switches EHLO back on.
TEST_F(SmtpTest, SettersKeepEhloAndLoginTogether) {
  TMxSMTP fresh;
  EXPECT_EQ(fresh.Port, 25);
  EXPECT_TRUE(fresh.UseEhlo());
  EXPECT_EQ(fresh.AuthenticationType(), atNone);
  fresh.SetAuthenticationType(atLogin);
  fresh.SetUseEhlo(false);
  EXPECT_EQ(fresh.AuthenticationType(), atNone);
  fresh.SetAuthenticationType(atLogin);
  EXPECT_TRUE(fresh.UseEhlo());
}

TEST_F(SmtpTest, AssignCopiesTheAccountSettings) {
  // Non-default login and security settings make sure that Assign copies them rather than leaving
  // a fresh object's defaults.
  client.SetAuthenticationType(atLogin);
  client.SecurityMode = smSTARTTLS;
  TMxSMTP copy;
  copy.Assign(client);
  // A copy of an account that asks for TLS never sends in plain text.
  EXPECT_EQ(copy.SecurityMode, smSTARTTLS);
  EXPECT_EQ(copy.Host, client.Host);
  EXPECT_EQ(copy.Port, client.Port);
  EXPECT_EQ(copy.Username, "bob");
  EXPECT_EQ(copy.Password, kPassword);
  EXPECT_EQ(copy.MailAgent, "Torvane 1.6.7");
  EXPECT_EQ(copy.AuthenticationType(), atLogin);
  // HeloName is not among the copied settings, so the copy keeps its own empty name.
  EXPECT_EQ(copy.HeloName, "");
}

// ---------------------------------------------------------------------------------------
// Sending

TEST_F(SmtpTest, LoginHappensBeforeTheEnvelopeAndOnlyOncePerConnection) {
  // The server lists PLAIN and LOGIN, and PLAIN is chosen. The first Send logs in between RSET and
  // MAIL FROM. The second Send on the same connection goes from RSET straight to the envelope.
  // DidAuthenticate goes from false, to true after the first Send, and back to false after
  // Disconnect.
  client.SetAuthenticationType(atLogin);
  Greeted({"250-server", "250-PIPELINING", "250-AUTH PLAIN LOGIN", "250 HELP"});
  // The PLAIN payload is NUL, user, NUL, password. The explicit length of 5 keeps the embedded
  // NULs, which a plain C string would cut off.
  server.Script({"C: RSET", "S: 250 OK",
                 "C: AUTH PLAIN " + Base64(std::string("\0bob\0", 5) + kPassword),
                 "S: 235 Authentication successful"});
  Delivery();
  server.Script({"C: RSET", "S: 250 OK"});
  Delivery();
  server.Expect("QUIT");
  Connect();
  EXPECT_FALSE(client.DidAuthenticate());
  ASSERT_NO_THROW(client.Send(message));
  EXPECT_TRUE(client.DidAuthenticate());
  // The second message has no display name and no subject, which also shows that a minimal message
  // can be sent on the already logged-in connection.
  TMxMessage second;
  second.From.Address = "alice@example.com";
  AddAddress(second.Recipients, "", "bob@example.com");
  second.Body = {"again"};
  ASSERT_NO_THROW(client.Send(second));
  client.Disconnect();
  EXPECT_FALSE(client.DidAuthenticate());
  EXPECT_EQ(server.Finish(), "");
  // Every status line the client reported is checked for the raw password.
  for (const auto& line : status) EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
}

// The mechanism comes from the server's list: CRAM-MD5 first on a plain connection (the
// password never crosses it), then PLAIN, then LOGIN. The CRAM-MD5 exchange is the one of
// RFC 2195.
struct LoginCase {
  const char* name;
  const char* offered;
  std::vector<std::string> script;  // after RSET, up to the 235
  const char* user;
  const char* password;
};

class SmtpLogin : public SmtpTest, public ::testing::WithParamInterface<LoginCase> {};

// The server offers exactly the case's mechanisms. The mechanism the client picks must match the
// case's script and be reported by UsedAuthMechanism.
TEST_P(SmtpLogin, UsesTheBestMechanismTheServerOffers) {
  const LoginCase& c = GetParam();
  client.Username = c.user;
  client.Password = c.password;
  client.SetAuthenticationType(atLogin);
  Greeted({"250-server", std::string("250 AUTH ") + c.offered});
  server.Script({"C: RSET", "S: 250 OK"});
  server.Script(c.script);
  Delivery();
  server.Expect("QUIT");
  Connect();
  ASSERT_NO_THROW(client.Send(message));
  EXPECT_EQ(client.UsedAuthMechanism(), std::string(c.name));
  Done();
  for (const auto& line : status) EXPECT_EQ(line.find(c.password), std::string::npos) << line;
}

// In the LOGIN case the client skips GSSAPI, which it does not speak. In the CRAM-MD5 case the
// client picks CRAM-MD5 even though the server lists it last, so the offer's order does not set
// the choice. Its answer is the user name, a space and a hex digest, base64-encoded.
INSTANTIATE_TEST_SUITE_P(
    Mechanisms, SmtpLogin,
    ::testing::Values(
        LoginCase{"PLAIN",
                  "PLAIN",
                  {"C: AUTH PLAIN " + Base64(std::string("\0bob\0pw", 7)), "S: 235 ok"},
                  "bob",
                  "pw"},
        LoginCase{"LOGIN",
                  "GSSAPI LOGIN",
                  {"C: AUTH LOGIN", "S: 334 VXNlcm5hbWU6", "C: " + Base64("bob"),
                   "S: 334 UGFzc3dvcmQ6", "C: " + Base64("pw"), "S: 235 ok"},
                  "bob",
                  "pw"},
        LoginCase{
            "CRAM-MD5",
            "LOGIN PLAIN CRAM-MD5",
            {"C: AUTH CRAM-MD5", "S: 334 " + Base64("<1896.697170952@postoffice.reston.mci.net>"),
             "C: " + Base64("tim b913a602c7eda7a495b4e6e7334d3890"), "S: 235 ok"},
            "tim",
            "tanstaaftanstaaf"}),
    [](const auto& info) {
      std::string name = info.param.name;
      // Test names may not contain '-', so CRAM-MD5 is registered as CRAMMD5.
      name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
      return name;
    });

// The server offers only mechanisms the client lacks. After RSET the send stops with
// EMxNoAuthMechanism, no MAIL FROM is sent, and QUIT follows. The text lists the offered names
// joined by ", " and the names the client speaks.
TEST_F(SmtpTest, AServerWithoutAMechanismWeSpeakGetsAClearMessageBeforeTheEnvelope) {
  client.SetAuthenticationType(atLogin);
  Greeted({"250-server", "250 AUTH GSSAPI NTLM"});
  server.Script({"C: RSET", "S: 250 OK", "C: QUIT"});
  Connect();
  try {
    client.Send(message);
    FAIL() << "Send returned";
  } catch (const EMxNoAuthMechanism& error) {
    const std::string text = error.what();
    EXPECT_NE(text.find("GSSAPI, NTLM"), std::string::npos) << text;
    EXPECT_NE(text.find("PLAIN, LOGIN and CRAM-MD5"), std::string::npos) << text;
  }
  Done();
}

// Domains go in their IDNA form; a local part outside ASCII goes only to a server that
// offers SMTPUTF8, and is refused before any command otherwise.
TEST_F(SmtpTest, InternationalAddressesTakeIdnaAndSmtpUtf8) {
  // The domain, given in UTF-8, must go out in its xn-- form. The non-ASCII local part goes out
  // unchanged, and MAIL FROM gains the SMTPUTF8 parameter because the server offered it.
  message.Recipients.Clear();
  AddAddress(message.Recipients, "",
             "bob@b\xC3\xBC"
             "cher.example");
  AddAddress(message.Recipients, "", "j\xC3\xB6rg@example.com");
  Greeted({"250-server", "250 SMTPUTF8"});
  server.Script({"C: RSET", "S: 250 OK", "C: MAIL FROM:<alice@example.com> SMTPUTF8", "S: 250 OK",
                 "C: RCPT TO:<bob@xn--bcher-kva.example>", "S: 250 OK",
                 "C: RCPT TO:<j\xC3\xB6rg@example.com>", "S: 250 OK", "C: DATA",
                 "S: 354 go ahead"});
  server.ExpectBlock(".");
  server.Reply("250 queued");
  server.Expect("QUIT");
  Connect();
  ASSERT_NO_THROW(client.Send(message));
  Done();
}

// 8BITMIME alone does not allow a non-ASCII local part. The send raises EMxNeedsSmtpUtf8 naming
// the address before even RSET, so only QUIT reaches the server.
TEST_F(SmtpTest, ALocalPartOutsideAsciiWithoutSmtpUtf8IsRefusedBeforeAnyCommand) {
  message.Recipients.Clear();
  AddAddress(message.Recipients, "", "j\xC3\xB6rg@example.com");
  Greeted({"250-server", "250 8BITMIME"});
  server.Expect("QUIT");
  Connect();
  try {
    client.Send(message);
    FAIL() << "Send returned";
  } catch (const EMxNeedsSmtpUtf8& error) {
    EXPECT_NE(std::string(error.what()).find("j\xC3\xB6rg@example.com"), std::string::npos);
  }
  Done();
}

TEST_F(SmtpTest, WithoutAuthLineTheSendGoesStraightToMailFrom) {
  // A login is asked for, but the server lists no AUTH line. The client sends no AUTH and goes
  // from RSET straight to the envelope.
  client.SetAuthenticationType(atLogin);
  Greeted({"250-server", "250 HELP"});
  server.Script({"C: RSET", "S: 250 OK"});
  Delivery();
  server.Expect("QUIT");
  Connect();
  ASSERT_NO_THROW(client.Send(message));
  Done();
}

// No password: the client never offers an empty one, even to a server that asks for a
// log-in; such a server's refusal of the sender is what the user gets.
TEST_F(SmtpTest, WithoutAPasswordTheClientDoesNotLogIn) {
  // With an empty password no AUTH is sent, even though PLAIN and LOGIN are offered. The server's
  // 530 to MAIL FROM is raised as the send's error, and QUIT follows.
  client.Password.clear();
  client.SetAuthenticationType(atLogin);
  Greeted({"250-server", "250 AUTH PLAIN LOGIN"});
  server.Script({"C: RSET", "S: 250 OK", "C: MAIL FROM:<alice@example.com>",
                 "S: 530 5.7.0 Authentication required", "C: QUIT"});
  Connect();
  EXPECT_THROW(client.Send(message), EMxProtocolReplyError);
  EXPECT_FALSE(client.DidAuthenticate());
  Done();
}

TEST_F(SmtpTest, RefusedPasswordStopsTheSendWithTheServersText) {
  // A 535 after the LOGIN exchange ends the send. The error keeps the server's text with its CR LF
  // but neither the password nor its base64 form, and the connection stays open for the QUIT.
  client.SetAuthenticationType(atLogin);
  Greeted({"250-server", "250 AUTH LOGIN"});
  server.Script({"C: RSET", "S: 250 OK", "C: AUTH LOGIN", "S: 334 x", "C: " + Base64("bob"),
                 "S: 334 y", "C: " + Base64(kPassword),
                 "S: 535 5.7.8 Authentication credentials invalid", "C: QUIT"});
  Connect();
  try {
    client.Send(message);
    FAIL() << "Send returned";
  } catch (const EMxProtocolReplyError& error) {
    EXPECT_EQ(error.ReplyCode, 535);
    EXPECT_EQ(error.Message(), "5.7.8 Authentication credentials invalid\r\n");
    EXPECT_EQ(error.Message().find(kPassword), std::string::npos);
    EXPECT_EQ(error.Message().find(Base64(kPassword)), std::string::npos);
  }
  EXPECT_FALSE(client.DidAuthenticate());
  EXPECT_TRUE(client.Connected());
  Done();
}

// The refusal echoes the password raw, base64-encoded and in upper case. Each of the three is
// replaced by "****", so masking covers the encoded form and ignores case.
TEST_F(SmtpTest, PasswordEchoedInTheRefusalIsMasked) {
  client.SetAuthenticationType(atLogin);
  Greeted({"250-server", "250 AUTH LOGIN"});
  server.Script({"C: RSET", "S: 250 OK", "C: AUTH LOGIN", "S: 334 x", "C: " + Base64("bob"),
                 "S: 334 y", "C: " + Base64(kPassword),
                 "S: 535 bad " + Base64(kPassword) + " (" + kPassword + ", PW-SECRET-77)",
                 "C: QUIT"});
  Connect();
  try {
    client.Send(message);
    FAIL() << "Send returned";
  } catch (const EMxProtocolReplyError& error) {
    EXPECT_EQ(error.ReplyCode, 535);
    EXPECT_EQ(error.Message(), "bad **** (****, ****)\r\n");
  }
  Done();
}

// A password too short to mask (1 to 4 characters), in each mechanism: the refusal keeps
// its reply code and leaves the server's text out.
TEST_F(SmtpTest, TheRefusalOfAShortPasswordLeavesTheServersTextOut) {
  // Most of these short passwords occur, case aside, inside the refusal texts, for example "tio"
  // in "authentication". The third refusal also ends with the password itself. Masking would
  // garble such texts, so the whole text is expected to be replaced by kLeftOutReplyText.
  const std::vector<std::string> passwords = {"a", "AU", "tio", "ed.!"};
  const std::vector<std::string> refusals = {
      "535 5.7.8 Error: authentication failed: authentication failure",
      "535 5.7.8 Authentication credentials invalid",
      "535 5.7.8 Error: authentication failed: ",  // followed by the password
      "454 4.7.0 Temporary authentication failure",
  };
  // Each entry pairs a mechanism name with a function that builds its client exchange for a given
  // password, up to the client's last AUTH line.
  struct Mechanism {
    const char* offered;
    std::vector<std::string> (*exchange)(const std::string& password);
  };
  const Mechanism mechanisms[] = {
      {"PLAIN",
       [](const std::string& pw) {
         return std::vector<std::string>{
             "C: AUTH PLAIN " + Base64(std::string(1, '\0') + "bob" + std::string(1, '\0') + pw)};
       }},
      {"LOGIN",
       [](const std::string& pw) {
         return std::vector<std::string>{"C: AUTH LOGIN", "S: 334 x", "C: " + Base64("bob"),
                                         "S: 334 y", "C: " + Base64(pw)};
       }},
  };
  for (const Mechanism& mechanism : mechanisms) {
    for (const std::string& password : passwords) {
      for (const std::string& refusal : refusals) {
        // A refusal ending in a space gets the password appended. For example, password "tio"
        // gives "535 5.7.8 Error: authentication failed: tio".
        const std::string sent = refusal.back() == ' ' ? refusal + password : refusal;
        SCOPED_TRACE(std::string(mechanism.offered) + " | " + password + " | " + sent);
        // Each of the 2 × 4 × 4 = 32 combinations gets its own server and client, so a script left
        // half played cannot spill into the next run.
        ScriptedServer peer;
        peer.Script({"S: 220 smtp.example ESMTP", "C: EHLO client.example", "S: 250-server",
                     std::string("S: 250 AUTH ") + mechanism.offered, "C: RSET", "S: 250 OK"});
        peer.Script(mechanism.exchange(password));
        peer.Script({"S: " + sent, "C: QUIT"});
        peer.Start();
        TMxSMTP smtp;
        smtp.Host = "127.0.0.1";
        smtp.Port = peer.Port();
        smtp.HeloName = "client.example";
        smtp.Username = "bob";
        smtp.Password = password;
        smtp.ReadTimeout = 10000;
        smtp.SetAuthenticationType(atLogin);
        ASSERT_NO_THROW(smtp.Connect(5000));
        try {
          smtp.Send(message);
          ADD_FAILURE() << "Send returned";
        } catch (const EMxProtocolReplyError& error) {
          // The expected code is read from the first three characters, so the 454 temporary
          // failure is raised with 454, not folded into 535.
          EXPECT_EQ(error.ReplyCode, std::stoi(sent.substr(0, 3)));
          EXPECT_EQ(error.Message(), kLeftOutReplyText);
          // Masking the error text with the password changes nothing, which shows that the text
          // holds no trace of it.
          EXPECT_EQ(MaskSecrets(error.Message(), {password}), error.Message());
        }
        smtp.Disconnect();
        EXPECT_EQ(peer.Finish(), "");
      }
    }
  }
}

// The order is To, then Cc, then Bcc, each in list order. A 251 forwarding reply is accepted like
// 250.
TEST_F(SmtpTest, RecipientsGoOutToThenCcThenBccAndBccIsInNoHeader) {
  message.Recipients.Clear();
  AddAddress(message.Recipients, "To One", "to1@example.com");
  AddAddress(message.Recipients, "", "to2@example.com");
  AddAddress(message.CCList, "Cc", "cc@example.com");
  AddAddress(message.BccList, "Secret", "bcc@example.com");
  Greeted({"250 server"});
  server.Script({"C: RSET", "S: 250 OK", "C: MAIL FROM:<alice@example.com>", "S: 250 OK",
                 "C: RCPT TO:<to1@example.com>", "S: 250 OK", "C: RCPT TO:<to2@example.com>",
                 "S: 251 User not local; will forward", "C: RCPT TO:<cc@example.com>", "S: 250 OK",
                 "C: RCPT TO:<bcc@example.com>", "S: 250 OK", "C: DATA", "S: 354 go"});
  server.ExpectBlock(".");
  server.Script({"S: 250 OK", "C: QUIT"});
  Connect();
  ASSERT_NO_THROW(client.Send(message));
  Done();
  // One DATA gives one block. The Bcc address must appear in no line of it, while a Cc header must
  // be present.
  const auto blocks = server.Blocks();
  ASSERT_EQ(blocks.size(), 1u);
  const auto& data = blocks[0];
  bool seen_cc = false;
  for (const auto& line : data) {
    EXPECT_EQ(line.find("bcc@example.com"), std::string::npos) << line;
    // rfind with position 0 only matches at the start, so this is a starts-with test.
    if (line.rfind("Cc: ", 0) == 0) seen_cc = true;
  }
  EXPECT_TRUE(seen_cc);
}

// Every recipient is offered; when any is refused the transaction is reset, so the ones
// taken do not get a message the others miss, and the failure names every refused one.
TEST_F(SmtpTest, RefusedRecipientsAreNamedAndNobodyGetsTheMessage) {
  // Four recipients are offered even after the second one is refused. A 551 counts as a refusal
  // like 550, while 251 counts as accepted. The client then sends RSET instead of DATA, and the
  // error keeps the first refusal's code and every refused address in order.
  AddAddress(message.Recipients, "", "nobody@example.com");
  AddAddress(message.CCList, "", "cc@example.com");
  AddAddress(message.BccList, "", "gone@example.com");
  Greeted({"250 server"});
  server.Script({"C: RSET", "S: 250 OK", "C: MAIL FROM:<alice@example.com>", "S: 250 OK",
                 "C: RCPT TO:<bob@example.com>", "S: 250 OK", "C: RCPT TO:<nobody@example.com>",
                 "S: 550 No such user", "C: RCPT TO:<cc@example.com>", "S: 251 forwarded",
                 "C: RCPT TO:<gone@example.com>", "S: 551 moved away", "C: RSET", "S: 250 OK",
                 "C: QUIT"});
  Connect();
  try {
    client.Send(message);
    FAIL() << "Send returned";
  } catch (const EMxRecipientsRefused& error) {
    EXPECT_EQ(error.ReplyCode, 550);
    EXPECT_EQ(error.Addresses,
              (std::vector<std::string>{"nobody@example.com", "gone@example.com"}));
    EXPECT_EQ(error.Message(),
              "The server refused the recipients nobody@example.com, gone@example.com: 550 No "
              "such user");
  }
  Done();
}

// Send writes the mail agent into the message's own extra headers, so the message passed in is
// changed. The text written by SaveToStream after the send is then the exact text the server must
// have received.
TEST_F(SmtpTest, MessageTextIsTheWritersTextWithTheMailAgent) {
  Greeted({"250 server"});
  server.Script({"C: RSET", "S: 250 OK"});
  Delivery();
  server.Expect("QUIT");
  Connect();
  ASSERT_NO_THROW(client.Send(message));
  Done();
  EXPECT_EQ(message.ExtraHeaders.GetValue("X-Mailer"), "Torvane 1.6.7");

  // The same text the writer gives for the message.
  TStringList expected;
  {
    std::ostringstream text;
    message.SaveToStream(text);
    std::istringstream lines(text.str());
    for (std::string line; std::getline(lines, line);) {
      // The writer ends lines with CR LF, while getline only strips the LF. The CR is dropped so
      // the lines compare with the server's.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      expected.push_back(line);
    }
  }
  ASSERT_EQ(expected.back(), ".");
  expected.pop_back();  // the server keeps the data without its end line
  const auto blocks = server.Blocks();
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0], expected);
  const auto& data = blocks[0];
  // The X-Mailer line must come right after the X-Library line. Both are matched as whole lines.
  const auto mailer = std::find(data.begin(), data.end(), "X-Mailer: Torvane 1.6.7");
  const auto library = std::find(data.begin(), data.end(), "X-Library: TvMail 9.0.11");
  ASSERT_NE(mailer, data.end());
  ASSERT_NE(library, data.end());
  EXPECT_EQ(mailer, library + 1);
  // The body line "." went out stuffed, so it did not end the data early.
  EXPECT_NE(std::find(data.begin(), data.end(), ".."), data.end());
}

// An empty mail agent removes any X-Mailer header the message already had, rather than leaving it
// or writing an empty one.
TEST_F(SmtpTest, EmptyMailAgentRemovesTheMailerLine) {
  client.MailAgent.clear();
  message.ExtraHeaders.Add("X-Mailer: Something else");
  Greeted({"250 server"});
  server.Script({"C: RSET", "S: 250 OK"});
  Delivery();
  server.Expect("QUIT");
  Connect();
  ASSERT_NO_THROW(client.Send(message));
  Done();
  EXPECT_EQ(message.ExtraHeaders.IndexOfName("X-Mailer"), -1);
}

// A 452 to DATA raises at once. No message text is written, and the next client line must be QUIT.
TEST_F(SmtpTest, RefusedDataWritesNoText) {
  Greeted({"250 server"});
  server.Script({"C: RSET", "S: 250 OK", "C: MAIL FROM:<alice@example.com>", "S: 250 OK",
                 "C: RCPT TO:<bob@example.com>", "S: 250 OK", "C: DATA", "S: 452 no room",
                 "C: QUIT"});
  Connect();
  EXPECT_THROW(client.Send(message), EMxProtocolReplyError);
  Done();
}

// A 554 refusal arrives only after the whole block and its "." have gone out, and it is raised
// with its code.
TEST_F(SmtpTest, RefusedDotComesAfterTheWholeText) {
  Greeted({"250 server"});
  server.Script({"C: RSET", "S: 250 OK", "C: MAIL FROM:<alice@example.com>", "S: 250 OK",
                 "C: RCPT TO:<bob@example.com>", "S: 250 OK", "C: DATA", "S: 354 go"});
  server.ExpectBlock(".");
  server.Script({"S: 554 rejected as spam", "C: QUIT"});
  Connect();
  try {
    client.Send(message);
    FAIL() << "Send returned";
  } catch (const EMxProtocolReplyError& error) {
    EXPECT_EQ(error.ReplyCode, 554);
  }
  Done();
}

// The CR LF inside the address would otherwise split it into a second RCPT command. The send
// raises before even RSET, so only QUIT follows.
TEST_F(SmtpTest, LineBreakInAnAddressIsRefusedBeforeAnyCommand) {
  AddAddress(message.Recipients, "", "eve@example.com>\r\nRCPT TO:<spy@example.com");
  Greeted({"250 server"});
  server.Expect("QUIT");
  Connect();
  EXPECT_THROW(client.Send(message), EMxException);
  Done();
}

TEST_F(SmtpTest, ProgressCountsTheBodyBytesOnly) {
  std::vector<int64_t> work;
  int ends = 0;
  // Only write notifications are recorded. Each one carries the running byte count.
  client.OnWork = [&](TWorkMode mode, int64_t count) {
    if (mode == wmWrite) work.push_back(count);
  };
  client.OnWorkEnd = [&](TWorkMode mode) {
    ++ends;
    EXPECT_EQ(mode, wmWrite);
  };
  // Enough body for several blocks of the writer.
  message.Body.clear();
  int64_t body_bytes = 0;
  for (int i = 0; i < 5000; ++i) {
    message.Body.push_back("line " + std::to_string(i) + " of the body text");
    body_bytes += static_cast<int64_t>(message.Body.back().size()) + 2;
  }
  message.Body.push_back(".");
  body_bytes += 4;  // ".." and CR LF
  Greeted({"250 server"});
  server.Script({"C: RSET", "S: 250 OK"});
  Delivery();
  server.Expect("QUIT");
  Connect();
  ASSERT_NO_THROW(client.Send(message));
  Done();
  ASSERT_FALSE(work.empty());
  // The last count equals the body bytes alone, so header bytes are not counted. The counts never
  // decrease. The text goes out as 5001 lines, but there are fewer than 50 notifications and
  // exactly one OnWorkEnd.
  EXPECT_EQ(work.back(), body_bytes);
  EXPECT_TRUE(std::is_sorted(work.begin(), work.end()));
  // The text goes out in blocks: not a write and a notification for every line.
  EXPECT_LT(work.size(), 50u);
  EXPECT_EQ(ends, 1);
}

// ---------------------------------------------------------------------------------------
// EXPN and VRFY

TEST_F(SmtpTest, ExpandAddsTheReplyLinesAndVerifyGivesTheFirst) {
  // EXPN appends each line of its multiline reply after what the list already held. VRFY returns
  // the text of a 250 or 251 reply, and a 550 raises.
  Greeted({"250 server"});
  server.Script({"C: EXPN staff", "S: 250-Ann <ann@example.com>", "S: 250 Ben <ben@example.com>",
                 "C: VRFY ann", "S: 251 Ann <ann@example.com>", "C: VRFY zed", "S: 550 unknown",
                 "C: QUIT"});
  Connect();
  TStringList lines = {"before"};
  client.Expand("staff", lines);
  EXPECT_EQ(lines, (TStringList{"before", "Ann <ann@example.com>", "Ben <ben@example.com>"}));
  EXPECT_EQ(client.Verify("ann"), "Ann <ann@example.com>");
  EXPECT_THROW(client.Verify("zed"), EMxProtocolReplyError);
  Done();
}

// ---------------------------------------------------------------------------------------
// Servers that stop answering or hang up

TEST_F(SmtpTest, ServerThatHangsUpAfterDataLeavesTheClientClosed) {
  // The server closes right after the data block, without a reply. The send raises
  // EMxConnClosedGracefully, the client counts as disconnected, and a later Disconnect neither
  // throws nor expects a QUIT.
  Greeted({"250 server"});
  server.Script({"C: RSET", "S: 250 OK", "C: MAIL FROM:<alice@example.com>", "S: 250 OK",
                 "C: RCPT TO:<bob@example.com>", "S: 250 OK", "C: DATA", "S: 354 go"});
  server.ExpectBlock(".");
  server.Close();
  Connect();
  EXPECT_THROW(client.Send(message), EMxConnClosedGracefully);
  EXPECT_FALSE(client.Connected());
  EXPECT_NO_THROW(client.Disconnect());
  EXPECT_EQ(server.Finish(), "");
}

TEST_F(SmtpTest, ConnectTimeOutBoundsEveryReplyWhenAsked) {
  // A read timeout of 0 on its own would leave reply waits unbounded. With ReplyTimeoutFromConnect
  // set, the 300 passed to Connect bounds each reply instead.
  client.ReadTimeout = 0;
  client.ReplyTimeoutFromConnect = true;
  Greeted({"250 server"});
  server.Expect("RSET");
  // Once RSET arrives, the server stalls and never answers, so the client's wait for the RSET
  // reply must time out.
  server.Stall();
  server.Start();
  ASSERT_NO_THROW(client.Connect(300));
  EXPECT_THROW(client.Send(message), EMxReadTimeout);
  EXPECT_FALSE(client.Connected());
  client.Disconnect();
  // The connect timeout was used for the wait, but it is not written into ReadTimeout, which stays
  // 0.
  EXPECT_EQ(client.ReadTimeout, 0);
  EXPECT_EQ(server.Finish(), "");
}

TEST_F(SmtpTest, StopFromAnotherThreadCutsAWaitWithoutTimeOutShort) {
  // With no read timeout the client would wait for the MAIL FROM reply forever. Only Abort can end
  // the send.
  client.ReadTimeout = 0;
  Greeted({"250 server"});
  server.Script({"C: RSET", "S: 250 OK", "C: MAIL FROM:<alice@example.com>"});
  server.Stall();
  Connect();
  // The stop comes once the server has the command, so the client waits for its reply.
  std::thread stopper([this] {
    // Waiting until the server has played its script up to MAIL FROM makes sure that Abort cuts a
    // reply wait, not the connect or an earlier command.
    EXPECT_TRUE(torvane_test::WaitUntil([this] { return server.Played(); }))
        << "the server never received the command";
    client.Abort();
  });
  // Abort from the other thread ends the blocked Send with EMxConnectionAborted and leaves the
  // client disconnected. join keeps the lambda's captured fixture alive until it has finished.
  EXPECT_THROW(client.Send(message), EMxConnectionAborted);
  stopper.join();
  EXPECT_FALSE(client.Connected());
  EXPECT_EQ(server.Finish(), "");
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Mechanisms the server lists but refuses, the envelope sender and the server's SIZE

// A mechanism refused as such (504 not supported, 534 too weak for this account) is
// followed by the next one the server lists, each tried once; a refusal of the credentials
// (535) ends the login at once, so a wrong password crosses the wire once.
struct FallbackCase {
  const char* name;
  std::vector<std::string> script;  // after RSET
  int error;                        // 0: logged in and sent
  const char* used;
};

class SmtpLoginFallback : public SmtpTest, public ::testing::WithParamInterface<FallbackCase> {};

// The server lists CRAM-MD5, PLAIN and LOGIN, and the scripts show them tried in that order. The
// delivery is only queued when the case expects the login to succeed. Otherwise the refusal is
// followed by QUIT alone.
TEST_P(SmtpLoginFallback, TriesTheNextMechanismOnlyWhenTheMechanismWasRefused) {
  const FallbackCase& c = GetParam();
  client.Username = "bob";
  client.Password = "pw";
  client.SetAuthenticationType(atLogin);
  Greeted({"250-server", "250 AUTH CRAM-MD5 PLAIN LOGIN"});
  server.Script({"C: RSET", "S: 250 OK"});
  server.Script(c.script);
  if (c.error == 0) Delivery();
  server.Expect("QUIT");
  Connect();
  if (c.error == 0) {
    ASSERT_NO_THROW(client.Send(message));
    EXPECT_EQ(client.UsedAuthMechanism(), c.used);
  } else {
    try {
      client.Send(message);
      ADD_FAILURE() << "Send returned";
    } catch (const EMxProtocolReplyError& error) {
      EXPECT_EQ(error.ReplyCode, c.error);
    }
  }
  Done();
}

const std::string kCram = "C: AUTH CRAM-MD5";
// This is the PLAIN line for user bob and password pw. The length of 7 keeps both embedded NULs.
const std::string kPlain = "C: AUTH PLAIN " + Base64(std::string("\0bob\0pw", 7));

// "C: *" accepts any client line, because the CRAM-MD5 answer depends on the server's challenge.
// When every mechanism is refused, the last refusal's code, 534, is the one raised.
INSTANTIATE_TEST_SUITE_P(
    Cases, SmtpLoginFallback,
    ::testing::Values(
        FallbackCase{"CramRefused504ThenPlain",
                     {kCram, "S: 504 5.5.4 Unrecognized authentication type", kPlain, "S: 235 ok"},
                     0,
                     "PLAIN"},
        FallbackCase{"CramTooWeak534ThenPlainRefused504ThenLogin",
                     {kCram, "S: 534 5.7.9 Authentication mechanism is too weak", kPlain,
                      "S: 504 no", "C: AUTH LOGIN", "S: 334 VXNlcm5hbWU6", "C: " + Base64("bob"),
                      "S: 334 UGFzc3dvcmQ6", "C: " + Base64("pw"), "S: 235 ok"},
                     0,
                     "LOGIN"},
        FallbackCase{"WrongPasswordEndsTheLogin",
                     {kCram, "S: 334 " + Base64("<1.2@server>"), "C: *",
                      "S: 535 5.7.8 Authentication credentials invalid"},
                     535,
                     ""},
        FallbackCase{"ARefusalAfterAFallbackStillEndsIt",
                     {kCram, "S: 504 no", kPlain, "S: 535 5.7.8 bad credentials"},
                     535,
                     ""},
        FallbackCase{"EveryMechanismRefused",
                     {kCram, "S: 504 no", kPlain, "S: 504 no", "C: AUTH LOGIN", "S: 534 no"},
                     534,
                     ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The account sends: MAIL FROM names it, whoever the message's author is.
TEST_F(SmtpTest, TheEnvelopeSenderIsTheAccountNotTheAuthor) {
  // MAIL FROM must carry the envelope sender, while the From header in the data still names the
  // message's author with its quoted display name.
  client.EnvelopeSender = "me@account.example";
  Greeted({"250 server"});
  server.Script({"C: RSET", "S: 250 OK", "C: MAIL FROM:<me@account.example>", "S: 250 OK",
                 "C: RCPT TO:<bob@example.com>", "S: 250 OK", "C: DATA", "S: 354 go"});
  server.ExpectBlock(".").Reply("250 queued").Expect("QUIT");
  Connect();
  ASSERT_NO_THROW(client.Send(message));
  Done();
  bool author = false;
  for (const auto& block : server.Blocks()) {
    for (const auto& line : block) author = author || line == "From: \"Alice\" <alice@example.com>";
  }
  EXPECT_TRUE(author);
}

// A server that states SIZE learns the message's size with MAIL FROM: the bytes it then
// receives after DATA, the closing "." aside.
TEST_F(SmtpTest, MailFromDeclaresTheSizeTheServerThenReceives) {
  // An attachment whose size is no multiple of a base64 line's 57 bytes, and a body line
  // that travels dot-stuffed.
  const std::string path = ::testing::TempDir() + "size_count_attachment.bin";
  {
    // The file holds 1000 bytes, and 1000 is 17 × 57 + 31. The last base64 line is therefore
    // short.
    std::ofstream file(path, std::ios::binary);
    for (int i = 0; i < 1000; ++i) file.put(static_cast<char>(i * 7));
  }
  message.MessageParts.NewAttachment(path);
  // A SIZE line with a number, bare or with 0 all make OffersSize true, and each time MAIL FROM
  // carries a SIZE parameter.
  for (const char* size_line : {"250-SIZE 10240000", "250-SIZE", "250-SIZE 0"}) {
    SCOPED_TRACE(size_line);
    // Each SIZE form gets its own server and client, because the fixture's server is built with
    // one fixed script.
    ScriptedServer local;
    local.Script({"S: 220 smtp.example ESMTP", "C: EHLO client.example", "S: 250-smtp.example",
                  std::string("S: ") + size_line, "S: 250 HELP", "C: RSET", "S: 250 OK",
                  "C: MAIL FROM:<alice@example.com> SIZE=*", "S: 250 OK",
                  "C: RCPT TO:<bob@example.com>", "S: 250 OK", "C: DATA", "S: 354 go"});
    local.ExpectBlock(".");
    local.Reply("250 queued");
    local.Expect("QUIT");
    local.Start();
    TMxSMTP smtp;
    smtp.Host = "127.0.0.1";
    smtp.Port = local.Port();
    smtp.ReadTimeout = 10000;
    smtp.HeloName = "client.example";
    smtp.MailAgent = "Torvane 1.6.7";
    ASSERT_NO_THROW(smtp.Connect(5000));
    EXPECT_TRUE(smtp.OffersSize());
    ASSERT_NO_THROW(smtp.Send(message));
    smtp.Disconnect();
    EXPECT_EQ(local.Finish(), "");
    std::uint64_t declared = 0;
    for (const auto& line : local.Received()) {
      const std::size_t at = line.find(" SIZE=");
      if (line.rfind("MAIL FROM:", 0) == 0 && at != std::string::npos)
        declared = std::stoull(line.substr(at + 6));
    }
    const auto blocks = local.Blocks();
    ASSERT_EQ(blocks.size(), 1u);
    std::uint64_t received = 0;
    // Each received line counts its length plus CR LF, with the dot-stuffed ".." counting as 2 +
    // 2. The declared size must equal this count exactly.
    for (const auto& line : blocks[0]) received += line.size() + 2;  // "." not in the block
    EXPECT_EQ(declared, received);
  }
}

// A message over the server's stated limit goes nowhere: the send stops before the
// envelope with the limit in its text.
TEST_F(SmtpTest, AMessageOverTheStatedLimitIsRefusedBeforeTheEnvelope) {
  // The body is 200 lines of 70 bytes, or 200 × 72 = 14400 bytes with CR LF. That is well over the
  // 4000 stated below and above the 14000 the test checks.
  message.Body.assign(200, std::string(70, 'x'));
  Greeted({"250-server", "250-SIZE 4000", "250 HELP"});
  server.Expect("QUIT");
  Connect();
  // SizeLimit takes the number from the "SIZE 4000" EHLO line.
  EXPECT_EQ(client.SizeLimit(), 4000u);
  try {
    client.Send(message);
    ADD_FAILURE() << "Send returned";
  } catch (const EMxMessageTooLarge& error) {
    EXPECT_EQ(error.Limit, 4000u);
    EXPECT_GT(error.Size, 14000u);
    // The error carries both the limit and the message's size. It is raised before RSET, so only
    // QUIT reaches the server.
    EXPECT_NE(std::string(error.what()).find("4000 bytes"), std::string::npos) << error.what();
  }
  Done();
}
