# libFuzzer targets (QV_FUZZ=ON; needs clang and libFuzzer, Debian's
# libfuzzer-14-dev).
#
# The code under test is compiled again, into copies of its libraries, with
# coverage instrumentation (-fsanitize=fuzzer-no-link) and the address and
# undefined-behaviour sanitizers; the fuzz target itself links libFuzzer's
# main (-fsanitize=fuzzer). The root's global -fsanitize=address,undefined
# (QV_SANITIZE) combines with these: the sanitizer lists only add up, so the
# flags are the same whether QV_SANITIZE is on or off.
#
# quorvalin_fuzz_driver_copy(<target> LIBRARIES <Name>...)
#     copies of driver and kit libraries (as quorvalin_host_variant)
# quorvalin_fuzz_copy(<target> <original>)
#     a copy of any other host library, with its sources, include
#     directories, definitions, options and link libraries
# quorvalin_fuzzer(<name> SOURCES <files> LIBS <targets> [DICT <file>] [OPTIONS <libFuzzer flags>])
#     builds ${PROJECT_BINARY_DIR}/fuzz/fuzz_<name> from Fuzz/<name>/ with the
#     files a fuzzing service wants beside it (cmake/FuzzOutputs.cmake), and
#     adds the ctest fuzz_<name>_corpus, which runs every input of
#     Fuzz/<name>/corpus and Fuzz/<name>/regressions once (-runs=0).
#
# With QV_FUZZ_ENGINE set (a service's build, scripts/build-fuzzers.sh), the
# service's CFLAGS and CXXFLAGS already instrument and sanitize every host
# source, and the targets link its engine instead of -fsanitize=fuzzer.

if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "QV_FUZZ needs clang: configure with CC=clang CXX=clang++")
endif()

include(${PROJECT_SOURCE_DIR}/cmake/FuzzOutputs.cmake)
if(QV_FUZZ_ENGINE)
  set(QV_FUZZ_SANITIZE_FLAGS)
  set(QV_FUZZ_COVERAGE_FLAGS)
  set(QV_FUZZ_TARGET_FLAGS)
  separate_arguments(QV_FUZZ_LINK UNIX_COMMAND "${QV_FUZZ_ENGINE}")
else()
  set(QV_FUZZ_SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer
      -O1 -gline-tables-only)
  set(QV_FUZZ_COVERAGE_FLAGS -fsanitize=fuzzer-no-link)
  set(QV_FUZZ_TARGET_FLAGS -fsanitize=fuzzer)
  set(QV_FUZZ_LINK -fsanitize=fuzzer)
endif()
set(QV_FUZZ_TIME 60 CACHE STRING "Seconds each fuzzer runs under the fuzz target")

define_property(GLOBAL PROPERTY QV_FUZZERS BRIEF_DOCS "fuzz targets" FULL_DOCS "fuzz targets")

function(qv_fuzz_instrument target)
  target_compile_options(${target} PRIVATE ${QV_FUZZ_COVERAGE_FLAGS} ${QV_FUZZ_SANITIZE_FLAGS})
endfunction()

function(quorvalin_fuzz_driver_copy target)
  quorvalin_host_variant(${target} ${ARGN})
  qv_fuzz_instrument(${target})
endfunction()

function(quorvalin_fuzz_copy target original)
  get_target_property(srcs ${original} SOURCES)
  get_target_property(dir ${original} SOURCE_DIR)
  set(abs)
  foreach(src IN LISTS srcs)
    if(IS_ABSOLUTE ${src})
      list(APPEND abs ${src})
    else()
      list(APPEND abs ${dir}/${src})
    endif()
  endforeach()
  add_library(${target} STATIC ${abs})
  foreach(prop INCLUDE_DIRECTORIES COMPILE_DEFINITIONS COMPILE_OPTIONS LINK_LIBRARIES
               INTERFACE_INCLUDE_DIRECTORIES INTERFACE_COMPILE_DEFINITIONS INTERFACE_LINK_LIBRARIES)
    get_target_property(value ${original} ${prop})
    if(value)
      set_property(TARGET ${target} PROPERTY ${prop} "${value}")
    endif()
  endforeach()
  qv_fuzz_instrument(${target})
endfunction()

function(quorvalin_fuzzer name)
  cmake_parse_arguments(ARG "" "DICT" "SOURCES;LIBS;OPTIONS" ${ARGN})
  set(target fuzz_${name})
  add_executable(${target} ${ARG_SOURCES})
  target_compile_options(${target} PRIVATE ${QV_FUZZ_TARGET_FLAGS} ${QV_FUZZ_SANITIZE_FLAGS} -Wall -Wextra)
  target_link_options(${target} PRIVATE ${QV_FUZZ_SANITIZE_FLAGS})
  target_link_libraries(${target} PRIVATE ${QV_FUZZ_LINK})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  if(ARG_LIBS)
    string(REPLACE ";" "," group "${ARG_LIBS}")
    target_link_libraries(${target} PRIVATE "$<LINK_GROUP:RESCAN,${group}>")
  endif()
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzz)

  # A regression input added later makes the next build configure again.
  set(inputs ${CMAKE_CURRENT_SOURCE_DIR}/${name}/corpus)
  file(GLOB regressions CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${name}/regressions/*)
  if(regressions)
    list(APPEND inputs ${CMAKE_CURRENT_SOURCE_DIR}/${name}/regressions)
  endif()
  add_test(NAME ${target}_corpus COMMAND ${target} -runs=0 ${ARG_OPTIONS} ${inputs})
  set_tests_properties(${target}_corpus PROPERTIES TIMEOUT 300 LABELS fuzz)

  # scripts/fuzz.sh reads the options from there, as a service does.
  if(ARG_DICT)
    quorvalin_fuzzer_outputs(${name} DICT ${ARG_DICT} OPTIONS ${ARG_OPTIONS})
  else()
    quorvalin_fuzzer_outputs(${name} OPTIONS ${ARG_OPTIONS})
  endif()
  add_dependencies(${target} ${target}_outputs)
  set_property(GLOBAL APPEND PROPERTY QV_FUZZERS ${name})
endfunction()
