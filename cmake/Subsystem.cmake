# One static library per subsystem folder; the sources are globbed so that
# adding a file to a folder needs no edit here.
function(quillon_subsystem name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    add_library(quillon_${name} STATIC ${sources})
    set(scope PUBLIC)
  else()
    add_library(quillon_${name} INTERFACE)
    set(scope INTERFACE)
  endif()
  target_include_directories(quillon_${name} ${scope} ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/generated)
  target_link_libraries(quillon_${name} ${scope} ${ARG_DEPS} Threads::Threads)
endfunction()

# One GoogleTest binary per test folder, registered with CTest.
function(quillon_test_folder name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(test_${name} ${sources})
  target_include_directories(test_${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(test_${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(test_${name} PRIVATE
    QUILLON_BINARY="$<TARGET_FILE:quillon>"
    QUILLON_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  if(name STREQUAL "integration" OR name STREQUAL "cli")
    add_dependencies(test_${name} quillon)
  endif()
  gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()
