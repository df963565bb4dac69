# Builds all_qmllint (Qt's linter over every module made with qt_add_qml_module) and fails,
# naming the file and line of each, when the linter prints a warning or an error.
# Run as: cmake -DBUILD=<build folder> -DROOT=<source folder> [-DGENERATOR=<generator>] -P qmllint.cmake
set(args --build ${BUILD} --target all_qmllint)
if(GENERATOR MATCHES "Ninja")
  # Every module's warnings, not only the first failing module's.
  list(APPEND args -- -k 0)
endif()
execute_process(COMMAND ${CMAKE_COMMAND} ${args}
  OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE rc)

# qmllint prints "Warning: <file>:<line>:<column>: <message>", then the line of code and a
# line of carets under the place.
# Semicolons and brackets would split or join the list of lines: they travel as stand-ins.
string(REPLACE ";" "<semicolon>" text "${out}")
string(REPLACE "[" "<open>" text "${text}")
string(REPLACE "]" "<close>" text "${text}")
string(REPLACE "\n" ";" lines "${text}")
set(found "")
set(take_code OFF)
foreach(line IN LISTS lines)
  if(line MATCHES "^(Warning|Error|Critical): (.*)$")
    set(level "${CMAKE_MATCH_1}")
    set(text "${CMAKE_MATCH_2}")
    if(text MATCHES "^([^:]+):([0-9]+):([0-9]+): (.*)$")
      file(RELATIVE_PATH file ${ROOT} "${CMAKE_MATCH_1}")
      set(text "${file}:${CMAKE_MATCH_2}:${CMAKE_MATCH_3}: ${CMAKE_MATCH_4}")
      set(take_code ON)
    else()
      set(take_code OFF)
    endif()
    list(APPEND found "${text} (${level})")
  elseif(take_code)
    string(STRIP "${line}" code)
    list(APPEND found "    ${code}")
    set(take_code OFF)
  endif()
endforeach()

if(found)
  list(JOIN found "\n  " text)
  string(REPLACE "<semicolon>" ";" text "${text}")
  string(REPLACE "<open>" "[" text "${text}")
  string(REPLACE "<close>" "]" text "${text}")
  message(FATAL_ERROR "qmllint:\n  ${text}")
endif()
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "building all_qmllint failed (${rc}):\n${out}")
endif()
message(STATUS "qmllint: no warning in any QML module")
