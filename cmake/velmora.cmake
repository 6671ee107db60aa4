# Helpers shared by every area: one static library per folder, one test binary per area.

add_library(velmora_warnings INTERFACE)
target_compile_options(velmora_warnings INTERFACE -Wall -Wextra)
if(VELMORA_WERROR)
  # GCC 12 reports maybe-uninitialized falsely inside inlined nlohmann::json code at -O2, and
  # mismatched-new-delete on Asio's coroutine frames, which pair their own new and delete.
  target_compile_options(velmora_warnings INTERFACE -Werror
                         $<$<CXX_COMPILER_ID:GNU>:-Wno-error=maybe-uninitialized>
                         $<$<CXX_COMPILER_ID:GNU>:-Wno-error=mismatched-new-delete>)
endif()

# Test code builds quicker at -O1; what it checks does not depend on the optimizer, and the
# product libraries it links keep the release flags. The line tables stay: the panic report's
# tests look for their own frames in the backtrace. (tests/CMakeLists.txt sets the same for every
# target under tests/, and velmora_library for the harness-only test-hook libraries.)
function(velmora_test_code_flags target)
  target_compile_options(${target} PRIVATE "$<$<CONFIG:RelWithDebInfo,Release>:-O1>")
endfunction()

# Adds every direct sub-folder of the calling folder that holds a CMakeLists.txt.
function(velmora_add_subdirs)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
       ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child}
       AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# velmora_library(name SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
function(velmora_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE velmora_warnings ${ARG_PRIVATE_DEPS})
  string(FIND "${CMAKE_CURRENT_SOURCE_DIR}/" "${PROJECT_SOURCE_DIR}/tests/" in_tests)
  # The test-hook libraries are linked only into the test harness.
  if(in_tests EQUAL 0 OR name MATCHES "_test_hooks$")
    velmora_test_code_flags(${name})
  endif()
endfunction()

# velmora_test(name SOURCES ... [DEPS ...] [LABELS ...] [TIMEOUT s])
# One GoogleTest binary per area, registered as one ctest entry per test case.
function(velmora_test name)
  cmake_parse_arguments(ARG "RUN_SERIAL" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main
                                        velmora_warnings)
  velmora_test_code_flags(${name})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  set(props TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT "VELMORA_BUILD_DIR=${PROJECT_BINARY_DIR}")
  # RUN_SERIAL: no other test runs beside it (tests that move the pointer on the shared display).
  # Set before the labels, which reach ctest as loose list items.
  if(ARG_RUN_SERIAL)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  if(ARG_LABELS)
    list(APPEND props LABELS "${ARG_LABELS}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES ${props})
endfunction()

# The harness as tests name it: relative to the build folder (tests/fakes/build_dir.h resolves
# it), so test objects are the same in every clone and the compiler cache shares them.
set(VELMORA_HARNESS_RELATIVE
    "$<PATH:RELATIVE_PATH,$<TARGET_FILE:velmoracast_ipc_harness>,${PROJECT_BINARY_DIR}>")
