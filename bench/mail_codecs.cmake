# The mail codecs: base64 and quoted-printable, header folding, address-list parsing.
torvane_bench(mail_codecs ${CMAKE_CURRENT_LIST_DIR}/mail_codecs.cpp mail)
