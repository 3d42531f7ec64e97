# Compiles each public header alone, as a host would include it, in every
# language standard from C++98 on and with every host compiler at hand:
# warnings are errors.  The compilers: g++ (GXX), g++ for 32-bit Windows
# (MINGW, optional), and clang in Microsoft's mode (CLANG), standing in for
# Microsoft's compiler, also as Visual Studio 2008 (_MSC_VER 1500, which has
# no <stdint.h>; -pedantic only where the compiler has the option and the
# header needs no extension of Microsoft's).  clang in Microsoft's mode has no C++ library here: the
# stand-in of tests/win32/msabi/include gives it <cstdint>.
#
# cmake -DGXX=g++ -DCLANG=clang-14 [-DMINGW=i686-w64-mingw32-g++] -DSOURCE=<top>
#       -DWORK=<dir> -P public_headers.cmake
foreach(var GXX CLANG SOURCE WORK)
  if(NOT ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

# (-std=c++03 is no standard of its own to these compilers: g++ compiles it
# as -std=c++98, clang has it as a second name of c++98.)
set(standards c++98 c++11 c++14 c++17 c++20)
set(warnings -Wall -Wextra -Werror)
set(microsoft --target=i686-pc-windows-msvc -fms-extensions -fms-compatibility
    -nostdinc++ -isystem ${SOURCE}/tests/win32/msabi/include)

file(MAKE_DIRECTORY ${WORK})
set(failed "")
set(count 0)
foreach(header mimeengine.h mimeengine_charsets.h mimeengine_workfiles.h)
  # The header as a host's source sees it: included, with nothing before it.
  string(REPLACE "." "_" probe ${header})
  set(probe ${WORK}/${probe}.cpp)
  file(WRITE ${probe} "#include \"${header}\"\n")
  foreach(std IN LISTS standards)
    set(compilers "gxx" "clang-ms" "clang-ms-2008")
    if(MINGW)
      list(APPEND compilers "mingw")
    endif()
    # The compilers of one standard run side by side (execute_process starts
    # every COMMAND at once); only when one of them fails or says anything
    # are they run again one by one, to tell whose message it is.
    set(commands "")
    foreach(compiler IN LISTS compilers)
      if(compiler STREQUAL "gxx")
        set(command ${GXX} -std=${std} -pedantic)
      elseif(compiler STREQUAL "mingw")
        set(command ${MINGW} -std=${std} -pedantic)
      elseif(compiler STREQUAL "clang-ms")
        set(command ${CLANG} ${microsoft} -std=${std})
      else()
        set(command ${CLANG} ${microsoft} -fms-compatibility-version=15.00 -std=${std})
      endif()
      set(command_${compiler} ${command} ${warnings} -fsyntax-only -I${SOURCE}/include ${probe})
      list(APPEND commands COMMAND ${command_${compiler}})
      math(EXPR count "${count} + 1")
    endforeach()
    execute_process(${commands} INPUT_FILE ${probe}
      OUTPUT_VARIABLE out ERROR_VARIABLE err RESULTS_VARIABLE statuses)
    string(REPLACE ";" "" joined "${statuses}")
    string(REGEX REPLACE "0" "" nonzero "${joined}")
    if("${nonzero}" STREQUAL "" AND "${out}${err}" STREQUAL "")
      continue()
    endif()
    foreach(compiler IN LISTS compilers)
      execute_process(
        COMMAND ${command_${compiler}}
        OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
      if(NOT status EQUAL 0 OR NOT "${out}${err}" STREQUAL "")
        list(APPEND failed "${header} ${compiler} ${std}")
        message("${header}, ${compiler}, -std=${std}:\n${out}${err}")
      endif()
    endforeach()
  endforeach()
endforeach()
if(failed)
  list(JOIN failed "\n  " list)
  message(FATAL_ERROR "headers that do not compile alone, warning-free:\n  ${list}")
endif()
message("${count} compilations of the public headers, all warning-free")
