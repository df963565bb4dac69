# wl_package(NAME <lib> [SRCS ...] [DEPS ...] [PRIVATE_DEPS ...])
#   A static library. Without SRCS it takes every .cpp of the folder that is not a test.
# wl_test(NAME <exe> [SRCS ...] [DEPS ...] [LABELS ...] [NO_UNITY])
#   A GoogleTest executable. Without SRCS it takes every *_test.cpp of the folder. In unity
#   builds its files are compiled together too; NO_UNITY keeps every file on its own. ctest
#   runs each of its tests in a process of its own and the executable whole (wl_test_whole).
function(wl_package)
  cmake_parse_arguments(P "" "NAME" "SRCS;DEPS;PRIVATE_DEPS" ${ARGN})
  if(NOT P_SRCS)
    file(GLOB P_SRCS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    list(FILTER P_SRCS EXCLUDE REGEX "_(test|fuzz)\\.cpp$")
  endif()
  add_library(${P_NAME} STATIC ${P_SRCS})
  target_include_directories(${P_NAME} PUBLIC ${PROJECT_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(${P_NAME} PUBLIC ${P_DEPS} PRIVATE ${P_PRIVATE_DEPS})
  wl_use_pch(${P_NAME} LIB)
endfunction()

function(wl_test)
  cmake_parse_arguments(T "NO_UNITY" "NAME" "SRCS;DEPS;LABELS" ${ARGN})
  if(NOT T_SRCS)
    file(GLOB T_SRCS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  endif()
  add_executable(${T_NAME} ${T_SRCS})
  target_link_libraries(${T_NAME} PRIVATE ${T_DEPS} GTest::gmock GTest::gtest_main Threads::Threads)
  wl_use_pch(${T_NAME} EXE)
  if(T_NO_UNITY)
    set_target_properties(${T_NAME} PROPERTIES UNITY_BUILD OFF)
  endif()
  wl_test_entries(${T_NAME} LABELS ${T_LABELS})
endfunction()

# Whether ctest also runs each test of a GoogleTest executable in a process of its own (every
# executable runs whole in any case). The ci preset, which runs on two cores, leaves it off.
option(WL_TEST_ALONE "Run each test in a process of its own too" ON)

# wl_test_entries(<exe> [LABELS ...] [RESOURCE_LOCK <name>])
#   The ctest entries of a GoogleTest executable: "<exe>.whole" and, with WL_TEST_ALONE, one
#   entry per test, found when the suite runs.
function(wl_test_entries target)
  cmake_parse_arguments(E "" "RESOURCE_LOCK" "LABELS" ${ARGN})
  set(lock)
  if(E_RESOURCE_LOCK)
    set(lock RESOURCE_LOCK ${E_RESOURCE_LOCK})
  endif()
  if(WL_TEST_ALONE)
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT 300 LABELS "${E_LABELS}" ${lock})
  endif()
  wl_test_whole(${target} LABELS ${E_LABELS} ${lock})
endfunction()

# wl_test_whole(<exe> [COMMAND <wrapper>...] [LABELS ...] [ENVIRONMENT <VAR=value>...]
#               [RESOURCE_LOCK <name>])
#   The test "<exe>.whole": the GoogleTest executable run as one process, all its tests in the
#   order they are written (a desktop program makes and drops views, clients and threads all
#   day, so a test that fails only after another one is as much a fault as one that fails
#   alone). COMMAND goes before the executable (xvfb-run); the environment and the lock are
#   those its single tests have. It starts before the single tests, as the longest of them.
#   Its output keeps the failures only.
function(wl_test_whole target)
  cmake_parse_arguments(W "" "RESOURCE_LOCK" "COMMAND;LABELS;ENVIRONMENT" ${ARGN})
  set(name ${target}.whole)
  add_test(NAME ${name} COMMAND ${W_COMMAND} $<TARGET_FILE:${target}> --gtest_brief=1)
  set_tests_properties(${name} PROPERTIES LABELS "whole;${W_LABELS}" TIMEOUT 900 COST 1000)
  if(W_ENVIRONMENT)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${W_ENVIRONMENT}")
  endif()
  if(W_RESOURCE_LOCK)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK ${W_RESOURCE_LOCK})
  endif()
endfunction()

# wl_compile_alone(<file>...)
#   Keeps these files of the folder out of unity builds (their helper names clash with a
#   neighbour's).
function(wl_compile_alone)
  set_source_files_properties(${ARGN} DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
    PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

# wl_test_paths(<target> <NAME> <value> [<NAME> <value>]...)
#   Paths a test finds at run time (programs it starts, data it reads), as
#   `const char* const NAME` declared in "test_paths.h". The values, which name this
#   checkout and build folder, go into one small generated source, so that the test's
#   other sources compile alike in every clone and share compiler-cache hits. Values may
#   hold generator expressions.
function(wl_test_paths target)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_paths)
  set(decl "// Generated: paths ${target} finds at run time.\n#pragma once\n\n")
  set(defs "// Generated: paths ${target} finds at run time.\n#include \"test_paths.h\"\n\n")
  set(args ${ARGN})
  while(args)
    list(POP_FRONT args name value)
    string(APPEND decl "extern const char* const ${name};\n")
    string(APPEND defs "const char* const ${name} = \"${value}\";\n")
  endwhile()
  file(GENERATE OUTPUT ${dir}/test_paths.h CONTENT "${decl}")
  file(GENERATE OUTPUT ${dir}/test_paths.cpp CONTENT "${defs}")
  target_sources(${target} PRIVATE ${dir}/test_paths.cpp)
  target_include_directories(${target} PRIVATE ${dir})
  set_source_files_properties(${dir}/test_paths.cpp TARGET_DIRECTORY ${target}
    PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON SKIP_PRECOMPILE_HEADERS ON)
endfunction()

# wl_fuzz(NAME <target> SRCS <file>... DEPS <lib>... [CORPUS <dir>])
#   A fuzz target: the source defines
#     extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
#   The corpus defaults to the folder corpus/<target> beside the source; every input that once
#   failed stays there. In the normal build the target is linked with a replay main and ctest
#   runs it over its corpus (test "fuzz.<target>", label "fuzz"). With WL_FUZZ on (the fuzz
#   preset, clang) it is linked with libFuzzer instead; scripts/fuzz runs it.
function(wl_fuzz)
  cmake_parse_arguments(F "" "NAME;CORPUS" "SRCS;DEPS" ${ARGN})
  if(NOT F_CORPUS)
    set(F_CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${F_NAME})
  endif()
  add_executable(${F_NAME} ${F_SRCS})
  target_link_libraries(${F_NAME} PRIVATE ${F_DEPS})
  set_property(GLOBAL APPEND PROPERTY WL_FUZZ_TARGETS "${F_NAME}|${F_CORPUS}|$<TARGET_FILE:${F_NAME}>")
  if(WL_FUZZ)
    target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  else()
    if(NOT TARGET wl_fuzz_replay)
      add_library(wl_fuzz_replay STATIC ${PROJECT_SOURCE_DIR}/cmake/fuzz/replay_main.cpp)
    endif()
    target_link_libraries(${F_NAME} PRIVATE wl_fuzz_replay)
    add_test(NAME fuzz.${F_NAME} COMMAND ${F_NAME} ${F_CORPUS})
    set_tests_properties(fuzz.${F_NAME} PROPERTIES LABELS fuzz TIMEOUT 300)
  endif()
endfunction()
