// The scripted peer itself: a test that relies on it must be able to trust its verdict.
#include "tests/support/scripted_server.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "mail/mx_tcp_connection.h"

namespace {

// The client connects over loopback to whatever port the scripted server reports.
class ScriptedServerTest : public ::testing::Test {
 protected:
  void Connect() { client.ConnectSocket("127.0.0.1", server.Port(), 5000); }
  ScriptedServer server;
  TMxTCPConnection client;
};

TEST_F(ScriptedServerTest, PlayedScenarioIsReportedClean) {
  // Lines starting "S:" are sent by the server, and lines starting "C:" must arrive from the
  // client. "*" matches the rest of a line: "EHLO *" takes "EHLO client.test", and a bare "*"
  // takes any line.
  server.Script({"S: +OK ready", "C: USER bob", "S: +OK", "C: EHLO *", "C: *"});
  server.Start();
  Connect();
  EXPECT_EQ(client.ReadLn(), "+OK ready");
  client.WriteLn("USER bob");
  EXPECT_EQ(client.ReadLn(), "+OK");
  client.WriteLn("EHLO client.test");
  client.WriteLn("anything");
  client.DisconnectSocket();
  // Finish returns an empty string when every step matched. Received holds every client line in
  // order.
  EXPECT_EQ(server.Finish(), "");
  EXPECT_TRUE(server.Played());
  EXPECT_EQ(server.Received(),
            (std::vector<std::string>{"USER bob", "EHLO client.test", "anything"}));
}

// A mismatched line makes the server drop the connection, so the client's read throws. ReadTimeout
// keeps the read from hanging should that close never come.
TEST_F(ScriptedServerTest, WrongLineIsReported) {
  server.Script({"C: USER bob", "S: +OK"});
  server.Start();
  Connect();
  client.WriteLn("USER eve");
  client.ReadTimeout = 2000;
  EXPECT_THROW(client.ReadLn(), EMxConnClosedGracefully);
  std::string failure = server.Finish();
  // The failure text names both the step number and the line that was actually received.
  EXPECT_NE(failure.find("step 1"), std::string::npos) << failure;
  EXPECT_NE(failure.find("USER eve"), std::string::npos) << failure;
  EXPECT_FALSE(server.Played());
}

TEST_F(ScriptedServerTest, UnplayedStepsAreReported) {
  server.Script({"C: USER bob", "S: +OK", "C: PASS x"});
  server.Start();
  Connect();
  client.WriteLn("USER bob");
  client.ReadLn();
  client.DisconnectSocket();
  std::string failure = server.Finish();
  // The first step never played is reported by its number.
  EXPECT_NE(failure.find("step 3"), std::string::npos) << failure;
}

TEST_F(ScriptedServerTest, LinesAfterTheScenarioAreReported) {
  server.Script({"C: QUIT"});
  server.Start();
  Connect();
  client.WriteLn("QUIT");
  client.WriteLn("EXTRA");
  client.DisconnectSocket();
  std::string failure = server.Finish();
  // A client line arriving after the last step is reported as a failure.
  EXPECT_NE(failure.find("EXTRA"), std::string::npos) << failure;
}

TEST_F(ScriptedServerTest, NoClientIsReported) {
  server.Script({"S: +OK"});
  server.Start();
  // With no client ever connecting, Finish with this argument still returns, and it returns a
  // failure.
  EXPECT_NE(server.Finish(200), "");
}

TEST_F(ScriptedServerTest, BlocksAreTakenWhole) {
  // ExpectBlock takes lines up to the bare "." and then Reply answers.
  server.Script({"C: DATA", "S: 354 go"}).ExpectBlock().Reply("250 ok");
  server.Start();
  Connect();
  EXPECT_EQ(client.SendCmd("DATA", 354), 354);
  client.WriteStrings({"Subject: x", "", "..dot", "."});
  EXPECT_EQ(client.GetResponse(250), 250);
  client.DisconnectSocket();
  EXPECT_EQ(server.Finish(), "");
  ASSERT_EQ(server.Blocks().size(), 1u);
  // The block is recorded as sent, so "..dot" keeps both dots and the "." line is left out.
  EXPECT_EQ(server.Blocks()[0], (std::vector<std::string>{"Subject: x", "", "..dot"}));
}

TEST_F(ScriptedServerTest, LargeBlockArrivesWhole) {
  server.ExpectBlock().Reply("250 ok");
  server.Start();
  Connect();
  // The write buffer sends 50000 lines as one large write, so the server must assemble a block
  // that spans many reads.
  client.OpenWriteBuffer();
  for (int i = 0; i < 50000; ++i) client.WriteLn(std::to_string(i) + std::string(70, 'b'));
  client.WriteLn(".");
  client.CloseWriteBuffer();
  EXPECT_EQ(client.GetResponse(250), 250);
  client.DisconnectSocket();
  EXPECT_EQ(server.Finish(), "");
  ASSERT_EQ(server.Blocks().size(), 1u);
  ASSERT_EQ(server.Blocks()[0].size(), 50000u);
  // The last line arriving intact shows that nothing was lost or cut at read boundaries.
  EXPECT_EQ(server.Blocks()[0][49999], "49999" + std::string(70, 'b'));
}

// Discarded data ends at the end line alone, wherever the client's writes split it, and
// only its size is kept; the scenario goes on with the line after it.
TEST(ScriptedServerDiscardTest, DataIsTakenThroughTheEndLineAndCounted) {
  struct Case {
    const char* name;
    std::vector<std::string> writes;  // the data as the client writes it
  };
  const std::string big(300000, 'd');
  const std::vector<Case> cases = {
      {"only the end line", {".\r\n"}},
      {"lines then the end line", {"a\r\nb\r\n.\r\n"}},
      {"end line split across writes", {"text\r", "\n.", "\r", "\n"}},
      {"dots that are no end line", {"..\r\n.x\r\nx.\r\n.\r\n"}},
      {"more than one read", {big + "\r\n", big + "\r\n.\r\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server;
    // Discard swallows everything after the 354 up to the end line. The script then resumes with
    // the "250 taken" reply.
    server.Script({"C: DATA", "S: 354 go"}).Discard().Script({"S: 250 taken", "C: QUIT"});
    server.Start();
    TMxTCPConnection client;
    client.ConnectSocket("127.0.0.1", server.Port(), 5000);
    client.ReadTimeout = 10000;
    client.WriteLn("DATA");
    EXPECT_EQ(client.ReadLn(), "354 go");
    std::size_t size = 0;
    for (const std::string& bytes : c.writes) {
      client.Write(bytes);
      size += bytes.size();
    }
    EXPECT_EQ(client.ReadLn(), "250 taken");
    client.WriteLn("QUIT");
    client.DisconnectSocket();
    EXPECT_EQ(server.Finish(), "");
    // The discarded count includes every byte written, end line and line breaks included.
    EXPECT_EQ(server.DiscardedBytes(), size);
    EXPECT_EQ(server.Received(), (std::vector<std::string>{"DATA", "QUIT"}));
  }
}

TEST_F(ScriptedServerTest, SharedRawReplyIsPlayedManyTimesOverSeveralConnections) {
  // One shared reply object is sent three times and is never copied into the script.
  auto reply = std::make_shared<const std::string>("+OK\r\n" + std::string(100000, 'm') + "\r\n");
  for (int i = 0; i < 3; ++i) server.Expect("RETR").SendRaw(reply);
  // Close ends the first connection, and the steps after it are played on the next one.
  server.Close().Reply("+OK second").Stall();
  server.Start();
  Connect();
  // maSplit lets ReadLn return the 100000-byte line in pieces, so the loop joins them until the
  // full size is reached.
  client.MaxLineAction = maSplit;
  for (int i = 0; i < 3; ++i) {
    client.WriteLn("RETR");
    EXPECT_EQ(client.ReadLn(), "+OK");
    std::string body;
    while (body.size() < 100000) body += client.ReadLn();
    EXPECT_EQ(body.size(), 100000u);
  }
  // After the third reply, Close has dropped the connection, so this read fails.
  EXPECT_THROW(client.ReadLn(), EMxConnClosedGracefully);
  Connect();
  EXPECT_EQ(client.ReadLn(), "+OK second");
  client.WriteLn("QUIT");
  client.DisconnectSocket();
  EXPECT_EQ(server.Finish(), "");
  // Two connections are counted: the one ended by Close and the one that sent QUIT.
  EXPECT_EQ(server.Connections(), 2);
  EXPECT_EQ(server.Received().back(), "QUIT");  // recorded during the stall
}

}  // namespace
