// Physical lines and unfolded header fields of a container, read through its
// buffered stream, and the classification of a header field by its name.
#pragma once

#include "parser/structure.h"
#include "platform/file_stream.h"

namespace mimex {

// Line and field buffers of every caller: 1000 characters, room to spare.
inline constexpr int kLineMax = 1000;
inline constexpr int kLineBufferSize = 1004;

inline bool IsBlank(int c) { return c == ' ' || c == '\t'; }

// One line without its line end (one carriage return before the line feed is
// dropped).  buffer needs max + 1 bytes.  Length 0 without newlineSeen is the
// end of the data.  Fails with BinaryData on a NUL byte, LineTooLong when
// more than max characters come before the line feed, and IoError when a
// read of the stream fails (the bytes read so far are in the buffer, but
// they are no line).
Outcome ReadLine(FileStream& stream, char* buffer, int max, int& length, bool& newlineSeen);

// One header field with its continuation lines joined (each without its
// first blank or tab), in field, which needs kLineBufferSize bytes.  Lines
// that would make the field reach max - 1 characters are dropped.  An empty
// field is the end of the header block.  The field ends before a line that
// does not begin with a blank or tab: only that line's first byte is looked
// at, and the stream stands at its start.  Fails with the line reader's
// reasons (IoError included, also for a failed read of that first byte) and
// BadHeader for a first line that begins with a blank or tab.
Outcome ReadHeaderField(FileStream& stream, char* field, int max);

// The kind of a header field by its name: the four MIME fields are their
// name and a colon (letter case ignored), whatever follows the colon; any
// other text with a colon is an ordinary header.  Stored raw text, line ends
// included, classifies by the same rule.
[[nodiscard]] NodeKind ClassifyHeader(const char* field);
// The same for a field of length characters, not terminated.
[[nodiscard]] NodeKind ClassifyHeader(const char* field, size_t length);

// A header field that stands whole in data, which begins a line: one line,
// with the first byte of the line after it (not a blank or tab) in data as
// well.  Gives the length of that line with its line end, and the field's
// kind, exactly as ReadHeaderField with kLineMax and ClassifyHeader would;
// 0 when the field is anything else (folded, cut off by the end of data, too
// long, holding a NUL, beginning with a blank), which ReadHeaderField must
// then read.
[[nodiscard]] size_t MeasureBufferedField(const unsigned char* data, size_t size, NodeKind& kind);

// Removes trailing blanks, tabs, CR and LF; never the first character.
void TrimTrailingSpace(char* text);

}  // namespace mimex
