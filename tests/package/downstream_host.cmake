# Installs the built engine into a prefix of its own, builds one of the
# hosts in hosts/ against that install the way someone else's project would,
# and checks that the host loads the installed plug-in and lists a mail.
#
#   cmake -DHOST=find_package|pkg_config -DBUILD_DIR=... -DWORK_DIR=...
#         -DLIBDIR=lib -DPLUGIN=lib/mimex/libmimeengine.so
#         -DGENERATOR=... -DMAKE_PROGRAM=... -DCXX_COMPILER=... -DCXX_FLAGS=...
#         -DWERROR=ON|OFF -P downstream_host.cmake
#
# The work directory is removed again when the check passes.
cmake_minimum_required(VERSION 3.25)

set(source_dir ${CMAKE_CURRENT_LIST_DIR}/../..)
set(prefix ${WORK_DIR}/prefix)
set(host_build ${WORK_DIR}/build)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status
    OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status}): ${ARGN}\n${out}")
  endif()
endfunction()

if(HOST STREQUAL "pkg_config")
  find_program(PKG_CONFIG_EXECUTABLE pkg-config)
  if(NOT PKG_CONFIG_EXECUTABLE)
    message("SKIPPED: pkg-config is not installed")
    return()
  endif()
  # Only the install in the prefix is visible to pkg-config.
  set(environment PKG_CONFIG_PATH=${prefix}/${LIBDIR}/pkgconfig
    PKG_CONFIG_LIBDIR=${prefix}/${LIBDIR}/pkgconfig)
elseif(HOST STREQUAL "find_package")
  set(find_args -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF)
else()
  message(FATAL_ERROR "HOST must be find_package or pkg_config")
endif()

set(flags "${CXX_FLAGS} -Wall -Wextra")
if(WERROR)
  string(APPEND flags " -Werror")
endif()

file(REMOVE_RECURSE ${WORK_DIR})
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
run(${CMAKE_COMMAND} -E env ${environment}
  ${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR}/hosts/${HOST} -B ${host_build} -G ${GENERATOR} -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
  -DCMAKE_CXX_FLAGS=${flags} ${find_args})
run(${CMAKE_COMMAND} --build ${host_build})

# The host was given the installed plug-in, not the one in the build tree.
execute_process(COMMAND ${host_build}/list_mail --engine OUTPUT_VARIABLE engine
  OUTPUT_STRIP_TRAILING_WHITESPACE)
file(REAL_PATH "${engine}" engine)
file(REAL_PATH ${prefix}/${PLUGIN} expected_engine)
if(NOT engine STREQUAL expected_engine)
  message(FATAL_ERROR "the host loads '${engine}', not '${expected_engine}'")
endif()

execute_process(COMMAND ${host_build}/list_mail ${source_dir}/examples/report.eml
  RESULT_VARIABLE status OUTPUT_VARIABLE listing ERROR_VARIABLE errors)
set(expected "report.pdf 278\nnotes.txt 49\n")
if(NOT status EQUAL 0 OR NOT listing STREQUAL expected)
  message(FATAL_ERROR "list_mail exited with ${status} and printed\n${listing}${errors}"
    "instead of\n${expected}")
endif()

file(REMOVE_RECURSE ${WORK_DIR})
