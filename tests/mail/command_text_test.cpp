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
      {"exact",
       "-ERR bad password pw-99x and pw-99x",
       {"pw-99x"},
       "-ERR bad password **** and ****"},
      {"ascii_case", "535 bad ECHO-PW-ZQ9 / echo-pw-zq9", {"Echo-Pw-Zq9"}, "535 bad **** / ****"},
      {"unicode_case", "-ERR PÄSSWÖRT-9 refused", {"pässwört-9"}, "-ERR **** refused"},
      {"cyrillic", "denied: ПАРОЛЬ", {"пароль"}, "denied: ****"},
      {"kelvin_sign_and_long_s",
       "bad \u212Aeyring \u017Fecret",
       {"keyring", "Secret"},
       "bad **** ****"},
      {"several_secrets", "alpha1 b charl1", {"ALPHA1", "", "charl1"}, "**** b ****"},
      {"none", "nothing here", {"secret"}, "nothing here"},
      {"empty_secret", "text", {""}, "text"},
      // Bytes that are no UTF-8 (a server's Latin-1) neither stop the masking nor match
      // a letter they are not.
      {"stray_bytes", "bad \xC4 pwpwpw \xFF PWPWPW", {"pwpwpw"}, "bad \xC4 **** \xFF ****"},
      {"stray_byte_in_secret",
       "xx\xE4yyy XX\xE4YYY xx\xC3\xA4yyy",
       {"xx\xE4yyy"},
       "**** **** xx\xC3\xA4yyy"},
      // A secret too short to mask is passed over: masking its every chance copy would
      // spell it out.
      {"short_secrets",
       "-ERR [AUTH] Authentication failed.",
       {"a", "ti", "ati", "tion", "ed."},
       "-ERR [AUTH] Authentication failed."},
      {"five_characters", "failed", {"faile"}, "failed"},
  };
  for (const MaskCase& c : cases) {
    EXPECT_EQ(MaskSecrets(c.text, c.secrets), c.masked) << c.name;
  }
}

}  // namespace
