// Pieces of POP3 checks for the scripted server: a mailbox (sizes and unique ids), the
// opening of a check (login, LIST, STAT, UIDL and the STATs before a walk), the fetch of
// one message and the end of a check. A test script is a few of these in a row.
#pragma once

#include <string>
#include <vector>

#include "tests/support/sample_message.h"
#include "tests/support/scripted_server.h"

namespace pop3_script {

struct Mailbox {
  std::vector<long long> sizes;   // octets of messages 1..n
  std::vector<std::string> uids;  // unique ids; without them the server refuses UIDL
  bool uidl = true;
  // Whether CAPA lists PIPELINING; without it the server refuses CAPA, as old servers do.
  bool pipelining = false;

  long long Total() const {
    long long total = 0;
    for (long long size : sizes) total += size;
    return total;
  }
  int Count() const { return static_cast<int>(sizes.size()); }
};

// A message as the server sends it after "+OK": header, empty line, body, "." line.
inline std::vector<std::string> MessageLines(const std::string& id, const std::string& subject,
                                             const std::vector<std::string>& body = {
                                                 "Hello Bob."}) {
  std::string text;
  for (const std::string& line : body) text += line + "\n";
  std::vector<std::string> lines = torvane_test::SampleMessage()
                                       .From("Ann Smith <ann@example.com>")
                                       .To("bob@example.com")
                                       .Subject(subject)
                                       .MessageId(id)
                                       .Date("Mon, 7 Dec 2026 10:30:00 +0000")
                                       .Body(text)
                                       .Lines();
  lines.push_back(".");
  return lines;
}

// A header as TOP n 0 sends it.
inline std::vector<std::string> HeaderLines(const std::string& id) {
  return {"From: Ann <ann@example.com>", "Message-ID: " + id, "", "."};
}

// The header of a message as TOP n 0 sends it: its lines up to the empty line, then ".".
inline std::vector<std::string> HeaderOf(const std::vector<std::string>& message) {
  std::vector<std::string> header;
  for (const std::string& line : message) {
    header.push_back(line);
    if (line.empty()) break;
  }
  header.push_back(".");
  return header;
}

inline void Send(ScriptedServer& server, const std::vector<std::string>& lines) {
  for (const auto& line : lines) server.Reply(line);
}

inline void Login(ScriptedServer& server) {
  server.Script({"S: +OK ready", "C: USER bob", "S: +OK", "C: PASS secret", "S: +OK logged in"});
}

inline void List(ScriptedServer& server, const Mailbox& box) {
  server.Expect("LIST").Reply("+OK");
  for (int i = 0; i < box.Count(); ++i) {
    server.Reply(std::to_string(i + 1) + " " + std::to_string(box.sizes[static_cast<size_t>(i)]));
  }
  server.Reply(".");
}

inline void Stat(ScriptedServer& server, const Mailbox& box) {
  server.Expect("STAT").Reply("+OK " + std::to_string(box.Count()) + " " +
                              std::to_string(box.Total()));
}

// `listing`: the UIDL listing lines as the server sends them ("n uid"), when they are not
// simply the uids in order (another order, a repeated id, a line missing).
inline void Uidl(ScriptedServer& server, const Mailbox& box,
                 const std::vector<std::string>& listing = {}) {
  if (!box.uidl) {
    server.Expect("UIDL").Reply("-ERR not supported");
    return;
  }
  server.Expect("UIDL").Reply("+OK");
  if (!listing.empty()) {
    Send(server, listing);
  } else {
    for (std::size_t i = 0; i < box.uids.size(); ++i) {
      server.Reply(std::to_string(i + 1) + " " + box.uids[i]);
    }
  }
  server.Reply(".");
}

// CAPA, refused or listing PIPELINING as the mailbox says.
inline void Capa(ScriptedServer& server, const Mailbox& box) {
  if (!box.pipelining) {
    server.Expect("CAPA").Reply("-ERR unknown command");
    return;
  }
  server.Expect("CAPA");
  Send(server, {"+OK", "TOP", "UIDL", "PIPELINING", "."});
}

// Login, LIST, STAT, UIDL and STAT; `walks`: the mailbox changed and holds mail, so the
// check asks STAT once more for the count of its walk, and CAPA where the walk may fetch
// several messages by their unique ids.
inline void Opening(ScriptedServer& server, const Mailbox& box, bool walks = true,
                    const std::vector<std::string>& listing = {}) {
  Login(server);
  List(server, box);
  Stat(server, box);
  Uidl(server, box, listing);
  Stat(server, box);
  if (walks) {
    Stat(server, box);
    if (box.uidl && box.Count() >= 2) Capa(server, box);
  }
}

// RETR n with the message (its size comes from the opening LIST).
inline void Fetch(ScriptedServer& server, int number, const std::vector<std::string>& message) {
  server.Expect("RETR " + std::to_string(number)).Reply("+OK");
  Send(server, message);
}

// TOP n 0 with the header, or refused as a server without TOP does.
inline void Top(ScriptedServer& server, int number, const std::vector<std::string>& header) {
  server.Expect("TOP " + std::to_string(number) + " 0").Reply("+OK");
  Send(server, header);
}
inline void RefuseTop(ScriptedServer& server, int number) {
  server.Expect("TOP " + std::to_string(number) + " 0").Reply("-ERR TOP not supported");
}
// DELE n, done or refused (a maildrop in use or read-only).
inline void Dele(ScriptedServer& server, int number, bool refused = false) {
  server.Expect("DELE " + std::to_string(number))
      .Reply(refused ? "-ERR [IN-USE] Mailbox is read-only" : "+OK deleted");
}

// DELE n at whatever moment the check chooses (once the batch holding the message is on
// disk), answered as done.
inline void DeleWhenever(ScriptedServer& server, int number) {
  server.Whenever("DELE " + std::to_string(number), "+OK deleted");
}

// The end of a check: LIST for the counts saved, then QUIT; `more` closes the connection
// so that a later check can follow in the same script.
inline void Ending(ScriptedServer& server, const Mailbox& after, bool more = false) {
  List(server, after);
  if (more) {
    server.Expect("QUIT").Close();
  } else {
    server.Expect("QUIT");
  }
}

}  // namespace pop3_script
