# The message reader (header and body) over an in-memory connection, and the writer over
# what it read.
torvane_fuzzer(mail_reader ${CMAKE_CURRENT_LIST_DIR}/mail_reader_fuzzer.cpp mail)

get_property(mail_instrumented GLOBAL PROPERTY TORVANE_MAIL_FUZZ_INSTRUMENTED)
if(NOT mail_instrumented)
  target_compile_options(mail PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
  set_property(GLOBAL PROPERTY TORVANE_MAIL_FUZZ_INSTRUMENTED TRUE)
endif()
