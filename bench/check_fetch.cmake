# The check job against dovecot, side by side with mpop (bench/check_speed runs it).
if(NOT TARGET test_support_servers)
  add_library(test_support_servers STATIC ${PROJECT_SOURCE_DIR}/tests/support/real_servers.cpp)
  target_include_directories(test_support_servers PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_definitions(test_support_servers PRIVATE
    TORVANE_SUPPORT_DIR="${PROJECT_SOURCE_DIR}/tests/support")
endif()
add_executable(check_fetch check_fetch.cpp)
target_link_libraries(check_fetch PRIVATE accounts store test_support_servers)
