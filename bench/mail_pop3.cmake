# The POP3 client fetching messages from the scripted server over loopback: 1,000 messages
# of 20 KB, and one of 20 MB.
torvane_bench(mail_pop3_bench ${CMAKE_CURRENT_LIST_DIR}/mail_pop3.cpp mail)
if(TARGET test_support_mail)
  target_link_libraries(mail_pop3_bench PRIVATE test_support_mail)
else()
  # Benchmark builds without the tests still need the scripted server.
  target_sources(mail_pop3_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/scripted_server.cpp)
endif()
