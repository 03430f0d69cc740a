# Line reading of the connection over memory and over a loopback socket.
torvane_bench(mail_connection_bench ${CMAKE_CURRENT_LIST_DIR}/mail_connection_bench.cpp
  mail test_support_mail)
