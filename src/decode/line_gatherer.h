// One line of input that may arrive in pieces, gathered by the rules of the
// container's line reader (parser/line_reader.h): at most kLineMax bytes
// before the line feed, a NUL refused with BinaryData, a longer line with
// LineTooLong.  The line is kept with its line feed.
#pragma once

#include <cstddef>
#include <cstring>

#include "parser/line_reader.h"
#include "parser/structure.h"

namespace mimex {

class LineGatherer {
public:
    enum class Status { Partial, Whole, Failed };

    // Takes bytes from in up to the end of the line; taken tells how many.
    // Partial: all count bytes were taken and the line goes on.
    [[nodiscard]] Status Take(const unsigned char* in, size_t count, size_t& taken,
                              MimeError& reason) {
        // The bytes that may still be stored, and one more that decides.
        size_t window = static_cast<size_t>(kLineMax) - length_ + 1;
        if (window > count) window = count;
        const void* feed = std::memchr(in, '\n', window);
        size_t scan =
            feed ? static_cast<size_t>(static_cast<const unsigned char*>(feed) - in) : window;
        if (std::memchr(in, '\0', scan) != nullptr) {
            reason = MimeError::BinaryData;
            return Status::Failed;
        }
        if (feed != nullptr) {
            std::memcpy(bytes_ + length_, in, scan + 1);
            length_ += scan + 1;
            taken = scan + 1;
            return Status::Whole;
        }
        if (length_ + window > static_cast<size_t>(kLineMax)) {
            reason = MimeError::LineTooLong;
            return Status::Failed;
        }
        std::memcpy(bytes_ + length_, in, window);
        length_ += window;
        taken = window;
        return Status::Partial;
    }

    bool Started() const { return length_ > 0; }
    unsigned char* Bytes() { return bytes_; }
    size_t Length() const { return length_; }
    void Clear() { length_ = 0; }

private:
    // Room beyond the line for kernels that read past its end.
    unsigned char bytes_[kLineBufferSize + 256] = {};
    size_t length_ = 0;
};

}  // namespace mimex
