# The POP3 client fetching messages from the scripted server over loopback: 1,000 messages
# of 20 KB, and one of 20 MB.
torvane_bench(mail_pop3_bench ${CMAKE_CURRENT_LIST_DIR}/mail_pop3.cpp mail test_support_mail)
