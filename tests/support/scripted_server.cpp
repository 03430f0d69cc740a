/*
 * Plays a scripted protocol scenario against one client at a time on its own thread, while the
 * test thread builds the steps beforehand and reads the results afterwards. The builders only
 * append to steps_ and whenever_, so the scenario has to be complete before Start(). Run() then
 * walks the steps in order, accepting a connection whenever none is open, and fills received_,
 * blocks_ and failure_ under mutex_. An eventfd serves as the stop signal: once written, it is
 * never read, so every later WaitFor() returns false. This is how Finish() and the destructor pull
 * the thread out of any blocking wait.
 */
#include "tests/support/scripted_server.h"

#ifndef _GNU_SOURCE
#define _GNU_SOURCE  // POLLRDHUP
#endif
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

// Opens both descriptors at construction, so Port() is known and connections queue in the backlog
// of 8 even before Start().
ScriptedServer::ScriptedServer() {
  stop_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (stop_fd_ < 0 || listen_fd_ < 0) throw std::runtime_error("scripted server: no socket");
  int one = 1;
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port; getsockname below reads back which one it chose.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listen_fd_, 8) != 0 ||
      getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error(std::string("scripted server: ") + std::strerror(errno));
  }
  port_ = ntohs(address.sin_port);
}

ScriptedServer::~ScriptedServer() {
  // Signals stop before joining, so a thread blocked in a read or a stall returns instead of
  // hanging the destructor.
  uint64_t one = 1;
  [[maybe_unused]] ssize_t written = write(stop_fd_, &one, sizeof one);
  if (thread_.joinable()) thread_.join();
  CloseClient();
  close(listen_fd_);
  close(stop_fd_);
}

ScriptedServer& ScriptedServer::Script(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    // rfind with position 0 only tests the prefix: "C: USER bob" becomes Expect("USER bob").
    if (line.rfind("C: ", 0) == 0) {
      Expect(line.substr(3));
    } else if (line.rfind("S: ", 0) == 0) {
      Reply(line.substr(3));
    } else {
      throw std::invalid_argument("scripted server: a script line begins with C: or S: (" + line +
                                  ")");
    }
  }
  return *this;
}

ScriptedServer& ScriptedServer::Expect(const std::string& line) {
  steps_.push_back({Kind::kExpect, line, nullptr});
  return *this;
}

ScriptedServer& ScriptedServer::ExpectBlock(const std::string& end) {
  steps_.push_back({Kind::kBlock, end, nullptr});
  return *this;
}

ScriptedServer& ScriptedServer::Reply(const std::string& line) {
  return SendRaw(line + "\r\n");
}

ScriptedServer& ScriptedServer::SendRaw(std::string bytes) {
  return SendRaw(std::make_shared<const std::string>(std::move(bytes)));
}

// The step holds the shared pointer, so the same large buffer can back any number of send steps.
ScriptedServer& ScriptedServer::SendRaw(std::shared_ptr<const std::string> bytes) {
  steps_.push_back({Kind::kSend, std::string(), std::move(bytes)});
  return *this;
}

ScriptedServer& ScriptedServer::Delay(int milliseconds) {
  steps_.push_back({Kind::kDelay, std::string(), nullptr, milliseconds});
  return *this;
}

ScriptedServer& ScriptedServer::Close() {
  steps_.push_back({Kind::kClose, std::string(), nullptr});
  return *this;
}

ScriptedServer& ScriptedServer::Stall() {
  steps_.push_back({Kind::kStall, std::string(), nullptr});
  return *this;
}

ScriptedServer& ScriptedServer::Flood(std::string pattern) {
  steps_.push_back({Kind::kFlood, std::move(pattern), nullptr});
  return *this;
}

ScriptedServer& ScriptedServer::Trickle(std::string pattern, int interval_ms) {
  steps_.push_back({Kind::kTrickle, std::move(pattern), nullptr, interval_ms});
  return *this;
}

ScriptedServer& ScriptedServer::Swallow() {
  steps_.push_back({Kind::kSwallow, std::string(), nullptr});
  return *this;
}

ScriptedServer& ScriptedServer::Discard(const std::string& end) {
  steps_.push_back({Kind::kDiscard, end, nullptr});
  return *this;
}

void ScriptedServer::Start() {
  // Calling it again while the thread runs does nothing.
  if (thread_.joinable()) return;
  thread_ = std::thread([this] { Run(); });
}

std::string ScriptedServer::Finish(int timeout_ms) {
  // A scenario that was never started is played now, so Finish alone is enough for a scenario
  // whose client connects on its own.
  if (!thread_.joinable()) Start();
  {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                   [this] { return finished_.load(); });
  }
  // Sent whether or not the wait timed out, so a thread still blocked on the client is stopped and
  // the join below returns.
  uint64_t one = 1;
  [[maybe_unused]] ssize_t written = write(stop_fd_, &one, sizeof one);
  thread_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  return failure_;
}

