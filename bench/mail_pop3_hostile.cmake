# The POP3 and SMTP clients against servers that never end a reply, a listing or a message:
# peak memory of the client and the time until it gives up.
torvane_bench(mail_pop3_hostile_bench ${CMAKE_CURRENT_LIST_DIR}/mail_pop3_hostile.cpp mail
  test_support_mail)
