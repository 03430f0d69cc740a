// The POP3 and SMTP clients over TLS against real servers on loopback: dovecot requiring
// TLS (POP3S, and STLS on the plain port) and aiosmtpd (implicit TLS, and STARTTLS it
// requires), with a certificate authority and a server certificate made for this run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "mail/mx_message.h"
#include "mail/mx_pop3.h"
#include "mail/mx_smtp.h"
#include "mail/transport/mx_resolver.h"
#include "tests/support/real_servers.h"

namespace {

using torvane_test::AiosmtpdServer;
using torvane_test::DovecotPop3Server;
using torvane_test::ServerTls;
using torvane_test::TestCertificates;
using torvane_test::TlsPort;

// A name the server's certificate does not carry, leading to the same loopback server.
constexpr const char* kOtherName = "mail.other.test";

// This resolver maps kOtherName to loopback and passes every other host to the system lookup. A
// connection can then reach the real server under a name its certificate lacks. SetUp installs it
// and TearDown removes it.
class OtherNameResolver : public SystemResolver {
 public:
  std::string ResolveIPv4(const std::string& host) override {
    return host == kOtherName ? "127.0.0.1" : SystemResolver::ResolveIPv4(host);
  }
};

// The single message the dovecot mailbox is seeded with. Work expects it as message 1, with this
// subject and one body line.
const std::string kMessage =
    "From: Alice <alice@example.com>\n"
    "To: bob@example.com\n"
    "Subject: over TLS\n"
    "\n"
    "Sealed.\n";

enum class Protocol { kPop3, kSmtp };

// One test parameter: a report name, which server and client to use, and whether TLS starts at
// connect or after an upgrade command.
struct Peer {
  const char* name;
  Protocol protocol;
  TlsPort port;
};

// The case's name in test reports, instead of its bytes.
void PrintTo(const Peer& value, std::ostream* out) {
  *out << value.name;
}

// One server of the protocol and one client for it, behind the same few calls.
class Session {
 public:
  // The constructor starts only the server of the given protocol and copies that server's port and
  // account into the matching client. Host and security mode are left for Connect.
  Session(Protocol protocol, const ServerTls& tls) : protocol_(protocol) {
    if (protocol == Protocol::kPop3) {
      dovecot_ = std::make_unique<DovecotPop3Server>();
      dovecot_->Start({kMessage}, tls);
      pop3_.Port = dovecot_->Port();
      pop3_.Username = dovecot_->User();
      pop3_.Password = dovecot_->Password();
      pop3_.ReplyTimeoutFromConnect = true;
    } else {
      aiosmtpd_ = std::make_unique<AiosmtpdServer>();
      aiosmtpd_->Start(true, tls);
      smtp_.Port = aiosmtpd_->Port();
      smtp_.SetAuthenticationType(atLogin);
      smtp_.Username = aiosmtpd_->User();
      smtp_.Password = aiosmtpd_->Password();
      smtp_.ReplyTimeoutFromConnect = true;
    }
  }
  // The destructor body runs before any member is destroyed, so the server is still up when a
  // client left open says goodbye. The clients, declared after the servers, are also destroyed
  // first.
  ~Session() {
    if (Client().Connected()) Client().Disconnect();
  }

