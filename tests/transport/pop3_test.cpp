// The POP3 client against the scripted server: login and its failures, every command's
// reply handling, the mailbox listing, fetching into a message, and servers that stop
// answering.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "mail/mx_command_text.h"
#include "mail/mx_message.h"
#include "mail/mx_pop3.h"
#include "tests/support/scripted_client_test.h"
#include "tests/support/scripted_server.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait_until.h"

namespace {

// A mixed-case password, distinct enough that tests can search status lines and error messages for
// it. One login case echoes its upper-case form.
const char kPassword[] = "pw-Secret-77";

// Sets the login on the base fixture's client after the base SetUp, so every POP3 test below logs
// in as bob.
class Pop3Test : public ScriptedClientTest<TMxPOP3> {
 protected:
  void SetUp() override {
    ScriptedClientTest::SetUp();
    client.Username = "bob";
    client.Password = kPassword;
  }

  // The greeting and the login, then `rest`.
  void LoggedIn(std::initializer_list<std::string> rest) {
    server.Script({"S: +OK POP3 ready", "C: USER bob", "S: +OK",
                   "C: PASS " + std::string(kPassword), "S: +OK logged in"});
    server.Script(rest);
  }
};

// ---------------------------------------------------------------------------------------
// Login

TEST_F(Pop3Test, LoginAndQuit) {
  LoggedIn({"C: QUIT"});
  Connect();
  client.Disconnect();
  EXPECT_FALSE(client.Connected());
  EXPECT_EQ(server.Finish(), "");
  // No status line the client produced during the session may contain the password.
  for (const auto& line : status) EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
}

struct LoginFailure {
  const char* name;
  std::vector<std::string> script;  // after which the client must send QUIT
  int reply_code;                   // -1: not a refused reply
  std::string message;
};

// Derives from the base fixture and not Pop3Test, so this test sets the credentials itself.
class Pop3LoginFailure : public ScriptedClientTest<TMxPOP3>,
                         public ::testing::WithParamInterface<LoginFailure> {};

TEST_P(Pop3LoginFailure, SendsQuitClosesAndRaises) {
  const LoginFailure& c = GetParam();
  server.Script(c.script);
  // Every failure script must be followed by QUIT from the client before it closes.
  server.Expect("QUIT");
  server.Start();
  client.Username = "bob";
  client.Password = kPassword;
  try {
    client.Connect(5000);
    ADD_FAILURE() << "Connect returned";
  } catch (const EMxProtocolReplyError& error) {
    EXPECT_EQ(error.ReplyCode, c.reply_code);
    EXPECT_EQ(error.Message(), c.message);
  } catch (const EMxException& error) {
    EXPECT_EQ(c.reply_code, -1) << error.Message();
    EXPECT_EQ(error.Message(), c.message);
  }
  EXPECT_FALSE(client.Connected());
  EXPECT_EQ(server.Finish(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Pop3LoginFailure,
    ::testing::Values(
        LoginFailure{"busy_greeting", {"S: -ERR busy"}, 2, " busy\r\n"},
        LoginFailure{"unknown_user",
                     {"S: +OK", "C: USER bob", "S: -ERR no such user"},
                     2,
                     " no such user\r\n"},
        LoginFailure{"wrong_password",
                     {"S: +OK", "C: USER bob", "S: +OK", "C: PASS " + std::string(kPassword),
                      "S: -ERR [AUTH] Authentication failed."},
                     2,
                     " [AUTH] Authentication failed.\r\n"},
        // A server that repeats the password in its refusal: the password stays out of
        // the message, which the program shows and logs.
        LoginFailure{"password_echoed",
                     {"S: +OK", "C: USER bob", "S: +OK", "C: PASS " + std::string(kPassword),
                      "S: -ERR bad password " + std::string(kPassword)},
                     2,
                     " bad password ****\r\n"},
        LoginFailure{"password_echoed_in_other_case",
                     {"S: +OK", "C: USER bob", "S: +OK", "C: PASS " + std::string(kPassword),
                      "S: -ERR bad password PW-SECRET-77"},
                     2,
                     " bad password ****\r\n"},
        LoginFailure{"password_echoed_in_garbage",
                     {"S: +OK", "C: USER bob", "S: +OK", "C: PASS " + std::string(kPassword),
                      "S: what is PASS " + std::string(kPassword) + "?"},
                     -1,
                     "Unrecognized POP3 Response Header:\n\" is PASS ****?\r\n\""},
        // A NUL in the reply is no end of it: the whole text is kept, the NUL a blank.
        LoginFailure{"nul_in_reply",
                     {"S: -ERR busy" + std::string(1, '\0') + "try later"},
                     2,
                     " busy try later\r\n"},
        LoginFailure{"garbage_greeting",
                     {"S: HELLO there"},
                     -1,
                     "Unrecognized POP3 Response Header:\n\"O there\r\n\""}),
    [](const auto& info) { return std::string(info.param.name); });

// A password too short to mask (1 to 4 characters): whatever the server answers to PASS,
// the message keeps its reply code and leaves the server's text out, so that neither an
// echo nor a masked copy spells the password out.
TEST(Pop3ShortPassword, TheReplyToTheLogInIsLeftOut) {
  // Passwords of one to four bytes; the last entry is two bytes. "AU" and "tio" also occur inside
  // the replies' own text, in "[AUTH]" and "authentication".
  const std::vector<std::string> passwords = {"a", "AU", "tio", "ed.!", "\xC3\xA4"};
  const std::vector<std::string> replies = {
      "-ERR [AUTH] Authentication failed.",
      "-ERR [SYS/TEMP] Temporary authentication failure, try again later.",
      "-ERR Authentication failed: invalid user or password",
      "-ERR [IN-USE] Mailbox is locked by another POP3 session.",
      "-ERR bad password ",  // followed by the password itself
      "what is PASS ",       // no POP3 reply at all, then the password
  };
  for (const std::string& password : passwords) {
    for (const std::string& reply : replies) {
      // Only the last two replies end in a blank. The password is appended to those, so the server
      // echoes it.
      const bool echoes = reply.back() == ' ';
      const std::string sent = echoes ? reply + password : reply;
      SCOPED_TRACE(password + " | " + sent);
      ScriptedServer server;
      server.Script({"S: +OK ready", "C: USER bob", "S: +OK", "C: PASS " + password, "S: " + sent,
                     "C: QUIT"});
      server.Start();
      TMxPOP3 client;
      client.Host = "127.0.0.1";
      client.Port = server.Port();
      client.Username = "bob";
      client.Password = password;
      client.ReadTimeout = 10000;
      try {
        client.Connect(5000);
        ADD_FAILURE() << "Connect returned";
      } catch (const EMxException& error) {
        // Every combination gives the same fixed text. MaskSecrets leaves that text unchanged, so
        // it holds no copy of the password.
        EXPECT_EQ(error.Message(), kLeftOutReplyText);
        EXPECT_EQ(MaskSecrets(error.Message(), {password}), error.Message());
        // Only a refusal carries a reply code; the two garbage replies arrive as plain
        // EMxException and skip this check.
        if (const auto* refused = dynamic_cast<const EMxProtocolReplyError*>(&error)) {
          EXPECT_EQ(refused->ReplyCode, 2);
        }
      }
      EXPECT_EQ(server.Finish(), "");
    }
  }
}

TEST_F(Pop3Test, ServerThatHangsUpDuringLoginLeavesTheClientClosed) {
  // The server closes right after receiving USER, before it answers.
  server.Script({"S: +OK ready", "C: USER bob"}).Close();
  server.Start();
  EXPECT_THROW(client.Connect(5000), EMxConnClosedGracefully);
  EXPECT_FALSE(client.Connected());
  EXPECT_EQ(server.Finish(), "");
}

TEST_F(Pop3Test, ClientCanConnectAgainAfterAFailedLogin) {
  // The first connection meets a busy greeting, gets QUIT and is closed. The second connection
  // then plays the full login, so the same client object must connect again.
  server.Script({"S: -ERR busy", "C: QUIT"}).Close();
  LoggedIn({"C: STAT", "S: +OK 1 10", "C: QUIT"});
  server.Start();
  EXPECT_THROW(client.Connect(5000), EMxProtocolReplyError);
  ASSERT_NO_THROW(client.Connect(5000));
  EXPECT_EQ(client.CheckMessages(), 1);
  Done();
}

TEST_F(Pop3Test, LineBreakInTheLoginIsRefusedBeforeAnythingIsSent) {
  // The CRLF would make the server read a second command, DELE 1, if the password were sent.
  client.Password = "secret\r\nDELE 1";
  try {
    client.Connect(5000);
    FAIL() << "Connect returned";
  } catch (const EMxException& error) {
    EXPECT_EQ(error.Message().find("secret"), std::string::npos);
    EXPECT_EQ(error.Message().find("DELE"), std::string::npos);
  }
  EXPECT_FALSE(client.Connected());
  // No connection was made at all: the check happens before connecting.
  EXPECT_EQ(server.Connections(), 0);
}

TEST_F(Pop3Test, DisconnectWhenNotConnectedSendsNothing) {
  EXPECT_NO_THROW(client.Disconnect());
  EXPECT_FALSE(client.Connected());
}

// ---------------------------------------------------------------------------------------
// Replies

TEST_F(Pop3Test, ReplyHeadersIgnoreLetterCaseAndSetTheCodes) {
  // "+ok" and "-err" in lower case still count. The numeric code is 1 for an accepting reply and 2
  // for a refusal.
  LoggedIn({"C: DELE 1", "S: +ok marked", "C: STAT", "S: -err locked", "C: QUIT"});
  Connect();
  EXPECT_TRUE(client.Delete(1));
  EXPECT_EQ(client.LastCmdResult.NumericCode(), 1);
  EXPECT_EQ(client.LastCmdResult.TextCode(), "1");
  try {
    client.CheckMessages();
    FAIL() << "-ERR was accepted";
  } catch (const EMxProtocolReplyError& error) {
    EXPECT_EQ(error.ReplyCode, 2);
    EXPECT_EQ(error.Message(), " locked\r\n");
  }
  // A refused command still records its result before the exception leaves CheckMessages.
  EXPECT_EQ(client.LastCmdResult.TextCode(), "2");
  Done();
}

TEST_F(Pop3Test, ReplyWithoutPlusOkOrMinusErrRaises) {
  LoggedIn({"C: STAT", "S: OK 1 2", "C: QUIT"});
  Connect();
  try {
    client.CheckMessages();
    FAIL() << "garbage was accepted";
  } catch (const EMxProtocolReplyError&) {
    FAIL() << "garbage read as a refusal";
  } catch (const EMxException& error) {
    // The text of a reply line starts at its fifth character.
    EXPECT_EQ(error.Message(), "Unrecognized POP3 Response Header:\n\" 2\r\n\"");
  }
  Done();
}

// STAT
struct StatCase {
  const char* name;
  std::string reply;
  int count;          // when `error` is empty
  std::string error;  // the conversion error's message
};

class Pop3Stat : public Pop3Test, public ::testing::WithParamInterface<StatCase> {};

// The text of "+OK 2 320" from its fifth character is "2 320", so the count is 2. With "+OK 5" the
// text is "5", which has no blank, so the part before a blank is empty and fails to convert. A
// bare "+OK" gives 0.
TEST_P(Pop3Stat, CountIsTheNumberBeforeTheFirstBlank) {
  const StatCase& c = GetParam();
  LoggedIn({"C: STAT", "S: " + c.reply, "C: QUIT"});
  Connect();
  if (c.error.empty()) {
    EXPECT_EQ(client.CheckMessages(), c.count);
  } else {
    try {
      client.CheckMessages();
      ADD_FAILURE() << "no conversion error";
    } catch (const EMxConvertError& error) {
      EXPECT_EQ(error.Message(), c.error);
    }
  }
  Done();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Pop3Stat,
    ::testing::Values(StatCase{"two", "+OK 2 320", 2, ""}, StatCase{"empty_box", "+OK 0 0", 0, ""},
                      StatCase{"no_text", "+OK", 0, ""},
                      StatCase{"not_a_number", "+OK many 320", 0,
                               "'many' is not a valid integer value"},
                      StatCase{"no_blank", "+OK 5", 0, "'' is not a valid integer value"}),
    [](const auto& info) { return std::string(info.param.name); });

// LIST: the mailbox size
struct BoxSizeCase {
  const char* name;
  std::vector<std::string> listing;  // the reply and its lines
  int64_t size;
};

class Pop3BoxSize : public Pop3Test, public ::testing::WithParamInterface<BoxSizeCase> {};

// The mailbox size is the sum of the number after the blank on each listing line, and -1 on
// refusal. The STAT that follows proves the listing was consumed up to its "." line.
TEST_P(Pop3BoxSize, SumsTheListingAndStaysInStep) {
  const BoxSizeCase& c = GetParam();
  LoggedIn({"C: LIST"});
  for (const auto& line : c.listing) server.Reply(line);
  // The next command gets its own reply: the listing was read to its end.
  server.Script({"C: STAT", "S: +OK 7 99", "C: QUIT"});
  Connect();
  EXPECT_EQ(client.RetrieveMailBoxSize(), c.size);
  EXPECT_EQ(client.CheckMessages(), 7);
  Done();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Pop3BoxSize,
    ::testing::Values(BoxSizeCase{"two_messages", {"+OK 2 messages", "1 120", "2 300", "."}, 420},
                      BoxSizeCase{"empty_box", {"+OK", "."}, 0},
                      BoxSizeCase{"refused", {"-ERR not now"}, -1},
                      BoxSizeCase{"size_not_a_number", {"+OK", "1 120", "3 abc", "."}, 120},
                      BoxSizeCase{"line_without_blank", {"+OK", "77", "."}, 77},
                      BoxSizeCase{"empty_line_inside", {"+OK", "1 120", "", "2 300", "."}, 420},
                      BoxSizeCase{
                          "large_sizes", {"+OK", "1 3000000000", "2 3000000000", "."}, 6000000000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Pop3Test, MailBoxSizeIsMinusOneWhenTheConnectionDropsInTheListing) {
  // The server closes after one listing line, so there is no "." line and no QUIT.
  LoggedIn({"C: LIST", "S: +OK", "S: 1 120"});
  server.Close();
  Connect();
  EXPECT_EQ(client.RetrieveMailBoxSize(), -1);
  EXPECT_FALSE(client.Connected());
  Done();
}

TEST_F(Pop3Test, MailBoxSizeIsMinusOneForGarbage) {
  // A reply that is neither "+OK" nor "-ERR" gives -1 and no exception, and the session goes on to
  // QUIT.
  LoggedIn({"C: LIST", "S: what?", "C: QUIT"});
  Connect();
  EXPECT_EQ(client.RetrieveMailBoxSize(), -1);
  Done();
}

// LIST n
TEST_F(Pop3Test, MessageSizeIsTheNumberAfterTheFirstBlank) {
  // "+OK 2 300" gives 300. A bare "+OK" or a non-number gives -1. "+OK 512", with no blank, is
  // taken whole as 512. Unlike the mailbox size, a refusal here throws.
  LoggedIn({"C: LIST 2", "S: +OK 2 300", "C: LIST 3", "S: +OK", "C: LIST 4", "S: +OK 4 big",
            "C: LIST 5", "S: +OK 512", "C: LIST 9", "S: -ERR no such message", "C: QUIT"});
  Connect();
  EXPECT_EQ(client.RetrieveMsgSize(2), 300);
  EXPECT_EQ(client.RetrieveMsgSize(3), -1);
  EXPECT_EQ(client.RetrieveMsgSize(4), -1);
  EXPECT_EQ(client.RetrieveMsgSize(5), 512);
  EXPECT_THROW(client.RetrieveMsgSize(9), EMxProtocolReplyError);
  Done();
}

// UIDL
TEST_F(Pop3Test, UidListingIsAddedAfterWhatTheListHeld) {
  LoggedIn({"C: UIDL", "S: +OK", "S: 1 AAA", "S: 2 BBB", "S: 3 CCC", "S: .", "C: QUIT"});
  Connect();
  // The list's earlier entry shows the listing is appended, not assigned.
  TStringList lines = {"earlier"};
  EXPECT_TRUE(client.UIDL(lines));
  EXPECT_EQ(lines, (TStringList{"earlier", "1 AAA", "2 BBB", "3 CCC"}));
  Done();
}

TEST_F(Pop3Test, RefusedUidListingLeavesTheListAlone) {
  // The refused listing adds nothing. UIDL for one message leaves only that message's line, "2
  // QhdPYR", so the earlier entry is gone.
  LoggedIn({"C: UIDL", "S: -ERR not supported", "C: UIDL 2", "S: +OK 2 QhdPYR", "C: QUIT"});
  Connect();
  TStringList lines = {"earlier"};
  EXPECT_FALSE(client.UIDL(lines));
  EXPECT_EQ(lines, TStringList{"earlier"});
  EXPECT_TRUE(client.UIDL(lines, 2));
  EXPECT_EQ(lines, TStringList{"2 QhdPYR"});
  Done();
}

// TOP, RETR, DELE
TEST_F(Pop3Test, HeaderIsReadToTheDotLine) {
  // The blank line ends the header and only its two fields are counted. The STAT reply shows the
  // header was read up to the "." line.
  LoggedIn({"C: TOP 3 0", "S: +OK", "S: From: Alice <alice@example.com>", "S: Subject: Greetings",
            "S: ", "S: .", "C: STAT", "S: +OK 3 900", "C: QUIT"});
  Connect();
  TMxMessage message;
  EXPECT_TRUE(client.RetrieveHeader(3, message));
  EXPECT_EQ(message.Subject, "Greetings");
  EXPECT_EQ(message.From.Address, "alice@example.com");
  EXPECT_EQ(message.Headers.Count(), 2);
  EXPECT_EQ(client.CheckMessages(), 3);
  Done();
}

TEST_F(Pop3Test, RefusedHeaderRaises) {
  LoggedIn({"C: TOP 9 0", "S: -ERR no such message", "C: QUIT"});
  Connect();
  TMxMessage message;
  EXPECT_THROW(client.RetrieveHeader(9, message), EMxProtocolReplyError);
  Done();
}

TEST_F(Pop3Test, RetrieveReadsTheWholeMessage) {
  // The "+OK" line is followed by the message. "..dotted" loses its leading dot, and the blank
  // line inside the body is kept.
  LoggedIn({"C: RETR 1", "S: +OK 120 octets", "S: From: alice@example.com", "S: Subject: Hi",
            "S: ", "S: Line one", "S: ..dotted", "S: ", "S: Last", "S: .", "C: STAT",
            "S: +OK 1 120", "C: QUIT"});
  Connect();
  TMxMessage message;
  EXPECT_TRUE(client.Retrieve(1, message));
  EXPECT_EQ(message.Subject, "Hi");
  EXPECT_EQ(message.Body, (TStringList{"Line one", ".dotted", "", "Last"}));
  EXPECT_EQ(client.CheckMessages(), 1);
  Done();
}

TEST_F(Pop3Test, RetrieveToFileKeepsTheWireFormAndReadsBackAsRetrieveReads) {
  // The second message goes to a file that cannot be made: it fails after it was read to
  // its end, so the next command gets its own reply.
  LoggedIn({"C: RETR 1", "S: +OK 120 octets", "S: From: alice@example.com", "S: Subject: Hi",
            "S: ", "S: Line one", "S: ..dotted", "S: ", "S: Last", "S: .", "C: RETR 2", "S: +OK",
            "S: Subject: lost", "S: ", "S: body", "S: .", "C: STAT", "S: +OK 2 240", "C: QUIT"});
  Connect();
  TempFolder folder;
  const std::string path = folder / "message.receiving";
  EXPECT_TRUE(client.RetrieveToFile(1, path));
  std::ifstream file(path, std::ios::binary);
  const std::string written((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
  // The file keeps the wire form: CRLF endings, the doubled dot and the closing "." line.
  // ReadRetrievedFile undoes all three, giving the same body as Retrieve.
  EXPECT_EQ(written,
            "From: alice@example.com\r\nSubject: Hi\r\n\r\nLine one\r\n..dotted\r\n\r\n"
            "Last\r\n.\r\n");
  TMxMessage message;
  client.ReadRetrievedFile(path, message);
  EXPECT_EQ(message.Subject, "Hi");
  EXPECT_EQ(message.Body, (TStringList{"Line one", ".dotted", "", "Last"}));
  // The target lies inside a folder that does not exist.
  EXPECT_THROW(client.RetrieveToFile(2, folder / "no/such/folder/file"), EMxException);
  EXPECT_EQ(client.CheckMessages(), 2);
  Done();
}

TEST_F(Pop3Test, MessageThatEndsInItsHeaderHasNoBody) {
  LoggedIn({"C: RETR 1", "S: +OK", "S: Subject: Cut short", "S: .", "C: STAT", "S: +OK 1 30",
            "C: QUIT"});
  Connect();
  TMxMessage message;
  EXPECT_TRUE(client.Retrieve(1, message));
  EXPECT_EQ(message.Subject, "Cut short");
  EXPECT_TRUE(message.Body.empty());
  EXPECT_EQ(client.CheckMessages(), 1);
  Done();
}

// A refused RETR returns false instead of throwing, and the message passed in is left as it was.
TEST_F(Pop3Test, RefusedRetrieveIsFalseAndLeavesTheMessageAlone) {
  LoggedIn({"C: RETR 7", "S: -ERR no such message", "C: QUIT"});
  Connect();
  TMxMessage message;
  message.Subject = "untouched";
  message.Body = {"old"};
  EXPECT_FALSE(client.Retrieve(7, message));
  EXPECT_EQ(message.Subject, "untouched");
  EXPECT_EQ(message.Body, TStringList{"old"});
  Done();
}

TEST_F(Pop3Test, RetrieveCutShortByTheServerRaisesAndCloses) {
  // The server closes in the middle of a body line, so the read ends with the connection closed
  // and the client disconnected.
  LoggedIn({"C: RETR 1", "S: +OK", "S: Subject: x", "S: ", "S: half a bo"});
  server.Close();
  Connect();
  TMxMessage message;
  EXPECT_THROW(client.Retrieve(1, message), EMxConnClosedGracefully);
  EXPECT_FALSE(client.Connected());
  Done();
}

// One line of 1 MiB split at 64 KiB gives 16 pieces; with "end" that makes 17 body entries.
TEST_F(Pop3Test, LineOfOneMegabyteArrivesSplitWhenAsked) {
  client.MaxLineAction = maSplit;
  client.MaxLineLength = 65536;
  const std::string long_line(1 << 20, 'x');
  LoggedIn({"C: RETR 1", "S: +OK", "S: Subject: long", "S: ", "S: " + long_line, "S: end", "S: .",
            "C: STAT", "S: +OK 1 1048600", "C: QUIT"});
  Connect();
  TMxMessage message;
  ASSERT_TRUE(client.Retrieve(1, message));
  ASSERT_EQ(message.Body.size(), 17u);
  for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(message.Body[i], std::string(65536, 'x'));
  EXPECT_EQ(message.Body[16], "end");
  EXPECT_EQ(client.CheckMessages(), 1);
  Done();
}

TEST_F(Pop3Test, LineOfOneMegabyteIsRefusedAndTheClientCanStartAgain) {
  client.MaxLineAction = maException;
  // The client gives up on the line long before the server has sent it; the server then
  // finds the client gone and ends that connection.
  LoggedIn({"C: RETR 1", "S: +OK", "S: Subject: long", "S: "});
  // The first connection ends in the middle of the long line, and the server then plays a second
  // login for the reconnect.
  server.Reply(std::string(1 << 20, 'x')).Close();
  LoggedIn({"C: STAT", "S: +OK 1 1048600", "C: QUIT"});
  Connect();
  TMxMessage message;
  EXPECT_THROW(client.Retrieve(1, message), EMxReadLnMaxLineLengthExceeded);
  try {
    client.Disconnect();
  } catch (const EMxException&) {
    // QUIT may meet a server that has already hung up; the client is closed either way.
  }
  EXPECT_FALSE(client.Connected());
  ASSERT_NO_THROW(client.Connect(5000));
  EXPECT_EQ(client.CheckMessages(), 1);
  Done();
}

// ---------------------------------------------------------------------------------------
// Pipelined RETR

TEST_F(Pop3Test, AnnouncedMessagesAreAskedForTogetherAndReadInTurn) {
  // The RETR lines come before any reply; a refused one keeps the rest in step, and DELE
  // first reads (and drops) the replies not fetched, each to its "." line.
  LoggedIn({"C: CAPA",
            "S: +OK",
            "S: TOP",
            "S: pipelining",
            "S: .",
            "C: RETR 1",
            "C: RETR 2",
            "C: RETR 3",
            "C: RETR 4",
            "S: +OK",
            "S: Subject: one",
            "S: ",
            "S: body 1",
            "S: .",
            "S: -ERR locked",
            "S: +OK",
            "S: Subject: three",
            "S: ",
            "S: ..",
            "S: .",
            "S: +OK",
            "S: Subject: four",
            "S: ",
            "S: .",
            "C: DELE 1",
            "S: +OK",
            "C: QUIT"});
  Connect();
  EXPECT_TRUE(client.OffersPipelining());
  // Each pair is a message number and its listed size, -1 for unknown. With PIPELINING offered
  // (the CAPA entry is in lower case), all four RETR lines are written before any reply is read.
  client.AnnounceRetrieve({{1, 40}, {2, 40}, {3, 40}, {4, -1}});
  EXPECT_EQ(client.OutstandingRetrieves(), 4u);
  TempFolder folder;
  const std::string path = folder / "message.receiving";
  EXPECT_TRUE(client.RetrieveToFile(1, path));
  TMxMessage message;
  client.ReadRetrievedFile(path, message);
  EXPECT_EQ(message.Subject, "one");
  // Message 2 was refused ("-ERR locked"), so fetching it returns false. The replies for 3 and 4
  // stay queued behind it.
  EXPECT_FALSE(client.RetrieveToFile(2, path));
  // DELE must first read and drop the replies for messages 3 and 4, the stuffed ".." line
  // included, or it would take the "+OK" of message 3 as its own.
  EXPECT_TRUE(client.Delete(1));
  EXPECT_EQ(client.OutstandingRetrieves(), 0u);
  Done();
}

TEST_F(Pop3Test, WithoutPipeliningAnnouncedMessagesAreAskedForOneAtATime) {
  // CAPA is asked once per session; a refused CAPA means no pipelining.
  LoggedIn({"C: CAPA", "S: -ERR unknown command", "C: RETR 1", "S: +OK", "S: Subject: one",
            "S: ", "S: .", "C: QUIT"});
  Connect();
  client.AnnounceRetrieve({{1, 40}, {2, 40}});
  // Without pipelining nothing is written ahead, so RetrieveToFile sends its own RETR 1. The
  // single CAPA in the script shows OffersPipelining did not ask again.
  EXPECT_EQ(client.OutstandingRetrieves(), 0u);
  EXPECT_FALSE(client.OffersPipelining());
  TempFolder folder;
  EXPECT_TRUE(client.RetrieveToFile(1, folder / "message.receiving"));
  Done();
}

TEST_F(Pop3Test, QuitComesAfterTheRepliesStillOutstanding) {
  LoggedIn({"C: CAPA", "S: +OK", "S: PIPELINING", "S: .", "C: RETR 1", "C: RETR 2", "S: +OK",
            "S: Subject: one", "S: ", "S: .", "S: +OK", "S: Subject: two", "S: ", "S: .",
            "C: QUIT"});
  Connect();
  client.AnnounceRetrieve({{1, 40}, {2, 40}});
  // The replies to both RETR lines are read, each up to its "." line, before QUIT goes out;
  // otherwise the server would not find QUIT where its script expects it.
  Done();
  EXPECT_EQ(client.OutstandingRetrieves(), 0u);
}

// Replies held against what was asked: a reply that cannot be the message asked for.
struct ReplyCheckCase {
  const char* name;
  // `ahead` makes the fixture queue RETR 2, with listed size 300, behind RETR 1, so a reply to
  // RETR 1 may really belong to message 2.
  bool ahead;                        // RETR 1 and RETR 2 written together
  std::vector<std::string> replies;  // the server's answer to RETR 1 (listed with 30000)
  bool in_step;                      // the session goes on (QUIT at the end)
  // A piece of text the mismatch error's message must contain.
  const char* said;
};

class Pop3ReplyCheckTest : public Pop3Test, public ::testing::WithParamInterface<ReplyCheckCase> {};

TEST_P(Pop3ReplyCheckTest, AReplyThatCannotBeTheMessageAskedForFailsIt) {
  const ReplyCheckCase& c = GetParam();
  std::vector<std::string> script = {"C: CAPA", "S: +OK", "S: PIPELINING", "S: .", "C: RETR 1"};
  if (c.ahead) script.push_back("C: RETR 2");
  script.insert(script.end(), c.replies.begin(), c.replies.end());
  if (c.in_step) script.push_back("C: QUIT");
  server.Script({"S: +OK POP3 ready", "C: USER bob", "S: +OK", "C: PASS " + std::string(kPassword),
                 "S: +OK logged in"});
  server.Script(script);
  Connect();
  EXPECT_TRUE(client.OffersPipelining());
  if (c.ahead) client.AnnounceRetrieve({{1, 30000}, {2, 300}});
  TempFolder folder;
  try {
    client.RetrieveToFile(1, folder / "message.receiving", 30000);
    ADD_FAILURE() << "taken as message 1";
  } catch (const EMxReplyMismatch& e) {
    EXPECT_NE(std::string(e.what()).find(c.said), std::string::npos) << e.what();
  }
  // Out of step means the client closed without QUIT. In step means the wrong reply was read to
  // its end, and QUIT follows as usual; the QUIT count checks both.
  EXPECT_EQ(client.Connected(), c.in_step);
  EXPECT_EQ(client.OutOfStep(), !c.in_step);
  Done();
  const std::vector<std::string> received = server.Received();
  EXPECT_EQ(std::count(received.begin(), received.end(), "QUIT"), c.in_step ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, Pop3ReplyCheckTest,
    ::testing::Values(
        // "+OK n octets" of another size: ended before the message is read, without QUIT.
        ReplyCheckCase{"OctetsOfAnotherAhead", true, {"S: +OK 300 octets"}, false, "300 octets"},
        ReplyCheckCase{"OctetsOfAnotherAlone", false, {"S: +OK 120 octets"}, false, "120 octets"},
        // A message far shorter than listed: in a window the replies may be out of step.
        ReplyCheckCase{"ShortAhead",
                       true,
                       {"S: +OK", "S: Subject: two", "S: ", "S: ."},
                       false,
                       "arrived with"},
        // Asked for alone the connection stays in step.
        ReplyCheckCase{"ShortAlone",
                       false,
                       {"S: +OK", "S: Subject: two", "S: ", "S: ."},
                       true,
                       "stays on the server"},
        ReplyCheckCase{"EmptyAlone", false, {"S: +OK", "S: ."}, true, "arrived with 0 bytes"}),
    [](const ::testing::TestParamInfo<ReplyCheckCase>& info) {
      return std::string(info.param.name);
    });

// No CAPA is in the script, so with AllowPipelining off AnnounceRetrieve neither asks for
// capabilities nor writes RETR lines.
TEST_F(Pop3Test, WithoutPipeliningAllowedNothingIsWrittenAhead) {
  LoggedIn({"C: RETR 1", "S: +OK", "S: Subject: one", "S: ", "S: .", "C: QUIT"});
  Connect();
  client.AllowPipelining = false;
  client.AnnounceRetrieve({{1, 40}, {2, 40}});
  EXPECT_EQ(client.OutstandingRetrieves(), 0u);
  TempFolder folder;
  EXPECT_TRUE(client.RetrieveToFile(1, folder / "message.receiving"));
  Done();
}

TEST_F(Pop3Test, DeleteIsTrueOrRaises) {
  LoggedIn({"C: DELE 2", "S: +OK message 2 deleted", "C: DELE 2",
            "S: -ERR message 2 already deleted", "C: QUIT"});
  Connect();
  EXPECT_TRUE(client.Delete(2));
  // A refused DELE throws, unlike a refused RETR.
  EXPECT_THROW(client.Delete(2), EMxProtocolReplyError);
  Done();
}

// ---------------------------------------------------------------------------------------
// Servers that stop answering

TEST_F(Pop3Test, ConnectTimeOutBoundsEveryReplyWhenAsked) {
  // With no time-out of its own, the client takes Connect's 300 ms as the bound for every reply,
  // and the stalled server must trigger it on STAT.
  client.ReadTimeout = 0;
  client.ReplyTimeoutFromConnect = true;
  LoggedIn({"C: STAT"});
  server.Stall();
  server.Start();
  ASSERT_NO_THROW(client.Connect(300));
  EXPECT_THROW(client.CheckMessages(), EMxReadTimeout);
  EXPECT_FALSE(client.Connected());
  client.Disconnect();
  // The borrowed time-out ends with the connection.
  EXPECT_EQ(client.ReadTimeout, 0);
  EXPECT_EQ(server.Finish(), "");
}

// The same borrowed time-out applies to the greeting, so Connect itself throws.
TEST_F(Pop3Test, SilentGreetingEndsTheConnectAtTheTimeOut) {
  client.ReadTimeout = 0;
  client.ReplyTimeoutFromConnect = true;
  server.Stall();
  server.Start();
  EXPECT_THROW(client.Connect(300), EMxReadTimeout);
  EXPECT_FALSE(client.Connected());
  EXPECT_EQ(client.ReadTimeout, 0);
  EXPECT_EQ(server.Finish(), "");
}

// With ReadTimeout 0 the wait for the UIDL reply has no bound of its own. Only Abort, called from
// the second thread, can end it, and it must end in EMxConnectionAborted.
TEST_F(Pop3Test, StopFromAnotherThreadCutsAWaitWithoutTimeOutShort) {
  client.ReadTimeout = 0;
  LoggedIn({"C: UIDL"});
  server.Stall();
  Connect();
  // The stop comes once the server has the command, so the client waits for its reply.
  std::thread stopper([this] {
    EXPECT_TRUE(torvane_test::WaitUntil([this] { return server.Played(); }))
        << "the server never received the command";
    client.Abort();
  });
  TStringList lines;
  EXPECT_THROW(client.UIDL(lines), EMxConnectionAborted);
  stopper.join();
  EXPECT_FALSE(client.Connected());
  EXPECT_NO_THROW(client.Disconnect());
  EXPECT_EQ(server.Finish(), "");
}

}  // namespace

// Each copy takes wire_size bytes, the "." line included. A copy spills only when it is larger
// than the bound, so wire_size + 1 and wire_size stay in memory and wire_size - 1 spills.
TEST_F(Pop3Test, ReceivedMessagesStayInMemoryUpToTheBoundAndSpillToAFileBeyond) {
  // One message fetched three times, its size one below, at and one above the bound held
  // in memory; each copy reads back alike, its attachment going to the file the caller
  // makes, and a spill file exists only while a spilled message is kept.
  const std::vector<std::string> lines = {"Subject: files",
                                          "MIME-Version: 1.0",
                                          "Content-Type: multipart/mixed; boundary=\"b\"",
                                          "",
                                          "--b",
                                          "Content-Type: text/plain",
                                          "",
                                          "..dotted line",
                                          "--b",
                                          "Content-Type: application/octet-stream",
                                          "Content-Disposition: attachment; filename=\"a.bin\"",
                                          "Content-Transfer-Encoding: base64",
                                          "",
                                          "aGVsbG8=",
                                          "--b--",
                                          "."};
  std::size_t wire_size = 0;
  // Counts each line with its CRLF, exactly as sent: the doubled dot and the closing "." line are
  // included.
  for (const std::string& line : lines) wire_size += line.size() + 2;
  // Only the login is queued. The three RETR exchanges follow, each answered with the same lines.
  LoggedIn({});
  for (int number = 1; number <= 3; ++number) {
    server.Expect("RETR " + std::to_string(number)).Reply("+OK");
    for (const std::string& line : lines) server.Reply(line);
  }
  server.Expect("QUIT");
  Connect();
  TempFolder folder;
  const std::string spill = folder / "message.receiving";
  const struct {
    std::size_t bound;
    bool spilled;
  } cases[] = {{wire_size + 1, false}, {wire_size, false}, {wire_size - 1, true}};
  int number = 0;
  for (const auto& one : cases) {
    SCOPED_TRACE(one.bound);
    ++number;
    {
      TMxReceivedMessage received(spill, one.bound);
      ASSERT_TRUE(client.RetrieveMessage(number, received));
      EXPECT_EQ(received.Size(), wire_size);
      EXPECT_EQ(received.Spilled(), one.spilled);
      EXPECT_EQ(std::filesystem::exists(spill), one.spilled);
      TMxMessage message;
      const std::string saved = folder / ("a" + std::to_string(number));
      // Given the attachment's file name, the callback fills in the path and returns a descriptor
      // opened with O_EXCL. Each copy therefore needs its own name: a1, a2 and a3.
      client.ReadReceived(received, message, [&](const std::string& file_name, std::string& path) {
        EXPECT_EQ(file_name, "a.bin");
        path = saved;
        return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
      });
      EXPECT_EQ(message.Subject, "files");
      ASSERT_EQ(message.MessageParts.Count(), 2);
      // The stuffed "..dotted line" comes back with one dot, whether it was read from memory or
      // from the spill file.
      EXPECT_EQ(dynamic_cast<TMxText&>(message.MessageParts[0]).Body,
                (TStringList{".dotted line"}));
      auto& attachment = dynamic_cast<TMxAttachment&>(message.MessageParts[1]);
      EXPECT_EQ(attachment.StoredPath, saved);
      // The part still owns the file until someone takes it over.
      attachment.IsTempFile = false;
      std::ifstream file(saved, std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "hello");
    }
    EXPECT_FALSE(std::filesystem::exists(spill));
  }
  Done();
}
