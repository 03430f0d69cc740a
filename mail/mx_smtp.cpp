/*
 * An SMTP client. Connect greets the server with EHLO or HELO, upgrades to TLS with STARTTLS when
 * asked, and reads the EHLO reply for SMTPUTF8, SIZE and the AUTH mechanisms. Send checks every
 * envelope address and measures the text against the SIZE limit. It then logs in once per session
 * and runs RSET, MAIL FROM, RCPT TO for each recipient, DATA and the closing ".". The offered
 * extensions live in auth_schemes_, offers_smtputf8_, offers_size_ and size_limit_, and they are
 * parsed from LastCmdResult. That parsing must run while LastCmdResult still holds the EHLO reply.
 */
#include "mail/mx_smtp.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <ostream>
#include <streambuf>

#include "mail/mx_coders.h"
#include "mail/mx_command_text.h"
#include "mail/mx_idna.h"
#include "mail/mx_message.h"
#include "mail/mx_stream_io.h"
#include "mail/mx_text.h"
#include "mail/transport/mx_resolver.h"

TMxSMTP::TMxSMTP() {
  Port = 25;
}

TMxSMTP::~TMxSMTP() = default;

// Copies the account and connection settings only. use_ehlo_, HeloName, the offered extensions and
// whether this session has logged in stay as they were here.
void TMxSMTP::Assign(const TMxSMTP& source) {
  if (&source == this) return;
  authentication_type_ = source.authentication_type_;
  Host = source.Host;
  MailAgent = source.MailAgent;
  Password = source.Password;
  Port = source.Port;
  Username = source.Username;
  SecurityMode = source.SecurityMode;
  EnvelopeSender = source.EnvelopeSender;
}

// atLogin needs EHLO, because AUTH mechanisms are learned only from an EHLO reply. A HELO reply
// leaves auth_schemes_ empty.
void TMxSMTP::SetAuthenticationType(TAuthenticationType type) {
  authentication_type_ = type;
  if (type == atLogin) use_ehlo_ = true;
}

// The reverse of SetAuthenticationType: without EHLO no mechanism can be learned, so login is
// turned off. Together the two setters keep atLogin implying use_ehlo_.
void TMxSMTP::SetUseEhlo(bool use_ehlo) {
  use_ehlo_ = use_ehlo;
  if (!use_ehlo) authentication_type_ = atNone;
}

