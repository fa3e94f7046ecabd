include(GoogleTest)

# Every thread-exercising test is also part of this target, which the thread-sanitizer
# build compiles alone.
add_custom_target(thread_tests)

# tovani_add_test(<name> SOURCES <files...> LIBS <targets...> [THREADS] [GPU])
#   THREADS: the test exercises threads; it gets the "threads" label and joins thread_tests.
#   GPU:     the test renders on Mesa; it gets the "gpu" label.
function(tovani_add_test name)
  cmake_parse_arguments(ARG "THREADS;GPU" "" "SOURCES;LIBS" ${ARGN})
  if(TOVANI_SANITIZE STREQUAL "thread" AND NOT ARG_THREADS)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  set(labels "")
  if(ARG_THREADS)
    list(APPEND labels threads)
    add_dependencies(thread_tests ${name})
  endif()
  if(ARG_GPU)
    list(APPEND labels gpu)
  endif()
  # Escaped so that a test with both labels keeps both through test discovery.
  string(REPLACE ";" "\\;" labels "${labels}")
  gtest_discover_tests(${name}
    WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
    PROPERTIES LABELS "${labels}"
    DISCOVERY_TIMEOUT 60)
endfunction()
