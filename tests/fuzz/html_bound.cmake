# The bound on received HTML before the windows' rich-text views (gumbo parses it; the
# flattening and the writing back are ours), and the layout of what it lets through in the
# preview's safe document: the target links QtGui (not instrumented) and builds the
# bound's and the safe document's sources into itself rather than the whole desktop layer.
# Its seeds are the HTML fixtures and the hostile shapes under seeds/html_bound_fuzzer.
find_package(PkgConfig REQUIRED)
pkg_check_modules(GUMBO IMPORTED_TARGET gumbo)
find_package(Qt6 COMPONENTS Core Gui Widgets)
if(GUMBO_FOUND AND Qt6Widgets_FOUND)
  torvane_fuzzer(html_bound_fuzzer html_bound_fuzzer.cpp PkgConfig::GUMBO mail Qt6::Gui
    Qt6::Widgets SEEDS ${PROJECT_SOURCE_DIR}/tests/data/html)
  target_sources(html_bound_fuzzer PRIVATE ${PROJECT_SOURCE_DIR}/tools/htmltotxt/html_bound.cpp
    ${PROJECT_SOURCE_DIR}/tools/htmltotxt/html_to_text.cpp
    ${PROJECT_SOURCE_DIR}/platform/received_html.cpp
    ${PROJECT_SOURCE_DIR}/platform/received_html.h)
  target_include_directories(html_bound_fuzzer PRIVATE ${PROJECT_SOURCE_DIR})
  set_target_properties(html_bound_fuzzer PROPERTIES AUTOMOC ON)
endif()
