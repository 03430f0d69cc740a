# Fifty accounts on their timers against five loopback dovecots: how late each check starts
# while other accounts store (bench/check_speed cadence runs it).
if(NOT TARGET test_support_servers)
  add_library(test_support_servers STATIC ${PROJECT_SOURCE_DIR}/tests/support/real_servers.cpp)
  target_include_directories(test_support_servers PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_definitions(test_support_servers PRIVATE
    TORVANE_SUPPORT_DIR="${PROJECT_SOURCE_DIR}/tests/support")
endif()
add_executable(check_cadence check_cadence.cpp)
target_link_libraries(check_cadence PRIVATE accounts mainwindow platform store
  test_support_servers)
target_compile_definitions(check_cadence PRIVATE TORVANE_DATA_DIR="${PROJECT_SOURCE_DIR}/data")
