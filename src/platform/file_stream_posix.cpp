#include "platform/file_stream.h"
#include "platform/file_stream_faults.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace mimex {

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

bool FileStream::Open(const char* path) {
    Close();
    openFailure_ = OpenFailure::NoFile;
    if (path == nullptr) return false;
    openFailure_ = OpenFailure::Failed;
    if (!buffer_) {
        buffer_.reset(new (std::nothrow) unsigned char[kBufferSize]);
        if (!buffer_) return false;
    }
    // Only regular files are read: opening a named pipe would wait for a
    // writer (O_NONBLOCK keeps the open from waiting), and a device could
    // supply bytes without end.
    int fd;
    do {
        fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (MeansNoFile(errno)) openFailure_ = OpenFailure::NoFile;
        return false;
    }
    struct stat info;
    if (::fstat(fd, &info) != 0) {
        ::close(fd);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        openFailure_ = OpenFailure::NoFile;
        return false;
    }
    fd_ = fd;
    bufferStart_ = 0;
    pos_ = end_ = 0;
    eof_ = error_ = false;
    openFailure_ = OpenFailure::None;
    return true;
}

void FileStream::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    pos_ = end_ = 0;
    bufferStart_ = 0;
    eof_ = error_ = false;
}

bool FileStream::Fill() {
    if (fd_ < 0) {
        eof_ = true;
        return false;
    }
    // Continue from the current position, so bytes not yet consumed are
    // read again rather than skipped.
    bufferStart_ += static_cast<int64_t>(pos_);
    pos_ = end_ = 0;
    size_t size = kBufferSize;
    ssize_t got = -1;
    if (AdmitBlockRead(size)) {
        do {
            got = ::pread(fd_, buffer_.get(), size, bufferStart_);
        } while (got < 0 && errno == EINTR);
    }
    if (got <= 0) {
        if (got < 0) error_ = true;
        eof_ = true;
        return false;
    }
    end_ = static_cast<size_t>(got);
    return true;
}

int FileStream::GetByteSlow() {
    if (!Fill()) return -1;
    return buffer_[pos_++];
}

size_t FileStream::Read(void* destination, size_t count) {
    auto* out = static_cast<unsigned char*>(destination);
    size_t done = 0;
    while (done < count) {
        if (pos_ == end_ && !Fill()) break;
        size_t take = end_ - pos_;
        if (take > count - done) take = count - done;
        std::memcpy(out + done, buffer_.get() + pos_, take);
        pos_ += take;
        done += take;
    }
    return done;
}

bool FileStream::Seek(int64_t position) {
    if (fd_ < 0 || position < 0) return false;
    eof_ = error_ = false;
    if (position >= bufferStart_ && position <= bufferStart_ + static_cast<int64_t>(end_)) {
        pos_ = static_cast<size_t>(position - bufferStart_);
        return true;
    }
    // Outside the buffer: start an empty buffer at the new position; the next
    // read fetches from there.
    bufferStart_ = position;
    pos_ = end_ = 0;
    return true;
}

int64_t FileStream::Size() const {
    if (fd_ < 0) return -1;
    struct stat info;
    if (::fstat(fd_, &info) != 0) return -1;
    return static_cast<int64_t>(info.st_size);
}

bool FileStream::SeekEnd() {
    int64_t size = Size();
    return size >= 0 && Seek(size);
}

bool OutputFile::Create(const char* path) {
    Close();
    if (path == nullptr || path[0] == '\0') return false;
    if (!buffer_) {
        buffer_.reset(new (std::nothrow) unsigned char[kBufferSize]);
        if (!buffer_) return false;
    }
    int fd;
    do {
        fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    fd_ = fd;
    used_ = 0;
    failed_ = false;
    return true;
}

bool OutputFile::WriteOut(const unsigned char* data, size_t count) {
    while (count > 0) {
        ssize_t put = ::write(fd_, data, count);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            failed_ = true;
            return false;
        }
        data += put;
        count -= static_cast<size_t>(put);
    }
    return true;
}

bool OutputFile::WriteAll(const void* data, size_t count) {
    if (fd_ < 0 || failed_) return false;
    const auto* in = static_cast<const unsigned char*>(data);
    if (count <= kBufferSize - used_) {
        if (count > 0) std::memcpy(buffer_.get() + used_, in, count);
        used_ += count;
        return true;
    }
    if (!Flush()) return false;
    // A block at least as large as the buffer goes out without a copy.
    if (count >= kBufferSize) return WriteOut(in, count);
    std::memcpy(buffer_.get(), in, count);
    used_ = count;
    return true;
}

unsigned char* OutputFile::ReserveAfterFlush(size_t minimum) {
    if (fd_ < 0 || failed_ || minimum > kBufferSize || !Flush()) return nullptr;
    return buffer_.get();
}

bool OutputFile::Flush() {
    if (fd_ < 0) return false;
    if (used_ > 0 && !failed_) WriteOut(buffer_.get(), used_);
    used_ = 0;
    return !failed_;
}

bool OutputFile::Close() {
    if (fd_ < 0) return true;
    bool ok = Flush();
    if (::close(fd_) != 0) ok = false;
    fd_ = -1;
    failed_ = false;
    return ok;
}

}  // namespace mimex
