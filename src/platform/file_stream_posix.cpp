// The raw file calls on POSIX systems.
#include "platform/raw_file.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mimex::platform {

namespace {

// Failures of open that mean "no file that may be read is there": the path
// is missing or names a directory, device, socket or link loop, or access is
// denied.  Every other failure (no descriptors, no memory, an I/O error) is
// the system's, and unknown ones are counted as such too, so that they are
// never taken for a file that is not there.
bool MeansNoFile(int error) {
    switch (error) {
    case ENOENT:
    case ENOTDIR:
    case EACCES:
    case EPERM:
    case EISDIR:
    case ELOOP:
    case ENAMETOOLONG:
    case ENXIO:
    case ENODEV:
        return true;
    default:
        return false;
    }
}

}  // namespace

int OpenForReading(const char* path, bool& noFile, int64_t& size) {
    noFile = false;
    size = -1;
    // Only regular files are read: opening a named pipe would wait for a
    // writer (O_NONBLOCK keeps the open from waiting), and a device could
    // supply bytes without end.
    int fd;
    do {
        fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        noFile = MeansNoFile(errno);
        return -1;
    }
    struct stat info;
    if (::fstat(fd, &info) != 0) {
        ::close(fd);
        return -1;
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        noFile = true;
        return -1;
    }
    size = static_cast<int64_t>(info.st_size);
    return fd;
}

int OpenForWriting(const char* path) {
    int fd;
    do {
        fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    return fd < 0 ? -1 : fd;
}

int64_t ReadAt(int handle, void* buffer, size_t count, int64_t offset) {
    ssize_t got;
    do {
        got = ::pread(handle, buffer, count, offset);
    } while (got < 0 && errno == EINTR);
    return got;
}

int64_t WriteSome(int handle, const void* data, size_t count) {
    ssize_t put;
    do {
        put = ::write(handle, data, count);
    } while (put < 0 && errno == EINTR);
    return put;
}

// On Linux a close interrupted by a signal has still released the
// descriptor, and every byte was written before it: that is no failure.
bool CloseFile(int handle) { return ::close(handle) == 0 || errno == EINTR; }

// A descriptor is its own native handle.
int AdoptNativeHandle(int64_t native) {
    return native >= 0 && native <= INT_MAX ? static_cast<int>(native) : -1;
}

}  // namespace mimex::platform
