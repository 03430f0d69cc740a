// The one masking rule for passwords in log lines and messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mail/mx_command_text.h"

namespace {

struct MaskCase {
  const char* name;
  std::string text;
  std::vector<std::string> secrets;
  std::string masked;
};

TEST(MaskSecretsTest, EveryCopyIsMaskedWhateverItsLetterCase) {
  const MaskCase cases[] = {
      {"exact", "-ERR bad password pw-9 and pw-9", {"pw-9"}, "-ERR bad password **** and ****"},
      {"ascii_case", "535 bad ECHO-PW-ZQ9 / echo-pw-zq9", {"Echo-Pw-Zq9"}, "535 bad **** / ****"},
      {"unicode_case", "-ERR PÄSSWÖRT-9 refused", {"pässwört-9"}, "-ERR **** refused"},
      {"cyrillic", "denied: ПАРОЛЬ", {"пароль"}, "denied: ****"},
      {"kelvin_sign_and_long_s", "bad \u212Aey \u017Fecret", {"key", "Secret"}, "bad **** ****"},
      {"several_secrets", "a b c", {"A", "", "c"}, "**** b ****"},
      {"none", "nothing here", {"secret"}, "nothing here"},
      {"empty_secret", "text", {""}, "text"},
      // Bytes that are no UTF-8 (a server's Latin-1) neither stop the masking nor match
      // a letter they are not.
      {"stray_bytes", "bad \xC4 pw \xFF PW", {"pw"}, "bad \xC4 **** \xFF ****"},
      {"stray_byte_in_secret", "x\xE4y X\xE4Y x\xC3\xA4y", {"x\xE4y"}, "**** **** x\xC3\xA4y"},
  };
  for (const MaskCase& c : cases) {
    EXPECT_EQ(MaskSecrets(c.text, c.secrets), c.masked) << c.name;
  }
}

}  // namespace
