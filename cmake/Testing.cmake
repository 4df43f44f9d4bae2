# quorvalin_test(<name> SOURCES <files> LIBS <targets>)
# A GoogleTest executable; LIBS are linked as one group, since driver
# libraries and their doubles refer to each other in both directions.
function(quorvalin_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  string(REPLACE ";" "," group "${ARG_LIBS}")
  if(ARG_LIBS)
    target_link_libraries(${name} PRIVATE "$<LINK_GROUP:RESCAN,${group}>")
  endif()
  target_link_libraries(${name} PRIVATE GTest::gmock GTest::gtest_main qv_host_driver_flags qv_test_scratch_dir)
  # Parameterised cases are named by index (Suite/Test.Case/3), not by a dump
  # of their parameter, so ctest's lines stay short.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES PROPERTIES TIMEOUT 300)
endfunction()
