#include "inputs/mbox.h"

#include "fs/files.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace mimex::tool {

namespace {

constexpr size_t kBlock = 64 * 1024;
constexpr char kFrom[] = "From ";
constexpr size_t kFromLength = 5;

// Reads up to count bytes at offset, going on after interruptions; -1 with
// errno on failure, fewer bytes only at the end of the file.
ssize_t ReadAt(int fd, char* buffer, size_t count, int64_t offset) {
    size_t done = 0;
    while (done < count) {
        ssize_t got = ::pread(fd, buffer + done, count - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) break;
        done += static_cast<size_t>(got);
    }
    return static_cast<ssize_t>(done);
}

// Output gathered into blocks, for few write calls.
class BlockWriter {
public:
    explicit BlockWriter(int fd) : fd_(fd), buffer_(new char[kBlock]) {}

    bool Put(const char* data, size_t count) {
        while (count > 0) {
            if (used_ == kBlock && !Flush()) return false;
            size_t take = std::min(count, kBlock - used_);
            std::memcpy(buffer_.get() + used_, data, take);
            used_ += take;
            data += take;
            count -= take;
        }
        return true;
    }
    bool Repeat(char c, uint64_t count) {
        for (; count > 0; --count)
            if (!Put(&c, 1)) return false;
        return true;
    }
    bool Flush() {
        bool ok = WriteAll(fd_, buffer_.get(), used_);
        used_ = 0;
        return ok;
    }

private:
    int fd_;
    std::unique_ptr<char[]> buffer_;
    size_t used_ = 0;
};

}  // namespace

bool StartsLikeMbox(int fd) {
    char head[kFromLength];
    ssize_t got = ReadAt(fd, head, kFromLength, 0);
    if (got < 0) return false;
    errno = 0;
    return static_cast<size_t>(got) == kFromLength && std::memcmp(head, kFrom, kFromLength) == 0;
}

bool IndexMbox(int fd, std::vector<MboxMessage>& messages) {
    messages.clear();
    std::unique_ptr<char[]> buffer(new char[kBlock]);
    int64_t lineStart = 0;
    size_t lineLength = 0;  // bytes of the current line seen, without '\n'
    char head[kFromLength];
    int64_t previousStart = 0;   // the line before the current one
    bool previousEmpty = false;  // ... and whether it was empty
    int64_t messageStart = 0;
    bool afterSeparator = false;

    // A complete line [lineStart, end) (end after its '\n', if any).
    auto endLine = [&](int64_t end) {
        bool empty = lineLength == 0 || (lineLength == 1 && head[0] == '\r');
        bool from = lineLength >= kFromLength && std::memcmp(head, kFrom, kFromLength) == 0;
        if (from && (lineStart == 0 || previousEmpty)) {
            int64_t messageEnd = previousEmpty ? previousStart : lineStart;
            if (afterSeparator || messageEnd > messageStart)
                messages.push_back({messageStart, messageEnd - messageStart});
            messageStart = end;
            afterSeparator = true;
        }
        previousStart = lineStart;
        previousEmpty = empty;
        lineStart = end;
        lineLength = 0;
    };

    int64_t offset = 0;
    for (;;) {
        ssize_t got = ReadAt(fd, buffer.get(), kBlock, offset);
        if (got < 0) return false;
        if (got == 0) break;
        const char* block = buffer.get();
        size_t count = static_cast<size_t>(got);
        size_t i = 0;
        while (i < count) {
            // The first bytes of a line are kept to be looked at; the rest
            // is skipped to its end.
            while (i < count && lineLength < kFromLength && block[i] != '\n')
                head[lineLength++] = block[i++];
            if (i == count) break;
            if (block[i] == '\n') {
                endLine(offset + static_cast<int64_t>(i) + 1);
                ++i;
                continue;
            }
            const void* newline = std::memchr(block + i, '\n', count - i);
            size_t stop =
                newline ? static_cast<size_t>(static_cast<const char*>(newline) - block) : count;
            lineLength += stop - i;
            i = stop;
        }
        offset += got;
    }
    int64_t size = offset;
    if (lineStart < size) endLine(size);  // a last line without a line end
    int64_t messageEnd =
        previousEmpty && lineStart == size && size > messageStart ? previousStart : size;
    if (afterSeparator || messageEnd > messageStart)
        messages.push_back({messageStart, std::max<int64_t>(messageEnd - messageStart, 0)});
    return true;
}

bool CopyMboxMessage(int in, const MboxMessage& message, int out) {
    std::unique_ptr<char[]> buffer(new char[kBlock]);
    BlockWriter writer(out);
    // At a line's start: the '>' seen so far and how much of "From " follows.
    bool atLineStart = true;
    uint64_t quotes = 0;
    size_t matched = 0;

    // Gives back what was held at the start of a line that is no quoted
    // separator.
    auto release = [&] {
        bool ok = writer.Repeat('>', quotes) && writer.Put(kFrom, matched);
        atLineStart = false;
        quotes = 0;
        matched = 0;
        return ok;
    };

    int64_t offset = message.offset;
    int64_t left = message.length;
    while (left > 0) {
        size_t want = static_cast<size_t>(std::min<int64_t>(left, kBlock));
        ssize_t got = ReadAt(in, buffer.get(), want, offset);
        if (got < 0) return false;
        if (got == 0) break;  // the file got shorter: what is there is copied
        const char* block = buffer.get();
        size_t count = static_cast<size_t>(got);
        size_t i = 0;
        while (i < count) {
            if (atLineStart) {
                char c = block[i];
                if (matched == 0 && c == '>') {
                    ++quotes;
                    ++i;
                    continue;
                }
                if (quotes > 0 && c == kFrom[matched]) {
                    ++i;
                    if (++matched == kFromLength) {
                        // A quoted separator: one '>' goes.
                        --quotes;
                        if (!release()) return false;
                    }
                    continue;
                }
                if (!release()) return false;
                // c is looked at again as part of the line.
            }
            const void* newline = std::memchr(block + i, '\n', count - i);
            size_t stop = newline
                              ? static_cast<size_t>(static_cast<const char*>(newline) - block) + 1
                              : count;
            if (!writer.Put(block + i, stop - i)) return false;
            if (newline) atLineStart = true;
            i = stop;
        }
        offset += got;
        left -= got;
    }
    if (atLineStart && !release()) return false;
    return writer.Flush();
}

bool CopyBytes(int in, int64_t offset, int64_t length, int out) {
    std::unique_ptr<char[]> buffer(new char[kBlock]);
    while (length > 0) {
        size_t want = static_cast<size_t>(std::min<int64_t>(length, kBlock));
        ssize_t got = ReadAt(in, buffer.get(), want, offset);
        if (got < 0) return false;
        if (got == 0) break;
        if (!WriteAll(out, buffer.get(), static_cast<size_t>(got))) return false;
        offset += got;
        length -= got;
    }
    return true;
}

}  // namespace mimex::tool
