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

// Set (to a test's name) for a test that runs in a private session of its own, started for
// it alone, so that what it does to the keyring (locking it) meets no other test.
inline constexpr const char* kOwnSessionVariable = "TORVANE_SECRET_OWN_SESSION";
// Set to kServiceSilent for a session whose Secret Service is a stand-in that takes every
// call and never answers, instead of gnome-keyring.
inline constexpr const char* kServiceVariable = "TORVANE_SECRET_SERVICE";
inline constexpr const char* kServiceSilent = "silent";
// The mode of the process that plays that stand-in.
inline constexpr const char* kSessionServeSilently = "serve-silently";

// The password of the test keyring's login collection.
inline constexpr const char* kTestKeyringPassword = "torvane-test-keyring";

inline std::string SecretSession() {
  const char* mode = std::getenv(kSecretSessionVariable);
  return mode != nullptr ? mode : "";
}
