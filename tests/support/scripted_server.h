// A scripted protocol peer for tests: listens on 127.0.0.1 on a free port, accepts a
// connection and plays a scenario of expected client lines and server replies, in the
// manner of
//
//   ScriptedServer server;
//   server.Script({"S: +OK ready", "C: USER bob", "S: +OK", "C: QUIT"});
//   server.Start();
//   ... the client talks to 127.0.0.1:server.Port() ...
//   EXPECT_EQ(server.Finish(), "");
//
// It records every line it received, can close the connection or stall at any point, and
// tells at the end whether the whole scenario was played. Plain C++ and POSIX.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class ScriptedServer {
 public:
  ScriptedServer();
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  int Port() const { return port_; }

  // Building the scenario, before Start.
  // Lines "C: text" (Expect) and "S: text" (Reply), written in place or kept in a table.
  ScriptedServer& Script(const std::vector<std::string>& lines);
  // The next client line must equal `line`; a final "*" matches any rest ("EHLO *", "*").
  ScriptedServer& Expect(const std::string& line);
  // A client line that may come in place of any expected line, once, answered with
  // `reply` (CR LF added): for commands whose moment the client chooses (a DELE sent once
  // a batch is on disk). The scenario is played only when each such line came.
  ScriptedServer& Whenever(const std::string& line, const std::string& reply);
  // Takes client lines up to and including the line `end` without checking them; they
  // are kept as one of Blocks().
  ScriptedServer& ExpectBlock(const std::string& end = ".");
  // Sends `line` and CR LF.
  ScriptedServer& Reply(const std::string& line);
  // Sends bytes as they are (a partial line, a large block); shared text is not copied,
  // so one big reply can be played many times.
  ScriptedServer& SendRaw(std::string bytes);
  ScriptedServer& SendRaw(std::shared_ptr<const std::string> bytes);
  // Waits before the next step.
  ScriptedServer& Delay(int milliseconds);
  // Closes the connection here; a later step waits for the next connection. A client that
  // hangs up while the reply just before is sent is no failure.
  ScriptedServer& Close();
  // Stops answering and reading: keeps the connection open until the client hangs up (or
  // the server is stopped), then records what the client sent meanwhile; a later step
  // waits for the next connection. Reaching a stall counts as having played what came
  // before it.
  ScriptedServer& Stall();
  // A misbehaving server: sends `pattern` over and over, as fast as the client takes it
  // (Flood) or one byte every `interval_ms` (Trickle), until the client hangs up or the
  // server is stopped; the connection is then closed. Reaching it counts as having played
  // what came before it.
  ScriptedServer& Flood(std::string pattern);
  ScriptedServer& Trickle(std::string pattern, int interval_ms);
  // Waits for bytes from the client and takes them, lines or not (a TLS ClientHello); what
  // one read brought is kept as a block of one entry in Blocks().
  ScriptedServer& Swallow();
  // Takes the client's bytes up to and including the line `end` (CR LF ended) in large
  // reads and keeps none of them, only their number in DiscardedBytes(): a message text of
  // hundreds of megabytes that a benchmark sends.
  ScriptedServer& Discard(const std::string& end = ".");

  // Starts playing on a thread of its own. The port is listening from construction on: a
  // server never started takes connections into its backlog and never answers them (a
  // server that never greets, or just some other program on the port).
  void Start();
  // Waits up to `timeout_ms` for the scenario to be played and the client to leave, then
  // stops the server. Returns "" when every step was played and nothing unexpected came,
  // else a description of what went wrong.
  std::string Finish(int timeout_ms = 10000);
  // Whether every step has been played so far.
  bool Played() const { return played_.load(); }
  // Whether the client sent something (or hung up) after the server stalled: it is then
  // waiting for a reply that does not come.
  bool WrittenWhileStalled() const { return written_while_stalled_.load(); }

  std::vector<std::string> Received() const;  // every line from the client, in order
  std::vector<std::vector<std::string>> Blocks() const;
  int Connections() const { return connections_.load(); }
  std::uint64_t DiscardedBytes() const { return discarded_bytes_.load(); }

 private:
  enum class Kind {
    kExpect,
    kBlock,
    kSend,
    kDelay,
    kClose,
    kStall,
    kFlood,
    kTrickle,
    kSwallow,
    kDiscard
  };
  struct Step {
    Kind kind;
    std::string text;
    std::shared_ptr<const std::string> bytes;
    int milliseconds = 0;
  };

  void Run();
  bool AcceptClient();
  // One line from the client into `line`; false when it closed the connection.
  bool ReadLine(std::string& line);
  // Takes bytes up to and including the line `end`; false when the client closed first.
  bool DiscardThrough(const std::string& end);
  bool SendAll(const char* data, std::size_t size);
  // Waits for `events` on `fd` or the stop signal; false when stopped or timed out.
  bool WaitFor(int fd, short events, int timeout_ms = -1);
  void CloseClient();
  void Fail(const std::string& why);
  void Record(const std::string& line);
  std::string Describe(std::size_t step) const;

  // A line the client sent for one of the Whenever lines: answered; false for any other.
  bool AnswerWhenever(const std::string& line);

  std::vector<Step> steps_;
  std::vector<std::pair<std::string, std::string>> whenever_;
  std::vector<bool> whenever_used_;
  int listen_fd_ = -1;
  int client_fd_ = -1;
  int stop_fd_ = -1;
  int port_ = 0;
  std::string input_;  // bytes from the client; lines before input_start_ are taken
  std::size_t input_start_ = 0;
  std::thread thread_;
  std::atomic<bool> played_{false};
  std::atomic<bool> written_while_stalled_{false};
  std::atomic<bool> finished_{false};
  std::atomic<int> connections_{0};
  std::atomic<std::uint64_t> discarded_bytes_{0};
  mutable std::mutex mutex_;
  std::condition_variable done_;
  std::string failure_;
  std::vector<std::string> received_;
  std::vector<std::vector<std::string>> blocks_;
};
