// Exceptions of the mail layer. Every failure carries the message text the program
// shows or logs; protocol refusals also carry the server's reply code.
#pragma once

#include <stdexcept>
#include <string>

class EMxException : public std::runtime_error {
 public:
  // A NUL in the text (a server's reply may hold one) becomes a blank: the text is read
  // back as a C string, which would end at it.
  explicit EMxException(const std::string& message) : std::runtime_error(WithoutNuls(message)) {}
  std::string Message() const { return what(); }

 private:
  static std::string WithoutNuls(std::string text) {
    for (char& c : text) {
      if (c == '\0') c = ' ';
    }
    return text;
  }
};

// A server reply whose code the operation does not accept.
class EMxProtocolReplyError : public EMxException {
 public:
  EMxProtocolReplyError(int reply_code, const std::string& message)
      : EMxException(message), ReplyCode(reply_code) {}
  int ReplyCode;
};

// Message building and encoding failures (for example a wrong encoding for the parts).
class EMxMessageException : public EMxException {
 public:
  using EMxException::EMxException;
};

// The transport's failures.
class EMxConnClosedGracefully : public EMxException {
 public:
  EMxConnClosedGracefully() : EMxException("Connection Closed Gracefully.") {}
};

class EMxSocketError : public EMxException {
 public:
  EMxSocketError(int error_code, const std::string& message)
      : EMxException(message), ErrorCode(error_code) {}
  int ErrorCode;
};

class EMxNotConnected : public EMxException {
 public:
  EMxNotConnected() : EMxException("Not Connected") {}
};

class EMxAlreadyConnected : public EMxException {
 public:
  EMxAlreadyConnected() : EMxException("Already connected.") {}
};

class EMxReadLnMaxLineLengthExceeded : public EMxException {
 public:
  EMxReadLnMaxLineLengthExceeded() : EMxException("Max line length exceeded.") {}
};

class EMxConnectTimeout : public EMxException {
 public:
  EMxConnectTimeout() : EMxException("Connect timed out.") {}
};

class EMxReadTimeout : public EMxException {
 public:
  EMxReadTimeout() : EMxException("Read timed out.") {}
};

// The connection was stopped from another thread (shutting down, deleting an account).
class EMxConnectionAborted : public EMxException {
 public:
  EMxConnectionAborted() : EMxException("Connection aborted.") {}
};

// A reply (a listing, a message) larger than what a server may send for it; the connection
// is closed, since the rest of the reply can no longer be told from the next one.
class EMxReplyTooLarge : public EMxException {
 public:
  using EMxException::EMxException;
};

// A reply that cannot be the one asked for: a message far from the size its listing gave,
// a "+OK n octets" that names another size, or bytes that arrived before the command they
// would answer was sent. Where the replies may be out of step the connection is closed
// without QUIT (no deletion of the session becomes final); a message that came alone and
// whole but far shorter than listed leaves the connection in step.
class EMxReplyMismatch : public EMxException {
 public:
  using EMxException::EMxException;
};

// The encrypted connection could not be set up or failed: the handshake was refused,
// broken off or timed out. Never followed by a fall back to plain text.
class EMxTLSError : public EMxException {
 public:
  using EMxException::EMxException;
};

// The server's certificate was refused (untrusted issuer, another host name, expired).
class EMxCertificateError : public EMxTLSError {
 public:
  EMxCertificateError(const std::string& host, const std::string& subject,
                      const std::string& reason)
      : EMxTLSError("The certificate of " + host + " was refused: " + reason +
                    " (certificate subject: " + (subject.empty() ? "none" : subject) + ")."),
        Subject(subject),
        Reason(reason) {}
  std::string Subject;
  std::string Reason;
};

// The account asks for an encrypted connection and the server does not offer STLS or
// STARTTLS.
class EMxTLSNotOffered : public EMxTLSError {
 public:
  using EMxTLSError::EMxTLSError;
};

// The text-to-integer conversion error: "'<text>' is not a valid integer value".
class EMxConvertError : public EMxException {
 public:
  explicit EMxConvertError(const std::string& text)
      : EMxException("'" + text + "' is not a valid integer value") {}
};
