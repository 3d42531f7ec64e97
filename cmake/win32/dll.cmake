# libmimeengine.dll: a 32-bit DLL with the C++ run-time linked in, so that it
# imports only system DLLs, and exports named by a module-definition file:
# each factory under the name Microsoft's compiler gives it and under g++'s.
set(MIMEX_EXPORT_DEF ${PROJECT_SOURCE_DIR}/cmake/win32/mimeengine.def)
target_sources(mimeengine PRIVATE ${MIMEX_EXPORT_DEF})
target_link_options(mimeengine PRIVATE -static "LINKER:--no-undefined")
set_target_properties(mimeengine PROPERTIES LINK_DEPENDS ${MIMEX_EXPORT_DEF})
# The static run-time libraries bring debug sections along; a release DLL
# goes without them.
target_link_options(mimeengine PRIVATE $<$<CONFIG:Release>:LINKER:--strip-debug>)
