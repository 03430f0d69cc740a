// Files a check leaves behind when the program is killed in the middle of it: the
// account's scratch message "MAIL/<account>msg.tmp", the temporary files of index and list
// saves in "MAIL/", the temporary attachment files of the download, and the message and
// attachment files of a store no record names (RemoveUnrecordedStoreFiles). The next start
// removes them, before any job runs.
#pragma once

#include <string>

// Removes the leftovers above; returns how many files went. Failures are passed over (a
// file that cannot be removed now is tried again at the next start).
int RemoveLeftoverJobFiles(const std::string& program_folder);
