# Deleting, moving to TRASH and emptying TRASH with thousands of messages selected, in the
# main window (a plain program: each figure is one command on a fresh store).
add_executable(folder_delete folder_delete.cpp)
target_link_libraries(folder_delete PRIVATE mainwindow platform store)
target_compile_definitions(folder_delete PRIVATE TORVANE_DATA_DIR="${PROJECT_SOURCE_DIR}/data")
# Opening a folder of 20,000 and 100,000 records in the main window: time to rows and the
# longest the window stood still.
add_executable(folder_open folder_open.cpp)
target_link_libraries(folder_open PRIVATE mainwindow platform store)
target_compile_definitions(folder_open PRIVATE TORVANE_DATA_DIR="${PROJECT_SOURCE_DIR}/data")
