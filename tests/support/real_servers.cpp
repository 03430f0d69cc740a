/*
 * Runs real servers for tests as child processes: scratch folders, processes in their own process
 * group, free loopback ports, throwaway certificates from openssl, a dovecot POP3 server over a
 * scratch Maildir and a Python aiosmtpd peer that files what it receives. Each server's Start
 * writes its files, then StartOnFreePort picks a port, starts the ChildProcess and waits in
 * WaitUntilAccepting until that very process holds the listening socket and takes a connection.
 * Stop, or the destructor, ends the whole process group. The readers afterwards look only at files
 * on disk, so they can be called before or after Stop.
 */
#include "tests/support/real_servers.h"
#include "tests/support/wait_until.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#ifndef TORVANE_SUPPORT_DIR
#error "TORVANE_SUPPORT_DIR must name the folder of the test support scripts"
#endif

// The running environment, handed on to each spawned program and extended by ChildProcess::Start.
extern char** environ;

namespace fs = std::filesystem;

namespace torvane_test {

namespace {

// Fixed absolute paths: posix_spawn does not search PATH, and each MissingReason checks one of
// them so a test can skip instead of failing.
constexpr const char* kDovecot = "/usr/sbin/dovecot";
constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kOpenSSL = "/usr/bin/openssl";

// Truncates any earlier content; a failed write shows up at the flush and throws.
void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

// lchown changes links themselves, not their targets; the root goes first, and the first failure
// throws with the tree partly changed.
void ChownTree(const fs::path& root, uid_t uid, gid_t gid) {
  if (::lchown(root.c_str(), uid, gid) != 0)
    throw std::runtime_error("cannot chown " + root.string() + ": " + std::strerror(errno));
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (::lchown(entry.path().c_str(), uid, gid) != 0)
      throw std::runtime_error("cannot chown " + entry.path().string());
  }
}

// Runs a program to the end with its output discarded; true when it exits with 0.
bool RunQuietly(const std::vector<std::string>& argv) {
  // The pointers point into `argv`'s strings and stay valid only while `argv` lives; the list ends
  // with a null as exec requires.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Output and errors go to /dev/null; standard input is inherited.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // A program that cannot be started counts the same as one that failed.
  if (rc != 0) return false;
  int status = 0;
  // Retries only when a signal interrupts the wait.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A program killed by a signal also yields false.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The search goes on after the inserted value, so a value that itself holds the name is not
// replaced again without end.
void Substitute(std::string& text, const std::string& name, const std::string& value) {
  for (std::size_t at = text.find(name); at != std::string::npos;
       at = text.find(name, at + value.size()))
    text.replace(at, name.size(), value);
}

// The inodes of the sockets listening on TCP port `port` of 127.0.0.1 (or of every
// address), from /proc/net/tcp.
std::vector<std::string> ListeningSocketInodes(int port) {
  // Reads only the IPv4 table; each row gives the local address and port in hex.
  std::vector<std::string> inodes;
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the column names
  char wanted_port[8];
  // The port as four upper-case hex digits, as the table writes it: port 8080 gives "1F90".
  std::snprintf(wanted_port, sizeof wanted_port, "%04X", port);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode))
      continue;
    const std::size_t colon = local.find(':');
    // Only listening sockets count; rows that do not split into the expected fields are skipped.
    if (colon == std::string::npos || state != "0A") continue;  // 0A: listening
    const std::string address = local.substr(0, colon);
    if (local.substr(colon + 1) != wanted_port) continue;
    // Loopback or every address, as the function comment says; any other address is not a socket
    // this test can reach on 127.0.0.1.
    if (address == "0100007F" || address == "00000000") inodes.push_back(inode);
  }
  return inodes;
}

// Whether process `pid` holds one of the sockets listening on `port`.
bool ListensOn(pid_t pid, int port) {
  // With no listening socket on the port there is nothing to match.
  const std::vector<std::string> inodes = ListeningSocketInodes(port);
  if (inodes.empty()) return false;
  std::error_code ec;
  // A missing or unreadable fd folder, for instance after the process ended, yields no entries and
  // so false.
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    const fs::path target = fs::read_symlink(entry.path(), ec);
    if (ec) continue;
    for (const std::string& inode : inodes) {
      // A descriptor that is a socket links to "socket:[inode]", which ties the port to this
      // process.
      if (target.string() == "socket:[" + inode + "]") return true;
    }
  }
  return false;
}

}  // namespace