void TMxSMTP::Connect(int timeout_ms) {
  // Whatever an earlier session learned is cleared before the new connection, so a stale SIZE
  // limit or mechanism list is never used.
  auth_schemes_.clear();
  offers_smtputf8_ = false;
  offers_size_ = false;
  size_limit_ = 0;
  // The name is checked before anything is sent, so a name that cannot stand in the command stops
  // the connect early.
  const std::string name = HeloName.empty() ? GetResolver()->LocalHostName() : HeloName;
  CheckCommandArgument(name, "EHLO");
  ConnectAndRun(timeout_ms, [this, &name, timeout_ms] {
    GetResponse(std::vector<int16_t>{220});
    if (SecurityMode == smSTARTTLS || SecurityMode == smSTARTTLSIfOffered) {
      // A code of -1 accepts any reply. A refused EHLO leaves greeted false, which leads to HELO
      // for smSTARTTLSIfOffered, or to EMxTLSNotOffered for smSTARTTLS.
      const bool greeted = SendCmd("EHLO " + name, -1) == 250;
      if (greeted && OffersExtension("STARTTLS")) {
        SendCmd("STARTTLS", 220);
        StartTLS(timeout_ms);
        // What the server said before the encryption no longer counts.
        auth_schemes_.clear();
        offers_smtputf8_ = false;
        offers_size_ = false;
        // After the handshake control falls through to the EHLO below. The extensions are then
        // learned again over the encrypted connection, or HELO is sent when use_ehlo_ is off.
        size_limit_ = 0;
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
    // Reached with smTLS, with no TLS at all, or after STARTTLS. An EHLO answered with anything
    // but 250 falls back to HELO.
    if (use_ehlo_ && SendCmd("EHLO " + name, -1) == 250) {
      GetAuthTypes();
      return;
    }
    SendCmd("HELO " + name, 250);
  });
}

// Reads the EHLO reply in LastCmdResult. "SIZE 35882577" sets offers_size_ and a limit of
// 35882577. A bare "SIZE", or "SIZE 12x", sets offers_size_ and leaves the limit at 0. When
// several SIZE lines carry a valid number, the last one wins.
void TMxSMTP::GetAuthTypes() {
  offers_smtputf8_ = OffersExtension("SMTPUTF8");
  offers_size_ = false;
  size_limit_ = 0;
  for (std::size_t i = 1; i < LastCmdResult.Text.size(); ++i) {
    const std::string_view line = TrimSpaceOrControl(LastCmdResult.Text[i]);
    const std::size_t blank = line.find(' ');
    if (!SameTextIgnoringCase(line.substr(0, blank), "SIZE")) continue;
    offers_size_ = true;
    // "SIZE" alone, or with the limit in decimal (0: no fixed limit).
    std::uint64_t limit = 0;
    bool digits = blank != std::string_view::npos;
    const std::string_view value = blank == std::string_view::npos
                                       ? std::string_view()
                                       : TrimSpaceOrControl(line.substr(blank));
    for (char c : value) {
      // The check stops before limit * 10 + 9 could pass UINT64_MAX. A number that long counts as
      // no limit.
      if (c < '0' || c > '9' || limit > (UINT64_MAX - 9) / 10) {
        digits = false;
        break;
      }
      limit = limit * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (digits && !value.empty()) size_limit_ = limit;
  }
  // Every line is upper-cased, including the first. The text after "AUTH" is split at blanks and
  // '=' into words, and each word is added once in order. So "AUTH LOGIN PLAIN" and "AUTH=LOGIN"
  // together give LOGIN, PLAIN.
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
    // The first word is compared ignoring case, so "starttls" and "STARTTLS 8BITMIME" both match
    // STARTTLS.
    if (SameTextIgnoringCase(line.substr(0, line.find(' ')), keyword)) return true;
  }
  return false;
}

namespace {

bool Offered(const TStringList& schemes, const char* name) {
  // The match is exact and case-sensitive. It works because GetAuthTypes stores the scheme names
  // upper-cased.
  return std::find(schemes.begin(), schemes.end(), name) != schemes.end();
}

// The CRAM-MD5 answer: "user " and the hex HMAC-MD5 of the challenge keyed by the password.
std::string CramMd5Answer(const std::string& user, const std::string& password,
                          const std::string& challenge) {
  // HMAC-MD5 yields 16 bytes, so the answer is the user, a space and 32 hex digits, which LogIn
  // then encodes again.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (HMAC(EVP_md5(), password.data(), static_cast<int>(password.size()),
           reinterpret_cast<const unsigned char*>(challenge.data()), challenge.size(), digest,
           &size) == nullptr) {
    throw EMxException("The CRAM-MD5 answer could not be computed.");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string answer = user + " ";
  for (unsigned int i = 0; i < size; ++i) {
    // High nibble first, then low: the byte 0x3f becomes "3f".
    answer += kHex[digest[i] >> 4];
    answer += kHex[digest[i] & 15];
  }
  return answer;
}

// Counts the bytes written to it and keeps none.
class TCountingBuffer : public std::streambuf {
 public:
  std::uint64_t Count() const { return count_; }

 protected:
  // No put area is ever set, so each write reaches overflow, for single characters, or xsputn, for
  // blocks. EOF is not counted.
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof())) ++count_;
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char*, std::streamsize n) override {
    count_ += static_cast<std::uint64_t>(n);
    return n;
  }

 private:
  std::uint64_t count_ = 0;
};

// The bytes the message text takes after DATA, without the closing "." line, written once
// into nothing. Attachments of the MIME writer are not read for it: their encoded size
// follows from their file size.
std::uint64_t MessageTextSize(TMxMessage& message) {
  // A message that is not TransferEncoded appends its charset to ContentType at every
  // write; the count must leave the message as it was.
  const std::string content_type = message.ContentType;
  // The whole message is written through a throwaway client with MeasureOnly set into the counter.
  // ContentType is restored on success and on an exception alike.
  TCountingBuffer counter;
  std::ostream stream(&counter);
  try {
    TMxMessageClient client;
    client.SetIOHandler(std::make_unique<MxStreamIOHandler>(&stream));
    client.MeasureOnly = true;
    client.OpenWriteBuffer(32768);
    client.SendMsg(message, false);
    client.CloseWriteBuffer();
  } catch (...) {
    message.ContentType = content_type;
    throw;
  }
  message.ContentType = content_type;
  return counter.Count();
}

// A byte count as a reader takes it in: "1.5 MB (1572864 bytes)".
std::string SizeText(std::uint64_t bytes) {
  char text[64];
  if (bytes >= 1024 * 1024) {
    std::snprintf(text, sizeof text, "%.1f MB (%llu bytes)",
                  static_cast<double>(bytes) / (1024.0 * 1024.0),
                  static_cast<unsigned long long>(bytes));
  } else if (bytes >= 1024) {
    std::snprintf(text, sizeof text, "%.1f KB (%llu bytes)", static_cast<double>(bytes) / 1024.0,
                  static_cast<unsigned long long>(bytes));
  } else {
    std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
  }
  return text;
}

}  // namespace

