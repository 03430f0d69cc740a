// Saves an index file over and over, for a test that kills this process in the middle of
// a save: fills an index with records and saves it again and again in a new order, and
// reports each finished save on standard output.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "store/index_lock.h"
#include "store/index_record.h"
#include "store/message_store.h"
#include "tests/support/sample_record.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string index_path = argv[1];
  IndexLock busy;
  TIndexRecord record = torvane_test::SampleRecord();
  record.Size = "4";
  for (int save = 0;; ++save) {
    RewriteIndex(busy, index_path, [&](std::vector<std::string>& lines) {
      // Grow the index to a size whose save takes a while, then keep saving it with its
      // records in a new order each time.
      if (!lines.empty()) std::rotate(lines.begin(), lines.begin() + 1, lines.end());
      while (lines.size() < 3000) {
        const std::string base = "/store/" + std::to_string(lines.size());
        record.MessageFileName = base + ".msg";
        record.HeaderFileName = base + ".hdr";
        record.Subject = "Message " + std::to_string(lines.size()) + std::string(400, 'x');
        lines.push_back(BuildRecordLine(record));
      }
      return true;
    });
    std::printf("%d\n", save);
    std::fflush(stdout);
  }
}
