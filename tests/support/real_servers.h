// Real protocol peers for the integration tests: a dovecot POP3 server and an aiosmtpd
// SMTP server, each started on a free loopback port in a private temporary folder with a
// generated configuration, and stopped (its folder removed) when the object goes away.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace torvane_test {

// A fresh folder under the system temporary folder, removed with its content at the end.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& prefix);
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A program started in its own process group, its output going to a log file. Stop sends
// SIGTERM to the program, waits up to the grace time for it to end and then kills what is
// left of its group.
class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  void Start(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
             const std::filesystem::path& log_path);
  bool Running();
  void Stop(std::chrono::milliseconds grace = std::chrono::seconds(10));
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// A TCP port on 127.0.0.1 that was free a moment ago.
int FreeLoopbackPort();

// Waits until 127.0.0.1:port accepts a connection and `process` holds the socket that
// listens there; raises std::runtime_error when the process ends first or the time runs
// out.
void WaitUntilAccepting(int port, ChildProcess& process, std::chrono::milliseconds timeout,
                        const std::filesystem::path& log_path);

std::string ReadWholeFile(const std::filesystem::path& path);

// Made with openssl for one test run: a certificate authority, a server certificate and
// key for "localhost" signed by it, and a second authority that signed nothing a server
// shows (a client trusting only that one must refuse the server).
class TestCertificates {
 public:
  // Empty when they can be made; otherwise why not (openssl is missing).
  static std::string MissingReason();

  TestCertificates();  // raises std::runtime_error when openssl fails
  std::filesystem::path CaFile() const { return dir_.Path() / "ca.pem"; }
  std::filesystem::path OtherCaFile() const { return dir_.Path() / "other-ca.pem"; }
  std::filesystem::path CertFile() const { return dir_.Path() / "server.pem"; }
  std::filesystem::path KeyFile() const { return dir_.Path() / "server.key"; }

 private:
  ScratchDir dir_;
};

// How a server fixture offers TLS: not at all, from the first byte on its port, or as an
// upgrade (STLS, STARTTLS) that it requires before a login or a message.
enum class TlsPort { kNone, kImplicit, kUpgrade };

struct ServerTls {
  TlsPort Port = TlsPort::kNone;
  std::filesystem::path CertFile;
  std::filesystem::path KeyFile;
};

// dovecot serving POP3 for one user with a maildir.
class DovecotPop3Server {
 public:
  // Empty when the server can be started; otherwise why not (the package is missing).
  static std::string MissingReason();

  DovecotPop3Server();
  ~DovecotPop3Server();
  DovecotPop3Server(const DovecotPop3Server&) = delete;
  DovecotPop3Server& operator=(const DovecotPop3Server&) = delete;

  // Starts the server with these messages (full text, LF or CR LF line ends) in the user's
  // maildir, in this order. Raises std::runtime_error with the server's log on failure.
  // With TLS the server requires it (plain logins are refused).
  void Start(const std::vector<std::string>& messages, const ServerTls& tls = {});
  void Stop();

  int Port() const { return port_; }
  std::string User() const { return "testuser"; }
  std::string Password() const { return "secret123"; }
  // Messages still in the maildir (delivered or already seen).
  std::size_t StoredMessageCount() const;
  // The user's maildir (new/, cur/, tmp/), owned by the server's mail user.
  std::filesystem::path MaildirPath() const;
  // The texts of the messages still in the maildir.
  std::vector<std::string> MessageTexts() const;
  // Delivers one more message while the server runs, the maildir way (written into tmp/,
  // owned by the mail user, then moved into new/). Raises std::runtime_error on failure.
  void Deliver(const std::string& text, const std::string& unique_name);
  std::string Log() const;

 private:
  ScratchDir dir_;
  ChildProcess process_;
  int port_ = 0;
};

// aiosmtpd accepting mail and writing down what it received.
class AiosmtpdServer {
 public:
  struct Received {
    std::string MailFrom;
    std::vector<std::string> Recipients;
    std::string Data;  // the message text as received, transfer dots removed
  };

  static std::string MissingReason();

  AiosmtpdServer();
  ~AiosmtpdServer();
  AiosmtpdServer(const AiosmtpdServer&) = delete;
  AiosmtpdServer& operator=(const AiosmtpdServer&) = delete;

  // What the server refuses besides a wrong login.
  struct Refusals {
    std::vector<std::string> Recipients;  // answered "550" at RCPT
    bool Data = false;                    // every message text answered "554"
  };

  // With require_login the server offers "AUTH LOGIN" and refuses MAIL before a login
  // with User()/Password(). With TLS kUpgrade it offers STARTTLS and requires it before
  // anything else; with kImplicit its port speaks TLS only.
  void Start(bool require_login, const ServerTls& tls = {});
  void Start(bool require_login, const Refusals& refusals);
  void Start(bool require_login, const ServerTls& tls, const Refusals& refusals);
  void Stop();

  // Set before Start: with require_login the server offers this login mechanism alone
  // ("PLAIN" or "LOGIN"); empty offers both.
  std::string OnlyMechanism;
  // Set before Start: false leaves SMTPUTF8 out of the server's EHLO reply.
  bool OfferSmtpUtf8 = true;
  // Set before Start: the largest message the server takes, stated as its SIZE (0: the
  // server's own default).
  std::uint64_t SizeLimit = 0;
  // Set before Start: the only envelope senders the server takes, as a submission server
  // that ties the sender to the login does; any other is answered "553". Empty: any.
  std::vector<std::string> AllowedSenders;

  int Port() const { return port_; }
  std::string User() const { return "testuser"; }
  std::string Password() const { return "secret123"; }
  // Every message accepted so far, in the order received.
  std::vector<Received> ReceivedMessages() const;
  std::string Log() const;

 private:
  ScratchDir dir_;
  ChildProcess process_;
  int port_ = 0;
};

}  // namespace torvane_test
