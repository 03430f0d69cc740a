# The mail codecs: address lists, encoded words, internet dates, header folding and the
# base64 / quoted-printable / UUE / XXE decoders.
foreach(name mail_addresses mail_encoded_words mail_dates mail_header_lines
        mail_transfer_coders)
  torvane_fuzzer(${name} ${CMAKE_CURRENT_LIST_DIR}/fuzz_${name}.cpp mail)
endforeach()

# The mail library itself needs coverage and sanitizer instrumentation, done once for all
# of its fuzzers.
get_property(mail_instrumented GLOBAL PROPERTY TORVANE_MAIL_FUZZ_INSTRUMENTED)
if(NOT mail_instrumented)
  target_compile_options(mail PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
  set_property(GLOBAL PROPERTY TORVANE_MAIL_FUZZ_INSTRUMENTED TRUE)
endif()
