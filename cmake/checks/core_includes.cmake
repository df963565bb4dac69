# Fails when a file outside the node service and its front ends includes a header of src/core:
# the engines, post-processing, plugins' own packages and the foundation stand below the core.
# Usage reports stand beside the desktop program and send through the push client.
# Run as: cmake -DROOT=<source folder> -P core_includes.cmake
set(allowed "^src/(core|api|client|mcp|cli|gui|browser|analytics)/")
file(GLOB_RECURSE files RELATIVE ${ROOT}
  ${ROOT}/src/*.h ${ROOT}/src/*.cpp)
set(bad "")
foreach(f IN LISTS files)
  if(f MATCHES "${allowed}")
    continue()
  endif()
  file(STRINGS ${ROOT}/${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]core/")
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    list(APPEND bad "${f}: ${line}")
  endforeach()
endforeach()
if(bad)
  list(JOIN bad "\n  " text)
  message(FATAL_ERROR "headers of src/core included from below it:\n  ${text}")
endif()
message(STATUS "no header of src/core is included from below it")
