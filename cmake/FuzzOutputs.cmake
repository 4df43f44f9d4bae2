# What a distributed fuzzing service expects beside a libFuzzer target, in
# ${PROJECT_BINARY_DIR}/fuzz (scripts/build-fuzzers.sh copies that folder to
# its $OUT):
#   fuzz_<name>.options            [libfuzzer] section: the target's flags, one `name = value` a line
#   fuzz_<name>.dict               its dictionary, if it has one
#   fuzz_<name>_seed_corpus.zip    Fuzz/<name>/corpus and Fuzz/<name>/regressions, flat
#
# quorvalin_fuzzer_outputs(<name> [DICT <file>] [OPTIONS <-flag=value>...])

function(quorvalin_fuzzer_outputs name)
  cmake_parse_arguments(ARG "" "DICT" "OPTIONS" ${ARGN})
  set(dir ${PROJECT_BINARY_DIR}/fuzz)
  set(target fuzz_${name})
  set(ini "[libfuzzer]\n")
  set(outputs)
  if(ARG_DICT)
    add_custom_command(OUTPUT ${dir}/${target}.dict
      COMMAND ${CMAKE_COMMAND} -E copy ${ARG_DICT} ${dir}/${target}.dict
      DEPENDS ${ARG_DICT} VERBATIM)
    list(APPEND outputs ${dir}/${target}.dict)
    string(APPEND ini "dict = ${target}.dict\n")
  endif()
  foreach(flag IN LISTS ARG_OPTIONS)
    if(NOT flag MATCHES "^-([a-z_]+)=(.*)$")
      message(FATAL_ERROR "${name}: libFuzzer option ${flag} is not -name=value")
    endif()
    string(APPEND ini "${CMAKE_MATCH_1} = ${CMAKE_MATCH_2}\n")
  endforeach()
  file(CONFIGURE OUTPUT ${dir}/${target}.options CONTENT "${ini}")

  set(src ${PROJECT_SOURCE_DIR}/Fuzz/${name})
  file(GLOB seeds CONFIGURE_DEPENDS ${src}/corpus/* ${src}/regressions/*)
  set(zip ${dir}/${target}_seed_corpus.zip)
  add_custom_command(OUTPUT ${zip}
    COMMAND ${QV_BUILD_PYTHON3} ${PROJECT_SOURCE_DIR}/cmake/SeedCorpusZip.py ${zip} ${seeds}
    DEPENDS ${seeds} ${PROJECT_SOURCE_DIR}/cmake/SeedCorpusZip.py
    COMMENT "Seed corpus of ${target}"
    VERBATIM)
  list(APPEND outputs ${zip})
  add_custom_target(${target}_outputs ALL DEPENDS ${outputs})
endfunction()
