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

int OpenForReading(const char* path, bool& noFile, int64_t& size) {
    noFile = false;
    size = -1;
    int fd = ::_open(path, _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (fd < 0) {
        // As on POSIX: a missing name or a refused access means no file;
        // running out of descriptors (EMFILE) or anything else is the
        // system's failure.
        noFile = errno == ENOENT || errno == EACCES || errno == ENOTDIR || errno == EISDIR ||
                 errno == ENAMETOOLONG || errno == EINVAL;
        return -1;
    }
    // Only regular files are read: a device (NUL, CON, COM1) or a pipe could
    // supply bytes without end or wait for a writer.
    struct _stati64 info;
    if (::_fstati64(fd, &info) != 0) {
        ::_close(fd);
        return -1;
    }
    if ((info.st_mode & _S_IFMT) != _S_IFREG ||
        ::GetFileType(reinterpret_cast<HANDLE>(::_get_osfhandle(fd))) != FILE_TYPE_DISK) {
        ::_close(fd);
        noFile = true;
        return -1;
    }
    size = static_cast<int64_t>(info.st_size);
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

}  // namespace mimex::platform
