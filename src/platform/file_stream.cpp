// The buffering of the two streams; the system calls beneath are in
// raw_file.h, one file of them per platform.
#include "platform/file_stream.h"

#include "platform/raw_file.h"

#include <cstring>
#include <new>
#include <utility>

#if MIMEX_TEST_SEAMS
#include "platform/file_stream_faults.h"
#endif

namespace mimex {

#if !MIMEX_TEST_SEAMS
// The build that ships has no test seams: every call goes through.
namespace {
enum class OutputStep { Open, Write, Close };
[[nodiscard]] constexpr bool AdmitBlockRead(size_t&) { return true; }
[[nodiscard]] constexpr bool AdmitOutputStep(OutputStep, size_t&) { return true; }
}  // namespace
#endif

bool FileStream::AllocateBuffer() {
    if (!buffer_) buffer_.reset(new (std::nothrow) unsigned char[kBufferSize]);
    return buffer_ != nullptr;
}

bool FileStream::Open(const char* path) {
    Close();
    openFailure_ = OpenFailure::NoFile;
    if (path == nullptr) return false;
    openFailure_ = OpenFailure::Failed;
    if (!AllocateBuffer()) return false;
    bool noFile = false;
    int64_t size = -1;
    int fd = platform::OpenForReading(path, noFile, size);
    if (fd < 0) {
        if (noFile) openFailure_ = OpenFailure::NoFile;
        return false;
    }
    fd_ = fd;
    size_ = size;
    open_ = true;
    openFailure_ = OpenFailure::None;
    return true;
}

bool FileStream::OpenMemory(const void* data, size_t size) {
    Close();
    openFailure_ = OpenFailure::Failed;
    if (!AllocateBuffer()) return false;
    memory_ = static_cast<const unsigned char*>(data);
    size_ = static_cast<int64_t>(size);
    open_ = true;
    openFailure_ = OpenFailure::None;
    return true;
}

void FileStream::Close() {
    if (fd_ >= 0) platform::CloseFile(fd_);
    fd_ = -1;
    memory_ = nullptr;
    open_ = false;
    pos_ = end_ = 0;
    bufferStart_ = 0;
    size_ = -1;
    eof_ = error_ = false;
}

int64_t FileStream::ReadBlock(size_t size) {
    if (memory_ == nullptr) return platform::ReadAt(fd_, buffer_.get(), size, bufferStart_);
    // Past the end of the memory, as past the end of a file, there is nothing.
    if (bufferStart_ >= size_) return 0;
    if (static_cast<int64_t>(size) > size_ - bufferStart_)
        size = static_cast<size_t>(size_ - bufferStart_);
    std::memcpy(buffer_.get(), memory_ + bufferStart_, size);
    return static_cast<int64_t>(size);
}

bool FileStream::Fill() {
    if (!open_) {
        eof_ = true;
        return false;
    }
    int64_t position = bufferStart_ + static_cast<int64_t>(pos_);
    size_t size = kBufferSize;
    // A file whose size is known ends there without a read to find it out,
    // and the buffer keeps its bytes for a seek back into them.  A size of 0
    // proves nothing: files of the system's own report it and have content.
    if (size_ > 0) {
        if (position >= size_) {
            end_ = pos_;
            eof_ = true;
            return false;
        }
        if (static_cast<int64_t>(size) > size_ - position)
            size = static_cast<size_t>(size_ - position);
    }
    // Continue from the current position, so bytes not yet consumed are
    // read again rather than skipped.
    bufferStart_ = position;
    pos_ = end_ = 0;
    int64_t got = AdmitBlockRead(size) ? ReadBlock(size) : -1;
    if (got <= 0) {
        if (got < 0) error_ = true;
        eof_ = true;
        return false;
    }
    end_ = static_cast<size_t>(got);
    return true;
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
    if (!open_ || position < 0) return false;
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
        capacity_ = kBufferSize;
    }
    int fd = platform::OpenForWriting(path);
    if (fd < 0) return false;
    return Adopt(fd);
}

bool OutputFile::Adopt(int descriptor) {
    Close();
    if (descriptor < 0) return false;
    if (!buffer_) {
        buffer_.reset(new (std::nothrow) unsigned char[kBufferSize]);
        if (!buffer_) {
            platform::CloseFile(descriptor);
            return false;
        }
        capacity_ = kBufferSize;
    }
    size_t none = 0;
    if (!AdmitOutputStep(OutputStep::Open, none)) {
        platform::CloseFile(descriptor);
        return false;
    }
    fd_ = descriptor;
    used_ = 0;
    written_ = 0;
    failed_ = false;
    return true;
}

bool OutputFile::AdoptNative(int64_t native) {
    Close();
    return Adopt(platform::AdoptNativeHandle(native));
}

void OutputFile::Swap(OutputFile& other) noexcept {
    std::swap(fd_, other.fd_);
    std::swap(buffer_, other.buffer_);
    std::swap(capacity_, other.capacity_);
    std::swap(used_, other.used_);
    std::swap(written_, other.written_);
    std::swap(failed_, other.failed_);
}

bool OutputFile::WriteOut(const unsigned char* data, size_t count) {
    while (count > 0) {
        size_t size = count;
        int64_t put =
            AdmitOutputStep(OutputStep::Write, size) ? platform::WriteSome(fd_, data, size) : -1;
        if (put <= 0) {
            failed_ = true;
            return false;
        }
        data += put;
        count -= static_cast<size_t>(put);
        written_ += static_cast<uint64_t>(put);
    }
    return true;
}

bool OutputFile::WriteAll(const void* data, size_t count) {
    if (fd_ < 0 || failed_) return false;
    const auto* in = static_cast<const unsigned char*>(data);
    if (count <= capacity_ - used_) {
        if (count > 0) std::memcpy(buffer_.get() + used_, in, count);
        used_ += count;
        return true;
    }
    if (!FlushFull()) return false;
    // A block at least as large as the buffer goes out without a copy.
    if (count >= capacity_) return WriteOut(in, count);
    std::memcpy(buffer_.get(), in, count);
    used_ = count;
    return true;
}

unsigned char* OutputFile::ReserveAfterFlush(size_t minimum) {
    if (fd_ < 0 || failed_ || minimum > kBufferSize || !FlushFull()) return nullptr;
    return buffer_.get();
}

bool OutputFile::FlushFull() {
    if (!Flush()) return false;
    if (capacity_ < kLargeBufferSize) {
        // Without the memory the file is written in the blocks it had.
        if (auto larger = std::unique_ptr<unsigned char[]>(
                new (std::nothrow) unsigned char[kLargeBufferSize])) {
            buffer_ = std::move(larger);
            capacity_ = kLargeBufferSize;
        }
    }
    return true;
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
    if (!platform::CloseFile(fd_)) ok = false;
    size_t none = 0;
    if (!AdmitOutputStep(OutputStep::Close, none)) ok = false;
    fd_ = -1;
    failed_ = false;
    return ok;
}

}  // namespace mimex
