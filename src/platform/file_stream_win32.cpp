// The raw file calls on Windows: descriptors of the C run-time library,
// always in binary mode (text mode would turn CR LF into LF and shift every
// offset), with positioned reads through the descriptor's system handle.
#include "platform/raw_file.h"

#include "platform/win32.h"

#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

namespace mimex::platform {

namespace {

// One ReadFile or _write moves at most this much, well inside a DWORD.
constexpr size_t kMaxTransfer = size_t{1} << 30;

}  // namespace

namespace {

// Why CreateFileA could not open a container.  Only a name that leads to no
// file, or to one that may not be read (access denied by its rules, a
// directory), means that there is no file to read: the host takes it for a
// file that is not mail.  A sharing or lock violation, with every other
// failure (no handles, no memory, a device error), is a failure to read now
// that the host may try again.  The C run-time's _open would not tell them
// apart: it maps access denied and a sharing violation alike to EACCES.
bool MeansNoFile(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_DIRECTORY:
    case ERROR_INVALID_PARAMETER:
    case ERROR_ACCESS_DENIED:
    case ERROR_NETWORK_ACCESS_DENIED:
        return true;
    default:
        return false;
    }
}

}  // namespace

int OpenForReading(const char* path, bool& noFile, int64_t& size) {
    noFile = false;
    size = -1;
    // Shared for reading and writing, as the C run-time opens files: another
    // program may go on writing it (its size is taken now).
    HANDLE file = ::CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        noFile = MeansNoFile(::GetLastError());
        return -1;
    }
    // Only regular files are read: a device (NUL, CON, COM1) or a pipe could
    // supply bytes without end or wait for a writer.
    BY_HANDLE_FILE_INFORMATION info;
    if (::GetFileType(file) != FILE_TYPE_DISK) {
        ::CloseHandle(file);
        noFile = true;
        return -1;
    }
    if (!::GetFileInformationByHandle(file, &info)) {
        ::CloseHandle(file);
        return -1;
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        ::CloseHandle(file);
        noFile = true;
        return -1;
    }
    int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        ::CloseHandle(file);
        return -1;
    }
    size = static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    return fd;
}

int OpenForWriting(const char* path) {
    // The name itself is opened, never the target of a symbolic link or
    // junction (FILE_FLAG_OPEN_REPARSE_POINT); a name that turns out to be
    // a reparse point or a directory is refused before anything is written.
    HANDLE file = ::CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return -1;
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(file, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0 ||
        ::GetFileType(file) != FILE_TYPE_DISK || !::SetEndOfFile(file)) {
        ::CloseHandle(file);
        return -1;
    }
    int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
    if (fd < 0) ::CloseHandle(file);
    return fd < 0 ? -1 : fd;
}

int64_t ReadAt(int handle, void* buffer, size_t count, int64_t offset) {
    HANDLE file = reinterpret_cast<HANDLE>(::_get_osfhandle(handle));
    if (file == INVALID_HANDLE_VALUE) return -1;
    if (count > kMaxTransfer) count = kMaxTransfer;
    // The offset in the OVERLAPPED structure makes this a positioned read,
    // 64 bits wide.
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset));
    at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
    DWORD got = 0;
    if (!::ReadFile(file, buffer, static_cast<DWORD>(count), &got, &at))
        return ::GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    return static_cast<int64_t>(got);
}

int64_t WriteSome(int handle, const void* data, size_t count) {
    if (count > kMaxTransfer) count = kMaxTransfer;
    int put = ::_write(handle, data, static_cast<unsigned>(count));
    return put;
}

bool CloseFile(int handle) { return ::_close(handle) == 0; }

// The run-time library's descriptor over the HANDLE, which closing the
// descriptor then closes.  A host may have widened the HANDLE from a signed
// or an unsigned integer: both are taken.
int AdoptNativeHandle(int64_t native) {
    intptr_t handle;
    if (native >= INTPTR_MIN && native <= INTPTR_MAX)
        handle = static_cast<intptr_t>(native);
    else if (native > INTPTR_MAX && static_cast<uint64_t>(native) <= UINTPTR_MAX)
        handle = static_cast<intptr_t>(static_cast<uintptr_t>(native));
    else
        return -1;
    if (handle == 0 || handle == -1) return -1;
    int fd = ::_open_osfhandle(handle, _O_WRONLY | _O_BINARY);
    if (fd < 0) ::CloseHandle(reinterpret_cast<HANDLE>(handle));
    return fd;
}

}  // namespace mimex::platform
