# The package a Windows host takes: `cpack -G ZIP` in the build directory
# makes mimex-<version>-win32.zip with the stripped DLL, the public headers,
# the module-definition file that names the DLL's exports, and HOSTS.txt, a
# short text for host authors.  Nothing else is needed to use the DLL.
install(TARGETS mimeengine LIBRARY DESTINATION . RUNTIME DESTINATION .)
install(FILES ${MIMEX_PUBLIC_HEADERS} DESTINATION include)
install(FILES ${PROJECT_SOURCE_DIR}/cmake/win32/mimeengine.def
  ${PROJECT_SOURCE_DIR}/cmake/win32/HOSTS.txt DESTINATION .)

set(CPACK_PACKAGE_NAME mimex)
set(CPACK_PACKAGE_FILE_NAME mimex-${PROJECT_VERSION}-win32)
set(CPACK_GENERATOR ZIP)
set(CPACK_STRIP_FILES ON)
include(CPack)