// Starts a server on a port that was free a moment ago and waits until it accepts. Tests
// running side by side may take the same port in between; the server then ends at once
// and is started again on another port.
template <class StartOnPort>
int StartOnFreePort(ChildProcess& process, const fs::path& log, StartOnPort start) {
  // Retries only when the server ended, which is what a lost race for the port looks like; a
  // server that runs but does not accept within 20 seconds, or a third failed attempt, throws at
  // once.
  for (int attempt = 1;; ++attempt) {
    const int port = FreeLoopbackPort();
    start(port);
    try {
      WaitUntilAccepting(port, process, std::chrono::seconds(20), log);
      return port;
    } catch (const std::runtime_error&) {
      const bool ended = !process.Running();
      // Stop clears the pid so the next attempt can call ChildProcess::Start again.
      process.Stop(std::chrono::milliseconds(500));
      if (!ended || attempt == 3) throw;
    }
  }
}

// ---------------------------------------------------------------------------------------

ScratchDir::ScratchDir(const std::string& prefix) {
  // mkdtemp replaces the six X's in place, so the string's own buffer is passed.
  std::string pattern = (fs::temp_directory_path() / (prefix + ".XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("cannot create a temporary folder: " + std::string(strerror(errno)));
  // Mode 0755 for the folder.
  path_ = pattern;
  // Servers that drop their rights to another user must still reach their files below.
  fs::permissions(path_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
}

ScratchDir::~ScratchDir() {
  // Errors are ignored so the destructor never throws.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

// ---------------------------------------------------------------------------------------

ChildProcess::~ChildProcess() {
  // A server left running at the end of a test is ended with a 10-second grace.
  Stop(std::chrono::seconds(10));
}

void ChildProcess::Start(const std::vector<std::string>& argv,
                         const std::vector<std::string>& extra_env, const fs::path& log_path) {
  // One process per object at a time; Stop or an ended Running resets the pid and allows another
  // Start.
  if (pid_ > 0) throw std::runtime_error("process already started");
  // The inherited environment first, then `extra_env` appended after it; the strings own the text
  // the pointer list refers to.
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
  for (const auto& e : extra_env) env_text.push_back(e);
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input from /dev/null; standard output truncates the log, and O_APPEND keeps writes
  // from both streams at its end.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
  // Standard error shares standard output's descriptor, so both land in one log.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Group id 0 makes the child the leader of a new group whose id is its pid, so kill(-pid)
  // reaches it and every helper it starts.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, args[0], &actions, &attr, args.data(), env.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number instead of setting errno.
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
  pid_ = pid;
}

bool ChildProcess::Running() {
  if (pid_ <= 0) return false;
  int status = 0;
  // WNOHANG: a leader still running gives 0 and the check does not block; a reaped leader cannot
  // be waited for again, hence the pid reset.
  pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    // The leader is gone; its helpers in the same group go with it.
    ::kill(-pid_, SIGKILL);
    pid_ = -1;
    return false;
  }
  return true;
}

// Does nothing when no process runs, so calling it twice or after Running reported an end is
// harmless.
void ChildProcess::Stop(std::chrono::milliseconds grace) {
  if (pid_ <= 0) return;
  // The leader alone is asked to end: a server stops its own helpers in order, and helpers
  // signalled at the same time can hold that up.
  ::kill(pid_, SIGTERM);
  int status = 0;
  const bool ended = WaitUntil(
      [&] {
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        // ECHILD means the leader was already reaped, which also counts as ended.
        return r == pid_ || (r < 0 && errno == ECHILD);
      },
      grace);
  // Past the grace the whole group is killed and the leader waited for without a time limit.
  if (!ended) {
    ::kill(-pid_, SIGKILL);
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  // Children of the server that outlive their master would keep the port and the folder.
  ::kill(-pid_, SIGKILL);
  pid_ = -1;
}

// ---------------------------------------------------------------------------------------

int FreeLoopbackPort() {
  // SOCK_CLOEXEC keeps this probe socket out of any program spawned meanwhile.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, which getsockname then reads back.
  addr.sin_port = 0;
  socklen_t len = sizeof(addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot find a free port");
  }
  ::close(fd);
  // The socket is closed before the port is used, so it is free only as of now; StartOnFreePort
  // deals with another taker.
  return ntohs(addr.sin_port);
}

void WaitUntilAccepting(int port, ChildProcess& process, std::chrono::milliseconds timeout,
                        const fs::path& log_path) {
  bool accepted = false;
  bool ended = false;
  WaitUntil(
      [&] {
        // The port counts as the server's only once the server holds its listening socket:
        // a connection alone may reach another test's server that took the port first.
        accepted = false;
        if (ListensOn(process.Pid(), port)) {
          int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
          sockaddr_in addr{};
          addr.sin_family = AF_INET;
          addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
          addr.sin_port = htons(static_cast<uint16_t>(port));
          accepted = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
          ::close(fd);
        }
        // A process that ended counts only when no connection was made on this try.
        ended = !accepted && !process.Running();
        return accepted || ended;
      },
      timeout,
      // A connection attempt now and then, not a stream of them at a server starting up.
      [] { std::this_thread::sleep_for(std::chrono::milliseconds(10)); });
  // The log's content goes into both failure messages so the server's own reason shows in the test
  // output.
  if (accepted) return;
  if (ended)
    throw std::runtime_error("the server ended before it accepted connections:\n" +
                             ReadWholeFile(log_path));
  throw std::runtime_error("the server did not accept connections within " +
                           std::to_string(timeout.count()) + " ms:\n" + ReadWholeFile(log_path));
}

std::string ReadWholeFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// ---------------------------------------------------------------------------------------

std::string TestCertificates::MissingReason() {
  if (::access(kOpenSSL, X_OK) != 0)
    return "openssl is not installed (package openssl; run scripts/bootstrap)";
  return {};
}

// Writes one openssl config with a CA profile and a server profile whose name is localhost, then
// makes two CAs and a server key and certificate signed by the first one.
TestCertificates::TestCertificates() : dir_("tvcert") {
  const fs::path root = dir_.Path();
  WriteFile(root / "openssl.cnf", R"([req]
distinguished_name = dn
prompt = no
[dn]
CN = unused
[ca_ext]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[server_ext]
subjectAltName = DNS:localhost
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = serverAuth
authorityKeyIdentifier = keyid
subjectKeyIdentifier = hash
)");
  const std::string config = (root / "openssl.cnf").string();
  // On failure the message names the openssl command and its first option, e.g. "req -x509".
  const auto run = [](const std::vector<std::string>& argv) {
    if (!RunQuietly(argv)) throw std::runtime_error("openssl failed: " + argv[1] + " " + argv[2]);
  };
  const auto new_ca = [&](const std::string& name, const std::string& subject) {
    run({kOpenSSL,
         "req",
         "-x509",
         "-config",
         config,
         "-extensions",
         "ca_ext",
         "-newkey",
         "ec",
         "-pkeyopt",
         "ec_paramgen_curve:prime256v1",
         "-nodes",
         "-keyout",
         (root / (name + ".key")).string(),
         "-out",
         (root / (name + ".pem")).string(),
         "-days",
         "3",
         "-subj",
         subject});
  };
  new_ca("ca", "/CN=Torvane Test CA");
  // A second CA that signs nothing here; a test can offer its file as a CA that did not sign the
  // server.
  new_ca("other-ca", "/CN=Torvane Untrusted Test CA");
  run({kOpenSSL, "req", "-new", "-config", config, "-newkey", "ec", "-pkeyopt",
       "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", KeyFile().string(), "-out",
       (root / "server.csr").string(), "-subj", "/CN=localhost/O=Torvane Test"});
  // The server certificate is signed by "ca" with serial 2 and lasts three days, as the CAs do.
  run({kOpenSSL, "x509", "-req", "-in", (root / "server.csr").string(), "-CA", CaFile().string(),
       "-CAkey", (root / "ca.key").string(), "-set_serial", "2", "-days", "3", "-extfile", config,
       "-extensions", "server_ext", "-out", CertFile().string()});
  // Servers that drop their rights to another user still read them.
  for (const fs::path& file : {CertFile(), KeyFile()}) {
    // Mode 0644, so the key is readable by any user.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::others_read);
  }
}

// ---------------------------------------------------------------------------------------

std::string DovecotPop3Server::MissingReason() {
  if (::access(kDovecot, X_OK) != 0)
    return "dovecot is not installed (package dovecot-pop3d; run scripts/bootstrap)";
  return {};
}

DovecotPop3Server::DovecotPop3Server() : dir_("tvpop") {}

DovecotPop3Server::~DovecotPop3Server() {
  Stop();
}

void DovecotPop3Server::Start(const std::vector<std::string>& messages, const ServerTls& tls) {
  const fs::path root = dir_.Path();
  const fs::path maildir = root / "mail" / User() / "Maildir";
  // Maildir needs its three subfolders; the server finds the user's mail below mail/<user>.
  for (const char* sub : {"new", "cur", "tmp"}) fs::create_directories(maildir / sub);
  for (std::size_t i = 0; i < messages.size(); ++i) {
    // Maildir names sort by their time stamp, which gives the server's numbering.
    WriteFile(maildir / "new" / ("100000" + std::to_string(1000 + i) + ".M1P1.torvane"),
              messages[i]);
  }

  // Mail processes never run as root: as root they run as nobody, otherwise as ourselves.
  std::string mail_user = "nobody";
  std::string mail_group = "nogroup";
  std::string extra;
  // As root the mail tree is handed to nobody:nogroup and the settings keep dovecot's default
  // users; otherwise our own user and group are written in as dovecot's default users.
  if (::geteuid() == 0) {
    struct passwd* pw = ::getpwnam("nobody");
    struct group* gr = ::getgrnam("nogroup");
    if (pw == nullptr || gr == nullptr) throw std::runtime_error("no user nobody:nogroup");
    ChownTree(root / "mail", pw->pw_uid, gr->gr_gid);
  } else {
    struct passwd* pw = ::getpwuid(::geteuid());
    struct group* gr = ::getgrgid(::getegid());
    if (pw == nullptr || gr == nullptr) throw std::runtime_error("unknown own user");
    mail_user = pw->pw_name;
    mail_group = gr->gr_name;
    extra = "default_login_user = " + mail_user + "\ndefault_internal_user = " + mail_user +
            "\ndefault_internal_group = " + mail_group + "\n";
  }
  // One passwd-file line: user, plain password and empty fields after it.
  WriteFile(root / "users", User() + ":{PLAIN}" + Password() + "::::::\n");
  fs::permissions(root / "users", fs::perms::owner_read | fs::perms::owner_write |
                                      fs::perms::group_read | fs::perms::others_read);

  std::string conf = R"(protocols = pop3
listen = 127.0.0.1
base_dir = @ROOT@/run
state_dir = @ROOT@/state
log_path = /dev/stderr
info_log_path = /dev/stderr
@SSL@
auth_mechanisms = plain login
auth_failure_delay = 0
mail_location = maildir:@ROOT@/mail/%u/Maildir
pop3_uidl_format = %08Xu%08Xv
# No statistics process: its handshake would hold up every stop by seconds.
stats_writer_socket_path =
@EXTRA@passdb {
  driver = passwd-file
  args = scheme=PLAIN @ROOT@/users
}
userdb {
  driver = passwd-file
  args = @ROOT@/users
  default_fields = uid=@USER@ gid=@GROUP@ home=@ROOT@/mail/%u
}
# No chroot, so that the server also runs as an ordinary user.
service anvil {
  chroot =
}
service pop3-login {
  chroot =
  inet_listener pop3 {
    address = 127.0.0.1
    port = @PLAIN_PORT@
  }
  inet_listener pop3s {
    address = 127.0.0.1
    port = @TLS_PORT@
  }
}
)";
  // Without TLS, logins in clear text are allowed; with it, TLS is required and "<" makes dovecot
  // read the certificate and key from those files.
  std::string ssl = "ssl = no\ndisable_plaintext_auth = no";
  if (tls.Port != TlsPort::kNone) {
    ssl = "ssl = required\nssl_cert = <" + tls.CertFile.string() + "\nssl_key = <" +
          tls.KeyFile.string() + "\nssl_min_protocol = TLSv1.2\ndisable_plaintext_auth = yes";
  }
  // Every placeholder but the two ports is filled once; the ports differ per attempt.
  Substitute(conf, "@SSL@", ssl);
  Substitute(conf, "@ROOT@", root.string());
  Substitute(conf, "@EXTRA@", extra);
  Substitute(conf, "@USER@", mail_user);
  Substitute(conf, "@GROUP@", mail_group);

  const fs::path log = root / "server.log";
  port_ = StartOnFreePort(process_, log, [&](int port) {
    // Each attempt starts from the template so an earlier attempt's port does not stay in it.
    std::string with_port = conf;
    // With implicit TLS only the pop3s listener gets the port; otherwise the plain listener gets
    // it and pop3s gets 0.
    const bool implicit = tls.Port == TlsPort::kImplicit;
    Substitute(with_port, "@PLAIN_PORT@", implicit ? "0" : std::to_string(port));
    Substitute(with_port, "@TLS_PORT@", implicit ? std::to_string(port) : "0");
    WriteFile(root / "dovecot.conf", with_port);
    // -F keeps the master in the foreground, so the spawned pid is the master that Stop signals.
    process_.Start({kDovecot, "-F", "-c", (root / "dovecot.conf").string()}, {}, log);
  });
}

// dovecot's master at times waits seconds for its helpers before it ends; what the tests
// read is on disk by then, so a short grace is enough.
void DovecotPop3Server::Stop() {
  process_.Stop(std::chrono::milliseconds(500));
}

// Counts mail in new and cur, skipping tmp; a missing folder counts as zero through the error
// code.
std::size_t DovecotPop3Server::StoredMessageCount() const {
  const fs::path maildir = dir_.Path() / "mail" / User() / "Maildir";
  std::size_t count = 0;
  for (const char* sub : {"new", "cur"}) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(maildir / sub, ec)) {
      if (entry.is_regular_file()) ++count;
    }
  }
  return count;
}

fs::path DovecotPop3Server::MaildirPath() const {
  return dir_.Path() / "mail" / User() / "Maildir";
}

void DovecotPop3Server::Deliver(const std::string& text, const std::string& unique_name) {
  const fs::path maildir = MaildirPath();
  // Written under tmp and then renamed into new, so the server never sees a message half written.
  const fs::path written = maildir / "tmp" / unique_name;
  WriteFile(written, text);
  // The file takes the Maildir's owner, which is nobody when the tests run as root.
  struct stat owner {};
  if (::stat(maildir.c_str(), &owner) != 0 ||
      ::chown(written.c_str(), owner.st_uid, owner.st_gid) != 0) {
    throw std::runtime_error("cannot hand " + written.string() + " to the mail user");
  }
  fs::rename(written, maildir / "new" / unique_name);
}

std::vector<std::string> DovecotPop3Server::MessageTexts() const {
  const fs::path maildir = dir_.Path() / "mail" / User() / "Maildir";
  std::vector<std::string> texts;
  for (const char* sub : {"new", "cur"}) {
    std::error_code ec;
    // Files come in directory order, so the texts are in no set order.
    for (const auto& entry : fs::directory_iterator(maildir / sub, ec)) {
      if (entry.is_regular_file()) texts.push_back(ReadWholeFile(entry.path()));
    }
  }
  return texts;
}

std::string DovecotPop3Server::Log() const {
  return ReadWholeFile(dir_.Path() / "server.log");
}

// ---------------------------------------------------------------------------------------

std::string AiosmtpdServer::MissingReason() {
  if (::access(kPython, X_OK) != 0) return "python3 is not installed (/usr/bin/python3)";
  // The import is tried with a real python3, since the module may be missing while python3 is
  // there.
  if (!RunQuietly({kPython, "-c", "import aiosmtpd.controller"}))
    return "aiosmtpd is not installed (package python3-aiosmtpd; run scripts/bootstrap)";
  return {};
}

AiosmtpdServer::AiosmtpdServer() : dir_("tvsmtp") {}

AiosmtpdServer::~AiosmtpdServer() {
  Stop();
}

// Without refusals.
void AiosmtpdServer::Start(bool require_login, const ServerTls& tls) {
  Start(require_login, tls, Refusals());
}

// Without TLS.
void AiosmtpdServer::Start(bool require_login, const Refusals& refusals) {
  Start(require_login, ServerTls(), refusals);
}

void AiosmtpdServer::Start(bool require_login, const ServerTls& tls, const Refusals& refusals) {
  const fs::path root = dir_.Path();
  fs::create_directories(root / "received");
  // Settings reach smtp_peer.py only through these environment variables; a login is required only
  // when user and password are set.
  std::vector<std::string> env = {"PYTHONDONTWRITEBYTECODE=1", "PYTHONWARNINGS=ignore"};
  if (require_login) {
    env.push_back("PEER_USER=" + User());
    env.push_back("PEER_PASSWORD=" + Password());
  }
  if (tls.Port != TlsPort::kNone) {
    env.push_back(std::string("PEER_TLS=") +
                  (tls.Port == TlsPort::kImplicit ? "implicit" : "starttls"));
    env.push_back("PEER_TLS_CERT=" + tls.CertFile.string());
    env.push_back("PEER_TLS_KEY=" + tls.KeyFile.string());
  }
  if (!refusals.Recipients.empty()) {
    std::string list;
    // Refused recipients and allowed senders go as comma-separated lists.
    for (const std::string& address : refusals.Recipients)
      list += (list.empty() ? "" : ",") + address;
    env.push_back("PEER_REFUSE_RCPT=" + list);
  }
  if (refusals.Data) env.push_back("PEER_REFUSE_DATA=1");
  // Each variable is set only when its field differs from the default state: a mechanism named,
  // SMTPUTF8 turned off or a limit above zero.
  if (!OnlyMechanism.empty()) env.push_back("PEER_AUTH_ONLY=" + OnlyMechanism);
  if (!OfferSmtpUtf8) env.push_back("PEER_SMTPUTF8=0");
  if (SizeLimit > 0) env.push_back("PEER_SIZE_LIMIT=" + std::to_string(SizeLimit));
  if (!AllowedSenders.empty()) {
    std::string list;
    for (const auto& a : AllowedSenders) list += (list.empty() ? "" : ",") + a;
    env.push_back("PEER_SENDERS=" + list);
  }
  const fs::path log = root / "server.log";
  port_ = StartOnFreePort(process_, log, [&](int port) {
    // The script gets the port and the folder where it files what it receives.
    process_.Start({kPython, std::string(TORVANE_SUPPORT_DIR) + "/smtp_peer.py",
                    std::to_string(port), (root / "received").string()},
                   env, log);
  });
}

void AiosmtpdServer::Stop() {
  process_.Stop(std::chrono::seconds(10));
}

std::vector<AiosmtpdServer::Received> AiosmtpdServer::ReceivedMessages() const {
  const fs::path folder = dir_.Path() / "received";
  std::vector<std::string> stems;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    // Only messages marked ".done" are read, so one still being written is left out; each stem
    // names its .from, .rcpt and .eml files.
    if (entry.path().extension() == ".done") stems.push_back(entry.path().stem().string());
  }
  // Sorted by stem, so the order depends only on the names the script gives.
  std::sort(stems.begin(), stems.end());
  std::vector<Received> result;
  for (const auto& stem : stems) {
    Received message;
    message.MailFrom = ReadWholeFile(folder / (stem + ".from"));
    std::istringstream rcpt(ReadWholeFile(folder / (stem + ".rcpt")));
    for (std::string line; std::getline(rcpt, line);) {
      // One recipient per line; empty lines are skipped.
      if (!line.empty()) message.Recipients.push_back(line);
    }
    message.Data = ReadWholeFile(folder / (stem + ".eml"));
    result.push_back(std::move(message));
  }
  return result;
}

std::string AiosmtpdServer::Log() const {
  return ReadWholeFile(dir_.Path() / "server.log");
}

}  // namespace torvane_test
