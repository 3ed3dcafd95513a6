# Helpers that every folder uses to declare its targets.

# A shared library whose types cross .so boundaries (default visibility).
function(binoq_add_shared_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} SHARED ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
  target_link_options(${name} PRIVATE -Wl,--no-undefined)
  set_target_properties(${name} PROPERTIES BUILD_RPATH "$ORIGIN")
endfunction()

# Subsystem code built once and linked into the plug-ins that use it.
function(binoq_add_static_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
  set_target_properties(${name} PROPERTIES
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
endfunction()

# A node plug-in: a MODULE named after its node, hidden visibility, finding the
# shared libraries beside it or one folder up.
function(binoq_add_plugin name)
  cmake_parse_arguments(ARG "TEST_ONLY" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} MODULE ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  if(ARG_TEST_ONLY)
    set(dir ${BINOQ_TEST_PLUGIN_DIR})
  else()
    set(dir ${BINOQ_PLUGIN_DIR})
  endif()
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    LIBRARY_OUTPUT_DIRECTORY ${dir}
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
    BUILD_RPATH "$ORIGIN;$ORIGIN/..;$ORIGIN/../lib")
  if(NOT ARG_TEST_ONLY)
    set_property(GLOBAL APPEND PROPERTY BINOQ_PLUGINS ${name})
  endif()
endfunction()

# Test processes. Starting a test executable costs about a second of CPU on its own (the dynamic
# loader binding the two hundred and sixty libraries OpenImageIO brings, then their static
# initialisers), so CTest runs each test executable as a few shards of its cases (GoogleTest's own
# sharding) instead of one process per case. A failing shard's output names its failing cases
# (`[  FAILED  ] Suite.Case`), and a crash shows the case it happened in (its `[ RUN      ]` line);
# `ctest --output-on-failure` prints it. BINOQ_TEST_EACH_CASE registers every case as a CTest test of
# its own instead (for `ctest -R Suite.Case`), at that second a case.
set(BINOQ_TEST_SHARDS 4 CACHE STRING "CTest tests (GoogleTest shards) per test executable")

# Test sources compile in batches (unity builds): the headers a test file includes (GoogleTest, the
# host, Eigen) cost most of its compile time, and a batch parses them once. This roughly halves the
# tests' share of a clean build. Helpers of one test file live in its anonymous namespace, so names
# must not repeat across the files of one executable; shared helpers go in the folder's test headers.
option(BINOQ_UNITY_TESTS "Compile the test sources of an executable in batches" ON)
option(BINOQ_TEST_EACH_CASE "Register every GoogleTest case as a CTest test of its own (slow)" OFF)

# One GoogleTest executable per library, registered with CTest as BINOQ_TEST_SHARDS shards named
# `name:I/N` (SHARDS overrides the count for one executable).
# LABELS slow marks end-to-end tests: CTest starts them first.
function(binoq_add_test name)
  cmake_parse_arguments(ARG "" "SHARDS" "SOURCES;LIBS;LABELS;DEPENDS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  set_target_properties(${name} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests
    BUILD_RPATH "${PROJECT_BINARY_DIR}/lib"
    UNITY_BUILD ${BINOQ_UNITY_TESTS}
    UNITY_BUILD_BATCH_SIZE 8)
  if(BINOQ_UNITY_TESTS)
    # A fixture in a test file's anonymous namespace is no longer in the compiled main file once
    # batched, which GCC reports for every test built on it; the batch is still one translation unit.
    target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
  endif()
  if(ARG_DEPENDS)
    add_dependencies(${name} ${ARG_DEPENDS})
  endif()
  # Tests find the host, the plug-ins and the test plug-ins (test-plugins/) under the build tree.
  set(environment "TEMBRA_BUILD_DIR=${PROJECT_BINARY_DIR}")
  if(BINOQ_TEST_EACH_CASE)
    set(properties ENVIRONMENT "${environment}")
    if(ARG_LABELS)
      list(APPEND properties LABELS ${ARG_LABELS})
    endif()
    gtest_discover_tests(${name}
      WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
      PROPERTIES ${properties}
      DISCOVERY_TIMEOUT 60)
    return()
  endif()
  set(shards ${BINOQ_TEST_SHARDS})
  if(ARG_SHARDS)
    set(shards ${ARG_SHARDS})
  endif()
  foreach(index RANGE 1 ${shards})
    math(EXPR shard "${index} - 1")
    set(test "${name}:${index}/${shards}")
    add_test(NAME ${test} COMMAND ${name} WORKING_DIRECTORY ${PROJECT_BINARY_DIR})
    set_tests_properties(${test} PROPERTIES
      ENVIRONMENT "${environment};GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${shard}")
    if(ARG_LABELS)
      set_tests_properties(${test} PROPERTIES LABELS "${ARG_LABELS}")
    endif()
    if("slow" IN_LIST ARG_LABELS)
      set_tests_properties(${test} PROPERTIES COST 1000)
    endif()
  endforeach()
endfunction()

# A benchmark program: Google Benchmark's main with a warm-up before each benchmark is measured
# (bench/BenchmarkRun.h), or with OWN_MAIN the program's own main, which may call BinoqBenchmarks::Run.
function(binoq_add_benchmark name)
  cmake_parse_arguments(ARG "OWN_MAIN" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  if(ARG_OWN_MAIN)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} BinoqBenchmarkRun)
  else()
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} BinoqBenchmarkMain)
  endif()
  set_target_properties(${name} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench
    BUILD_RPATH "${PROJECT_BINARY_DIR}/lib")
endfunction()
