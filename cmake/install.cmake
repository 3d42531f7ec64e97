# Install rules: the plug-in into the libdir, the header for hosts, the tool,
# and a pkg-config file that tells hosts where both are.
install(TARGETS mimeengine LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/mimeengine.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS mimex RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

configure_file(${PROJECT_SOURCE_DIR}/cmake/mimeengine.pc.in
  ${PROJECT_BINARY_DIR}/mimeengine.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/mimeengine.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
