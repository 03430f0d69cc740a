# The send job with a large attachment to a loopback SMTP sink, beside curl doing the same
# SMTP transfer.
add_executable(send_attachment send_attachment.cpp)
target_link_libraries(send_attachment PRIVATE compose test_support_mail)
