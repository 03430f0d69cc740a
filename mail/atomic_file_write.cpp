/*
 * Writes the content into a temporary file beside the target, sets its permission bits, writes and
 * syncs it, closes it and renames it over the target, then syncs the folder. If any step up to the
 * rename fails, the temporary file is unlinked and that step's errno is returned.
 */
#include "mail/atomic_file_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  // A path with no slash is in the current folder: "inbox" gives "." and "/inbox" gives "/".
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::error_code LastError() {
  return {errno, std::generic_category()};
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      // A signal interruption is retried, and a short write leaves the rest of data for the next
      // pass.
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

std::error_code WriteFileAtomically(const std::string& path, std::string_view content,
                                    int permissions) {
  const std::string folder = FolderOf(path);
  std::string temporary = folder + "/.tvtmp-XXXXXX";
  const int fd = ::mkstemp(temporary.data());  // created with mode 0600
  if (fd < 0) return LastError();
  auto fail = [&](bool close_file) {
    // errno is read before close and unlink can overwrite it.
    const std::error_code error = LastError();
    if (close_file) ::close(fd);
    ::unlink(temporary.c_str());
    return error;
  };
  if (permissions >= 0) {
    if (::fchmod(fd, static_cast<mode_t>(permissions)) != 0) return fail(true);
  } else {
    struct stat old {};
    // Without an existing file, stat fails and the mkstemp mode stays; 07777 keeps the permission,
    // setuid, setgid and sticky bits but drops the file type.
    if (::stat(path.c_str(), &old) == 0 && ::fchmod(fd, old.st_mode & 07777) != 0) {
      return fail(true);
    }
  }
  if (!WriteAll(fd, content) || ::fsync(fd) != 0) return fail(true);
  // After close the descriptor is gone, so fail must not close it again.
  if (::close(fd) != 0) return fail(false);
  // The temporary file is in the target's folder, so the rename stays on one filesystem and
  // replaces the target in one step.
  if (std::rename(temporary.c_str(), path.c_str()) != 0) return fail(false);
  // Make the rename itself durable; the file is in place whether or not this succeeds.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}
