# libmimeengine.dll: a 32-bit DLL with the C++ run-time linked in, so that it
# imports only system DLLs, and exports named by a module-definition file:
# each factory under the name Microsoft's compiler gives it and under g++'s.
#
# Hosts load and unload the DLL again and again (a plug-in per job).  The
# -posix flavour of mingw-w64 links its POSIX-thread run-time in, which takes
# a thread-local slot at every load and never gives it back: after about a
# thousand loads the host runs out.  The engine needs none of it (its lock is
# a critical section), so the DLL is compiled and linked with the -win32
# flavour, whose run-time keeps no such slot; the tests, which start threads
# of their own with std::thread, keep the -posix flavour of the toolchain.
# The engine's libraries are therefore built a second time for the DLL, as
# the set mimex_<folder>_dll (cmake/layers.cmake).
set(MIMEX_WIN32_FLAVOUR ${PROJECT_SOURCE_DIR}/cmake/win32/win32-flavour.sh)
set(MIMEX_DLL_LAUNCHER "")
if(CMAKE_CXX_COMPILER MATCHES "-posix$")
  set(MIMEX_DLL_LAUNCHER ${MIMEX_WIN32_FLAVOUR})
endif()
mimex_add_layers(_dll "${MIMEX_DLL_LAUNCHER}")

mimex_layer_objects(MIMEX_DLL_OBJECTS _dll)
add_library(mimeengine MODULE ${MIMEX_DLL_OBJECTS})
if(MIMEX_DLL_LAUNCHER)
  set_target_properties(mimeengine PROPERTIES CXX_LINKER_LAUNCHER ${MIMEX_DLL_LAUNCHER})
endif()

set(MIMEX_EXPORT_DEF ${PROJECT_SOURCE_DIR}/cmake/win32/mimeengine.def)
target_sources(mimeengine PRIVATE ${MIMEX_EXPORT_DEF})
target_link_options(mimeengine PRIVATE -static "LINKER:--no-undefined")
set_target_properties(mimeengine PROPERTIES LINK_DEPENDS ${MIMEX_EXPORT_DEF})
# The static run-time libraries bring debug sections along; a release DLL
# goes without them.
target_link_options(mimeengine PRIVATE $<$<CONFIG:Release>:LINKER:--strip-debug>)

# The version resource (windres from mingw-w64).
configure_file(${PROJECT_SOURCE_DIR}/cmake/win32/version.rc.in
  ${PROJECT_BINARY_DIR}/generated/mimeengine_version.rc @ONLY)
target_sources(mimeengine PRIVATE ${PROJECT_BINARY_DIR}/generated/mimeengine_version.rc)
