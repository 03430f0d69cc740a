// The socket transport under the connection: connecting, time-outs, stopping from another
// thread, and servers that misbehave, all on 127.0.0.1 against the scripted server.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "mail/mx_tcp_connection.h"
#include "mail/transport/mx_resolver.h"
#include "mail/transport/mx_socket_io.h"
#include "tests/support/scripted_server.h"
#include "tests/support/wait_until.h"

namespace {

using Clock = std::chrono::steady_clock;

// Uses the steady clock, so a change of wall-clock time during a test cannot distort the measured
// time.
long long MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A listening socket whose queue is full after one waiting connection, so that a further
// connect gets no answer at all: the way to make a connect hang on loopback.
class FullListener {
 public:
  // Binding to port 0 (sin_port stays zero from the value-initialised address) lets the kernel
  // pick a free port. The filler connects after listen() and is never accepted, so it holds the
  // only queue slot for the listener's whole lifetime.
  FullListener() {
    listen_fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listen_fd_, 0);
    // Reads back the port the kernel chose, because the bind above asked for none.
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    filler_fd_ = socket(AF_INET, SOCK_STREAM, 0);
    connect(filler_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  // Closing the filler releases the queue slot; the listener goes last.
  ~FullListener() {
    close(filler_fd_);
    close(listen_fd_);
  }
  int Port() const { return port_; }

 private:
  int listen_fd_ = -1;
  int filler_fd_ = -1;
  int port_ = 0;
};

// A port on which nobody listens.
int ClosedPort() {
  // Binds to a kernel-chosen port, reads it back and closes without ever listening, so a later
  // connect to that port finds no listener and is refused.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

// Answers fixed names and can hold a look-up until released.
class FakeResolver : public Resolver {
 public:
  // For slow.test, looking_up_ is set before blocking, so a stopping thread can see that the
  // look-up has begun while it waits for Release. Both known names map to loopback. Any other name
  // throws EMxSocketError with code -2 and the quoted host in its text, which the name-resolution
  // test looks for.
  std::string ResolveIPv4(const std::string& host) override {
    if (host == "slow.test") {
      looking_up_ = true;
      std::unique_lock<std::mutex> lock(mutex_);
      released_.wait(lock, [this] { return release_; });
    }
    if (host == "mail.test" || host == "slow.test") return "127.0.0.1";
    throw EMxSocketError(-2, "Host not found: \"" + host + "\".");
  }
  std::string LocalHostName() override { return "client.test"; }
  // Delegates to the real resolver, so only look-ups are faked and address recognition stays
  // genuine.
  bool IsIPv4(const std::string& text) override { return SystemResolver().IsIPv4(text); }
  // The flag is set under the mutex so a waiter checking its predicate cannot miss it. Release is
  // sticky: any later slow.test look-up returns at once.
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    release_ = true;
    released_.notify_all();
  }
  // Whether a look-up of the slow name has begun.
  bool LookingUp() const { return looking_up_.load(); }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  // Guarded by mutex_, while looking_up_ is atomic because other threads read it without the lock.
  bool release_ = false;
  std::atomic<bool> looking_up_{false};
};

class SocketTransport : public ::testing::Test {
 protected:
  // Releasing first lets a look-up still blocked in the fake return before the resolver is put
  // back. SetResolver(nullptr) restores the system resolver, as the ResolverInstance test checks.
  void TearDown() override {
    if (fake_) fake_->Release();
    SetResolver(nullptr);
  }
  void UseFakeResolver() {
    fake_ = std::make_shared<FakeResolver>();
    SetResolver(fake_);
  }
  // Held by the fixture so TearDown and the tests can still release a look-up after the connection
  // has given up on it.
  std::shared_ptr<FakeResolver> fake_;
  TMxTCPConnection connection;
};

TEST_F(SocketTransport, TalksToTheServerAndDisconnects) {
  ScriptedServer server;
  server.Script({"S: 220 hello", "C: NOOP", "S: 250 fine"});
  server.Start();
  std::vector<std::string> status;
  connection.OnStatus = [&](const std::string& text) { status.push_back(text); };
  connection.Host = "127.0.0.1";
  connection.Port = server.Port();
  connection.ConnectSocket(5000);
  EXPECT_TRUE(connection.Connected());
  EXPECT_EQ(connection.GetResponse(220), 220);
  EXPECT_EQ(connection.SendCmd("NOOP", 250), 250);
  // A second connect on a live connection is refused, and the open session still closes normally
  // afterwards.
  EXPECT_THROW(connection.ConnectSocket(5000), EMxAlreadyConnected);
  connection.DisconnectSocket();
  EXPECT_FALSE(connection.Connected());
  EXPECT_EQ(server.Finish(), "");
  // OnStatus reports exactly these three steps in order, with the host written into the first.
  EXPECT_EQ(status,
            (std::vector<std::string>{"Connecting to 127.0.0.1.", "Connected.", "Disconnected."}));
}

TEST_F(SocketTransport, ResolvesNamesThroughTheReplaceableResolver) {
  UseFakeResolver();
  ScriptedServer server;
  server.Script({"S: +OK"});
  server.Start();
  // A host name goes through the installed resolver, and the fake maps mail.test to loopback.
  connection.ConnectSocket("mail.test", server.Port(), 5000);
  EXPECT_EQ(connection.ReadLn(), "+OK");
  connection.DisconnectSocket();
  EXPECT_EQ(server.Finish(), "");
  try {
    // The fake throws for unknown names, and the error text must name the host that failed.
    connection.ConnectSocket("nowhere.test", server.Port(), 5000);
    FAIL();
  } catch (const EMxSocketError& e) {
    EXPECT_NE(e.Message().find("nowhere.test"), std::string::npos);
  }
  EXPECT_FALSE(connection.Connected());
}

TEST_F(SocketTransport, RefusedConnectRaisesSocketError) {
  try {
    connection.ConnectSocket("127.0.0.1", ClosedPort(), 5000);
    FAIL();
  } catch (const EMxSocketError& e) {
    // The refusal keeps the system's error code rather than a generic one.
    EXPECT_EQ(e.ErrorCode, ECONNREFUSED);
  }
  EXPECT_FALSE(connection.Connected());
  // Port 0 and a port above 65535 are rejected as socket errors as well.
  EXPECT_THROW(connection.ConnectSocket("127.0.0.1", 0, 5000), EMxSocketError);
  EXPECT_THROW(connection.ConnectSocket("127.0.0.1", 70000, 5000), EMxSocketError);
}

TEST_F(SocketTransport, ConnectGivesUpAtItsTimeOut) {
  FullListener listener;
  auto start = Clock::now();
  try {
    // With the listener's queue full the connect gets no answer, so only the 300 ms time-out ends
    // it; the elapsed-time checks allow 50 ms of slack below that.
    connection.ConnectSocket("127.0.0.1", listener.Port(), 300);
    FAIL();
  } catch (const EMxConnectTimeout& e) {
    EXPECT_STREQ(e.what(), "Connect timed out.");
  }
  EXPECT_GE(MillisecondsSince(start), 250);
  EXPECT_LT(MillisecondsSince(start), 3000);
  EXPECT_FALSE(connection.Connected());
}

TEST_F(SocketTransport, NameResolutionCountsAgainstTheConnectTimeOut) {
  UseFakeResolver();
  auto start = Clock::now();
  // The fake holds slow.test until released, yet the connect must still fail after about 300 ms,
  // so time spent resolving is counted against the connect time-out.
  EXPECT_THROW(connection.ConnectSocket("slow.test", 110, 300), EMxConnectTimeout);
  EXPECT_LT(MillisecondsSince(start), 3000);
  // Lets the look-up still blocked in the fake return once the connect has given up on it.
  fake_->Release();
}

// Stops `connection` from another thread once `waiting` tells that it waits.
std::thread AbortWhen(TMxTCPConnection& connection, std::function<bool()> waiting) {
  // Captures the connection by reference, so the connection must outlive the thread and the caller
  // must join it. If WaitUntil gives up, the failure is recorded but Abort still runs.
  return std::thread([&connection, waiting] {
    EXPECT_TRUE(torvane_test::WaitUntil(waiting)) << "the connection never began to wait";
    connection.Abort();
  });
}

// Stops `connection` from another thread after `delay_ms`, for a wait nothing outside
// shows: a stop that comes before the wait holds as well, so the outcome is the same.
std::thread AbortLater(TMxTCPConnection& connection, int delay_ms) {
  // start is taken when AbortLater is called, so the predicate turns true delay_ms after that
  // call, not after the thread starts.
  return AbortWhen(connection, [start = Clock::now(), delay_ms] {
    return Clock::now() - start >= std::chrono::milliseconds(delay_ms);
  });
}

TEST_F(SocketTransport, AbortCutsAStalledReadWithoutTimeOutShort) {
  ScriptedServer server;
  server.Script({"S: 220 hello", "C: NOOP"}).Stall();
  server.Start();
  connection.ConnectSocket("127.0.0.1", server.Port(), 5000);
  connection.GetResponse(220);
  // The default read time-out is 0 here, so nothing but Abort can end the wait on the stalled
  // server.
  ASSERT_EQ(connection.ReadTimeout, 0);
  // Played turns true once the server has taken NOOP and begun to stall, so the stop lands while
  // the reply is awaited.
  std::thread stopper = AbortWhen(connection, [&server] { return server.Played(); });
  auto start = Clock::now();
  EXPECT_THROW(connection.SendCmd("NOOP", 250), EMxConnectionAborted);
  EXPECT_LT(MillisecondsSince(start), 1000);
  stopper.join();
  EXPECT_FALSE(connection.Connected());
  EXPECT_EQ(server.Finish(), "");
  // The stop holds until the owner resets it; then the connection is usable again.
  ScriptedServer next;
  next.Script({"S: 220 again"});
  next.Start();
  // The stop outlives the failed read: a new connect is refused until ResetAbort clears it.
  EXPECT_THROW(connection.ConnectSocket("127.0.0.1", next.Port(), 5000), EMxConnectionAborted);
  connection.ResetAbort();
  connection.ConnectSocket("127.0.0.1", next.Port(), 5000);
  EXPECT_EQ(connection.GetResponse(220), 220);
  connection.DisconnectSocket();
  EXPECT_EQ(next.Finish(), "");
}

TEST_F(SocketTransport, AbortCutsAHangingConnectShort) {
  FullListener listener;
  std::thread stopper = AbortLater(connection, 200);
  auto start = Clock::now();
  // A connect time-out of 0 leaves the stop after 200 ms as the only way out of the hanging
  // connect.
  EXPECT_THROW(connection.ConnectSocket("127.0.0.1", listener.Port(), 0), EMxConnectionAborted);
  EXPECT_LT(MillisecondsSince(start), 1000);
  stopper.join();
  EXPECT_FALSE(connection.Connected());
}

TEST_F(SocketTransport, AbortCutsASlowNameLookUpShort) {
  UseFakeResolver();
  // LookingUp turns true only once the fake has begun to block, so the stop hits the look-up
  // itself.
  std::thread stopper = AbortWhen(connection, [this] { return fake_->LookingUp(); });
  auto start = Clock::now();
  EXPECT_THROW(connection.ConnectSocket("slow.test", 110, 0), EMxConnectionAborted);
  EXPECT_LT(MillisecondsSince(start), 1000);
  stopper.join();
}

TEST_F(SocketTransport, AbortBeforeTheReadStartsIsNotLost) {
  ScriptedServer server;
  server.Stall();
  server.Start();
  connection.ConnectSocket("127.0.0.1", server.Port(), 5000);
  // The stop is raised before any read begins, and the read must still see it instead of blocking
  // on the silent server.
  connection.Abort();
  EXPECT_THROW(connection.ReadLn(), EMxConnectionAborted);
  EXPECT_EQ(server.Finish(), "");
}

TEST_F(SocketTransport, StalledServerRunsIntoTheReadTimeOutAndTheConnectionIsReusable) {
  ScriptedServer server;
  // The first connection is greeted, takes NOOP and stalls. The second is greeted with "220
  // second", takes NOOP and gets "250 ok".
  server.Script({"S: 220 hello", "C: NOOP"}).Stall().Reply("220 second").Expect("NOOP");
  server.Reply("250 ok");
  server.Start();
  connection.ReadTimeout = 300;
  connection.ConnectSocket("127.0.0.1", server.Port(), 5000);
  connection.GetResponse(220);
  auto start = Clock::now();
  EXPECT_THROW(connection.SendCmd("NOOP", 250), EMxReadTimeout);
  EXPECT_LT(MillisecondsSince(start), 3000);
  // A read time-out closes the connection, which is why the same object can connect again at once.
  EXPECT_FALSE(connection.Connected());
  connection.ConnectSocket("127.0.0.1", server.Port(), 5000);
  EXPECT_EQ(connection.GetResponse(220), 220);
  EXPECT_EQ(connection.SendCmd("NOOP", 250), 250);
  connection.DisconnectSocket();
  EXPECT_EQ(server.Finish(), "");
  EXPECT_EQ(server.Connections(), 2);
}

// Misbehaving servers: each must end in the transport's exception or the reply error,
// quickly, with the connection closed or in step, and a fresh connect must work.
struct FaultCase {
  const char* name;
  std::string reply;  // what the server sends after the command; then it closes
  TMxMaxLineAction action;
  // True when reading ends because the connection is closed gracefully or the line is too long,
  // false when a reply error ends it.
  bool raises_transport_error;
};

class MisbehavingServer : public ::testing::TestWithParam<FaultCase> {};

TEST_P(MisbehavingServer, RaisesAndLeavesTheConnectionReusable) {
  const FaultCase& c = GetParam();
  ScriptedServer server;
  // The first connection is greeted, takes HELO, gets the case's raw bytes and is closed. The
  // second connection runs a normal exchange.
  server.Script({"S: 220 hi", "C: HELO x"}).SendRaw(c.reply).Close();
  server.Script({"S: 220 again", "C: NOOP", "S: 250 ok"});
  server.Start();
  TMxTCPConnection connection;
  connection.MaxLineAction = c.action;
  connection.ReadTimeout = 5000;
  connection.ConnectSocket("127.0.0.1", server.Port(), 5000);
  connection.GetResponse(220);
  bool transport_error = false;
  try {
    connection.SendCmd("HELO x", 250);
    // Split lines of a huge reply arrive as many short replies; read them off until the
    // server's close.
    for (;;) connection.GetResponse(-1);
  } catch (const EMxProtocolReplyError&) {
    // A reply error leaves the socket open, so it is closed here. A graceful close has already
    // disconnected, and an over-long line needs closing as well.
    connection.DisconnectSocket();
  } catch (const EMxConnClosedGracefully&) {
    transport_error = true;
  } catch (const EMxReadLnMaxLineLengthExceeded&) {
    transport_error = true;
    connection.DisconnectSocket();
  }
  EXPECT_EQ(transport_error, c.raises_transport_error);
  EXPECT_FALSE(connection.Connected());
  connection.ConnectSocket("127.0.0.1", server.Port(), 5000);
  EXPECT_EQ(connection.GetResponse(220), 220);
  EXPECT_EQ(connection.SendCmd("NOOP", 250), 250);
  connection.DisconnectSocket();
  EXPECT_EQ(server.Finish(), "");
}

// With maSplit the megabyte line arrives in pieces that the loop reads off until the server's
// close, so it still ends as a transport error. Only the two garbage replies end as reply errors.
const FaultCase kFaults[] = {
    {"closes_mid_reply", "250-first\r\n250-sec", maException, true},
    {"closes_mid_line", "25", maException, true},
    {"closes_before_reply", "", maException, true},
    {"megabyte_line_refused", std::string(1 << 20, 'x') + "\r\n", maException, true},
    {"megabyte_line_split", "250 " + std::string(1 << 20, 'x') + "\r\n", maSplit, true},
    {"garbage_text", "hello there\r\n", maException, false},
    {"garbage_bytes", std::string("\x00\xff\x01\x80\r\n\x7f\x02 z\r\n", 11), maException, false},
};

INSTANTIATE_TEST_SUITE_P(Faults, MisbehavingServer, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SocketTransport, WriteToAServerThatStopsReadingTimesOut) {
  ScriptedServer server;
  server.Stall();
  server.Start();
  connection.WriteTimeout = 300;
  connection.ConnectSocket("127.0.0.1", server.Port(), 5000);
  // 512 blocks of 1 MiB are far more than socket buffers hold, so a write must block once the peer
  // stops reading, and the 300 ms WriteTimeout ends it.
  std::string block(1 << 20, 'a');
  auto start = Clock::now();
  try {
    for (int i = 0; i < 512; ++i) connection.Write(block);
    FAIL() << "512 MB went into a peer that reads nothing";
  } catch (const EMxSocketError& e) {
    // The write time-out comes as an EMxSocketError carrying this text, and it closes the
    // connection.
    EXPECT_STREQ(e.what(), "Write timed out.");
  }
  EXPECT_LT(MillisecondsSince(start), 10000);
  EXPECT_FALSE(connection.Connected());
  server.Finish(100);
}

TEST_F(SocketTransport, RefusedPasswordDoesNotRepeatIt) {
  ScriptedServer server;
  server.Script({"C: PASS s3cret-word", "S: -ERR [AUTH] Authentication failed."});
  server.Start();
  connection.ConnectSocket("127.0.0.1", server.Port(), 5000);
  try {
    // The -ERR reply makes SendCmd raise a reply error, whose message must not echo the command
    // and the password in it.
    connection.SendCmd("PASS s3cret-word", 1);
    FAIL();
  } catch (const EMxProtocolReplyError& e) {
    EXPECT_EQ(e.Message().find("s3cret"), std::string::npos);
  }
  connection.DisconnectSocket();
  EXPECT_EQ(server.Finish(), "");
}

TEST(SystemResolverTest, TellsIPv4TextsApart) {
  SystemResolver resolver;
  const std::pair<const char*, bool> cases[] = {
      {"127.0.0.1", true}, {"0.0.0.0", true},    {"255.255.255.255", true}, {"256.1.1.1", false},
      {"1.2.3", false},    {"1.2.3.4.5", false}, {"a.b.c.d", false},        {"", false},
      {" 1.2.3.4", false}, {"1.2.3.4 ", false},  {"mail.example", false},   {"::1", false},
  };
  // Only four dot-separated decimal parts from 0 to 255 count; surrounding spaces, too few or too
  // many parts, letters and IPv6 text are rejected.
  for (const auto& [text, expected] : cases) EXPECT_EQ(resolver.IsIPv4(text), expected) << text;
  // The string is nine bytes with a NUL after a valid address, so the check must cover the whole
  // std::string, not just the text before the NUL.
  EXPECT_EQ(resolver.IsIPv4(std::string("1.2.3.4\0x", 9)), false);
}

TEST(SystemResolverTest, ResolvesLocalNamesAndRefusesEmptyOnes) {
  SystemResolver resolver;
  EXPECT_EQ(resolver.ResolveIPv4("127.0.0.1"), "127.0.0.1");
  EXPECT_EQ(resolver.ResolveIPv4("localhost"), "127.0.0.1");
  EXPECT_THROW(resolver.ResolveIPv4(""), EMxSocketError);
  EXPECT_FALSE(resolver.LocalHostName().empty());
}

TEST(ResolverInstance, CanBeReplacedAndPutBack) {
  auto fake = std::make_shared<FakeResolver>();
  SetResolver(fake);
  EXPECT_EQ(GetResolver()->LocalHostName(), "client.test");
  SetResolver(nullptr);
  // Passing nullptr brings back a SystemResolver, not an empty slot.
  EXPECT_NE(dynamic_cast<SystemResolver*>(GetResolver().get()), nullptr);
}

}  // namespace
