# Compares the tables of every interface of mimeengine.h as Microsoft's ABI
# lays them out (what a host built with Microsoft's compiler calls) with the
# layout the engine's compiler gives them (the mingw ABI), slot for slot.
# Only the engine's slot 5 may differ in form: Microsoft's scalar deleting
# destructor on one side, its declared counterpart DestroyEngine(unsigned int)
# on the other.
#
# cmake -DCLANG=clang-14 -DSOURCE=<top> -P vtable_layouts.cmake
foreach(var CLANG SOURCE)
  if(NOT ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

function(dump_layouts target out)
  execute_process(
    COMMAND ${CLANG} --target=${target} -std=c++20 -ffreestanding -S -o interfaces_probe-${target}.s
            -Xclang -fdump-vtable-layouts
            -I${SOURCE}/tests/win32/msabi/include -I${SOURCE}/include
            -x c++ ${SOURCE}/tests/win32/msabi/interfaces_probe.cpp
    OUTPUT_VARIABLE dump ERROR_VARIABLE errors RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${CLANG} --target=${target} failed:\n${errors}")
  endif()
  # Keep the "indices" sections: "<Interface> <slot> <operation>" per line.
  # (Brackets and semicolons would change how CMake splits the list.)
  string(REPLACE ";" "," dump "${dump}")
  string(REPLACE "[" "(" dump "${dump}")
  string(REPLACE "]" ")" dump "${dump}")
  string(REPLACE "\n" ";" lines "${dump}")
  set(current "")
  set(result "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^VF?T[Aa]ble indices for '([A-Za-z]+)'")
      set(current ${CMAKE_MATCH_1})
    elseif(current AND line MATCHES "^ *([0-9]+) \\| (.*)$")
      list(APPEND result "${current} ${CMAKE_MATCH_1} ${CMAKE_MATCH_2}")
    else()
      set(current "")
    endif()
  endforeach()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

dump_layouts(i686-pc-windows-msvc microsoft)
dump_layouts(i686-w64-windows-gnu mingw)

list(LENGTH microsoft count)
list(LENGTH mingw mingwCount)
if(count EQUAL 0 OR NOT count EQUAL mingwCount)
  message(FATAL_ERROR "Microsoft's ABI has ${count} slots, mingw's ${mingwCount}")
endif()

set(failed FALSE)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  list(GET microsoft ${i} ms)
  list(GET mingw ${i} gnu)
  set(verdict "same")
  if(NOT ms STREQUAL gnu)
    if(ms STREQUAL "IKovEngine 5 IKovEngine::~IKovEngine() (scalar deleting)" AND
       gnu STREQUAL "IKovEngine 5 void *IKovEngine::DestroyEngine(unsigned int)")
      set(verdict "deleting destructor with flags, both")
    else()
      set(verdict "DIFFERENT")
      set(failed TRUE)
    endif()
  endif()
  message("${ms}  |  ${gnu}  |  ${verdict}")
endforeach()
if(failed)
  message(FATAL_ERROR "the two ABIs lay out the interfaces differently")
endif()
message("${count} slots agree")
