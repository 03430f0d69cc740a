# The address book's vCard reader and writer. They work on QtCore strings, so this target
# links QtCore (not instrumented; the reader's own code is) and builds the reader's source
# into itself rather than the whole desktop layer.
find_package(Qt6 REQUIRED COMPONENTS Core)
torvane_fuzzer(vcard_fuzzer ${CMAKE_CURRENT_LIST_DIR}/vcard_fuzzer.cpp Qt6::Core mail)
target_sources(vcard_fuzzer PRIVATE ${PROJECT_SOURCE_DIR}/platform/vcard_store.cpp)
target_include_directories(vcard_fuzzer PRIVATE ${PROJECT_SOURCE_DIR})
