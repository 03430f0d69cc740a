// What a killed check leaves in "MAIL/" is removed at the next start; the index files,
// deletion lists and message files stay.
#include "store/leftover_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/temp_folder.h"

namespace {

TEST(LeftoverFilesTest, ScratchAndSaveTemporariesGo) {
  TempFolder home;
  std::filesystem::create_directories(home / "MAIL/DATA/work");
  const std::string gone[] = {"MAIL/workmsg.tmp", "MAIL/home officemsg.tmp", "MAIL/.tvtmp-Ab12Cd"};
  const std::string kept[] = {"MAIL/work.idx", "MAIL/workIDdelete.lst", "MAIL/msg.tmp",
                              "MAIL/DATA/work/0123.msg", "MAIL/DATA/work/.tvtmp-Ab12Cd"};
  for (const std::string& name : gone) std::ofstream(home / name) << "x";
  for (const std::string& name : kept) std::ofstream(home / name) << "x";
  EXPECT_GE(RemoveLeftoverJobFiles(home.Path()), 3);
  for (const std::string& name : gone) EXPECT_FALSE(std::filesystem::exists(home / name)) << name;
  for (const std::string& name : kept) EXPECT_TRUE(std::filesystem::exists(home / name)) << name;
  // A program folder without "MAIL/" has nothing to remove.
  TempFolder empty;
  EXPECT_GE(RemoveLeftoverJobFiles(empty.Path()), 0);
}

}  // namespace
