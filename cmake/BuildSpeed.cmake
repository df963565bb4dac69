# What makes a build faster without changing what it builds. The ci preset switches all of it
# on; unity builds are CMake's own CMAKE_UNITY_BUILD (a package opts out with
# set_target_properties(<lib> PROPERTIES UNITY_BUILD OFF)).
option(WL_CCACHE "Compile through ccache when it is installed" OFF)
option(WL_MOLD "Link with mold when it is installed" OFF)
option(WL_PCH "Precompile GoogleTest and the heaviest common headers" OFF)

# ccache with the source folder as its base, so clones in different folders share hits. A
# launcher given by the caller (other than plain ccache) is kept.
#
# __FILE__ (in every test assertion) names the source as the unity file includes it, with
# the checkout's absolute path; mapped to the path inside the tree, it reads the same in
# every clone, and the map itself, which names the checkout, is left out of the hash.
if(WL_CCACHE)
  find_program(WL_CCACHE_PROGRAM ccache)
  if(WL_CCACHE_PROGRAM)
    add_compile_options(-fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=)
    foreach(lang C CXX)
      if(NOT CMAKE_${lang}_COMPILER_LAUNCHER OR CMAKE_${lang}_COMPILER_LAUNCHER MATCHES "^(.*/)?ccache$")
        set(CMAKE_${lang}_COMPILER_LAUNCHER
            /usr/bin/env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=1
            CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
            CCACHE_IGNOREOPTIONS=-fmacro-prefix-map=*
            ${WL_CCACHE_PROGRAM})
      endif()
    endforeach()
  endif()
endif()

if(WL_MOLD)
  find_program(WL_MOLD_PROGRAM NAMES ld.mold mold)
  if(WL_MOLD_PROGRAM)
    add_link_options(-fuse-ld=mold)
  endif()
endif()

# One precompiled header for the libraries and one for the tests, each built once and reused
# by every target (their flags are the same; -Winvalid-pch says when one is not used).
if(WL_PCH)
  # Some packages' flags (GLib's) bring -pthread and its _REENTRANT; a header built without it
  # would not be used there, so every file gets it.
  add_compile_options(-pthread -Winvalid-pch)
  # What lets ccache cache the files that use a header, and the header itself.
  if(WL_CCACHE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-fpch-preprocess)
  elseif(WL_CCACHE AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    add_compile_options("SHELL:-Xclang -fno-pch-timestamp")
  endif()
  set(WL_PCH_COMMON <algorithm> <chrono> <filesystem> <functional> <map> <memory> <mutex>
      <optional> <string> <string_view> <vector> <nlohmann/json.hpp>)
  file(WRITE ${CMAKE_BINARY_DIR}/generated/wl_pch_main.cpp "int main() { return 0; }\n")
  add_library(wl_pch_lib STATIC ${CMAKE_BINARY_DIR}/generated/wl_pch_main.cpp)
  target_precompile_headers(wl_pch_lib PRIVATE ${WL_PCH_COMMON})
  add_executable(wl_pch_exe ${CMAKE_BINARY_DIR}/generated/wl_pch_main.cpp)
  target_link_libraries(wl_pch_exe PRIVATE GTest::gmock GTest::gtest)
  # Qt gives its users -fPIC after CMake's -fPIE; every test takes it, so that one header
  # serves the tests over Qt and the others alike.
  target_compile_options(wl_pch_exe PRIVATE -fPIC)
  target_precompile_headers(wl_pch_exe PRIVATE ${WL_PCH_COMMON} <gtest/gtest.h> <gmock/gmock.h>)
  set_target_properties(wl_pch_lib wl_pch_exe PROPERTIES UNITY_BUILD OFF)
endif()

# wl_pch_qt(): the headers of the targets over Qt (the Qt Quick modules with their compiled
# QML files and bridges, the GUI tests): Qt Core, QML and Quick besides the common ones. Made
# where Qt has been found; each target that links a Qt library itself takes them in place of
# the common ones once every target is known (wl_pch_qt_assign).
function(wl_pch_qt)
  if(NOT WL_PCH OR TARGET wl_pch_qt_lib)
    return()
  endif()
  set(qt <QtCore/qobject.h> <QtCore/qstring.h> <QtCore/qstringlist.h> <QtCore/qvariant.h> <QtCore/qurl.h>
      <QtCore/qdatetime.h> <QtQml/qqmlprivate.h> <QtQml/qqmlengine.h> <QtQml/qqmlcontext.h>
      <QtQml/qqmlcomponent.h> <QtQml/qjsengine.h> <QtQml/qjsvalue.h> <QtQml/qjsprimitivevalue.h>
      <QtQuick/qquickitem.h> <QtQuick/qquickview.h>)
  add_library(wl_pch_qt_lib STATIC ${CMAKE_BINARY_DIR}/generated/wl_pch_main.cpp)
  target_link_libraries(wl_pch_qt_lib PRIVATE Qt6::Quick)
  target_precompile_headers(wl_pch_qt_lib PRIVATE ${WL_PCH_COMMON} ${qt})
  add_executable(wl_pch_qt_exe ${CMAKE_BINARY_DIR}/generated/wl_pch_main.cpp)
  # Not Qt Test: its users' build folder is one of its macros.
  target_link_libraries(wl_pch_qt_exe PRIVATE Qt6::Quick GTest::gmock GTest::gtest)
  target_compile_options(wl_pch_qt_exe PRIVATE -fPIC)
  target_precompile_headers(wl_pch_qt_exe PRIVATE ${WL_PCH_COMMON} ${qt} <gtest/gtest.h> <gmock/gmock.h>)
  set_target_properties(wl_pch_qt_lib wl_pch_qt_exe PROPERTIES UNITY_BUILD OFF AUTOMOC OFF)
endfunction()

function(wl_targets_under dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    wl_targets_under(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(wl_pch_qt_assign)
  if(NOT TARGET wl_pch_qt_lib)
    return()
  endif()
  wl_targets_under(${PROJECT_SOURCE_DIR} targets)
  foreach(t ${targets})
    get_target_property(from ${t} PRECOMPILE_HEADERS_REUSE_FROM)
    get_target_property(libs ${t} LINK_LIBRARIES)
    get_target_property(uri ${t} QT_QML_MODULE_URI)
    if(from MATCHES "^wl_pch_(lib|exe)$" AND ("${libs}" MATCHES "Qt6::" OR uri))
      set_property(TARGET ${t} PROPERTY PRECOMPILE_HEADERS_REUSE_FROM wl_pch_qt_${CMAKE_MATCH_1})
    endif()
  endforeach()
endfunction()
if(WL_PCH)
  cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL wl_pch_qt_assign)
endif()

# wl_use_pch(<target> LIB|EXE)
function(wl_use_pch target kind)
  if(WL_PCH)
    if(kind STREQUAL "LIB")
      target_precompile_headers(${target} REUSE_FROM wl_pch_lib)
    else()
      target_precompile_headers(${target} REUSE_FROM wl_pch_exe)
      target_compile_options(${target} PRIVATE -fPIC)
    endif()
  endif()
endfunction()

# In a unity file a source is no longer the main file, so GCC warns about every class that
# holds a type from an anonymous namespace; that warning says nothing in this build.
if(CMAKE_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(-Wno-subobject-linkage)
endif()
