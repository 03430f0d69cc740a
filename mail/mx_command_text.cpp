#include "mail/mx_command_text.h"

#include <typeinfo>

#include "mail/mx_exception.h"

void CheckCommandArgument(const std::string& text, const char* command) {
  if (text.find_first_of("\r\n") != std::string::npos)
    throw EMxException(std::string("Line break in the argument of ") + command + ".");
}

std::string MaskSecrets(std::string text, const std::vector<std::string>& secrets) {
  for (const auto& secret : secrets) {
    if (secret.empty()) continue;
    for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at))
      text.replace(at, secret.size(), "****");
  }
  return text;
}

void RunMaskingSecrets(const std::vector<std::string>& secrets, const std::function<void()>& step) {
  try {
    step();
  } catch (const EMxProtocolReplyError& error) {
    const std::string masked = MaskSecrets(error.Message(), secrets);
    if (masked != error.Message()) throw EMxProtocolReplyError(error.ReplyCode, masked);
    throw;
  } catch (const EMxException& error) {
    // Only the plain kind carries server text; the transport's own kinds have fixed texts.
    if (typeid(error) != typeid(EMxException)) throw;
    const std::string masked = MaskSecrets(error.Message(), secrets);
    if (masked != error.Message()) throw EMxException(masked);
    throw;
  }
}
