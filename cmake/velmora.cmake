# Helpers shared by every area: one static library per folder, one test binary per area.

add_library(velmora_warnings INTERFACE)
target_compile_options(velmora_warnings INTERFACE -Wall -Wextra)
if(VELMORA_WERROR)
  # GCC 12 reports maybe-uninitialized falsely inside inlined nlohmann::json code at -O2,
  # mismatched-new-delete on Asio's coroutine frames, which pair their own new and delete, and
  # array-bounds inside std::string's inlined copies (seen with the precompiled headers).
  target_compile_options(velmora_warnings INTERFACE -Werror
                         $<$<CXX_COMPILER_ID:GNU>:-Wno-error=maybe-uninitialized>
                         $<$<CXX_COMPILER_ID:GNU>:-Wno-error=mismatched-new-delete>
                         $<$<CXX_COMPILER_ID:GNU>:-Wno-error=array-bounds>)
endif()

# Test code builds quicker at -O1 and without debug information (the line tables alone were a
# tenth to a quarter of a test unit's time); what it checks does not depend on either, and the
# product libraries it links keep the release flags and their line tables, which backtraces and
# crash reports read. The one test that looks for its own frame's file and line in a backtrace
# keeps them for its file. (tests/CMakeLists.txt sets the same for every target under tests/, and
# velmora_library for the harness-only test-hook libraries.)
function(velmora_test_code_flags target)
  target_compile_options(${target} PRIVATE "$<$<CONFIG:RelWithDebInfo,Release>:-O1;-g0>")
endfunction()

# Precompiled headers: the standard library, nlohmann::json, spdlog and Asio's coroutine headers
# (cmake/pch/) parse for several seconds in most units. They are compiled once per flavour of
# flags (the product's, the tests' -O1 with GoogleTest) by a provider target and reused by every
# library and test of that flavour. GCC uses a precompiled header only when each macro defined
# for it is defined alike for the unit, so every user gets the same few flags (coroutines,
# threads, spdlog's definitions); one that still differs falls back to reading the headers.
# With the unity batches a cold build takes 12 % less CPU with them (49 CPU-minutes against 56
# on this machine), though GCC 12's headers are 130-210 MB and loading one costs a unit about a
# second: the template work after parsing is the larger part of a unit.
# The option, VELMORA_PCH, is set in the top CMakeLists.txt beside the compiler cache's settings.
set(VELMORA_USE_PCH OFF)
if(VELMORA_PCH AND NOT VELMORA_FUZZ AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(VELMORA_USE_PCH ON)
  find_package(spdlog REQUIRED)
  find_package(GTest REQUIRED)
  add_library(velmora_pch_flags INTERFACE)
  target_include_directories(velmora_pch_flags SYSTEM INTERFACE ${PROJECT_SOURCE_DIR}/cmake/pch)
  # -fpch-preprocess lets ccache's preprocessor mode hash a unit that uses one.
  target_compile_options(velmora_pch_flags INTERFACE -fcoroutines -pthread -fpch-preprocess
                         -Wno-error=invalid-pch)
  foreach(dep spdlog::spdlog fmt::fmt)
    get_target_property(defs ${dep} INTERFACE_COMPILE_DEFINITIONS)
    if(defs)
      target_compile_definitions(velmora_pch_flags INTERFACE ${defs})
    endif()
  endforeach()
  add_library(velmora_pch_flags_test INTERFACE)
  get_target_property(gtest_options GTest::gtest INTERFACE_COMPILE_OPTIONS)
  target_link_libraries(velmora_pch_flags_test INTERFACE velmora_pch_flags)
  if(gtest_options)
    target_compile_options(velmora_pch_flags_test INTERFACE ${gtest_options})
  endif()
  foreach(flavour product test)
    add_library(velmora_pch_${flavour} STATIC ${PROJECT_SOURCE_DIR}/cmake/pch/provider.cpp)
    target_precompile_headers(velmora_pch_${flavour} PRIVATE <velmora_pch_${flavour}.h>)
  endforeach()
  target_link_libraries(velmora_pch_product PRIVATE velmora_pch_flags)
  target_link_libraries(velmora_pch_test PRIVATE velmora_pch_flags_test)
  velmora_test_code_flags(velmora_pch_test)
endif()

# velmora_precompiled_headers(target product|test [FLAGS_ONLY]): the flavour's flags and header
# for `target`; FLAGS_ONLY for a target whose own flags (sanitizers) GCC would refuse the header
# for.
function(velmora_precompiled_headers target flavour)
  cmake_parse_arguments(ARG "FLAGS_ONLY" "" "" ${ARGN})
  if(VELMORA_USE_PCH)
    if(flavour STREQUAL "test")
      target_link_libraries(${target} PRIVATE velmora_pch_flags_test)
    else()
      target_link_libraries(${target} PRIVATE velmora_pch_flags)
    endif()
    if(NOT ARG_FLAGS_ONLY)
      target_precompile_headers(${target} REUSE_FROM velmora_pch_${flavour})
    endif()
  endif()
endfunction()

# Unity batches: every target of ours compiles its files in batches, so each batch reads the
# shared headers once (they are most of a unit's time). The batches are ours rather than CMake's
# UNITY_BUILD: CMake names each file by its absolute path, so a clone in another folder missed
# every cached batch; a batch here names its files relative to itself. A file that cannot share
# a batch (file-scope names another file of its target has too) is marked with
# SKIP_UNITY_BUILD_INCLUSION in its folder's list; a target with VELMORA_NO_UNITY is left whole.
set(VELMORA_UNITY_BATCH_SIZE 8 CACHE STRING "Files per unity batch (0: no batches)")

function(velmora_unity_target target)
  get_target_property(type ${target} TYPE)
  get_target_property(imported ${target} IMPORTED)
  get_target_property(opted_out ${target} VELMORA_NO_UNITY)
  if(imported OR opted_out OR NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|EXECUTABLE)$")
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  get_target_property(binary_dir ${target} BINARY_DIR)
  set(members "")
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "\\.cpp$")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} NORMALIZE OUTPUT_VARIABLE path)
    get_source_file_property(skip ${path} TARGET_DIRECTORY ${target} SKIP_UNITY_BUILD_INCLUSION)
    get_source_file_property(generated ${path} TARGET_DIRECTORY ${target} GENERATED)
    # A file with flags of its own is compiled with them, alone.
    get_source_file_property(defines ${path} TARGET_DIRECTORY ${target} COMPILE_DEFINITIONS)
    get_source_file_property(options ${path} TARGET_DIRECTORY ${target} COMPILE_OPTIONS)
    if(NOT skip AND NOT generated AND NOT defines AND NOT options)
      list(APPEND members ${path})
    endif()
  endforeach()
  list(LENGTH members count)
  if(count LESS 2)
    return()
  endif()
  set(batch_dir ${binary_dir}/${target}.unity)
  set(index 0)
  set(in_batch 0)
  set(text "")
  set(batches "")
  foreach(path IN LISTS members)
    cmake_path(RELATIVE_PATH path BASE_DIRECTORY ${batch_dir} OUTPUT_VARIABLE relative)
    string(APPEND text "#include \"${relative}\"\n")
    math(EXPR in_batch "${in_batch} + 1")
    if(in_batch EQUAL VELMORA_UNITY_BATCH_SIZE)
      list(APPEND batches "${text}")
      set(text "")
      set(in_batch 0)
    endif()
  endforeach()
  if(NOT text STREQUAL "")
    list(APPEND batches "${text}")
  endif()
  set(files "")
  foreach(text IN LISTS batches)
    set(file ${batch_dir}/batch_${index}.cpp)
    # Rewritten only when it changes, so a new configure rebuilds nothing.
    file(CONFIGURE OUTPUT ${file} CONTENT "${text}" @ONLY)
    list(APPEND files ${file})
    math(EXPR index "${index} + 1")
  endforeach()
  set_source_files_properties(${members} TARGET_DIRECTORY ${target} PROPERTIES HEADER_FILE_ONLY ON)
  target_sources(${target} PRIVATE ${files})
  # In a batch every file but the first is an included one, so GCC takes the anonymous types of
  # a file's coroutine frames for a header's.
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
endfunction()

