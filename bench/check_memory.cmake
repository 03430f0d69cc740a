# The check job's peak memory while a very large message arrives.
torvane_bench(check_memory_bench ${CMAKE_CURRENT_LIST_DIR}/check_memory.cpp accounts store
  test_support_mail)
