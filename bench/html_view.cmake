# Received HTML into a rich-text view: the bound alone, and bound plus layout of the view's
# document, for ordinary and hostile bodies.
torvane_bench(html_view html_view.cpp platform html_bound)
target_compile_definitions(html_view PRIVATE TORVANE_TEST_DATA="${PROJECT_SOURCE_DIR}/tests/data")
