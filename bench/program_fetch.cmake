# The whole program started on a fresh program folder against dovecot, side by side with
# mpop delivering to an mbox (bench/check_speed program runs it).
if(TARGET Torvane)
  if(NOT TARGET test_support_servers)
    add_library(test_support_servers STATIC ${PROJECT_SOURCE_DIR}/tests/support/real_servers.cpp)
    target_include_directories(test_support_servers PUBLIC ${PROJECT_SOURCE_DIR})
    target_compile_definitions(test_support_servers PRIVATE
      TORVANE_SUPPORT_DIR="${PROJECT_SOURCE_DIR}/tests/support")
  endif()
  add_executable(program_fetch program_fetch.cpp)
  target_link_libraries(program_fetch PRIVATE store test_support_servers)
  target_compile_definitions(program_fetch PRIVATE TORVANE_PROGRAM="$<TARGET_FILE:Torvane>"
    TORVANE_TEST_DATA="${PROJECT_SOURCE_DIR}/tests/data")
  add_dependencies(program_fetch Torvane HTMLtoTXT)
endif()
