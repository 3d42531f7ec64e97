// Unbuffered file calls under the buffered streams of file_stream.h, one
// small set per platform.  A handle is a descriptor of the C run-time
// library; -1 is no handle.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mimex::platform {

// Opens an existing regular file for binary reading; -1 for anything else
// (a directory, a pipe, a device) or on failure.  On failure noFile tells
// whether the path names nothing that may be read as a regular file (it is
// missing, not a regular file, or access is denied) rather than the system
// failing to open it (no descriptors, no memory, an I/O error).  size is the
// file's size when it was opened.
int OpenForReading(const char* path, bool& noFile, int64_t& size);
// Creates a file, or truncates an existing one, for binary writing (owner
// read and write when new); never through a link: -1 when path names one.
int OpenForWriting(const char* path);
// Reads up to count bytes at offset without moving any shared position:
// the number read, 0 at the end of the file, -1 on error.
int64_t ReadAt(int handle, void* buffer, size_t count, int64_t offset);
// Writes up to count bytes at the current position: the number written, or
// -1 on error.
int64_t WriteSome(int handle, const void* data, size_t count);
// False when the system reports an error on closing (for writes: data lost).
bool CloseFile(int handle);
// The handle for a file that another program opened for writing and hands
// over as the system's own (a descriptor on POSIX systems, a Windows
// HANDLE as an integer): ours from now on, closed here when it cannot be
// taken (-1; a value that is no handle at all is left alone).
int AdoptNativeHandle(int64_t native);

}  // namespace mimex::platform
