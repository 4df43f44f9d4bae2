# Runs one board scenario on the emulator and compares the summary, from
# the first UART heading to the pool line, with the scenario's .expected
# file beside it (the image's load line and the closing figures are left
# out: the first names paths, the second moves with every code change).
#   cmake -DEMU=<quorvalin-emu> -DSCENARIO=<file.toml> -DOUT=<dir> -P RunScenario.cmake
cmake_minimum_required(VERSION 3.25)
get_filename_component(name ${SCENARIO} NAME_WE)
get_filename_component(dir ${SCENARIO} DIRECTORY)
execute_process(COMMAND ${EMU} run --scenario ${SCENARIO}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "quorvalin-emu run --scenario ${SCENARIO}: exit ${rc}\n${err}\n${out}")
endif()
string(FIND "${out}" "== UART" begin)
string(FIND "${out}" "\nEmulated time" end)
if(begin EQUAL -1 OR end LESS begin)
  message(FATAL_ERROR "${SCENARIO}: the summary has no UART heading or closing figures:\n${out}")
endif()
math(EXPR length "${end} + 1 - ${begin}")
string(SUBSTRING "${out}" ${begin} ${length} body)
file(READ ${dir}/${name}.expected expected)
if(NOT body STREQUAL expected)
  file(MAKE_DIRECTORY ${OUT})
  file(WRITE ${OUT}/${name}.actual "${body}")
  message(FATAL_ERROR "${SCENARIO}: the summary differs from ${dir}/${name}.expected: "
                      "diff -u ${dir}/${name}.expected ${OUT}/${name}.actual")
endif()
