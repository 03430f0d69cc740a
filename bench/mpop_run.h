// mpop, the command-line fetcher the fetch benchmarks are measured against: one run over a
// dovecot's mailbox with a configuration of its own, keeping the mail on the server.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/real_servers.h"

namespace bench {

// Runs mpop once against `server` with `delivery` (its "delivery" setting, such as
// "mbox /path"), its configuration and UIDL file kept in `dir`; the wall time in seconds.
inline double RunMpop(const torvane_test::DovecotPop3Server& server,
                      const std::filesystem::path& dir, const std::string& delivery) {
  std::filesystem::create_directories(dir);
  const std::filesystem::path config = dir / "mpoprc";
  {
    std::ofstream out(config);
    out << "account default\nhost 127.0.0.1\nport " << server.Port()
        << "\ntls off\nauth user\nuser " << server.User() << "\npassword " << server.Password()
        << "\nkeep on\nuidls_file " << (dir / "uidls").string() << "\ndelivery " << delivery
        << "\n";
  }
  std::filesystem::permissions(
      config, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  const std::string command = "mpop -q -C '" + config.string() + "' >/dev/null 2>&1";
  const auto start = std::chrono::steady_clock::now();
  const int status = std::system(command.c_str());
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (status != 0) std::fprintf(stderr, "mpop ended with status %d\n", status);
  return seconds;
}

}  // namespace bench
