// TLS against servers that break the handshake: hanging up in its middle, answering the
// ClientHello with plain text, stalling or trickling, refusing the upgrade, or slipping
// plain text in behind their agreement to it. Each ends with an error within the time-out,
// a closed connection and nothing sent in plain text after the upgrade was asked for.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "mail/mx_pop3.h"
#include "mail/mx_smtp.h"
#include "tests/support/scripted_server.h"
#include "tests/support/wait_until.h"

namespace {

using Clock = std::chrono::steady_clock;

// Used by every case except the stop case, which passes 0 so that only the stop can end the
// connect.
constexpr int kConnectTimeoutMs = 800;

// The first bytes of a TLS 1.2 ServerHello record, cut off well before its end.
const std::string kTruncatedServerHello =
    std::string("\x16\x03\x03\x00\x4a\x02\x00\x00\x46\x03\x03", 11) + std::string(12, '\x5a');

// Each outcome stands for the exception that ended Connect; kPlain means Connect returned without
// one.
enum class Outcome { kTLSError, kNotOffered, kRefused, kAborted, kPlain };

struct FaultCase {
  const char* name;
  bool smtp;
  TMxSecurityMode mode;
  std::function<void(ScriptedServer&)> script;
  Outcome outcome;
  // When set, a second thread stops the client once the server's script has been played.
  bool abort_meanwhile = false;
};

// The case's name in test reports, instead of its bytes.
void PrintTo(const FaultCase& value, std::ostream* out) {
  *out << value.name;
}

void Pop3Greeting(ScriptedServer& s) {
  s.Reply("+OK POP3 ready");
}

// The server agrees to STLS; the steps each case adds after this become the TLS part of the
// exchange.
void Pop3Stls(ScriptedServer& s) {
  s.Script({"S: +OK POP3 ready", "C: STLS", "S: +OK begin TLS negotiation"});
}

// The EHLO answer lists STARTTLS among the extensions, and the server then agrees to the upgrade.
void SmtpStartTls(ScriptedServer& s) {
  s.Script({"S: 220 smtp.example ESMTP", "C: EHLO client.example", "S: 250-smtp.example",
            "S: 250-STARTTLS", "S: 250 AUTH LOGIN", "C: STARTTLS", "S: 220 go ahead"});
}

// smTLS cases start TLS at once; smSTARTTLS cases must upgrade or fail; smSTARTTLSIfOffered
// upgrades only when the server offers it, but an agreed upgrade that breaks must still fail
// rather than fall back to plain text.
const std::vector<FaultCase> kCases = {
    {"implicit_drop_after_client_hello", false, smTLS,
     [](ScriptedServer& s) {
       // Swallow takes the ClientHello, which the stop case below also waits for.
       s.Swallow();
       s.Close();
     },
     Outcome::kTLSError},
    {"implicit_drop_inside_the_server_hello", false, smTLS,
     [](ScriptedServer& s) {
       s.Swallow();
       s.SendRaw(kTruncatedServerHello);
       s.Close();
     },
     Outcome::kTLSError},
    {"implicit_plain_greeting_instead_of_server_hello", false, smTLS,
     [](ScriptedServer& s) {
       Pop3Greeting(s);
       s.Stall();
     },
     Outcome::kTLSError},
    {"implicit_garbage_instead_of_server_hello", true, smTLS,
     [](ScriptedServer& s) {
       s.Swallow();
       s.Flood(std::string("\x00\xff\x13garbage", 10));
     },
     Outcome::kTLSError},
    {"implicit_stall_after_client_hello", false, smTLS,
     [](ScriptedServer& s) {
       s.Swallow();
       s.Stall();
     },
     Outcome::kTLSError},
    {"implicit_trickled_server_hello", true, smTLS,
     [](ScriptedServer& s) {
       s.Swallow();
       s.Trickle(kTruncatedServerHello, 60);
     },
     Outcome::kTLSError},
    {"implicit_stop_from_another_thread_in_the_handshake", false, smTLS,
     [](ScriptedServer& s) {
       s.Swallow();
       s.Stall();
     },
     Outcome::kAborted, true},
    {"stls_drop_after_client_hello", false, smSTARTTLS,
     [](ScriptedServer& s) {
       Pop3Stls(s);
       s.Swallow();
       s.Close();
     },
     Outcome::kTLSError},
    {"stls_stall_in_the_handshake", false, smSTARTTLS,
     [](ScriptedServer& s) {
       Pop3Stls(s);
       s.Swallow();
       s.Stall();
     },
     Outcome::kTLSError},
    {"stls_plain_text_slipped_in_behind_the_agreement", false, smSTARTTLS,
     [](ScriptedServer& s) {
       s.Script({"S: +OK POP3 ready", "C: STLS"});
       // The agreement and a plain "logged in" line arrive together, so plain text already sits in
       // the buffer when the handshake starts, and the client must treat it as a TLS error, not as
       // a reply.
       s.SendRaw("+OK begin TLS negotiation\r\n+OK logged in already\r\n");
       s.Stall();
     },
     Outcome::kTLSError},
    {"stls_refused", false, smSTARTTLS,
     [](ScriptedServer& s) {
       // A refused STLS under smSTARTTLS ends as not offered, and the client still sends QUIT.
       s.Script({"S: +OK POP3 ready", "C: STLS", "S: -ERR unknown", "C: QUIT"});
     },
     Outcome::kNotOffered},
    {"stls_offered_then_broken_never_falls_back", false, smSTARTTLSIfOffered,
     [](ScriptedServer& s) {
       // CAPA lists STLS, so the if-offered mode upgrades; the plain text that follows must fail
       // the handshake.
       s.Script({"S: +OK POP3 ready", "C: CAPA", "S: +OK", "S: USER", "S: STLS", "S: .", "C: STLS",
                 "S: +OK begin"});
       s.SendRaw("this is not TLS\r\n");
       s.Stall();
     },
     Outcome::kTLSError},
    {"stls_not_in_the_capabilities_stays_plain", false, smSTARTTLSIfOffered,
     [](ScriptedServer& s) {
       // Without STLS among the capabilities, the client stays plain and logs in with USER and
       // PASS.
       s.Script({"S: +OK POP3 ready", "C: CAPA", "S: +OK", "S: USER", "S: UIDL", "S: .",
                 "C: USER bob", "S: +OK", "C: PASS secret", "S: +OK", "C: QUIT"});
     },
     Outcome::kPlain},
    {"pop3_without_capa_stays_plain", false, smSTARTTLSIfOffered,
     [](ScriptedServer& s) {
       // A refused CAPA counts as not offered, so the session stays plain.
       s.Script({"S: +OK POP3 ready", "C: CAPA", "S: -ERR what", "C: USER bob", "S: +OK",
                 "C: PASS secret", "S: +OK", "C: QUIT"});
     },
     Outcome::kPlain},
    {"starttls_drop_inside_the_server_hello", true, smSTARTTLS,
     [](ScriptedServer& s) {
       SmtpStartTls(s);
       s.Swallow();
       s.SendRaw(kTruncatedServerHello);
       s.Close();
     },
     Outcome::kTLSError},
    {"starttls_stall_in_the_handshake", true, smSTARTTLSIfOffered,
     [](ScriptedServer& s) {
       SmtpStartTls(s);
       s.Swallow();
       s.Stall();
     },
     Outcome::kTLSError},
    {"starttls_not_offered", true, smSTARTTLS,
     [](ScriptedServer& s) {
       s.Script({"S: 220 smtp.example ESMTP", "C: EHLO client.example", "S: 250-smtp.example",
                 "S: 250 AUTH LOGIN", "C: QUIT"});
     },
     Outcome::kNotOffered},
    {"starttls_refused_after_being_offered", true, smSTARTTLSIfOffered,
     [](ScriptedServer& s) {
       // A 454 refusal after STARTTLS was offered surfaces as a reply error, and the client sends
       // QUIT.
       s.Script({"S: 220 smtp.example ESMTP", "C: EHLO client.example", "S: 250-smtp.example",
                 "S: 250 STARTTLS", "C: STARTTLS", "S: 454 TLS not available", "C: QUIT"});
     },
     Outcome::kRefused},
    {"starttls_not_offered_stays_plain", true, smSTARTTLSIfOffered,
     [](ScriptedServer& s) {
       s.Script({"S: 220 smtp.example ESMTP", "C: EHLO client.example", "S: 250-smtp.example",
                 "S: 250 AUTH LOGIN", "C: QUIT"});
     },
     Outcome::kPlain},
};

class TlsFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(TlsFault, EndsWithinTheTimeOutAndNeverFallsBackToPlain) {
  const FaultCase& c = GetParam();
  ScriptedServer server;
  TMxPOP3 pop3;
  TMxSMTP smtp;
  // One client of each kind exists, and the reference picks the one under test; the settings for
  // the other client are harmless.
  TMxMessageClient& client = c.smtp ? static_cast<TMxMessageClient&>(smtp) : pop3;
  client.Host = "127.0.0.1";
  client.Port = server.Port();
  client.SecurityMode = c.mode;
  client.ReplyTimeoutFromConnect = true;
  pop3.Username = "bob";
  pop3.Password = "secret";
  smtp.HeloName = "client.example";
  c.script(server);
  server.Start();

