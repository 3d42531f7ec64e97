// Test input without a file: a stream over bytes held in memory, read
// through the same buffer and refills as a file of that content.
#pragma once

#include "platform/file_stream.h"
#include "support/temp_dir.h"

#include <string>
#include <utility>

namespace mimex::test {

// A stream over its own copy of content.
class MemoryInput {
public:
    explicit MemoryInput(std::string content) : content_(std::move(content)) {
        opened_ = stream_.OpenMemory(content_.data(), content_.size());
    }
    MemoryInput(const MemoryInput&) = delete;
    MemoryInput& operator=(const MemoryInput&) = delete;

    // False when the stream could not be opened (its buffer not had).
    bool opened() const { return opened_; }
    FileStream& stream() { return stream_; }

private:
    std::string content_;
    FileStream stream_;
    bool opened_ = false;
};

// Where a reader under test takes its input from: a stream over memory, or a
// file that holds the same bytes.
enum class Source { Memory, File };

// Opens stream over content as source says: over the bytes themselves (which
// must stay in place while the stream reads them), or over a file written
// into dir.
inline bool OpenContent(FileStream& stream, const std::string& content, Source source,
                        const TempDir& dir) {
    if (source == Source::Memory) return stream.OpenMemory(content.data(), content.size());
    return stream.Open(dir.Write("content", content).c_str());
}

// The next byte, taken from the buffer as the readers take it, or -1 at the
// end of the data.
inline int NextByte(FileStream& stream) {
    if (stream.Available() == 0 && !stream.Fill()) return -1;
    int byte = stream.Data()[0];
    stream.Consume(1);
    return byte;
}

}  // namespace mimex::test
