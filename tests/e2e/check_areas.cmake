# Fails unless the suites the end-to-end program lists are exactly the suites
# of its ctest areas, each test thus running in one area.
#   cmake -DAREA_SUITES=<suites, "," between them> -P check_areas.cmake <program command line>
cmake_minimum_required(VERSION 3.25)
string(REPLACE "," ";" area_suites "${AREA_SUITES}")

# The program's command line follows the script's name.
set(program "")
set(script_at -1)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(index RANGE ${last})
  if(script_at GREATER_EQUAL 0 AND index GREATER script_at)
    list(APPEND program "${CMAKE_ARGV${index}}")
  elseif(CMAKE_ARGV${index} STREQUAL "-P")
    math(EXPR script_at "${index} + 1")
  endif()
endforeach()

execute_process(COMMAND ${program} --gtest_list_tests
  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${program} --gtest_list_tests failed (${status}):\n${errors}")
endif()

# A suite's line is its name and a dot, perhaps followed by a comment; its
# tests follow indented.
string(REPLACE "\r" "" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(listed_suites "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #]+)\\.")
    list(APPEND listed_suites ${CMAKE_MATCH_1})
  endif()
endforeach()

set(faults "")
foreach(suite IN LISTS listed_suites)
  if(NOT suite IN_LIST area_suites)
    list(APPEND faults "suite ${suite} is in no end-to-end area (tests/e2e/CMakeLists.txt)")
  endif()
endforeach()
foreach(suite IN LISTS area_suites)
  if(NOT suite IN_LIST listed_suites)
    list(APPEND faults "an end-to-end area names suite ${suite}, which the program lacks")
  endif()
endforeach()
if(faults)
  list(JOIN faults "\n" faults)
  message(FATAL_ERROR "${faults}")
endif()
list(LENGTH listed_suites count)
message(STATUS "${count} suites, each in one area")
