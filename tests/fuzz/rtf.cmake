# The RTF-to-XHTML converter: any input converts to a well-formed page or fails with
# "ceUnknownCharacter".
torvane_fuzzer(rtf_fuzzer ${CMAKE_CURRENT_SOURCE_DIR}/rtf_fuzzer.cpp converter
  SEEDS ${PROJECT_SOURCE_DIR}/tests/data/rtf)
