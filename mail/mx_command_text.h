// Text checks shared by the POP3 and SMTP clients: arguments that must stay inside one
// command line, and secrets that must not leave the client inside a server's reply text.
#pragma once

#include <functional>
#include <string>
#include <vector>

// Raises EMxException "Line break in the argument of <command>." when `text` holds a CR or
// LF, which would let the rest of it reach the server as further commands. The text itself
// is not repeated in the message (it may be a password).
void CheckCommandArgument(const std::string& text, const char* command);

// `text` with every copy of each non-empty secret replaced by "****", whatever its letter
// case: letters are compared by their Unicode simple case folding, so a server that echoes
// a password in upper case (ASCII or not) gives nothing away. The one rule for every log
// line and message that may hold a password.
std::string MaskSecrets(std::string text, const std::vector<std::string>& secrets);

// Runs `step`. A reply error or a plain EMxException whose message holds one of `secrets`
// (from a server that echoes what it was sent) is raised again, of the same kind, with the
// secrets masked; every other failure passes unchanged.
void RunMaskingSecrets(const std::vector<std::string>& secrets, const std::function<void()>& step);
