# Deleting, moving to TRASH and emptying TRASH with thousands of messages selected, in the
# main window (a plain program: each figure is one command on a fresh store).
add_executable(folder_delete folder_delete.cpp)
target_link_libraries(folder_delete PRIVATE mainwindow platform store)
target_compile_definitions(folder_delete PRIVATE TORVANE_DATA_DIR="${PROJECT_SOURCE_DIR}/data")