  TMxMessageClient& Client() {
    // The cast gives both branches the shared base type, so either client is returned through one
    // reference.
    return protocol_ == Protocol::kPop3 ? static_cast<TMxMessageClient&>(pop3_) : smtp_;
  }
  // Host and mode are set through the shared base, while the connect call goes to the concrete
  // client.
  void Connect(const std::string& host, TMxSecurityMode mode) {
    Client().Host = host;
    Client().SecurityMode = mode;
    if (protocol_ == Protocol::kPop3) {
      pop3_.Connect(10000);
    } else {
      smtp_.Connect(10000);
    }
  }
  // One round of real work over the connection: fetch the message, or send one.
  void Work() {
    // A failed ASSERT here returns only from Work; the calling test then goes on to Disconnect.
    if (protocol_ == Protocol::kPop3) {
      ASSERT_EQ(pop3_.CheckMessages(), 1);
      TMxMessage message;
      // The size passed in is the one the server reports for message 1.
      ASSERT_TRUE(pop3_.Retrieve(1, message, pop3_.RetrieveMsgSize(1)));
      EXPECT_EQ(message.Subject, "over TLS");
      ASSERT_EQ(message.Body.size(), 1u);
      EXPECT_EQ(message.Body[0], "Sealed.");
    } else {
      TMxMessage message;
      message.From.Address = "alice@example.com";
      message.Recipients.Add().Address = "bob@example.com";
      message.Subject = "over TLS";
      message.Body = {"Sealed."};
      ASSERT_NO_THROW(smtp_.Send(message)) << aiosmtpd_->Log();
      // Each Session starts a fresh server, so exactly one received message means it is the one
      // just sent.
      ASSERT_EQ(aiosmtpd_->ReceivedMessages().size(), 1u);
      EXPECT_NE(aiosmtpd_->ReceivedMessages()[0].Data.find("Sealed."), std::string::npos);
    }
  }
  // Exactly one of the two server pointers is set, chosen by the protocol in the constructor.
  std::string Log() const { return dovecot_ ? dovecot_->Log() : aiosmtpd_->Log(); }

 private:
  Protocol protocol_;
  std::unique_ptr<DovecotPop3Server> dovecot_;
  std::unique_ptr<AiosmtpdServer> aiosmtpd_;
  TMxPOP3 pop3_;
  TMxSMTP smtp_;
};

// Certificate tooling is checked first, and the server is checked only when certificates can be
// made. The first missing piece is the reason given for the skip.
std::string MissingPeer(Protocol protocol) {
  std::string missing = TestCertificates::MissingReason();
  if (missing.empty()) {
    missing = protocol == Protocol::kPop3 ? DovecotPop3Server::MissingReason()
                                          : AiosmtpdServer::MissingReason();
  }
  return missing;
}

// The certificates are made once and shared by all four parameters. certificates_ stays null when
// they cannot be made, and SetUp then skips every test, so no test body reaches the null pointer.
class TlsServers : public ::testing::TestWithParam<Peer> {
 protected:
  static void SetUpTestSuite() {
    if (TestCertificates::MissingReason().empty()) certificates_ = new TestCertificates();
  }
  static void TearDownTestSuite() {
    delete certificates_;
    certificates_ = nullptr;
  }
  void SetUp() override {
    const std::string missing = MissingPeer(GetParam().protocol);
    if (!missing.empty()) GTEST_SKIP() << missing;
    ::unsetenv("TORVANE_TEST_CA_FILE");
    SetResolver(std::make_shared<OtherNameResolver>());
  }
  void TearDown() override {
    ::unsetenv("TORVANE_TEST_CA_FILE");
    SetResolver(nullptr);
  }
  ServerTls Tls() const {
    return {GetParam().port, certificates_->CertFile(), certificates_->KeyFile()};
  }
  TMxSecurityMode Mode() const {
    // An implicit port means TLS from the first byte. An upgrade port uses smSTARTTLS, which
    // requires the server to offer the upgrade.
    return GetParam().port == TlsPort::kImplicit ? smTLS : smSTARTTLS;
  }

