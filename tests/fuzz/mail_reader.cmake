# The message reader (header and body) over an in-memory connection, and the writer over
# what it read.
torvane_fuzzer(mail_reader ${CMAKE_CURRENT_LIST_DIR}/mail_reader_fuzzer.cpp mail
  SEEDS ${PROJECT_SOURCE_DIR}/tests/data/mail)

