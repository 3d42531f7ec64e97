// Buffered binary streams over file descriptors: the engine's only way of
// reading containers and writing work files.  Readers take bytes straight
// from the buffer, which is refilled with one positioned read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/stream_config.h"

namespace mimex {

// A file opened for binary reading.  The end-of-file indicator behaves like
// the C library's: it is set by the read that finds no more bytes and cleared
// by a seek.  A read error also ends the data and sets the error indicator,
// which a seek clears too: readers must look at Error() wherever the data
// ends, so that a failed read never passes for the end of the file.
// A file is read as long as it was when opened: one that grows meanwhile
// ends at that size, as Size() says.  (Files that report a size of 0, as
// some of the system's own do, are read until a read finds no more bytes.)
// A block of memory may stand in for the file: it is read through the same
// buffer, refilled block by block from the memory as from the file (the
// read-fault seam included), so that every reader behaves on it to the byte
// as on a file with that content.
class FileStream {
public:
    // Why the last Open failed.
    enum class OpenFailure {
        None,
        NoFile,  // the path names nothing that may be read as a regular file
        Failed,  // the system could not open or examine it (descriptors, memory, I/O)
    };

    // A build may choose a tiny buffer, so that small inputs reach every
    // refill boundary of the readers (the fuzz harnesses do).
    static constexpr size_t kBufferSize = kStreamBufferSize;

    FileStream() = default;
    ~FileStream() { Close(); }
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;

    [[nodiscard]] bool Open(const char* path);
    // Reads size bytes at data, which are not copied: they must stay in
    // place until the stream is closed or opened again.  False only when
    // the buffer cannot be had.
    [[nodiscard]] bool OpenMemory(const void* data, size_t size);
    OpenFailure LastOpenFailure() const { return openFailure_; }
    void Close();
    bool IsOpen() const { return open_; }

    // Up to count bytes; fewer at the end of the data.
    [[nodiscard]] size_t Read(void* destination, size_t count);

    // Current position, or -1 when no file is open.
    int64_t Tell() const { return open_ ? bufferStart_ + static_cast<int64_t>(pos_) : -1; }
    // Moves to an absolute position (which may lie past the end); clears the
    // end-of-file and error indicators.  False for a negative position or a
    // closed stream.
    [[nodiscard]] bool Seek(int64_t position);
    [[nodiscard]] bool SeekEnd();
    // The file's size when it was opened, or -1 when no file is open.
    int64_t Size() const { return open_ ? size_ : -1; }

    bool Eof() const { return eof_; }
    bool Error() const { return error_; }

    // Direct access to the buffered bytes, for readers that scan for a
    // delimiter instead of reading byte by byte.  Available() is 0 when the
    // buffer is used up; Fill() then reads the next block and returns false
    // (with the end-of-file indicator set) when there is none, or when the
    // read failed (with Error() set as well).
    const unsigned char* Data() const { return buffer_.get() + pos_; }
    size_t Available() const { return end_ - pos_; }
    void Consume(size_t count) { pos_ += count; }
    [[nodiscard]] bool Fill();

private:
    bool AllocateBuffer();
    // One block from the file or the memory at bufferStart_: the number of
    // bytes read, 0 at the end, -1 on error.
    int64_t ReadBlock(size_t size);

    int fd_ = -1;
    const unsigned char* memory_ = nullptr;  // the block read instead of a file
    bool open_ = false;
    std::unique_ptr<unsigned char[]> buffer_;
    int64_t bufferStart_ = 0;  // file position of buffer_[0]
    int64_t size_ = -1;        // the file's size when opened
    size_t pos_ = 0;
    size_t end_ = 0;
    bool eof_ = false;
    bool error_ = false;
    OpenFailure openFailure_ = OpenFailure::None;
};

// A new file opened for binary writing, buffered so that one system write
// carries a whole block.  Opening never follows a symbolic link, so a
// predictable name in a shared directory cannot redirect the write.
//
// The buffer starts at kBufferSize, which is all that most files ever need.
// A file that has filled it once is a large one: its buffer then grows to
// kLargeBufferSize, since each system write into a file system's page cache
// costs about as much again as the copy of 64 KiB (a 100 MiB decode took a
// fifth less time with the larger writes), and stays at that size for later
// files.  Larger ones fall out of the processor's cache and were slower.
class OutputFile {
public:
    static constexpr size_t kBufferSize = 64 * 1024;
    static constexpr size_t kLargeBufferSize = 256 * 1024;

    OutputFile() = default;
    ~OutputFile() { Close(); }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    // Moving hands the open file on; the file moved from is closed.
    OutputFile(OutputFile&& other) noexcept { Swap(other); }
    OutputFile& operator=(OutputFile&& other) noexcept {
        if (this != &other) {
            Close();
            Swap(other);
        }
        return *this;
    }

    // Creates the file or truncates an existing one (owner-only when new).
    [[nodiscard]] bool Create(const char* path);
    // Writes through a descriptor that is already open for writing (the one
    // of an exclusive creation, platform.h), from its current position.  The
    // descriptor is ours from now on: it is closed here when the buffer
    // cannot be had (false).
    [[nodiscard]] bool Adopt(int descriptor);
    // The same for a file that another program opened and hands over as the
    // system's own handle (raw_file.h: AdoptNativeHandle).
    [[nodiscard]] bool AdoptNative(int64_t native);
    bool IsOpen() const { return fd_ >= 0; }
    // The bytes that reached the file since it was created or adopted (kept
    // after Close).
    uint64_t BytesWritten() const { return written_; }

    // Takes all count bytes, or false when they cannot be written (now or
    // at an earlier write).
    [[nodiscard]] bool WriteAll(const void* data, size_t count);

    // For writers that make their bytes in place: room for at least minimum
    // bytes (at most kBufferSize) at the end of the buffer, which is written
    // out first when it has less.  The writer may write up to Room() bytes
    // there and then commits the ones it made.  Null when buffered bytes
    // cannot be written out.
    unsigned char* Reserve(size_t minimum) {
        if (minimum <= capacity_ - used_ && fd_ >= 0 && !failed_) return buffer_.get() + used_;
        return ReserveAfterFlush(minimum);
    }
    size_t Room() const { return capacity_ - used_; }
    void Commit(size_t count) { used_ += count; }

    // Writes out what is buffered; false if any write so far failed.
    [[nodiscard]] bool Flush();
    // Flushes and closes; false if any write failed.  (Its result may be
    // dropped: paths that have failed already close without asking.)
    bool Close();

private:
    void Swap(OutputFile& other) noexcept;
    unsigned char* ReserveAfterFlush(size_t minimum);
    // Flushes a full buffer, which then grows for a large file if it can.
    bool FlushFull();
    // One block straight to the file.
    bool WriteOut(const unsigned char* data, size_t count);

    int fd_ = -1;
    std::unique_ptr<unsigned char[]> buffer_;
    size_t capacity_ = 0;  // of buffer_
    size_t used_ = 0;
    uint64_t written_ = 0;
    bool failed_ = false;
};

}  // namespace mimex
