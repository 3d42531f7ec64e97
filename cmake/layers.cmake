# The engine's layers: each folder of src/ is a static library that links
# exactly the folders it stands on.  MIMEX_LAYERS lists them from the bottom
# up and MIMEX_LAYER_<folder> names what each may use; test_layout checks the
# includes of every source against the same table (written out for it by
# mimex_write_layer_table).
#
# A library sees only the headers of itself and of what it links: every
# folder is published under an include root of its own in the build tree
# (<build>/layers/<folder>/<folder> stands for src/<folder>), so that an
# include that points upwards does not compile.
set(MIMEX_LAYERS platform parser decode rebuild items engine driver)
set(MIMEX_LAYER_platform "")
set(MIMEX_LAYER_parser platform)
set(MIMEX_LAYER_decode parser platform)
set(MIMEX_LAYER_rebuild parser platform)
set(MIMEX_LAYER_items platform)
set(MIMEX_LAYER_engine platform)
set(MIMEX_LAYER_driver engine items decode rebuild parser platform)

# The read-only view of the scanner is for tools (mimex_inspect); the engine
# has no use for it.
set(MIMEX_INSPECTION_SOURCE ${PROJECT_SOURCE_DIR}/src/parser/inspection.cpp)

set(MIMEX_LAYER_ROOT ${PROJECT_BINARY_DIR}/layers)
foreach(layer IN LISTS MIMEX_LAYERS)
  if(NOT EXISTS ${MIMEX_LAYER_ROOT}/${layer}/${layer})
    file(MAKE_DIRECTORY ${MIMEX_LAYER_ROOT}/${layer})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${layer} ${MIMEX_LAYER_ROOT}/${layer}/${layer}
      SYMBOLIC COPY_ON_ERROR)
  endif()
endforeach()

# The sources of one folder, this platform's files of src/platform only.
function(mimex_layer_sources variable layer)
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${layer}/*.cpp)
  if(WIN32)
    list(FILTER sources EXCLUDE REGEX "/src/platform/[^/]*_posix\\.cpp$")
  else()
    list(FILTER sources EXCLUDE REGEX "/src/platform/[^/]*_win32\\.cpp$")
  endif()
  list(REMOVE_ITEM sources ${MIMEX_INSPECTION_SOURCE})
  set(${variable} ${sources} PARENT_SCOPE)
endfunction()

# What every library of the engine is compiled with.  The plug-in runs on its
# host's threads, whose stacks may be small: no frame of the engine takes
# more than 16 KiB (a test runs Process on 64 KiB).
function(mimex_layer_options target layer launcher)
  # On Windows the module-definition file alone names the DLL's exports.
  if(NOT WIN32)
    set_target_properties(${target} PROPERTIES
      POSITION_INDEPENDENT_CODE ON
      CXX_VISIBILITY_PRESET hidden
      VISIBILITY_INLINES_HIDDEN ON)
  endif()
  target_include_directories(${target} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
    $<BUILD_INTERFACE:${MIMEX_LAYER_ROOT}/${layer}>)
  target_compile_definitions(${target} PUBLIC _FILE_OFFSET_BITS=64)
  target_compile_options(${target} PRIVATE ${MIMEX_WARNINGS})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wstack-usage=16384)
  endif()
  if(launcher)
    set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER ${launcher})
  endif()
endfunction()

# One set of the libraries, mimex_<folder><suffix>, optionally compiled
# through a compiler launcher.  src/platform is built twice: as it ships, and
# with the test seams of its streams (MIMEX_TEST_SEAMS, file_stream_faults.h).
# mimex_platform<suffix> is the plain one for every program but those that
# ask for the seams with mimex_use_test_seams: the choice is made where the
# program links, so that the libraries above are compiled only once.
function(mimex_add_layers suffix launcher)
  foreach(layer IN LISTS MIMEX_LAYERS)
    mimex_layer_sources(sources ${layer})
    set(target mimex_${layer}${suffix})
    if(layer STREQUAL "platform")
      foreach(variant plain seams)
        add_library(${target}_${variant} STATIC EXCLUDE_FROM_ALL ${sources})
        mimex_layer_options(${target}_${variant} ${layer} "${launcher}")
        target_include_directories(${target}_${variant} PUBLIC
          $<BUILD_INTERFACE:${MIMEX_GENERATED_DIR}>)
        target_link_libraries(${target}_${variant} PUBLIC Threads::Threads)
      endforeach()
      target_compile_definitions(${target}_seams PRIVATE MIMEX_TEST_SEAMS=1)
      add_library(${target} INTERFACE)
      target_link_libraries(${target} INTERFACE
        $<IF:$<BOOL:$<TARGET_PROPERTY:MIMEX_TEST_SEAMS>>,${target}_seams,${target}_plain>)
    else()
      add_library(${target} STATIC ${sources})
      mimex_layer_options(${target} ${layer} "${launcher}")
      foreach(below IN LISTS MIMEX_LAYER_${layer})
        target_link_libraries(${target} PUBLIC mimex_${below}${suffix})
      endforeach()
    endif()
  endforeach()
endfunction()

# The objects of every library of a set, the platform's without seams: what
# the plug-in is made of.  Objects rather than archives, so that the ones
# that nothing calls but that act by being there (the run-time release of
# the Windows DLL, runtime_win32.cpp) are in as well.
function(mimex_layer_objects variable suffix)
  set(objects "")
  foreach(layer IN LISTS MIMEX_LAYERS)
    if(layer STREQUAL "platform")
      list(APPEND objects $<TARGET_OBJECTS:mimex_${layer}${suffix}_plain>)
    else()
      list(APPEND objects $<TARGET_OBJECTS:mimex_${layer}${suffix}>)
    endif()
  endforeach()
  set(${variable} ${objects} PARENT_SCOPE)
endfunction()

# The program links the platform library with its test seams.
function(mimex_use_test_seams target)
  set_target_properties(${target} PROPERTIES MIMEX_TEST_SEAMS ON)
endfunction()

# The table as a header for test_layout: kLayers, each folder with the
# folders it may include from.
function(mimex_write_layer_table file)
  set(rows "")
  foreach(layer IN LISTS MIMEX_LAYERS)
    set(below "")
    foreach(name IN LISTS MIMEX_LAYER_${layer})
      string(APPEND below "\"${name}\", ")
    endforeach()
    string(APPEND rows "    {\"${layer}\", {${below}}},\n")
  endforeach()
  file(CONFIGURE OUTPUT ${file} CONTENT
"// Written by CMake from cmake/layers.cmake: which folders of src/ each
// folder's library links, besides itself.
#pragma once

#include <map>
#include <set>
#include <string>

inline const std::map<std::string, std::set<std::string>> kLayers = {
@rows@};
" @ONLY)
endfunction()