std::vector<std::string> ScriptedServer::Received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

std::vector<std::vector<std::string>> ScriptedServer::Blocks() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return blocks_;
}

ScriptedServer& ScriptedServer::Whenever(const std::string& line, const std::string& reply) {
  whenever_.emplace_back(line, reply);
  whenever_used_.push_back(false);
  return *this;
}

bool ScriptedServer::AnswerWhenever(const std::string& line) {
  for (std::size_t k = 0; k < whenever_.size(); ++k) {
    // Each entry answers once; a second identical line only matches another unused entry with the
    // same text.
    if (whenever_used_[k] || whenever_[k].first != line) continue;
    whenever_used_[k] = true;
    const std::string reply = whenever_[k].second + "\r\n";
    SendAll(reply.data(), reply.size());
    return true;
  }
  return false;
}

// Keeps the first failure, since later ones usually follow from it.
void ScriptedServer::Fail(const std::string& why) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (failure_.empty()) failure_ = why;
}

void ScriptedServer::Record(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  received_.push_back(line);
}

std::string ScriptedServer::Describe(std::size_t step) const {
  const Step& s = steps_[step];
  std::string what;
  switch (s.kind) {
    case Kind::kExpect:
      what = "expecting \"" + s.text + "\"";
      break;
    case Kind::kBlock:
      what = "taking a block up to \"" + s.text + "\"";
      break;
    case Kind::kSend:
      what = "sending " + std::to_string(s.bytes->size()) + " bytes";
      break;
    case Kind::kDelay:
      what = "waiting";
      break;
    case Kind::kClose:
      what = "closing";
      break;
    case Kind::kStall:
      what = "stalling";
      break;
    case Kind::kFlood:
      what = "flooding";
      break;
    case Kind::kTrickle:
      what = "trickling";
      break;
    case Kind::kSwallow:
      what = "taking bytes";
      break;
    case Kind::kDiscard:
      what = "taking data up to \"" + s.text + "\"";
      break;
  }
  // Steps are numbered from 1 in the message: index 0 reads "step 1 (expecting "USER bob")".
  return "step " + std::to_string(step + 1) + " (" + what + ")";
}

bool ScriptedServer::WaitFor(int fd, short events, int timeout_ms) {
  for (;;) {
    pollfd fds[2] = {{fd, events, 0}, {stop_fd_, POLLIN, 0}};
    int rc = poll(fds, 2, timeout_ms);
    if (rc < 0 && errno == EINTR) continue;
    // A stop signal wins even when `fd` is also ready, and a timeout or poll error reads as
    // stopped.
    if (rc <= 0 || fds[1].revents != 0) return false;
    return true;
  }
}

bool ScriptedServer::AcceptClient() {
  if (!WaitFor(listen_fd_, POLLIN)) return false;
  client_fd_ = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (client_fd_ < 0) return false;
  // Each connection starts with an empty buffer, so bytes left over from a closed connection never
  // reach the next one.
  input_.clear();
  input_start_ = 0;
  ++connections_;
  return true;
}

void ScriptedServer::CloseClient() {
  if (client_fd_ >= 0) {
    shutdown(client_fd_, SHUT_RDWR);
    close(client_fd_);
    client_fd_ = -1;
  }
}

