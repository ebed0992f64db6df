# Shared build rules of the tree.

# Warnings for our own code; CI turns them into errors.
function(vantro_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  # Optimised, GCC 12 warns of overlapping copies inside libstdc++'s own
  # string concatenation ("x" + s): a known false positive of that compiler,
  # never a fault of ours.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
  if(VANTRO_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# The toolkit is compiled into every deliverable: each one gets the
# toolkit's objects, not a shared toolkit library.
function(vantro_with_toolkit target)
  target_sources(${target} PRIVATE $<TARGET_OBJECTS:vantro_toolkit>)
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/toolkit)
  # The trace writer reads the program's configuration from jy.cfg.
  target_link_libraries(${target} PRIVATE Threads::Threads PkgConfig::CJSON)
endfunction()

# A shared-library deliverable in the program folder.
function(vantro_library name)
  add_library(${name} SHARED ${ARGN})
  vantro_warnings(${name})
  vantro_with_toolkit(${name})
endfunction()

# One GoogleTest binary = one ctest entry. Its traces go to stderr, never to
# a log in the user's data root (a test that reads the log sets its own).
#   vantro_test(NAME n SOURCES ... [LIBS ...] [CONCURRENCY] [LABELS ...] [TIMEOUT s])
# CONCURRENCY adds the label `concurrency`; those binaries are also built and
# run under ThreadSanitizer by scripts/test.
add_custom_target(concurrency_tests)
function(vantro_test)
  cmake_parse_arguments(T "CONCURRENCY" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${VANTRO_TEST_DIR}
    BUILD_RPATH "${VANTRO_PROGRAM_DIR}")
  vantro_warnings(${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  set(labels ${T_LABELS})
  if(T_CONCURRENCY)
    list(APPEND labels concurrency)
    add_dependencies(concurrency_tests ${T_NAME})
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "VANTRO_SOURCE_DIR=${PROJECT_SOURCE_DIR};VANTRO_PROGRAM_DIR=${VANTRO_PROGRAM_DIR};VANTRO_BACKEND=headless;VANTRO_TRACE_OUTPUT=stderr")
  if(labels)
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${labels}")
  endif()
endfunction()

# A benchmark program in build/bench: built with the tree, never a ctest test.
#   vantro_bench(NAME n SOURCES ... LIBS ...)
function(vantro_bench)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${B_NAME} ${B_SOURCES})
  set_target_properties(${B_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench
    BUILD_RPATH "${VANTRO_PROGRAM_DIR}")
  vantro_warnings(${B_NAME})
  target_include_directories(${B_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/bench/common)
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} Threads::Threads)
endfunction()

# Adds every subfolder of the current folder that has a CMakeLists.txt.
macro(vantro_add_subfolders)
  file(GLOB _vantro_children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT _vantro_children)
  foreach(_vantro_child ${_vantro_children})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_vantro_child}/CMakeLists.txt)
      add_subdirectory(${_vantro_child})
    endif()
  endforeach()
endmacro()
