// What the tests and benchmarks that run the real program against a real POP3 server share:
// a numbered sample mailbox whose stored bodies can be compared line by line, and a program
// folder's settings file with one account on that server.
#pragma once

#include <QString>

#include <filesystem>
#include <string>
#include <vector>

#include "store/settings_store.h"
#include "tests/support/sample_message.h"

namespace torvane_test {

// A mailbox of numbered messages on one test domain: message k has `BodyLines(k)` lines of
// text, and those with `WithAttachment(k)` carry a small attachment beside them.
struct NumberedMailbox {
  std::string Domain;  // "kill.test"
  int BaseLines = 20;  // message k has BaseLines + (k % Steps) * BaseLines lines
  int Steps = 7;
  int AttachmentEvery = 5;  // every n-th message has an attachment

  std::string MessageId(int k) const { return "<msg" + std::to_string(k) + "@" + Domain + ">"; }
  bool WithAttachment(int k) const { return k % AttachmentEvery == 0; }
  std::vector<std::string> BodyLines(int k) const {
    std::vector<std::string> lines;
    for (int i = 0; i < BaseLines + (k % Steps) * BaseLines; ++i) {
      lines.push_back("Line " + std::to_string(i) + " of message " + std::to_string(k) + " " +
                      std::string(60, static_cast<char>('a' + k % 26)));
    }
    return lines;
  }
  std::string MessageText(int k) const {
    std::string body;
    for (const auto& line : BodyLines(k)) body += line + "\n";
    SampleMessage message;
    message.From("Sender <sender@" + Domain + ">")
        .To("testuser@" + Domain)
        .Subject("Message " + std::to_string(k))
        .MessageId(MessageId(k))
        .Date("Mon, 7 Dec 2026 10:30:00 +0000")
        .Body(body)
        .Boundary("B");
    if (WithAttachment(k)) {
      message.Attach({.FileName = "part" + std::to_string(k) + ".bin", .NameInContentType = false});
    }
    return message.Text();
  }
};

// The Message-ID line's value in a message's text, or nothing.
inline std::string MessageIdInText(const std::string& text) {
  const std::size_t at = text.find("Message-ID: ");
  if (at == std::string::npos) return {};
  return text.substr(at + 12, text.find('\n', at) - at - 12);
}

// One plain account on a POP3 server on loopback.
struct LoopbackAccount {
  std::string Name;
  int Port = 0;
  std::string User;
  std::string Password;
  int TimeoutSeconds = 20;
  int CheckIntervalMinutes = 1;
  int LeaveMailOnServer = -1;  // -1: the program's default; else with DeleteMailFromServerAfter
  int DeleteMailFromServerAfter = 0;
};

// Writes `home`/Torvane.cfg with `account` as its only account (making `home`).
inline void WriteOneAccountSettings(const std::filesystem::path& home,
                                    const LoopbackAccount& account) {
  std::filesystem::create_directories(home);
  SettingsStore settings;
  settings.SetFileName(QString::fromStdString((home / "Torvane.cfg").string()));
  settings.WriteInteger("MailUserCount", 0);
  settings.WriteString("MailUser/0/AccountName", QString::fromStdString(account.Name));
  settings.WriteString("MailUser/0/ServerName", "127.0.0.1");
  settings.WriteInteger("MailUser/0/PortNumber", account.Port);
  settings.WriteString("MailUser/0/IncomingSecurity", "None");
  settings.WriteString("MailUser/0/UserName", QString::fromStdString(account.User));
  settings.WriteString("MailUser/0/PasswordName", QString::fromStdString(account.Password));
  settings.WriteInteger("MailUser/0/TimeoutInterVal", account.TimeoutSeconds);
  settings.WriteInteger("MailUser/0/CheckInterval", account.CheckIntervalMinutes);
  if (account.LeaveMailOnServer >= 0) {
    settings.WriteInteger("MailUser/0/LeaveMailOnServer", account.LeaveMailOnServer);
    settings.WriteInteger("MailUser/0/DeleteMailFromServerAfter",
                          account.DeleteMailFromServerAfter);
  }
  settings.SaveFile();
}

}  // namespace torvane_test
