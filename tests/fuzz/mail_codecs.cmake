# The mail codecs: address lists, encoded words, internet dates, header folding and the
# base64 / quoted-printable / UUE / XXE decoders.
foreach(name mail_addresses mail_encoded_words mail_dates mail_header_lines
        mail_transfer_coders)
  torvane_fuzzer(${name} ${CMAKE_CURRENT_LIST_DIR}/fuzz_${name}.cpp mail)
endforeach()

