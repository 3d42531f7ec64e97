# Packages of the install tree: `cpack -G DEB` in the build directory makes
# mimex_<version>_<arch>.deb with the plug-in, the header, the tool, the CMake
# package and the pkg-config file, installed below /usr.
set(CPACK_PACKAGE_NAME mimex)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}: plug-in, header and command-line host")
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "A plug-in library that extraction hosts load to take Internet mail files"
  "apart, its header and package descriptions (CMake, pkg-config) for hosts,"
  "and mimex, a command-line host that lists, extracts, strips and replaces"
  "the files attached to mails.")
if(NOT CPACK_PACKAGE_CONTACT)
  set(CPACK_PACKAGE_CONTACT "mimex maintainers <maintainers@mimex.invalid>")
endif()
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
# Dependencies (the C and C++ runtime) as dpkg-shlibdeps (from dpkg-dev)
# finds them in the binaries.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

include(CPack)
