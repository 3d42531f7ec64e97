# Writes platform/stream_config.h for a stream buffer of SIZE bytes below
# DIRECTORY, which the engine's targets then take as an include directory.
function(mimex_write_stream_config directory size)
  if(NOT size MATCHES "^[1-9][0-9]*$")
    message(FATAL_ERROR "The stream buffer size must be a positive number of bytes, not '${size}'")
  endif()
  set(MIMEX_STREAM_BUFFER_SIZE ${size})
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/stream_config.h.in
    ${directory}/platform/stream_config.h @ONLY)
endfunction()
