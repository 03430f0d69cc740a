# The message store and the folder view: loading a folder of a 20,000-record index into
# the message list, and appending to and rewriting such an index.
torvane_bench(store_folder_view store_folder_view.cpp mainwindow accounts platform)
target_compile_definitions(store_folder_view PRIVATE
  TORVANE_DATA_DIR="${PROJECT_SOURCE_DIR}/data")
torvane_bench(store_index store_index.cpp accounts mainwindow platform)