# Called once at the end of the top-level list, when every target exists.
function(velmora_unity_batches)
  if(NOT VELMORA_UNITY_BATCH_SIZE GREATER 0)
    return()
  endif()
  set(pending ${PROJECT_SOURCE_DIR})
  while(pending)
    list(POP_FRONT pending dir)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      velmora_unity_target(${target})
    endforeach()
    get_property(children DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND pending ${children})
  endwhile()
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
    velmora_precompiled_headers(${name} test)
  else()
    velmora_precompiled_headers(${name} product)
  endif()
endfunction()

# velmora_test(name SOURCES ... [DEPS ...] [LABELS ...] [TIMEOUT s] [RUN_SERIAL] [SANITIZED])
# One GoogleTest binary per area, registered as one ctest entry per test case. SANITIZED: the
# target adds sanitizer flags of its own, so it compiles without the precompiled header.
function(velmora_test name)
  cmake_parse_arguments(ARG "RUN_SERIAL;SANITIZED" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  # The shared helpers' out-of-line parts (a static archive adds only what a test uses).
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} velmora_hook_harness velmora_harness_process
                                        velmora_test_fakes GTest::gtest GTest::gmock GTest::gtest_main
                                        velmora_warnings)
  velmora_test_code_flags(${name})
  if(ARG_SANITIZED)
    velmora_precompiled_headers(${name} test FLAGS_ONLY)
  else()
    velmora_precompiled_headers(${name} test)
  endif()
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
  # Listing a binary's tests starts it: on a loaded machine a GTK binary has taken more than the
  # default 5 s for that, which ends the whole ctest run before any test.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 PROPERTIES ${props})
endfunction()

# The harness as tests name it: relative to the build folder (tests/fakes/build_dir.h resolves
# it), so test objects are the same in every clone and the compiler cache shares them.
set(VELMORA_HARNESS_RELATIVE
    "$<PATH:RELATIVE_PATH,$<TARGET_FILE:velmoracast_ipc_harness>,${PROJECT_BINARY_DIR}>")
