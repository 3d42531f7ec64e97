// Whether replacement content can go into a part as it is, with no transfer
// encoding of its own, and come out of the rebuilt mail with the same
// bytes.  Anything that a reader of the mail would take otherwise, or that
// the raw decoding would not give back, sends the content to base64.
#pragma once

#include "parser/outcome.h"
#include "parser/structure.h"
#include "platform/file_stream.h"
#include "rebuild/open_boundaries.h"

#include <cstddef>

namespace mimex {

// Longest line a mail may carry, without its line end.
inline constexpr size_t kMaxMailLine = 998;

// Fed the content in pieces of any size.  It fits unless it is empty, holds
// a NUL, a carriage return not followed by a line feed, a line longer than
// kMaxMailLine, a line that begins with the delimiter of an open boundary,
// a byte of 0x80 or above where the part may carry only 7bit text, or ends
// with a line end (the raw decoding drops the line ends at a body's end).
class RawContentCheck {
public:
    RawContentCheck(const OpenBoundaries& boundaries, bool eightBit)
        : boundaries_(boundaries), eightBit_(eightBit) {}

    void Feed(const unsigned char* data, size_t size);
    // The verdict once all the content has been fed.
    [[nodiscard]] bool Fits();
    // False as soon as the content is known not to fit.
    [[nodiscard]] bool MayFit() const { return fits_; }

private:
    void EndLine();

    const OpenBoundaries& boundaries_;
    const bool eightBit_;
    bool fits_ = true;
    bool empty_ = true;
    bool afterCarriageReturn_ = false;
    unsigned char last_ = 0;
    size_t lineLength_ = 0;  // bytes of the current line, its line end not counted
    // The start of the current line, as much as a delimiter can take.
    static constexpr size_t kHeadSize = 2 + kMaxBoundary;
    char head_[kHeadSize] = {};
    size_t headLength_ = 0;
};

// Reads the whole stream from its start through the check and sets fits;
// IoError when the stream cannot be read.
Outcome CheckRawContent(FileStream& content, const OpenBoundaries& boundaries, bool eightBit,
                        bool& fits);

}  // namespace mimex
