// Test input for the readers: a stream over bytes held in memory, which reads
// through the same buffer and refills as a file of that content, or over a
// file written with them for the cases that keep a file.
#pragma once

#include "platform/file_stream.h"
#include "support/temp_dir.h"

#include <optional>
#include <string>
#include <utility>

namespace mimex::test {

// Where a reader under test takes its input from: a stream over memory, or a
// file that holds the same bytes.
enum class Source { Memory, File };

// A stream over its own copy of content, read from memory or from a file
// written into a directory of its own.
class ContentStream {
public:
    explicit ContentStream(std::string content, Source source = Source::Memory)
        : content_(std::move(content)) {
        if (source == Source::Memory) {
            opened_ = stream_.OpenMemory(content_.data(), content_.size());
        } else {
            dir_.emplace();
            opened_ = stream_.Open(dir_->Write("content", content_).c_str());
        }
    }
    ContentStream(const ContentStream&) = delete;
    ContentStream& operator=(const ContentStream&) = delete;

    // False when the stream could not be opened.
    bool opened() const { return opened_; }
    FileStream& stream() { return stream_; }

private:
    std::string content_;
    std::optional<TempDir> dir_;  // (closed after the stream, below)
    FileStream stream_;
    bool opened_ = false;
};

// The next byte, taken from the buffer as the readers take it, or -1 at the
// end of the data.
inline int NextByte(FileStream& stream) {
    if (stream.Available() == 0 && !stream.Fill()) return -1;
    int byte = stream.Data()[0];
    stream.Consume(1);
    return byte;
}

}  // namespace mimex::test
