# Server replies: GetInternalResponse and Capture over an in-memory connection.
torvane_fuzzer(mail_reply ${CMAKE_CURRENT_LIST_DIR}/mail_reply_fuzzer.cpp mail)

