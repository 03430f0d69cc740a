#include "platform/core_dumps.h"

#include <sys/prctl.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "mail/mx_exception.h"

void KeepSecretsOutOfCoreDumps() {
  // Both, as each alone leaves a way: the kernel ignores the size limit when the core
  // pattern pipes to a crash handler, and with fs.suid_dumpable at 2 it still writes a
  // core file of a non-dumpable process (only root can read it then).
  if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
    throw EMxException(std::string("Core dumps could not be turned off: ") + std::strerror(errno));
  }
  const rlimit none{0, 0};
  if (::setrlimit(RLIMIT_CORE, &none) != 0) {
    throw EMxException(std::string("The core file size could not be limited: ") +
                       std::strerror(errno));
  }
}