  std::thread stopper;
  if (c.abort_meanwhile) {
    stopper = std::thread([&] {
      // Waits for the handshake to have begun (the server took the ClientHello).
      EXPECT_TRUE(torvane_test::WaitUntil([&] { return server.Played(); }))
          << "the server never took the ClientHello";
      client.Abort();
    });
  }
  // With a time-out of 0, the stop is the only thing that ends the handshake in the stop case.
  const int timeout_ms = c.abort_meanwhile ? 0 : kConnectTimeoutMs;
  const Clock::time_point started = Clock::now();
  // Stays kPlain only if Connect returns without throwing.
  Outcome got = Outcome::kPlain;
  std::string message;
  try {
    c.smtp ? smtp.Connect(timeout_ms) : pop3.Connect(timeout_ms);
  } catch (const EMxTLSNotOffered& e) {
    got = Outcome::kNotOffered;
    message = e.what();
  } catch (const EMxTLSError& e) {
    got = Outcome::kTLSError;
    message = e.what();
  } catch (const EMxConnectionAborted& e) {
    got = Outcome::kAborted;
    message = e.what();
  } catch (const EMxProtocolReplyError& e) {
    got = Outcome::kRefused;
    message = e.what();
  } catch (const EMxException& e) {
    ADD_FAILURE() << "unexpected: " << e.what();
  }
  // Joined before checking, so the stop has been delivered in the stop case.
  if (stopper.joinable()) stopper.join();
  EXPECT_EQ(got, c.outcome) << message;
  RecordProperty("message", message);
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(20)) << "not a speed goal: a hang";
  // No case may end encrypted: failures close the connection, and plain cases never upgraded.
  EXPECT_FALSE(client.Encrypted());
  if (c.outcome == Outcome::kPlain) {
    EXPECT_TRUE(client.Connected());
    client.Disconnect();
  } else {
    EXPECT_FALSE(client.Connected());
  }
  const std::string played = server.Finish(5000);
  // Nothing that belongs behind the encryption went out in plain text.
  const std::vector<std::string> received = server.Received();
  // rfind with position 0 finds only a match at the start, so no received line may begin with
  // USER, PASS or AUTH.
  if (c.outcome != Outcome::kPlain) {
    for (const std::string& line : received) {
      EXPECT_EQ(line.rfind("USER", 0), std::string::npos) << line;
      EXPECT_EQ(line.rfind("PASS", 0), std::string::npos) << line;
      EXPECT_EQ(line.rfind("AUTH", 0), std::string::npos) << line;
    }
  }
  // The result of Finish is checked only for outcomes reached through plain-text exchange;
  // handshake failures and the stop leave it unchecked.
  if (c.outcome == Outcome::kNotOffered || c.outcome == Outcome::kRefused ||
      c.outcome == Outcome::kPlain) {
    EXPECT_EQ(played, "");
  }
}

