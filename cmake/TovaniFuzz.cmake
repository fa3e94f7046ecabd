# Coverage-guided fuzz targets (libFuzzer). They are built only in the "fuzz" preset, which
# compiles the whole tree with clang so the libraries under test carry coverage.
#
# tovani_add_fuzzer(<name> SOURCES <files...> LIBS <targets...> [CORPUS <dirs...>] [RUNS <n>]
#                   [TIMEOUT <s>] [RSS_LIMIT_MB <mb>])
#   Builds <name> from sources that define LLVMFuzzerTestOneInput, adds it to fuzz_targets and
#   registers a ctest case (label "fuzz") that runs RUNS inputs (default TOVANI_FUZZ_RUNS; fewer
#   for a target whose inputs are slow, so each bounded run stays short), starting from the
#   seed files in the CORPUS folders (in the source tree) and keeping what it finds in the build
#   folder. TIMEOUT and RSS_LIMIT_MB (default 20 s and 2048 MB) make one input that takes
#   longer or more memory a finding; scripts/fuzz.sh runs the same targets for longer, with
#   the same limits.
option(TOVANI_FUZZ "Build the libFuzzer targets (clang only)" OFF)
set(TOVANI_FUZZ_RUNS 20000 CACHE STRING "Inputs each fuzz target runs under ctest")

add_custom_target(fuzz_targets)

if(TOVANI_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "TOVANI_FUZZ needs clang (use the fuzz preset)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

function(tovani_add_fuzzer name)
  cmake_parse_arguments(ARG "" "RUNS;TIMEOUT;RSS_LIMIT_MB" "CORPUS;SOURCES;LIBS" ${ARGN})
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
  set(timeout 20)
  if(ARG_TIMEOUT)
    set(timeout ${ARG_TIMEOUT})
  endif()
  set(rss_limit 2048)
  if(ARG_RSS_LIMIT_MB)
    set(rss_limit ${ARG_RSS_LIMIT_MB})
  endif()
  add_test(NAME fuzz.${name}
    COMMAND ${name} -runs=${runs} -max_len=65536 -rss_limit_mb=${rss_limit} -timeout=${timeout}
            "${found}" ${seeds})
  set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz)
  # scripts/fuzz.sh finds the targets, their limits and their corpora here, one a line:
  # the executable, "-timeout=.. -rss_limit_mb=..", then the folders.
  string(REPLACE ";" "\n" seed_lines "${seeds}")
  file(GENERATE OUTPUT "${CMAKE_BINARY_DIR}/fuzz_targets/${name}.txt"
    CONTENT "$<TARGET_FILE:${name}>\n-timeout=${timeout} -rss_limit_mb=${rss_limit}\n${found}\n${seed_lines}\n")
endfunction()