std::vector<std::string> TMxSMTP::AuthMechanismsByPreference() const {
  // On a plain connection CRAM-MD5 comes first, since it sends an HMAC rather than the password.
  // Once encrypted, PLAIN and LOGIN lead and CRAM-MD5 comes last. Only the offered mechanisms are
  // kept, in this order.
  const bool encrypted = Encrypted();
  std::vector<std::string> order;
  if (!encrypted) order.push_back("CRAM-MD5");
  order.push_back("PLAIN");
  order.push_back("LOGIN");
  if (encrypted) order.push_back("CRAM-MD5");
  std::vector<std::string> offered;
  for (const std::string& name : order) {
    if (Offered(auth_schemes_, name.c_str())) offered.push_back(name);
  }
  return offered;
}

std::string TMxSMTP::ChooseAuthMechanism() const {
  const std::vector<std::string> offered = AuthMechanismsByPreference();
  return offered.empty() ? std::string() : offered.front();
}

bool TMxSMTP::IsAuthProtocolAvailable(TAuthenticationType type) {
  // Only atLogin can be available, and only when the server offers a mechanism this code speaks.
  if (type != atLogin) return false;
  return !ChooseAuthMechanism().empty();
}

void TMxSMTP::LogIn(const std::string& mechanism) {
  if (mechanism == "PLAIN") {
    // PLAIN is base64 of NUL, user, NUL, password. Both the password and its encoding are passed
    // to RunMaskingSecrets for the command that carries them.
    const std::string encoded =
        EncodeString<TMxEncoderMIME>(std::string(1, '\0') + Username + '\0' + Password);
    RunMaskingSecrets({Password, encoded}, [&] { SendCmd("AUTH PLAIN " + encoded, 235); });
  } else if (mechanism == "LOGIN") {
    // LOGIN answers two 334 prompts: first the base64 user, then the base64 password.
    SendCmd("AUTH LOGIN", 334);
    SendCmd(EncodeString<TMxEncoderMIME>(Username), 334);
    const std::string encoded = EncodeString<TMxEncoderMIME>(Password);
    RunMaskingSecrets({Password, encoded}, [&] { SendCmd(encoded, 235); });
  } else {
    SendCmd("AUTH CRAM-MD5", 334);
    // The CRAM-MD5 challenge is the base64 text of the 334 reply's first line; with no text, an
    // empty challenge is decoded.
    const std::string challenge = DecodeString<TMxDecoderMIME>(
        LastCmdResult.Text.empty() ? std::string() : LastCmdResult.Text.front());
    const std::string answer =
        EncodeString<TMxEncoderMIME>(CramMd5Answer(Username, Password, challenge));
    RunMaskingSecrets({Password}, [&] { SendCmd(answer, 235); });
  }
}

bool TMxSMTP::Authenticate() {
  bool result = false;
  if (authentication_type_ == atLogin) {
    const std::vector<std::string> mechanisms = AuthMechanismsByPreference();
    if (mechanisms.empty()) {
      std::string offered;
      for (const std::string& scheme : auth_schemes_)
        offered += (offered.empty() ? "" : ", ") + scheme;
      throw EMxNoAuthMechanism("The server " + Host +
                               " offers no login method this program speaks (it offers " +
                               (offered.empty() ? std::string("none") : offered) +
                               "; this program speaks PLAIN, LOGIN and CRAM-MD5).");
    }
    // Mechanisms are tried in preference order. Only 504 and 534 move on to the next one, and the
    // last mechanism's refusal is raised.
    for (std::size_t k = 0; k < mechanisms.size(); ++k) {
      try {
        LogIn(mechanisms[k]);
        used_mechanism_ = mechanisms[k];
        break;
      } catch (const EMxProtocolReplyError& e) {
        // 504 (mechanism not supported) and 534 (too weak for this account) say nothing
        // about the credentials: the next mechanism the server lists may serve. Anything
        // else (535: wrong credentials) ends the login.
        const bool mechanism_refused = e.ReplyCode == 504 || e.ReplyCode == 534;
        if (!mechanism_refused || k + 1 == mechanisms.size()) throw;
      }
    }
    result = true;
  }
  // This is set even when no login was asked for, and then false is returned. A login that raises
  // leaves it unset, so Send tries again next time.
  did_authenticate_ = true;
  return result;
}

