# Install rules: the plug-in in a directory of its own below the libdir
# (where the installed mimex and hosts look for it), the headers for hosts,
# the tool, and two descriptions of where the header and the plug-in are: a
# CMake package for find_package(mimeengine CONFIG) and a pkg-config file.
include(CMakePackageConfigHelpers)

install(TARGETS mimeengine LIBRARY DESTINATION ${MIMEX_PLUGIN_INSTALL_DIR})
install(TARGETS mimeengine_headers EXPORT mimeengineTargets FILE_SET HEADERS)
if(TARGET mimex)
  install(TARGETS mimex RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# The CMake package: the target mimeengine::headers and the plug-in's path
# in mimeengine_ENGINE, both found relative to the package's own directory.
set(MIMEX_CMAKE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/mimeengine)
install(EXPORT mimeengineTargets NAMESPACE mimeengine:: DESTINATION ${MIMEX_CMAKE_INSTALL_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/mimeengineConfig.cmake.in
  ${PROJECT_BINARY_DIR}/mimeengineConfig.cmake
  INSTALL_DESTINATION ${MIMEX_CMAKE_INSTALL_DIR}
  PATH_VARS MIMEX_PLUGIN_INSTALL_DIR)
# The host interface keeps its operations in place from one version to the
# next, so any later version of the same major one serves.  The check on the
# pointer size stays: a 32-bit host cannot load a 64-bit plug-in.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/mimeengineConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/mimeengineConfig.cmake
  ${PROJECT_BINARY_DIR}/mimeengineConfigVersion.cmake
  DESTINATION ${MIMEX_CMAKE_INSTALL_DIR})

# The pkg-config file names its directories relative to its own place, so
# that an install with another --prefix, or a moved tree, still describes
# itself correctly.
file(RELATIVE_PATH MIMEX_PC_TO_PREFIX
  ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" MIMEX_PC_TO_PREFIX "${MIMEX_PC_TO_PREFIX}")
function(mimex_pc_directory variable directory)
  if(IS_ABSOLUTE "${directory}")
    set(${variable} "${directory}" PARENT_SCOPE)
  else()
    set(${variable} "\${prefix}/${directory}" PARENT_SCOPE)
  endif()
endfunction()
mimex_pc_directory(MIMEX_PC_LIBDIR ${CMAKE_INSTALL_LIBDIR})
mimex_pc_directory(MIMEX_PC_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR})
mimex_pc_directory(MIMEX_PC_PLUGINDIR ${MIMEX_PLUGIN_INSTALL_DIR})
configure_file(${PROJECT_SOURCE_DIR}/cmake/mimeengine.pc.in
  ${PROJECT_BINARY_DIR}/mimeengine.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/mimeengine.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
