#include "platform/win32.h"

#include "platform/platform.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

namespace mimex::platform {

bool GetTempDirectory(char* buffer, size_t size) {
    if (size == 0) return false;
    // The system's answer ends in a backslash; a length of size or more
    // means it did not fit.
    DWORD length = ::GetTempPathA(static_cast<DWORD>(size), buffer);
    if (length == 0 || length >= size) {
        buffer[0] = '\0';
        return false;
    }
    return true;
}

PathKind QueryPath(const char* path) {
    DWORD attributes = ::GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::Missing;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PathKind::Directory : PathKind::Other;
}

// The new directory inherits the parent's access rules, as on Windows every
// directory does.
MakeResult MakeDirectory(const char* path) {
    if (::CreateDirectoryA(path, nullptr) != 0) return MakeResult::Created;
    return ::GetLastError() == ERROR_ALREADY_EXISTS ? MakeResult::Exists : MakeResult::Failed;
}

uint32_t CurrentProcessId() { return static_cast<uint32_t>(::GetCurrentProcessId()); }

CreateResult CreateExclusiveFile(const char* path, int* descriptor) {
    // _O_EXCL fails on any existing name, a symbolic link included, so no
    // link is followed.  _O_SHORT_LIVED gives the file the temporary
    // attribute, which keeps its data in memory where the system can.  The
    // descriptor is opened for writing (in binary mode) because the caller
    // may keep it to write the file's content.
    int fd = ::_open(path, _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY | _O_SHORT_LIVED | _O_NOINHERIT,
                     _S_IREAD | _S_IWRITE);
    if (fd < 0) return errno == EEXIST ? CreateResult::Exists : CreateResult::Failed;
    if (descriptor != nullptr)
        *descriptor = fd;
    else
        ::_close(fd);
    return CreateResult::Created;
}

void RaiseOpenFileLimit(unsigned count) {
    // The limit of the run-time library's streams is process-wide; one the
    // host set higher stays.
    if (::_getmaxstdio() < static_cast<int>(count)) ::_setmaxstdio(static_cast<int>(count));
}

bool RemoveFile(const char* path) { return ::DeleteFileA(path) != 0; }

}  // namespace mimex::platform
