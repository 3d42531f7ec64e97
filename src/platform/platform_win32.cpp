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

RemoveResult TryRemoveFile(const char* path) {
    if (::DeleteFileA(path) != 0) return RemoveResult::Removed;
    // A program that holds the file open without FILE_SHARE_DELETE keeps it
    // (a scanner still reading it, a host that has not closed it yet).
    const DWORD error = ::GetLastError();
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ? RemoveResult::InUse
                                                                              : RemoveResult::Failed;
}

namespace {

FileIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION& info) {
    FileIdentity identity;
    identity.volume = info.dwVolumeSerialNumber;
    identity.index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return identity;
}

}  // namespace

bool IdentifyFile(const char* path, FileIdentity& identity) {
    // Opened for no access at all, which no sharing mode of another
    // program's handle refuses.
    HANDLE file = ::CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    const bool known = ::GetFileInformationByHandle(file, &info) != 0;
    ::CloseHandle(file);
    if (known) identity = IdentityOf(info);
    return known;
}

bool SameFile(const char* first, const char* second) {
    FileIdentity a, b;
    return IdentifyFile(first, a) && IdentifyFile(second, b) && a == b;
}

RemoveResult TryRemoveFile(const char* path, const FileIdentity& identity) {
    // The file is opened for deletion, looked at through that handle and
    // marked for deletion through it: what goes is the file that was looked
    // at, whatever the name stands for by then.  The name itself is opened,
    // never the target of a link.
    HANDLE file = ::CreateFileA(path, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION
                   ? RemoveResult::InUse
                   : RemoveResult::Failed;
    }
    BY_HANDLE_FILE_INFORMATION info;
    RemoveResult result = RemoveResult::Failed;
    if (::GetFileInformationByHandle(file, &info) && IdentityOf(info) == identity) {
        FILE_DISPOSITION_INFO disposition = {};
        disposition.DeleteFile = TRUE;
        if (::SetFileInformationByHandle(file, FileDispositionInfo, &disposition,
                                         sizeof disposition))
            result = RemoveResult::Removed;
    }
    ::CloseHandle(file);
    return result;
}

}  // namespace mimex::platform
