# Install rules: the plug-in into the libdir, the header for hosts, the tool,
# and a pkg-config file that tells hosts where both are.
install(TARGETS mimeengine LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/mimeengine.h ${PROJECT_SOURCE_DIR}/include/mimeengine_charsets.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS mimex RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The pkg-config file names its directories relative to its own place, so
# that an install with another --prefix, or a moved tree, still describes
# itself correctly.
file(RELATIVE_PATH MIMEX_PC_TO_PREFIX
  ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" MIMEX_PC_TO_PREFIX "${MIMEX_PC_TO_PREFIX}")
foreach(kind LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}}")
    set(MIMEX_PC_${kind} "${CMAKE_INSTALL_${kind}}")
  else()
    set(MIMEX_PC_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
  endif()
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/cmake/mimeengine.pc.in
  ${PROJECT_BINARY_DIR}/mimeengine.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/mimeengine.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
