#include "platform/platform.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mimex::platform {

bool GetTempDirectory(char* buffer, size_t size) {
    const char* dir = std::getenv("TMPDIR");
    if (dir == nullptr || dir[0] == '\0') dir = "/tmp";
    size_t length = std::strlen(dir);
    bool needsSeparator = dir[length - 1] != '/';
    if (length + (needsSeparator ? 1 : 0) + 1 > size) {
        if (size > 0) buffer[0] = '\0';
        return false;
    }
    std::memcpy(buffer, dir, length);
    if (needsSeparator) buffer[length++] = '/';
    buffer[length] = '\0';
    return true;
}

PathKind QueryPath(const char* path) {
    struct stat info;
    if (::stat(path, &info) != 0) return PathKind::Missing;
    return S_ISDIR(info.st_mode) ? PathKind::Directory : PathKind::Other;
}

MakeResult MakeDirectory(const char* path) {
    if (::mkdir(path, 0700) == 0) return MakeResult::Created;
    return errno == EEXIST ? MakeResult::Exists : MakeResult::Failed;
}

uint32_t CurrentProcessId() { return static_cast<uint32_t>(::getpid()); }

CreateResult CreateExclusiveFile(const char* path, int* descriptor) {
    // O_EXCL fails on every existing name, a symbolic link included, so the
    // descriptor is always the new file's own.  It is opened for writing
    // because the caller may keep it to write the file's content; a file
    // that is closed at once is no different for it.
    int fd;
    do {
        fd = ::open(path, O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return errno == EEXIST ? CreateResult::Exists : CreateResult::Failed;
    if (descriptor != nullptr)
        *descriptor = fd;
    else
        ::close(fd);
    return CreateResult::Created;
}

void RaiseOpenFileLimit(unsigned count) {
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur >= count) return;
    if (limit.rlim_cur == RLIM_INFINITY) return;
    rlim_t wanted = count;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted) wanted = limit.rlim_max;
    if (wanted <= limit.rlim_cur) return;
    limit.rlim_cur = wanted;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

// Files are removed in clean-ups after a failure: the errno of that failure
// (ENOSPC, EIO) is what a host reports, so the removal leaves it as it was.
bool RemoveFile(const char* path) {
    const int cause = errno;
    const bool removed = ::unlink(path) == 0;
    errno = cause;
    return removed;
}

RemoveResult TryRemoveFile(const char* path) {
    return RemoveFile(path) ? RemoveResult::Removed : RemoveResult::Failed;
}

bool IdentifyFile(const char* path, FileIdentity& identity) {
    struct stat info;
    if (::stat(path, &info) != 0) return false;
    identity.volume = static_cast<uint64_t>(info.st_dev);
    identity.index = static_cast<uint64_t>(info.st_ino);
    return true;
}

bool SameFile(const char* first, const char* second) {
    FileIdentity a, b;
    return IdentifyFile(first, a) && IdentifyFile(second, b) && a == b;
}

RemoveResult TryRemoveFile(const char* path, const FileIdentity& identity) {
    FileIdentity now;
    if (!IdentifyFile(path, now) || !(now == identity)) return RemoveResult::Failed;
    return TryRemoveFile(path);
}

}  // namespace mimex::platform
