# Converting a 1 MB RTF document to an XHTML page.
torvane_bench(rtf_convert_bench ${CMAKE_CURRENT_SOURCE_DIR}/rtf_convert.cpp converter)
