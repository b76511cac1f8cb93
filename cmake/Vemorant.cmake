# Shared build rules: warnings, sanitizers, and the helpers every folder uses.

add_compile_options(-Wall -Wextra)
if(VEMORANT_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(VEMORANT_TSAN)
  if(VEMORANT_SANITIZE OR VEMORANT_FUZZ)
    message(FATAL_ERROR "VEMORANT_TSAN cannot be combined with VEMORANT_SANITIZE or VEMORANT_FUZZ")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
if(VEMORANT_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VEMORANT_FUZZ needs clang: configure a folder of its own with CC=clang CXX=clang++")
  endif()
  # Every library carries the fuzzer's coverage counters and both sanitizers; only the
  # targets themselves link libFuzzer's main.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
endif()

# vemorant_library(<name> SOURCES ... [DEPENDS ...])
# One static library per subsystem folder; headers are included as "folder/file.h".
function(vemorant_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  if(ARG_DEPENDS)
    target_link_libraries(${name} PUBLIC ${ARG_DEPENDS})
  endif()
endfunction()

# Every program and test links the replaced global allocation operators, so that
# running out of memory ends in the program's own handler everywhere.
function(vemorant_executable name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES} $<TARGET_OBJECTS:vemorant_operators>)
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS})
endfunction()

# vemorant_test(<name> SOURCES ... [DEPENDS ...] [SET_ENVIRONMENT NAME=value])
# SET_ENVIRONMENT sets one more variable for the test's runs.
function(vemorant_test name)
  cmake_parse_arguments(ARG "" "SET_ENVIRONMENT" "SOURCES;DEPENDS" ${ARGN})
  vemorant_executable(${name} SOURCES ${ARG_SOURCES} DEPENDS ${ARG_DEPENDS} GTest::gtest GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  set(more_properties)
  if(ARG_SET_ENVIRONMENT)
    string(REPLACE "=" "=set:" modification "${ARG_SET_ENVIRONMENT}")
    set(more_properties ENVIRONMENT_MODIFICATION "${modification}")
  endif()
  # Each test in a process of its own, labelled so that a run can leave them to the
  # one-process run below (the sanitizer run does: the same tests, without a start-up each).
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES ENVIRONMENT "VEMORANT_TEST_DATA=${PROJECT_SOURCE_DIR}/tests/data" ${more_properties}
               LABELS each-test
    DISCOVERY_TIMEOUT 60)
  # The program once more as one process, every test after the ones before it, so that a test
  # that leans on what an earlier one left behind (a singleton's flag, a tree) shows here
  # while it passes alone. Some programs run for minutes in one piece under the sanitizers.
  add_test(NAME ${name}.OneProcess COMMAND ${name} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(${name}.OneProcess PROPERTIES
    ENVIRONMENT "VEMORANT_TEST_DATA=${PROJECT_SOURCE_DIR}/tests/data" ${more_properties}
    TIMEOUT 1800 LABELS one-process
    # The longest entries of a run: started first, they don't end it alone after the rest.
    COST 1000)
endfunction()
