# Server replies: GetInternalResponse and Capture over an in-memory connection.
torvane_fuzzer(mail_reply ${CMAKE_CURRENT_LIST_DIR}/mail_reply_fuzzer.cpp mail)

# The mail library itself needs coverage and sanitizer instrumentation, or the fuzzers
# over it are blind to its branches and its memory faults; done once for all of them.
get_property(mail_instrumented GLOBAL PROPERTY TORVANE_MAIL_FUZZ_INSTRUMENTED)
if(NOT mail_instrumented)
  target_compile_options(mail PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
  set_property(GLOBAL PROPERTY TORVANE_MAIL_FUZZ_INSTRUMENTED TRUE)
endif()
