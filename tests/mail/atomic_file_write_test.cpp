/*
 * Checks WriteFileAtomically for the mode a new or replaced file ends with, and that a failed
 * write leaves the old content in place with no extra file beside it. The function returns a value
 * that tests false on success and an error code on failure, which the tests compare against
 * std::errc. Each case gets its own TempFolder, so counting the folder's entries shows whether any
 * temporary file is left behind.
 */
#include "mail/atomic_file_write.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/temp_folder.h"

namespace {

// Returns the permission bits together with the setuid, setgid and sticky bits. A path that cannot
// be stat'ed gives -1, which never equals an expected mode.
int Permissions(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return -1;
  return static_cast<int>(info.st_mode & 07777);
}

std::string Content(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

int FilesIn(const std::string& folder) {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++count;
  return count;
}

// An asked mode of -1 means none was given. A new file then gets 0600 and a replaced one keeps its
// old 0644. A mode that is asked for wins in both situations.
TEST(AtomicFileWriteTest, PermissionsOfNewAndReplacedFiles) {
  const struct {
    int existing;  // -1: no file before
    int asked;
    int expected;
  } cases[] = {
      {-1, -1, 0600},
      {-1, 0640, 0640},
      {0644, -1, 0644},
      {0644, 0600, 0600},
  };
  for (const auto& c : cases) {
    TempFolder folder;
    const std::string path = folder / "file.txt";
    if (c.existing >= 0) {
      std::ofstream(path) << "old";
      ::chmod(path.c_str(), static_cast<mode_t>(c.existing));
    }
    EXPECT_FALSE(WriteFileAtomically(path, "new\r\n", c.asked));
    EXPECT_EQ(Content(path), "new\r\n");
    EXPECT_EQ(Permissions(path), c.expected) << c.existing << " " << c.asked;
    EXPECT_EQ(FilesIn(folder.Path()), 1);  // no temporary file left
  }
}

TEST(AtomicFileWriteTest, AFailureLeavesTheOldFileAndNoTemporary) {
  TempFolder folder;
  EXPECT_EQ(WriteFileAtomically(folder / "missing/file.txt", "x"),
            std::errc::no_such_file_or_directory);
  // A folder in place of the file: the rename fails, the folder and the folder's contents
  // stay as they were.
  std::filesystem::create_directory(folder / "taken");
  std::ofstream(folder / "taken/inside") << "kept";
  // A folder stands where the file should go, so the write must fail. Only "taken" is left in the
  // folder afterwards.
  EXPECT_TRUE(WriteFileAtomically(folder / "taken", "x"));
  EXPECT_EQ(Content(folder / "taken/inside"), "kept");
  EXPECT_EQ(FilesIn(folder.Path()), 1);
}

}  // namespace
