// The POP3 and SMTP clients against servers written to misbehave: replies, listings and
// messages that never end, continuation lines for ever, and replies trickled a byte at a
// time. Each must end with its error (too large, timed out) and a closed connection,
// instead of filling memory or holding the caller for ever.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "mail/mx_message.h"
#include "mail/mx_pop3.h"
#include "mail/mx_smtp.h"
#include "tests/support/sample_message.h"
#include "tests/support/scripted_server.h"

namespace {

using Clock = std::chrono::steady_clock;

// Names the exception a case must end with: kTooLarge means EMxReplyTooLarge and kTimedOut means
// EMxReadTimeout. The test catches both and compares the one it got against the case.
enum class Outcome { kTooLarge, kTimedOut };

// Every client in the parameterized test gets this as its ReadTimeout, so a trickled reply must
// hit it well inside the 20 seconds the test allows.
constexpr int kReplyTimeoutMs = 600;

// One row of the parameterized test. `smtp` picks which of the two clients gets the host, port and
// time-out. `during_connect` moves the connect into `action`, so the test neither connects first
// nor queues the POP3 login.
struct HostileCase {
  const char* name;
  bool smtp;
  // The server's part after the greeting (POP3: and the login; SMTP: and EHLO).
  std::function<void(ScriptedServer&)> script;
  // What the client does (after connecting, unless `during_connect`).
  std::function<void(TMxPOP3&, TMxSMTP&)> action;
  Outcome outcome;
  bool during_connect = false;
};

// The case's name in test reports, instead of its bytes.
void PrintTo(const HostileCase& value, std::ostream* out) {
  *out << value.name;
}

// One whole base64 line of 64 characters plus CRLF, 66 bytes. It is flooded as an attachment that
// never ends, and repeated to build the body of the steady-transfer test.
const std::string kBase64Line =
    "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZnaGlqa2xtbm9wcXJzdHV2\r\n";

// The message is local and thrown away; only whether Retrieve throws matters. `listed_size` is the
// size the listing would have given, and -1 stands for none.
void Fetch(TMxPOP3& pop3, int64_t listed_size) {
  TMxMessage message;
  pop3.Retrieve(1, message, listed_size);
}

const std::vector<HostileCase> kCases = {
    {"pop3_endless_body_over_its_listed_size", false,
     [](ScriptedServer& s) {
       s.Expect("RETR 1");
       // Opens a message with a short header and a blank line, so the flood that follows is body
       // text, far beyond the 2000 bytes the action passes as its listed size.
       s.SendRaw("+OK\r\nSubject: big\r\n\r\n");
       s.Flood("endless body text endless body text\r\n");
     },
     [](TMxPOP3& pop3, TMxSMTP&) { Fetch(pop3, 2000); }, Outcome::kTooLarge},
    {"pop3_endless_body_of_unknown_size", false,
     [](ScriptedServer& s) {
       s.Expect("RETR 1");
       s.SendRaw("+OK\r\nSubject: big\r\n\r\n");
       s.Flood("endless body text endless body text\r\n");
     },
     [](TMxPOP3& pop3, TMxSMTP&) {
       // With the listed size passed as -1, this 4 MiB setting is the bound the case relies on to
       // stop the flood.
       pop3.MaxMessageSize = 4 * 1024 * 1024;
       Fetch(pop3, -1);
     },
     Outcome::kTooLarge},
    {"pop3_endless_base64_attachment", false,
     [](ScriptedServer& s) {
       s.Expect("RETR 1");
       // The sample message is left open inside its base64 attachment on boundary "B", so the
       // flood continues that part. The test's final check on the temporary folder then covers the
       // partly decoded attachment.
       s.SendRaw("+OK\r\n" + torvane_test::SampleMessage()
                                 .Body("see the file\n")
                                 .Attach({.FileName = "a.bin"})
                                 .Boundary("B")
                                 .OpenCrLfText());
       s.Flood(kBase64Line);
     },
     [](TMxPOP3& pop3, TMxSMTP&) { Fetch(pop3, 100000); }, Outcome::kTooLarge},
    {"pop3_endless_header_of_top", false,
     [](ScriptedServer& s) {
       // TOP with 0 lines asks for the header only, so the flood of header fields never reaches
       // the blank line that would end it.
       s.Expect("TOP 1 0");
       s.SendRaw("+OK\r\n");
       s.Flood("X-Filler: endless header field\r\n");
     },
     [](TMxPOP3& pop3, TMxSMTP&) {
       TMxMessage message;
       pop3.RetrieveHeader(1, message, 5000);
     },
     Outcome::kTooLarge},
    {"pop3_endless_continuation_lines", false,
     [](ScriptedServer& s) {
       s.Expect("STAT");
       // A "+OK-" status line followed by endless "+OK-" lines, answering the STAT that
       // CheckMessages sends.
       s.SendRaw("+OK-\r\n");
       s.Flood("+OK-more and more\r\n");
     },
     [](TMxPOP3& pop3, TMxSMTP&) { pop3.CheckMessages(); }, Outcome::kTooLarge},
    {"pop3_empty_lines_for_ever_instead_of_a_reply", false,
     [](ScriptedServer& s) {
       s.Expect("STAT");
       // Only empty lines, with no status line at all; the client must still count them against a
       // bound instead of waiting for ever.
       s.Flood("\r\n");
     },
     [](TMxPOP3& pop3, TMxSMTP&) { pop3.CheckMessages(); }, Outcome::kTooLarge},
    {"pop3_endless_uid_listing", false,
     [](ScriptedServer& s) {
       s.Expect("UIDL");
       s.SendRaw("+OK\r\n");
       s.Flood("1 000000016b1d908b\r\n");
     },
     [](TMxPOP3& pop3, TMxSMTP&) {
       // As in the unknown-size message case, the 4 MiB listing bound is what must end the flood
       // of UIDL lines.
       pop3.MaxListingSize = 4 * 1024 * 1024;
       TStringList lines;
       pop3.UIDL(lines);
     },
     Outcome::kTooLarge},
    {"pop3_endless_listing_of_empty_lines", false,
     [](ScriptedServer& s) {
       s.Expect("UIDL");
       s.SendRaw("+OK\r\n");
       s.Flood("\r\n");
     },
     [](TMxPOP3& pop3, TMxSMTP&) {
       pop3.MaxListingSize = 4 * 1024 * 1024;
       TStringList lines;
       pop3.UIDL(lines);
       // Reached only if UIDL returns instead of throwing; it reports how many empty lines were
       // kept.
       FAIL() << "kept " << lines.size() << " lines";
     },
     Outcome::kTooLarge},
    {"pop3_trickled_status_line", false,
     [](ScriptedServer& s) {
       s.Expect("STAT");
       // The status line arrives without its CRLF and a little at a time, so only the read
       // time-out can end the wait.
       s.Trickle("+OK 1 2", 50);
     },
     [](TMxPOP3& pop3, TMxSMTP&) { pop3.CheckMessages(); }, Outcome::kTimedOut},
    {"pop3_trickled_message", false,
     [](ScriptedServer& s) {
       s.Expect("RETR 1");
       s.SendRaw("+OK\r\nSubject: slow\r\n\r\n");
       s.Trickle("body\r\n", 20);
     },
     [](TMxPOP3& pop3, TMxSMTP&) { Fetch(pop3, 100); }, Outcome::kTimedOut},
    {"pop3_trickled_greeting", false, [](ScriptedServer& s) { s.Trickle("+OK hello", 50); },
     [](TMxPOP3& pop3, TMxSMTP&) { pop3.Connect(5000); }, Outcome::kTimedOut, true},
    {"smtp_endless_greeting", true, [](ScriptedServer& s) { s.Flood("220-welcome again\r\n"); },
     [](TMxPOP3&, TMxSMTP& smtp) { smtp.Connect(5000); }, Outcome::kTooLarge, true},
    {"smtp_endless_ehlo_reply", true,
     [](ScriptedServer& s) {
       // "S:" lines are sent by the server and "C:" lines are what it expects from the client; the
       // flood replaces the EHLO reply.
       s.Script({"S: 220 smtp.example ESMTP", "C: EHLO client.example"});
       s.Flood("250-PIPELINING\r\n");
     },
     [](TMxPOP3&, TMxSMTP& smtp) { smtp.Connect(5000); }, Outcome::kTooLarge, true},
    {"smtp_trickled_ehlo_reply", true,
     [](ScriptedServer& s) {
       s.Script({"S: 220 smtp.example ESMTP", "C: EHLO client.example"});
       s.Trickle("250-AUTH LOGIN\r\n", 30);
     },
     [](TMxPOP3&, TMxSMTP& smtp) { smtp.Connect(5000); }, Outcome::kTimedOut, true},
    {"smtp_trickled_reply_to_the_data", true,
     [](ScriptedServer& s) {
       // The whole exchange up to the 354 go-ahead, in the order Send issues it, RSET first.
       // ExpectBlock then takes the message data up to its "." line before the bad reply starts.
       s.Script({"S: 220 smtp.example ESMTP", "C: EHLO client.example", "S: 250 smtp.example",
                 "C: RSET", "S: 250 OK", "C: MAIL FROM:<alice@example.com>", "S: 250 OK",
                 "C: RCPT TO:<bob@example.com>", "S: 250 OK", "C: DATA", "S: 354 go"});
       s.ExpectBlock(".");
       s.Trickle("250 queued as 12345", 50);
     },
     [](TMxPOP3&, TMxSMTP& smtp) {
       TMxMessage message;
       message.From.Address = "alice@example.com";
       message.Recipients.Add().Address = "bob@example.com";
       message.Body = {"hello"};
       smtp.Send(message);
     },
     Outcome::kTimedOut},
    {"smtp_endless_reply_to_the_data", true,
     [](ScriptedServer& s) {
       s.Script({"S: 220 smtp.example ESMTP", "C: EHLO client.example", "S: 250 smtp.example",
                 "C: RSET", "S: 250 OK", "C: MAIL FROM:<alice@example.com>", "S: 250 OK",
                 "C: RCPT TO:<bob@example.com>", "S: 250 OK", "C: DATA", "S: 354 go"});
       s.ExpectBlock(".");
       s.Flood("250-still thinking\r\n");
     },
     [](TMxPOP3&, TMxSMTP& smtp) {
       TMxMessage message;
       message.From.Address = "alice@example.com";
       message.Recipients.Add().Address = "bob@example.com";
       message.Body = {"hello"};
       smtp.Send(message);
     },
     Outcome::kTooLarge},
};

// Each case gets a temporary folder of its own, to see that nothing is left in it.
class HostileServer : public ::testing::TestWithParam<HostileCase> {
 protected:
  // Points TMPDIR at a fresh folder for the length of the case, so any temporary file the client
  // makes lands where the test can check it. The previous value, or its absence, is kept for
  // TearDown.
  void SetUp() override {
    const char* saved = std::getenv("TMPDIR");
    if (saved != nullptr) saved_tmpdir_ = saved;
    had_tmpdir_ = saved != nullptr;
    std::string pattern = (std::filesystem::temp_directory_path() / "tvhostile.XXXXXX").string();
    // mkdtemp replaces the XXXXXX in the string's own buffer, so on success `pattern` holds the
    // created folder's name.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    ::setenv("TMPDIR", folder_.c_str(), 1);
  }
  // Restores TMPDIR exactly as it was, unsetting it if it had no value, then deletes the folder.
  void TearDown() override {
    if (had_tmpdir_) {
      ::setenv("TMPDIR", saved_tmpdir_.c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  std::filesystem::path folder_;

 private:
  std::string saved_tmpdir_;
  bool had_tmpdir_ = false;
};

TEST_P(HostileServer, EndsWithItsErrorAndAClosedConnection) {
  const HostileCase& c = GetParam();
  ScriptedServer server;
  TMxPOP3 pop3;
  TMxSMTP smtp;
  // The cast gives both branches of the conditional the common base type, so one reference serves
  // either client.
  TMxMessageClient& client = c.smtp ? static_cast<TMxMessageClient&>(smtp) : pop3;
  client.Host = "127.0.0.1";
  client.Port = server.Port();
  client.ReadTimeout = kReplyTimeoutMs;
  // A trickle earns no time of note at this rate.
  client.MinimumTransferRate = 8192;
  pop3.Username = "bob";
  pop3.Password = "secret";
  smtp.HeloName = "client.example";
  // Login lines are queued only when the test connects itself; the case's own script is appended
  // after them.
  if (!c.smtp && !c.during_connect)
    server.Script({"S: +OK ready", "C: USER bob", "S: +OK", "C: PASS secret", "S: +OK"});
  c.script(server);
  server.Start();
  const auto connect = [&] { c.smtp ? smtp.Connect(5000) : pop3.Connect(5000); };
  if (!c.during_connect) {
    ASSERT_NO_THROW(connect());
  }

  // Timing starts after the test's own connect, so for `during_connect` cases the limit covers the
  // connect made inside the action.
  const Clock::time_point started = Clock::now();
  try {
    c.action(pop3, smtp);
    // Reached only if the action returns; an exception of any other type leaves the test and fails
    // it.
    FAIL() << "the client took it all";
  } catch (const EMxReplyTooLarge& e) {
    EXPECT_EQ(c.outcome, Outcome::kTooLarge) << e.what();
    // The too-large error must also say the connection was closed, which ties the error to the
    // `Connected()` check below.
    EXPECT_NE(std::string(e.what()).find("connection was closed"), std::string::npos) << e.what();
  } catch (const EMxReadTimeout& e) {
    EXPECT_EQ(c.outcome, Outcome::kTimedOut) << e.what();
    // Not a speed goal: a time-out that restarted with every byte would never end at all.
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(20));
  }
  // After either error the client is closed, and a second Disconnect must not throw. `Played`
  // shows the server got through its whole script.
  EXPECT_FALSE(client.Connected());
  EXPECT_NO_THROW(client.Disconnect());
  EXPECT_TRUE(server.Played());
  server.Finish();
  // An attachment cut short leaves no temporary file behind.
  EXPECT_TRUE(std::filesystem::is_empty(folder_));
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileServer, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A message well over the reply time-out in transfer, arriving steadily, is still taken:
// the bytes earn their time. Without that allowance the time-out bounds it as any reply.
TEST(ReplyDeadline, SteadyLargeMessageArrivesDespiteAShortTimeOut) {
  // Whole lines are appended until the body is at least 2 MiB: 31776 lines of 66 bytes, 2097216
  // bytes in all.
  std::string body;
  while (body.size() < 2 * 1024 * 1024) body += kBase64Line;
  // The same transfer is run twice. At 8192 it must arrive whole; at rate 0 nothing extends the
  // 400 ms time-out, so it must fail with EMxReadTimeout.
  for (const int64_t rate : {int64_t{8192}, int64_t{0}}) {
    SCOPED_TRACE(rate);
    ScriptedServer server;
    server.Script({"S: +OK ready", "C: USER bob", "S: +OK", "C: PASS secret", "S: +OK", "C: RETR 1",
                   "S: +OK"});
    server.SendRaw("Subject: slow but steady\r\n\r\n");
    // 32 blocks of 64 KiB with a pause after each: about 1.6 s in all, four reply time-outs.
    for (std::size_t at = 0; at < body.size(); at += 65536) {
      server.SendRaw(body.substr(at, 65536));
      server.Delay(50);
    }
    server.Script({"S: .", "C: QUIT"});
    server.Start();
    TMxPOP3 pop3;
    pop3.Host = "127.0.0.1";
    pop3.Port = server.Port();
    pop3.Username = "bob";
    pop3.Password = "secret";
    pop3.ReadTimeout = 400;
    pop3.MinimumTransferRate = rate;
    ASSERT_NO_THROW(pop3.Connect(5000));
    TMxMessage message;
    if (rate > 0) {
      // The listed size is the body plus 30 bytes, which covers the short header sent before it.
      ASSERT_NO_THROW(pop3.Retrieve(1, message, static_cast<int64_t>(body.size()) + 30));
      // The body is made only of whole CRLF lines and each becomes one Body entry, so dividing by
      // the line size gives the exact count, 31776.
      EXPECT_EQ(message.Body.size(), body.size() / kBase64Line.size());
      pop3.Disconnect();
      EXPECT_EQ(server.Finish(), "");
    } else {
      EXPECT_THROW(pop3.Retrieve(1, message, static_cast<int64_t>(body.size()) + 30),
                   EMxReadTimeout);
      EXPECT_FALSE(pop3.Connected());
      // The client left in the middle of the transfer, so the result of Finish is not compared.
      server.Finish();
    }
  }
}

}  // namespace
