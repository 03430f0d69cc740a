# The TLS handshake of the socket transport against arbitrary server bytes.
torvane_fuzzer(mail_tls_handshake ${CMAKE_CURRENT_LIST_DIR}/mail_tls_handshake_fuzzer.cpp mail)
