# Received HTML into a rich-text view: the bound alone, the bound plus layout of the view's
# document, and each body shown in a real view and in the message window, for ordinary and
# hostile bodies.
torvane_bench(html_view html_view.cpp compose platform html_bound htmltotxt_core)
target_compile_definitions(html_view PRIVATE TORVANE_TEST_DATA="${PROJECT_SOURCE_DIR}/tests/data")
