// Where the secret store tests run: the test main sets TORVANE_SECRET_SESSION to say so.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>

inline constexpr const char* kSecretSessionVariable = "TORVANE_SECRET_SESSION";
// Inside a private D-Bus session with gnome-keyring-daemon unlocked.
inline constexpr const char* kSessionKeyring = "keyring";
// In a child process started without any D-Bus session.
inline constexpr const char* kSessionNone = "none";
// Otherwise the variable says "missing: " and the program a package would have brought.

// The password of the test keyring's login collection.
inline constexpr const char* kTestKeyringPassword = "torvane-test-keyring";

inline std::string SecretSession() {
  const char* mode = std::getenv(kSecretSessionVariable);
  return mode != nullptr ? mode : "";
}
