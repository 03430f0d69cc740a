// Text checks shared by the POP3 and SMTP clients: arguments that must stay inside one
// command line, and secrets that must not leave the client inside a server's reply text.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// Raises EMxException "Line break in the argument of <command>." when `text` holds a CR or
// LF, which would let the rest of it reach the server as further commands. The text itself
// is not repeated in the message (it may be a password).
void CheckCommandArgument(const std::string& text, const char* command);

// The fewest characters a secret needs for its copies to be masked. A shorter one occurs
// by chance in ordinary text ("a" in "Authentication"), and masking every such place would
// spell it out; such a secret is never masked, and the server text where an echo of it
// could stand (the reply to a log-in) is left out instead (RunMaskingSecrets).
inline constexpr std::size_t kShortestMaskedSecret = 6;

// Whether `secret` (UTF-8) has kShortestMaskedSecret characters or more.
bool SecretLongEnoughToMask(const std::string& secret);

// `text` with every copy of each secret of kShortestMaskedSecret characters or more
// replaced by "****", whatever its letter case: letters are compared by their Unicode
// simple case folding, so a server that echoes a password in upper case (ASCII or not)
// gives nothing away. Shorter secrets are passed over (see above). The one rule for every
// log line and message that may hold a password.
std::string MaskSecrets(std::string text, const std::vector<std::string>& secrets);

// What stands for the text of a server's reply that is left out.
inline constexpr const char* kLeftOutReplyText =
    "(the text of the server's reply to the log-in is left out, as it could give the "
    "password away)";

// Runs `step`, a log-in command. A reply error or a plain EMxException from it (their
// message is the server's text, which may echo what it was sent) is raised again, of the
// same kind: with the secrets masked, or, when a non-empty secret is too short to mask,
// with kLeftOutReplyText instead of the server's text. Every other failure passes
// unchanged.
void RunMaskingSecrets(const std::vector<std::string>& secrets, const std::function<void()>& step);
