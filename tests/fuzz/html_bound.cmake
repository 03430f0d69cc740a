# The bound on received HTML before the windows' rich-text views (gumbo parses it; the
# flattening and the writing back are ours).
find_package(PkgConfig REQUIRED)
pkg_check_modules(GUMBO IMPORTED_TARGET gumbo)
if(GUMBO_FOUND)
  torvane_fuzzer(html_bound_fuzzer html_bound_fuzzer.cpp PkgConfig::GUMBO mail
    SEEDS ${PROJECT_SOURCE_DIR}/tests/data/html)
  target_sources(html_bound_fuzzer PRIVATE ${PROJECT_SOURCE_DIR}/tools/htmltotxt/html_bound.cpp
    ${PROJECT_SOURCE_DIR}/tools/htmltotxt/html_to_text.cpp)
  target_include_directories(html_bound_fuzzer PRIVATE ${PROJECT_SOURCE_DIR})
endif()
