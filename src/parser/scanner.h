// The structure scanner: reads a container once, line by line, and builds its
// structure list.  A scan that reaches its end is what makes a file a mail
// file.
#pragma once

#include "parser/line_skip.h"
#include "parser/structure.h"
#include "platform/file_stream.h"

namespace mimex {

enum class ScanState : int {
    TopHeaders = 0,   // one field of a top-level (or embedded message) header block
    SingleBody = 1,   // the body of a message that is not multipart, to the end
    Preamble = 2,     // text up to a delimiter of the innermost multipart
    PartHeaders = 3,  // one field of a part's header block
    PartBody = 4,     // a part's body, up to a delimiter
    Done = 5,
};

// The scanner's state.  blockFlag and blockMultipart belong to the current
// header block and are cleared on every change of state.  blockFlag: in the
// top-level header state, a field of the block has been recorded (only the
// first becomes an entry).  blockMultipart: the block declared a multipart
// type, so that its header end leads to the multipart's preamble.
// skipLines passes over the body lines that need no look.
struct ScanCursor {
    int state;
    int blockFlag;
    int blockMultipart;
    LineSkipKernel skipLines;
};

// Scans the stream from its current position (the start of the file) into
// structure, which is initialised first.  0 when the scan reached its end;
// 1 on failure with reason written, the nodes appended so far left in the
// structure for the caller to release with FreeStructure.
[[nodiscard]] int ScanStructure(FileStream& stream, MimeError& reason,
                                MimeStructure& structure);
// The same with a chosen kernel for the plain body lines (SkipNoLines reads
// every line); the result is the same with every kernel.
[[nodiscard]] int ScanStructure(FileStream& stream, MimeError& reason, MimeStructure& structure,
                                LineSkipKernel skipLines);

}  // namespace mimex
