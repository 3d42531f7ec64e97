# The DLL's export table holds exactly the two factories, each under the name
# clang gives the declaration in mimeengine.h in Microsoft's ABI (what hosts
# look up) and under the mingw g++ name, and the C function of
# mimeengine_workfiles.h under the one name both give it.
#
# cmake -DCLANG=clang-14 -DOBJDUMP=objdump -DSOURCE=<top> -DDLL=<dll> -P dll_exports.cmake
function(decorated_names target out)
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/exports_probe.cpp
    "#include \"mimeengine_workfiles.h\"\nvoid* kProbe[] = {(void*)&KovNewMimeEngine, (void*)&KovDeleteMimeEngine, (void*)&KovSetWorkFileHost};\n")
  execute_process(
    COMMAND ${CLANG} --target=${target} -std=c++20 -ffreestanding -S -o -
            -I${SOURCE}/tests/win32/msabi/include -I${SOURCE}/include
            ${CMAKE_CURRENT_BINARY_DIR}/exports_probe.cpp
    OUTPUT_VARIABLE asm ERROR_VARIABLE errors RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${CLANG} --target=${target} failed:\n${errors}")
  endif()
  # The references to the three functions in the table of the probe.
  string(REGEX MATCHALL "\\.long[ \t]+\"?[^\"\n]*KovNewMimeEngine[^\"\n]*\"?" new "${asm}")
  string(REGEX MATCHALL "\\.long[ \t]+\"?[^\"\n]*KovDeleteMimeEngine[^\"\n]*\"?" del "${asm}")
  string(REGEX MATCHALL "\\.long[ \t]+\"?[^\"\n]*KovSetWorkFileHost[^\"\n]*\"?" host "${asm}")
  set(names "")
  foreach(line IN LISTS new del host)
    string(REGEX REPLACE "^\\.long[ \t]+\"?([^\"]*)\"?$" "\\1" name "${line}")
    # x86 C symbols carry a leading underscore that export names do not.
    string(REGEX REPLACE "^_(_Z|Kov)" "\\1" name "${name}")
    list(APPEND names "${name}")
  endforeach()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

decorated_names(i686-pc-windows-msvc microsoft)
decorated_names(i686-w64-windows-gnu mingw)
set(expected ${microsoft} ${mingw})
# The C function has one name in both.
list(REMOVE_DUPLICATES expected)
list(SORT expected)
message("from the header: ${expected}")

execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE table RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed")
endif()
# The name table, one "[ n] name" row per export.  (Brackets would change
# how CMake splits a list.)
string(REPLACE "[" "(" table "${table}")
string(REPLACE "]" ")" table "${table}")
string(REPLACE ";" "," table "${table}")
string(REPLACE "\n" ";" lines "${table}")
set(exported "")
set(inside FALSE)
foreach(line IN LISTS lines)
  if(line MATCHES "^\\(Ordinal/Name Pointer\\) Table")
    set(inside TRUE)
  elseif(inside AND line MATCHES "^[ \t]+\\([ 0-9]+\\) (.+)$")
    list(APPEND exported "${CMAKE_MATCH_1}")
  else()
    set(inside FALSE)
  endif()
endforeach()
list(SORT exported)
message("exported by the DLL: ${exported}")

list(LENGTH expected count)
if(NOT count EQUAL 5 OR NOT exported STREQUAL expected)
  message(FATAL_ERROR "the export table is not the five names of the headers")
endif()
