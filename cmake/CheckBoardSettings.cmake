# cmake -DBOARD=<board folder> -P cmake/CheckBoardSettings.cmake
# Checks the folder's settings.cmake as the configure step does, without
# configuring, and prints the compiler definitions it makes.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/BoardSettings.cmake)
if(NOT DEFINED BOARD)
  message(FATAL_ERROR "usage: cmake -DBOARD=<board folder> -P cmake/CheckBoardSettings.cmake")
endif()
qv_read_board_settings(${BOARD} definitions)
foreach(definition IN LISTS definitions)
  message("${definition}")
endforeach()
