# HTMLtoTXT's conversion of received HTML (gumbo parses it; the layout is ours).
torvane_fuzzer(htmltotxt_fuzzer htmltotxt_fuzzer.cpp htmltotxt_core
  SEEDS ${PROJECT_SOURCE_DIR}/tests/data/html)