// Returns a line already buffered before it reads any more. With input "USER bob\r\nQU", it yields
// "USER bob", sets input_start_ to 10 and keeps "QU" until its LF comes.
bool ScriptedServer::ReadLine(std::string& line) {
  for (;;) {
    std::size_t lf = input_.find('\n', input_start_);
    if (lf != std::string::npos) {
      // Strips only a CR that sits right before the LF and inside the current line, so a bare LF
      // also ends a line.
      std::size_t end = lf > input_start_ && input_[lf - 1] == '\r' ? lf - 1 : lf;
      line.assign(input_, input_start_, end - input_start_);
      input_start_ = lf + 1;
      return true;
    }
    // Drop the lines already taken before reading more (keeps a long block linear).
    input_.erase(0, input_start_);
    input_start_ = 0;
    if (!WaitFor(client_fd_, POLLIN)) return false;
    char buffer[65536];
    ssize_t got = recv(client_fd_, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    input_.append(buffer, static_cast<std::size_t>(got));
  }
}

namespace {

// Where `marker` (a line end, the end line and CR LF) begins in `data` from `from` on, or
// npos. Looks for the end line's first byte, which message data holds seldom (base64 never
// a "."), so that hundreds of megabytes go by at the speed of memchr.
std::size_t FindEndLine(const std::string& data, std::size_t from, const std::string& marker) {
  // Starting at from + 1 keeps at - 1 at or after `from`, so the check for a preceding '\n' never
  // reads before the searched range.
  for (std::size_t at = from + 1; at < data.size();) {
    const void* hit = std::memchr(data.data() + at, marker[1], data.size() - at);
    if (hit == nullptr) break;
    at = static_cast<std::size_t>(static_cast<const char*>(hit) - data.data());
    // For the end "." the marker is "\n.\r\n": memchr finds each '.', and only one that follows a
    // '\n' and is followed by CR LF counts.
    if (data[at - 1] == '\n' && data.compare(at - 1, marker.size(), marker) == 0) return at - 1;
    ++at;
  }
  return std::string::npos;
}

}  // namespace

bool ScriptedServer::DiscardThrough(const std::string& end) {
  // The end line follows a line end; the data's first line follows the command's.
  const std::string marker = "\n" + end + "\r\n";
  // Puts a '\n' in front when nothing precedes the data, so an end line that is the very first
  // line still matches the marker. Counting starts at input_start_, so this byte is never counted.
  if (input_start_ == 0) {
    input_.insert(0, 1, '\n');
    input_start_ = 1;
  }
  // Bytes from input_start_ on are not counted yet; the search begins at search_from.
  std::size_t search_from = input_start_ - 1;
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const std::size_t found = FindEndLine(input_, search_from, marker);
    if (found != std::string::npos) {
      // The count includes the end line itself: a body "a\r\n" ended by ".\r\n" counts 6 bytes.
      const std::size_t past = found + marker.size();
      discarded_bytes_ += past - input_start_;
      input_start_ = past;
      return true;
    }
    // Counts what came and keeps only the bytes that may begin the marker.
    discarded_bytes_ += input_.size() - input_start_;
    // Up to marker.size() - 1 tail bytes are kept, because a marker may straddle two reads; they
    // are already counted, hence input_start_ moves to the end.
    const std::size_t keep_from = std::max(search_from, input_.size() - (marker.size() - 1));
    input_.erase(0, keep_from);
    input_start_ = input_.size();
    search_from = 0;
    if (!WaitFor(client_fd_, POLLIN)) return false;
    const ssize_t got = recv(client_fd_, buffer.data(), buffer.size(), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    input_.append(buffer.data(), static_cast<std::size_t>(got));
  }
}

// Sends without blocking and waits for POLLOUT on a full buffer, so a stop signal can still end a
// send to a client that stopped reading.
bool ScriptedServer::SendAll(const char* data, std::size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE.
    ssize_t sent = send(client_fd_, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      data += sent;
      size -= static_cast<std::size_t>(sent);
    } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      if (!WaitFor(client_fd_, POLLOUT)) return false;
    } else {
      return false;
    }
  }
  return true;
}

