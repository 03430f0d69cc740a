# The address book's vCard reader and writer, from the QtCore library of the address book
# (instrumented like the other libraries under test; QtCore itself is not).
torvane_fuzzer(vcard_fuzzer ${CMAKE_CURRENT_LIST_DIR}/vcard_fuzzer.cpp contacts)
