# The bound on received HTML before the windows' rich-text views (gumbo parses it; the
# flattening and the writing back are ours), and the layout of what it lets through in the
# preview's safe document: the target links the bound's library and QtGui (not
# instrumented), and builds the safe document's one source of the desktop layer into itself
# rather than linking that whole layer. Its seeds are the HTML fixtures and the hostile shapes
# under seeds/html_bound_fuzzer.
find_package(Qt6 COMPONENTS Core Gui Widgets)
if(Qt6Widgets_FOUND)
  torvane_fuzzer(html_bound_fuzzer html_bound_fuzzer.cpp html_bound Qt6::Gui Qt6::Widgets
    SEEDS ${PROJECT_SOURCE_DIR}/tests/data/html)
  target_sources(html_bound_fuzzer PRIVATE ${PROJECT_SOURCE_DIR}/platform/received_html.cpp
    ${PROJECT_SOURCE_DIR}/platform/received_html.h)
  set_target_properties(html_bound_fuzzer PROPERTIES AUTOMOC ON)
endif()