// The versions a ClientHello offers in its supported_versions extension, as 0x0303 (TLS
// 1.2), 0x0304 (TLS 1.3); empty when the hello cannot be read.
std::vector<int> OfferedVersions(const std::string& hello) {
  // at() throws std::out_of_range past the end, so a short or malformed hello ends in the catch
  // below and yields an empty list.
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(hello.at(at)); };
  // Reads a big-endian 16-bit value.
  const auto two = [&](std::size_t at) { return byte(at) << 8 | byte(at + 1); };
  std::vector<int> versions;
  try {
    // 5 + 4 + 2 + 32 = 43 bytes, which is why the test requires a hello longer than 43 bytes.
    std::size_t at = 5 + 4 + 2 + 32;  // record and handshake headers, version, random
    at += 1 + byte(at);               // session id
    at += 2 + two(at);                // cipher suites
    at += 1 + byte(at);               // compression methods
    // The end of the extensions block, whose two-byte length follows the compression methods.
    const std::size_t end = at + 2 + two(at);
    for (at += 2; at + 4 <= end;) {
      const int type = two(at);
      const std::size_t length = two(at + 2);
      // Extension 0x002b is supported_versions: a one-byte list length at at+4, followed by
      // two-byte versions from at+5.
      if (type == 0x002b) {
        for (std::size_t v = at + 5; v + 1 < at + 5 + byte(at + 4); v += 2)
          versions.push_back(two(v));
      }
      // Each extension is skipped by its four-byte header plus its declared length.
      at += 4 + length;
    }
  } catch (const std::out_of_range&) {
    versions.clear();
  }
  return versions;
}

