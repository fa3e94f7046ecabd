# Coverage-guided fuzz targets (libFuzzer). They are built only in the "fuzz" preset, which
# compiles the whole tree with clang so the libraries under test carry coverage.
#
# tovani_add_fuzzer(<name> SOURCES <files...> LIBS <targets...> [CORPUS <dirs...>] [RUNS <n>]
#                   [SLOW <s>] [RSS_LIMIT_MB <mb>])
#   Builds <name> from sources that define LLVMFuzzerTestOneInput, adds it to fuzz_targets and
#   registers a ctest case (label "fuzz") that runs RUNS inputs (default TOVANI_FUZZ_RUNS; fewer
#   for a target whose inputs are slow, so each bounded run stays short: it is a smoke test, the
#   long run is scripts/fuzz.sh), starting from the seed files in the CORPUS folders (in the
#   source tree) and keeping what it finds in the build folder. One input that takes more than
#   RSS_LIMIT_MB (default 2048 MB) is a finding in both runs.
#
#   Time per input: one that runs longer than TOVANI_FUZZ_HANG_SECONDS (60 s) is a hang, a
#   finding in both runs, on any machine however slow or loaded. How much work an input may
#   take is bounded by what the code counts, and the tests check that bound, not the clock.
#   scripts/fuzz.sh also keeps an input that takes longer than SLOW seconds (default 10) as
#   slow-unit-* in the working directory and goes on: a lead to look into, never a failure.
option(TOVANI_FUZZ "Build the libFuzzer targets (clang only)" OFF)
set(TOVANI_FUZZ_RUNS 20000 CACHE STRING "Inputs each fuzz target runs under ctest")
set(TOVANI_FUZZ_HANG_SECONDS 60 CACHE STRING "Time of one input that ctest's fuzz runs report as a hang")

add_custom_target(fuzz_targets)

if(TOVANI_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "TOVANI_FUZZ needs clang (use the fuzz preset)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

function(tovani_add_fuzzer name)
  cmake_parse_arguments(ARG "" "RUNS;SLOW;RSS_LIMIT_MB" "CORPUS;SOURCES;LIBS" ${ARGN})
  if(NOT TOVANI_FUZZ)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  add_dependencies(fuzz_targets ${name})

  set(found "${CMAKE_CURRENT_BINARY_DIR}/corpus/${name}")
  file(MAKE_DIRECTORY "${found}")
  # A seed folder that is not there (the shared samples of a clone without them) is left out:
  # libFuzzer refuses to start on a missing folder.
  set(seeds "")
  foreach(dir IN LISTS ARG_CORPUS)
    if(IS_DIRECTORY "${dir}")
      list(APPEND seeds "${dir}")
    endif()
  endforeach()
  set(runs ${TOVANI_FUZZ_RUNS})
  if(ARG_RUNS)
    set(runs ${ARG_RUNS})
  endif()
  set(slow 10)
  if(ARG_SLOW)
    set(slow ${ARG_SLOW})
  endif()
  set(rss_limit 2048)
  if(ARG_RSS_LIMIT_MB)
    set(rss_limit ${ARG_RSS_LIMIT_MB})
  endif()
  add_test(NAME fuzz.${name}
    COMMAND ${name} -runs=${runs} -max_len=65536 -rss_limit_mb=${rss_limit}
            -timeout=${TOVANI_FUZZ_HANG_SECONDS} "${found}" ${seeds})
  set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz)
  # scripts/fuzz.sh finds the targets, their limits and their corpora here, one a line: the
  # executable, "-timeout=.. -rss_limit_mb=.. -report_slow_units=..", then the folders.
  string(REPLACE ";" "\n" seed_lines "${seeds}")
  file(GENERATE OUTPUT "${CMAKE_BINARY_DIR}/fuzz_targets/${name}.txt"
    CONTENT "$<TARGET_FILE:${name}>\n-timeout=${TOVANI_FUZZ_HANG_SECONDS} -rss_limit_mb=${rss_limit} -report_slow_units=${slow}\n${found}\n${seed_lines}\n")
endfunction()