  static TestCertificates* certificates_;
};

TestCertificates* TlsServers::certificates_ = nullptr;

TEST_P(TlsServers, TrustedCertificateForTheHostConnectsEncrypted) {
  // The test CA reaches the client the way it reaches the program in tests.
  ::setenv("TORVANE_TEST_CA_FILE", certificates_->CaFile().c_str(), 1);
  std::vector<TMxSecurityMode> modes = {Mode()};
  // On an upgrade port the "if offered" mode must also end encrypted, because these servers offer
  // the upgrade.
  if (GetParam().port == TlsPort::kUpgrade) modes.push_back(smSTARTTLSIfOffered);
  for (TMxSecurityMode mode : modes) {
    SCOPED_TRACE(mode);
    Session session(GetParam().protocol, Tls());
    ASSERT_NO_THROW(session.Connect("localhost", mode)) << session.Log();
    EXPECT_TRUE(session.Client().Encrypted());
    // Any TLSv1.x version named in the description passes.
    EXPECT_NE(session.Client().TLSDescription().find("TLSv1."), std::string::npos);
    session.Work();
    session.Client().Disconnect();
    // Encrypted must still report the finished session after Disconnect.
    EXPECT_TRUE(session.Client().Encrypted()) << "still told after the session";
  }
}

// One session and server serve all three cases. Each refused connect must leave the client
// disconnected and unencrypted, so the next case can connect afresh.
TEST_P(TlsServers, CertificateRefusedWithItsSubjectAndReason) {
  struct Case {
    const char* name;
    std::string host;
    std::string ca_file;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"another host name", kOtherName, certificates_->CaFile(), "hostname mismatch"},
      {"untrusted CA", "localhost", certificates_->OtherCaFile(),
       "unable to get local issuer certificate"},
      {"no test CA at all", "localhost", "", "unable to get local issuer certificate"},
  };
  Session session(GetParam().protocol, Tls());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The last case gives an empty ExtraCAFile, and SetUp has cleared the environment variable, so
    // the client has no file naming the test CA.
    session.Client().ExtraCAFile = c.ca_file;
    try {
      session.Connect(c.host, Mode());
      FAIL() << "connected";
    } catch (const EMxCertificateError& e) {
      EXPECT_EQ(e.Reason, c.reason);
      // All three cases reach the same server, so the reported subject is that server's
      // certificate in each case. The host tried must also appear in the error text.
      EXPECT_EQ(e.Subject, "O=Torvane Test,CN=localhost");
      const std::string text = e.what();
      EXPECT_NE(text.find(c.reason), std::string::npos) << text;
      EXPECT_NE(text.find("CN=localhost"), std::string::npos) << text;
      EXPECT_NE(text.find(c.host), std::string::npos) << text;
    }
    EXPECT_FALSE(session.Client().Connected());
    EXPECT_FALSE(session.Client().Encrypted());
  }
}

TEST_P(TlsServers, ServerWithoutTlsRefusedWhenTheAccountAsksForIt) {
  ::setenv("TORVANE_TEST_CA_FILE", certificates_->CaFile().c_str(), 1);
  // A default-constructed ServerTls starts the server without TLS. The client is still given the
  // test CA, so any refusal comes from the missing TLS and not from trust.
  Session session(GetParam().protocol, ServerTls{});
  if (GetParam().port == TlsPort::kUpgrade) {
    // Requiring STARTTLS from a server that does not offer it throws and leaves the client
    // disconnected. The same session then connects again below.
    EXPECT_THROW(session.Connect("localhost", smSTARTTLS), EMxTLSNotOffered);
    EXPECT_FALSE(session.Client().Connected());
    // An account from before the setting goes on in plain text, and can tell.
    ASSERT_NO_THROW(session.Connect("localhost", smSTARTTLSIfOffered)) << session.Log();
    EXPECT_FALSE(session.Client().Encrypted());
    session.Work();
  } else {
    // The plain greeting is no ServerHello.
    try {
      // The client expects a TLS handshake at once but receives the server's plain greeting.
      session.Connect("localhost", smTLS);
      FAIL() << "connected";
    } catch (const EMxTLSError& e) {
      EXPECT_NE(std::string(e.what()).find("could not be set up"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(session.Client().Connected());
  }
}

// Each Peer's name becomes the test-name suffix in reports, so the names must be unique and
// contain only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Peers, TlsServers,
    ::testing::Values(Peer{"dovecot_pop3s", Protocol::kPop3, TlsPort::kImplicit},
                      Peer{"dovecot_stls", Protocol::kPop3, TlsPort::kUpgrade},
                      Peer{"aiosmtpd_tls", Protocol::kSmtp, TlsPort::kImplicit},
                      Peer{"aiosmtpd_starttls", Protocol::kSmtp, TlsPort::kUpgrade}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