// The ClientHello names the host (SNI) when it is a name, and offers nothing older than
// TLS 1.2; an address is never sent as a name.
TEST(TlsClientHello, NamesTheHostAndOffersTls12AtLeast) {
  for (const std::string host : {"localhost", "127.0.0.1"}) {
    SCOPED_TRACE(host);
    ScriptedServer server;
    server.Swallow();
    // The server takes the hello and closes, so the connect fails, and what the server received is
    // the client's hello.
    server.Close();
    server.Start();
    TMxPOP3 pop3;
    pop3.Host = host;
    pop3.Port = server.Port();
    pop3.SecurityMode = smTLS;
    EXPECT_THROW(pop3.Connect(kConnectTimeoutMs), EMxTLSError);
    EXPECT_EQ(server.Finish(), "");
    ASSERT_EQ(server.Blocks().size(), 1u);
    const std::string hello = server.Blocks()[0][0];
    // A handshake record whose first message is a ClientHello.
    ASSERT_GT(hello.size(), 43u);
    // Byte 0 is the handshake record type, and byte 5 the ClientHello message type.
    EXPECT_EQ(hello[0], '\x16');
    EXPECT_EQ(hello[5], '\x01');
    const std::vector<int> versions = OfferedVersions(hello);
    ASSERT_FALSE(versions.empty());
    // Every offered version must be TLS 1.2 or newer, and TLS 1.2 itself must be among them.
    for (int version : versions) EXPECT_GE(version, 0x0303) << std::hex << version;
    EXPECT_NE(std::find(versions.begin(), versions.end(), 0x0303), versions.end());
    // The host text appears in the hello only for the name, so the address is never sent as a
    // server name.
    EXPECT_EQ(hello.find(host) != std::string::npos, host == "localhost");
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, TlsFault, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