void TMxSMTP::Send(TMxMessage& message) {
  // Every address is checked before the first command, so a bad one stops the send with
  // nothing handed over.
  const std::string& from = EnvelopeSender.empty() ? message.From.Address : EnvelopeSender;
  CheckCommandArgument(from, "MAIL FROM");
  const std::string sender = AsciiDomainAddress(from);
  bool needs_utf8 = HasNonAsciiByte(sender);
  const TMxEMailAddressList* lists[] = {&message.Recipients, &message.CCList, &message.BccList};
  std::vector<std::string> envelope;
  for (const auto* list : lists) {
    for (int i = 0; i < list->Count(); ++i) {
      CheckCommandArgument(list->GetItem(i).Address, "RCPT TO");
      envelope.push_back(AsciiDomainAddress(list->GetItem(i).Address));
      // After AsciiDomainAddress, any byte outside ASCII that is left in an address means the
      // envelope needs SMTPUTF8.
      needs_utf8 = needs_utf8 || HasNonAsciiByte(envelope.back());
    }
  }
  if (needs_utf8 && !offers_smtputf8_) {
    std::string names;
    for (const std::string& address : envelope) {
      if (HasNonAsciiByte(address)) names += (names.empty() ? "" : ", ") + address;
    }
    // The sender is named first in the error, ahead of the recipients.
    if (HasNonAsciiByte(sender)) names = sender + (names.empty() ? "" : ", " + names);
    throw EMxNeedsSmtpUtf8("The server " + Host +
                           " does not take addresses with letters outside ASCII before the "
                           "\"@\" (it offers no SMTPUTF8); nothing was sent: " +
                           names);
  }

  // The text goes out with the mail agent's line; its size is known before MAIL FROM.
  message.ExtraHeaders.SetValue("X-Mailer", MailAgent);
  std::string size_parameter;
  if (offers_size_) {
    const std::uint64_t size = MessageTextSize(message);
    // A limit of 0 means none. With a limit of 10485760 and a 12000000-byte text the send stops:
    // "10.0 MB (10485760 bytes)" against "11.4 MB (12000000 bytes)".
    if (size_limit_ > 0 && size > size_limit_) {
      throw EMxMessageTooLarge("The message is too large for the server " + Host + ": it takes " +
                                   SizeText(size_limit_) + " at most, and the message is " +
                                   SizeText(size) + ". Nothing was sent.",
                               size, size_limit_);
    }
    size_parameter = " SIZE=" + std::to_string(size);
  }

  // Any reply is accepted here. This ends a transaction left open by an earlier send.
  SendCmd("RSET", -1);
  // Never a log-in with an empty password: without one the message goes as to a relay
  // that takes mail from its own network.
  if (authentication_type_ != atNone && !did_authenticate_ && !Username.empty() &&
      !Password.empty() && !auth_schemes_.empty())
    Authenticate();
  SendCmd("MAIL FROM:<" + sender + ">" + size_parameter + (needs_utf8 ? " SMTPUTF8" : ""), 250);
  std::vector<std::string> refused;
  int refusal_code = 0;
  std::string refusal_text;
  {
    for (const std::string& address : envelope) {
      // Every recipient is still tried after a refusal, so the exception names all the refused
      // ones. It carries the code and text of the first refusal only.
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
  // A 354 reply is required before any message text goes out.
  SendCmd("DATA", 354);
  // The message text goes out in large blocks rather than a socket write (and a progress
  // event) per line.
  OpenWriteBuffer();
  // Progress events fire only for the message text. OnSent is cleared and the buffer cancelled on
  // failure, so no half-buffered text is flushed later.
  OnSent = OnMessageText;
  try {
    SendMsg(message, false);
    CloseWriteBuffer();
    OnSent = nullptr;
  } catch (...) {
    OnSent = nullptr;
    CancelWriteBuffer();
    throw;
  }
  // The lone "." ends the text, and 250 means the server has taken the message.
  SendCmd(".", 250);
}

void TMxSMTP::Expand(const std::string& name, TStringList& lines) {
  CheckCommandArgument(name, "EXPN");
  // Both 250 and 251 are accepted, and every reply line is appended to what lines already holds.
  SendCmd("EXPN " + name, std::vector<int16_t>{250, 251});
  lines.insert(lines.end(), LastCmdResult.Text.begin(), LastCmdResult.Text.end());
}

std::string TMxSMTP::Verify(const std::string& name) {
  CheckCommandArgument(name, "VRFY");
  SendCmd("VRFY " + name, std::vector<int16_t>{250, 251});
  // Only the first reply line is returned, or an empty string when the reply has no text.
  return LastCmdResult.Text.empty() ? std::string() : LastCmdResult.Text.front();
}
