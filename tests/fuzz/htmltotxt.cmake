# HTMLtoTXT's conversion of received HTML (gumbo parses it; the layout is ours).
find_package(PkgConfig REQUIRED)
pkg_check_modules(GUMBO IMPORTED_TARGET gumbo)
if(GUMBO_FOUND)
  torvane_fuzzer(htmltotxt_fuzzer htmltotxt_fuzzer.cpp PkgConfig::GUMBO mail
    SEEDS ${PROJECT_SOURCE_DIR}/tests/data/html)
  target_sources(htmltotxt_fuzzer PRIVATE ${PROJECT_SOURCE_DIR}/tools/htmltotxt/html_to_text.cpp)
  target_include_directories(htmltotxt_fuzzer PRIVATE ${PROJECT_SOURCE_DIR})
endif()
