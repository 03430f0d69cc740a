// Test main for the secret store tests. They need a Secret Service of their own, so the
// program runs itself again inside a private D-Bus session (dbus-run-session) whose home,
// data and runtime folders lie in a temporary folder, starts gnome-keyring-daemon there
// with its login keyring unlocked by a known password, and runs the tests against it.
// Nothing reaches the keyring of the user who runs the tests, and the temporary folder
// goes when the session ends.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <csignal>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/application.h"
#include "platform/core_dumps.h"
#include "platform/dialogs.h"
#include "tests/secrets/secret_session.h"

extern char** environ;

extern "C" const char* __asan_default_options() {
  return "detect_leaks=0";
}

namespace {

bool OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string rest = path != nullptr ? path : "/usr/bin:/bin";
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::string folder = rest.substr(0, colon);
    rest = colon == std::string::npos ? std::string() : rest.substr(colon + 1);
    if (!folder.empty() && access((folder + "/" + program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

bool ListingOnly(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--gtest_list_tests") == 0) return true;
  }
  return false;
}

// Runs this program again inside a private D-Bus session and returns its exit status.
int RunInPrivateSession(int argc, char** argv) {
  char folder_template[] = "/tmp/torvane-secrets-XXXXXX";
  if (mkdtemp(folder_template) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string folder = folder_template;
  for (const char* sub : {"data", "config", "cache", "run"}) {
    std::filesystem::create_directories(folder + "/" + sub);
  }
  std::filesystem::permissions(folder + "/run", std::filesystem::perms::owner_all);
  setenv("HOME", folder.c_str(), 1);
  setenv("XDG_DATA_HOME", (folder + "/data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (folder + "/cache").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (folder + "/run").c_str(), 1);
  // No display: nothing may start a bus or a prompt of the desktop the tests run on.
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  setenv(kSecretSessionVariable, kSessionKeyring, 1);

  std::vector<char*> arguments = {const_cast<char*>("dbus-run-session"), const_cast<char*>("--"),
                                  argv[0]};
  for (int i = 1; i < argc; ++i) arguments.push_back(argv[i]);
  arguments.push_back(nullptr);
  pid_t child = 0;
  int status = 1;
  if (posix_spawnp(&child, "dbus-run-session", nullptr, nullptr, arguments.data(), environ) != 0) {
    std::perror("dbus-run-session");
  } else if (waitpid(child, &status, 0) == child) {
    status = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return status;
}

// A Secret Service that takes every call and never answers: the bus name is owned, every
// method call is swallowed. The program must neither freeze nor wait for it at exit.
class SilentService : public QDBusVirtualObject {
 public:
  bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override {
    swallowed_.push_back(message);  // kept, so that no error reply goes back either
    return true;
  }
  QString introspect(const QString&) const override { return QString(); }

 private:
  std::vector<QDBusMessage> swallowed_;
};

int ServeSilently(int argc, char** argv) {
  // Ends with the test program that started it, whatever way that ends.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  QCoreApplication app(argc, argv);
  QDBusConnection bus = QDBusConnection::sessionBus();
  SilentService service;
  if (!bus.registerVirtualObject("/", &service, QDBusConnection::SubPath)) return 1;
  // Every name gnome-keyring-daemon is started for on demand is taken, so that no real
  // keyring starts in this session (and outlives it).
  for (const char* name :
       {"org.freedesktop.secrets", "org.gnome.keyring", "org.freedesktop.impl.portal.Secret"}) {
    if (!bus.registerService(name)) {
      std::fprintf(stderr, "The silent Secret Service could not take the name %s.\n", name);
      return 1;
    }
  }
  std::printf("ready\n");
  std::fflush(stdout);
  return app.exec();
}

// Starts the silent service beside the tests and waits until it owns its name.
pid_t StartSilentService(const char* program) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ready[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, ready[0]);
  setenv(kSecretSessionVariable, kSessionServeSilently, 1);
  char* arguments[] = {const_cast<char*>(program), nullptr};
  pid_t child = -1;
  if (posix_spawn(&child, program, &actions, nullptr, arguments, environ) != 0) child = -1;
  posix_spawn_file_actions_destroy(&actions);
  setenv(kSecretSessionVariable, kSessionKeyring, 1);
  close(ready[1]);
  char line[8] = {};
  if (child > 0 && read(ready[0], line, sizeof line - 1) <= 0) child = -1;
  close(ready[0]);
  return child;
}

// Inside the private session: gnome-keyring-daemon with the login keyring created and
// unlocked with the test password (read on its standard input, never on a command line).
bool StartKeyring() {
  FILE* daemon = popen("gnome-keyring-daemon --unlock --components=secrets >/dev/null", "w");
  if (daemon == nullptr) return false;
  std::fputs(kTestKeyringPassword, daemon);
  return pclose(daemon) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* mode = std::getenv(kSecretSessionVariable);
  if (mode != nullptr && std::strcmp(mode, kSessionServeSilently) == 0) {
    return ServeSilently(argc, argv);
  }
  const char* service = std::getenv(kServiceVariable);
  const bool silent = service != nullptr && std::strcmp(service, kServiceSilent) == 0;
  pid_t silent_service = -1;
  if (mode == nullptr && !ListingOnly(argc, argv)) {
    if (!OnPath("dbus-run-session")) {
      setenv(kSecretSessionVariable, "missing: dbus-run-session (package dbus)", 1);
    } else if (!OnPath("gnome-keyring-daemon")) {
      setenv(kSecretSessionVariable, "missing: gnome-keyring-daemon (package gnome-keyring)", 1);
    } else {
      return RunInPrivateSession(argc, argv);
    }
  } else if (mode != nullptr && std::strcmp(mode, kSessionKeyring) == 0 && silent) {
    silent_service = StartSilentService(argv[0]);
    if (silent_service <= 0) {
      std::fprintf(stderr, "The silent Secret Service did not start in the test session.\n");
      return 1;
    }
  } else if (mode != nullptr && std::strcmp(mode, kSessionKeyring) == 0 && !StartKeyring()) {
    std::fprintf(stderr, "gnome-keyring-daemon did not start in the test session.\n");
    return 1;
  }
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // As the program does at its start: the secret store must serve a process that can
  // never be dumped.
  KeepSecretsOutOfCoreDumps();
  TorvaneApplication app(argc, argv);
  SetDialogs(std::make_unique<ScriptedDialogs>());
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  if (silent_service > 0) {
    kill(silent_service, SIGTERM);
    waitpid(silent_service, nullptr, 0);
  }
  return result;
}
