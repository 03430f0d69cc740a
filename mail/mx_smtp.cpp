#include "mail/mx_smtp.h"

#include <algorithm>

#include "mail/mx_coders.h"
#include "mail/mx_command_text.h"
#include "mail/mx_message.h"
#include "mail/mx_text.h"
#include "mail/transport/mx_resolver.h"

TMxSMTP::TMxSMTP() {
  Port = 25;
}

TMxSMTP::~TMxSMTP() = default;

void TMxSMTP::Assign(const TMxSMTP& source) {
  if (&source == this) return;
  authentication_type_ = source.authentication_type_;
  Host = source.Host;
  MailAgent = source.MailAgent;
  Password = source.Password;
  Port = source.Port;
  Username = source.Username;
  SecurityMode = source.SecurityMode;
}

void TMxSMTP::SetAuthenticationType(TAuthenticationType type) {
  authentication_type_ = type;
  if (type == atLogin) use_ehlo_ = true;
}

void TMxSMTP::SetUseEhlo(bool use_ehlo) {
  use_ehlo_ = use_ehlo;
  if (!use_ehlo) authentication_type_ = atNone;
}

void TMxSMTP::Connect(int timeout_ms) {
  auth_schemes_.clear();
  const std::string name = HeloName.empty() ? GetResolver()->LocalHostName() : HeloName;
  CheckCommandArgument(name, "EHLO");
  ConnectAndRun(timeout_ms, [this, &name, timeout_ms] {
    GetResponse(std::vector<int16_t>{220});
    if (SecurityMode == smSTARTTLS || SecurityMode == smSTARTTLSIfOffered) {
      const bool greeted = SendCmd("EHLO " + name, -1) == 250;
      if (greeted && OffersExtension("STARTTLS")) {
        SendCmd("STARTTLS", 220);
        StartTLS(timeout_ms);
        // What the server said before the encryption no longer counts.
        auth_schemes_.clear();
      } else if (SecurityMode == smSTARTTLS) {
        throw EMxTLSNotOffered("The server " + Host +
                               " does not offer STARTTLS, and the account asks for an "
                               "encrypted connection.");
      } else if (greeted && use_ehlo_) {
        GetAuthTypes();
        return;
      } else {
        SendCmd("HELO " + name, 250);
        return;
      }
    }
    if (use_ehlo_ && SendCmd("EHLO " + name, -1) == 250) {
      GetAuthTypes();
      return;
    }
    SendCmd("HELO " + name, 250);
  });
}

void TMxSMTP::GetAuthTypes() {
  for (const auto& text_line : LastCmdResult.Text) {
    const std::string line = UpperAscii(text_line);
    if (line.compare(0, 5, "AUTH ") != 0 && line.compare(0, 5, "AUTH=") != 0) continue;
    std::string rest = line.substr(4);
    while (!rest.empty()) {
      std::replace(rest.begin(), rest.end(), '=', ' ');
      const std::size_t blank = rest.find(' ');
      std::string word;
      if (blank == std::string::npos) {
        word = rest;
        rest.clear();
      } else {
        word = rest.substr(0, blank);
        rest.erase(0, blank + 1);
      }
      if (std::find(auth_schemes_.begin(), auth_schemes_.end(), word) == auth_schemes_.end())
        auth_schemes_.push_back(word);
    }
  }
}

bool TMxSMTP::OffersExtension(const std::string& keyword) const {
  // The first text line is the server's name; each later one starts with a keyword.
  for (std::size_t i = 1; i < LastCmdResult.Text.size(); ++i) {
    const std::string_view line = TrimSpaceOrControl(LastCmdResult.Text[i]);
    if (SameTextIgnoringCase(line.substr(0, line.find(' ')), keyword)) return true;
  }
  return false;
}

bool TMxSMTP::IsAuthProtocolAvailable(TAuthenticationType type) {
  if (type != atLogin) return false;
  return std::any_of(auth_schemes_.begin(), auth_schemes_.end(),
                     [](const std::string& scheme) { return UpperAscii(scheme) == "LOGIN"; });
}

bool TMxSMTP::Authenticate() {
  bool result = false;
  if (authentication_type_ == atLogin) {
    SendCmd("AUTH LOGIN", 334);
    SendCmd(EncodeString<TMxEncoderMIME>(Username), 334);
    const std::string encoded = EncodeString<TMxEncoderMIME>(Password);
    RunMaskingSecrets({Password, encoded}, [&] { SendCmd(encoded, 235); });
    result = true;
  }
  did_authenticate_ = true;
  return result;
}

void TMxSMTP::Send(TMxMessage& message) {
  // Every address is checked before the first command, so a bad one stops the send with
  // nothing handed over.
  CheckCommandArgument(message.From.Address, "MAIL FROM");
  const TMxEMailAddressList* lists[] = {&message.Recipients, &message.CCList, &message.BccList};
  for (const auto* list : lists) {
    for (int i = 0; i < list->Count(); ++i)
      CheckCommandArgument(list->GetItem(i).Address, "RCPT TO");
  }

  SendCmd("RSET", -1);
  if (authentication_type_ != atNone && IsAuthProtocolAvailable(authentication_type_) &&
      !did_authenticate_)
    Authenticate();
  SendCmd("MAIL FROM:<" + message.From.Address + ">", 250);
  std::vector<std::string> refused;
  int refusal_code = 0;
  std::string refusal_text;
  for (const auto* list : lists) {
    for (int i = 0; i < list->Count(); ++i) {
      const std::string& address = list->GetItem(i).Address;
      const int code = SendCmd("RCPT TO:<" + address + ">", -1);
      if (code == 250 || code == 251) continue;
      refused.push_back(address);
      if (refusal_code == 0) {
        refusal_code = code;
        for (const std::string& line : LastCmdResult.Text) {
          if (!refusal_text.empty()) refusal_text += ' ';
          refusal_text += line;
        }
      }
    }
  }
  if (!refused.empty()) {
    // The recipients already taken must not get a message the others miss.
    SendCmd("RSET", -1);
    std::string names;
    for (const std::string& address : refused) names += (names.empty() ? "" : ", ") + address;
    throw EMxRecipientsRefused(refusal_code,
                               "The server refused the recipient" +
                                   std::string(refused.size() > 1 ? "s " : " ") + names + ": " +
                                   std::to_string(refusal_code) + " " + refusal_text,
                               refused);
  }
  SendCmd("DATA", 354);
  message.ExtraHeaders.SetValue("X-Mailer", MailAgent);
  // The message text goes out in large blocks rather than a socket write (and a progress
  // event) per line.
  OpenWriteBuffer();
  try {
    SendMsg(message, false);
    CloseWriteBuffer();
  } catch (...) {
    CancelWriteBuffer();
    throw;
  }
  SendCmd(".", 250);
}

void TMxSMTP::Expand(const std::string& name, TStringList& lines) {
  CheckCommandArgument(name, "EXPN");
  SendCmd("EXPN " + name, std::vector<int16_t>{250, 251});
  lines.insert(lines.end(), LastCmdResult.Text.begin(), LastCmdResult.Text.end());
}

std::string TMxSMTP::Verify(const std::string& name) {
  CheckCommandArgument(name, "VRFY");
  SendCmd("VRFY " + name, std::vector<int16_t>{250, 251});
  return LastCmdResult.Text.empty() ? std::string() : LastCmdResult.Text.front();
}