// A step that fails leaves `step` on it, so the checks after the loop know how far the scenario
// got.
void ScriptedServer::Run() {
  std::size_t step = 0;
  bool ok = true;
  while (ok && step < steps_.size()) {
    // Accepts lazily: at the start, and after a Close or Stall step has closed the previous
    // connection.
    if (client_fd_ < 0 && !AcceptClient()) {
      Fail(Describe(step) + ": no client connected");
      ok = false;
      break;
    }
    const Step& s = steps_[step];
    switch (s.kind) {
      case Kind::kExpect: {
        std::string line;
        bool read = ReadLine(line);
        while (read) {
          Record(line);
          // Every line is recorded; a Whenever line is answered and skipped, and any other line
          // ends the loop and is checked against the expected text.
          if (line == s.text || !AnswerWhenever(line)) break;
          read = ReadLine(line);
        }
        if (!read) {
          Fail(Describe(step) + ": the client closed the connection");
          ok = false;
          break;
        }
        // A final '*' matches by prefix: "EHLO *" accepts "EHLO host" and "EHLO ", and "*" alone
        // accepts any line.
        bool prefix = !s.text.empty() && s.text.back() == '*';
        bool match = prefix
                         ? line.compare(0, s.text.size() - 1, s.text, 0, s.text.size() - 1) == 0 &&
                               line.size() >= s.text.size() - 1
                         : line == s.text;
        if (!match) {
          Fail(Describe(step) + ": received \"" + line + "\"");
          ok = false;
        }
        break;
      }
      case Kind::kBlock: {
        std::vector<std::string> block;
        std::string line;
        for (;;) {
          if (!ReadLine(line)) {
            Fail(Describe(step) + ": the client closed the connection inside the block");
            ok = false;
            break;
          }
          Record(line);
          if (line == s.text) break;
          block.push_back(line);
        }
        std::lock_guard<std::mutex> lock(mutex_);
        blocks_.push_back(std::move(block));
        break;
      }
      case Kind::kSend:
        if (!SendAll(s.bytes->data(), s.bytes->size())) {
          // A client that hangs up on a reply the scenario ends the connection with
          // anyway (a flood, a broken reply) is what such a test wants.
          bool closing_next = step + 1 < steps_.size() && steps_[step + 1].kind == Kind::kClose;
          // The Close step is consumed here, and the ++step below moves past it.
          if (closing_next) {
            CloseClient();
            ++step;
          } else {
            Fail(Describe(step) + ": the client is gone");
            ok = false;
          }
        }
        break;
      case Kind::kDelay: {
        pollfd stop = {stop_fd_, POLLIN, 0};
        // poll returns 0 only when the full delay passed without a stop.
        if (poll(&stop, 1, s.milliseconds) != 0) ok = false;  // stopped meanwhile
        break;
      }
      case Kind::kClose:
        CloseClient();
        break;
      case Kind::kStall: {
        // Stall, Flood and Trickle can only end when the client leaves or the server is stopped,
        // so a final one marks the scenario played on arrival.
        if (step + 1 == steps_.size()) played_ = true;
        // Read nothing while stalled (a client that writes runs into full buffers);
        // once the client has hung up, record what it sent meanwhile. Whether it wrote
        // at all is told at once: a test may wait for the client to wait for a reply.
        if (input_start_ < input_.size() || WaitFor(client_fd_, POLLIN | POLLRDHUP))
          written_while_stalled_ = true;
        // Blocks until the client hangs up or the server is stopped; only after a hangup are the
        // pending lines drained and recorded.
        if (WaitFor(client_fd_, POLLRDHUP)) {
          std::string line;
          while (ReadLine(line)) Record(line);
        }
        CloseClient();
        break;
      }
      case Kind::kFlood:
      case Kind::kTrickle: {
        if (step + 1 == steps_.size()) played_ = true;
        const bool flood = s.kind == Kind::kFlood;
        std::string block;
        if (flood) {
          while (block.size() < 65536) block += s.text;
        }
        // Trickle cycles through the pattern byte by byte. Flood resends a block of at least 64
        // KiB, for example 13108 copies of a 5-byte pattern. The loop ends only on a send failure
        // or a stop, after which the step still counts as played.
        for (std::size_t at = 0;; at = (at + 1) % s.text.size()) {
          if (flood ? !SendAll(block.data(), block.size()) : !SendAll(&s.text[at], 1)) break;
          if (!flood) {
            pollfd stop = {stop_fd_, POLLIN, 0};
            if (poll(&stop, 1, s.milliseconds) != 0) break;
          }
        }
        CloseClient();
        break;
      }
      case Kind::kSwallow: {
        if (!WaitFor(client_fd_, POLLIN)) {
          Fail(Describe(step) + ": nothing came");
          ok = false;
          break;
        }
        char buffer[65536];
        ssize_t got = recv(client_fd_, buffer, sizeof buffer, 0);
        if (got <= 0) {
          Fail(Describe(step) + ": the client closed the connection");
          ok = false;
        } else {
          std::lock_guard<std::mutex> lock(mutex_);
          blocks_.push_back({std::string(buffer, static_cast<std::size_t>(got))});
        }
        // Buffered bytes are dropped along with the swallowed read, so the next step starts from
        // fresh input.
        input_.clear();
        input_start_ = 0;
        break;
      }
      case Kind::kDiscard:
        if (!DiscardThrough(s.text)) {
          Fail(Describe(step) + ": the client closed the connection inside the data");
          ok = false;
        }
        break;
    }
    if (ok) ++step;
  }
  // Every Whenever line must have come at least once for the scenario to count as played.
  for (std::size_t k = 0; ok && k < whenever_.size(); ++k) {
    if (!whenever_used_[k]) {
      Fail("\"" + whenever_[k].first + "\" never came");
      ok = false;
    }
  }
  if (ok) {
    played_ = true;
    // After the scenario: whatever else the client sends is unexpected.
    std::string line;
    // Keeps reading until the client closes or the server is stopped, so Finish's wait also covers
    // the client's leaving, and any extra line becomes the failure.
    if (client_fd_ >= 0 && ReadLine(line)) {
      Record(line);
      Fail("after the last step: received \"" + line + "\"");
      while (ReadLine(line)) Record(line);
    }
  } else if (step < steps_.size() && failure_.empty()) {
    // Only reached after a stop, such as a Delay cut short, since every other failure has already
    // set failure_.
    Fail(Describe(step) + ": stopped before it was played");
  }
  CloseClient();
  {
    // Setting finished_ under the mutex that done_.wait_for uses keeps Finish from missing the
    // notification between its check and its wait.
    std::lock_guard<std::mutex> lock(mutex_);
    finished_ = true;
  }
  done_.notify_all();
}
