# The message reader and writer on a message with a large attachment.
torvane_bench(mail_message_bench ${CMAKE_CURRENT_LIST_DIR}/mail_message.cpp mail)
target_compile_definitions(mail_message_bench PRIVATE
  TORVANE_BENCH_MAIL="${PROJECT_SOURCE_DIR}/tests/data/mail")
