# The message reader and writer on a message with a large attachment.
torvane_bench(mail_message_bench ${CMAKE_CURRENT_LIST_DIR}/mail_message.cpp mail)
