# torvane_layer_view(NAME FOLDER): the include folder of library NAME. It holds only a link to
# FOLDER (relative to the project's root), so the library's sources and everything that links
# it reach "FOLDER/x.h" through it, and a library reaches the headers of exactly the libraries
# it links: an include of a layer above fails to build instead of depending on everyone's care.
function(torvane_layer_view name folder)
  set(view ${CMAKE_BINARY_DIR}/layers/${name})
  get_filename_component(parent ${view}/${folder} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  if(NOT EXISTS ${view}/${folder})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${view}/${folder} SYMBOLIC)
  endif()
  get_target_property(type ${name} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${name} INTERFACE ${view})
  else()
    target_include_directories(${name} PUBLIC ${view})
  endif()
endfunction()

# torvane_library(NAME [EXCLUDE regex...] [DEPS target...])
# A static library of every .cpp (and .h/.ui/.qrc) below the current folder. It sees the
# headers of its own folder and of the libraries in DEPS (and theirs), no others.
function(torvane_library name)
  cmake_parse_arguments(ARG "" "" "EXCLUDE;DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h
    ${CMAKE_CURRENT_SOURCE_DIR}/*.ui ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc)
  foreach(pattern IN LISTS ARG_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "${pattern}")
  endforeach()
  set(cpps ${srcs})
  list(FILTER cpps INCLUDE REGEX "\\.cpp$")
  if(cpps)
    add_library(${name} STATIC ${srcs})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  torvane_layer_view(${name} ${folder})
endfunction()

# torvane_test(NAME SOURCES... [LIBS target...]): one GoogleTest program, registered with CTest.
function(torvane_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  # Windows run on the offscreen platform; the sanitizer options come from the environment
  # scripts/test sets up.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
    TEST_PREFIX "${name}.")
endfunction()
