// The structure scanner: reads a container once, line by line, and builds its
// structure list.  A scan that reaches its end is what makes a file a mail
// file.
#pragma once

#include "parser/line_skip.h"
#include "parser/structure.h"
#include "platform/file_stream.h"

namespace mimex {

// Where the scan stands.  Each state reads one header field or a run of
// body lines, and its handler names the state that follows:
//
//   state        what it reads                             next state
//   -----------  ----------------------------------------  ------------------
//   TopHeaders   a header field (the first is the entry)   TopHeaders
//                header end of an unencoded message/rfc822 TopHeaders
//                header end, block declared multipart      Preamble
//                header end, inside a multipart            PartBody
//                header end                                SingleBody
//   SingleBody   every line to the end of the file         Done
//   Preamble     a line that is no delimiter               Preamble
//                delimiter                                 PartHeaders
//                close delimiter                           Preamble (of the
//                                                          enclosing multipart)
//                end of the file, no boundary open         Done
//   PartHeaders  a header field                            PartHeaders
//                header end of an unencoded message/rfc822 TopHeaders
//                header end, block declared multipart      Preamble
//                header end                                PartBody
//   PartBody     a line that is no delimiter               PartBody
//                delimiter                                 PartHeaders
//                close delimiter                           Preamble
//
// Anything else fails the scan: a bad header field in either header state,
// the end of the file in a part body (BadData) or in a preamble while a
// boundary is open (Unterminated).  Delimiters are those of the innermost
// open boundary only.  StateAfterHeaderEnd and StateAfterDelimiter hold the
// rules that two states share.
enum class ScanState : uint8_t {
    TopHeaders,   // one field of a top-level (or embedded message) header block
    SingleBody,   // the body of a message that is not multipart, to the end
    Preamble,     // text up to a delimiter of the innermost multipart
    PartHeaders,  // one field of a part's header block
    PartBody,     // a part's body, up to a delimiter
    Done,
};

// The scanner's state.  The two facts of the current header block are
// cleared on every change of state.  skipLines passes over the body lines
// that need no look.
struct ScanCursor {
    ScanState state;
    // In TopHeaders: the block's first field, which is its entry, is in the
    // list; the fields after it are no entries.
    bool entryRecorded;
    // The block declared a multipart type: its header end leads to the
    // multipart's preamble.
    bool declaresMultipart;
    LineSkipKernel skipLines;
};

// Scans the stream from its current position (the start of the file) into
// structure, which is initialised first.  Succeeds when the scan reached its
// end; on failure the nodes appended so far are left in the structure for
// the caller to release with FreeStructure.
Outcome ScanStructure(FileStream& stream, MimeStructure& structure);
// The same with a chosen kernel for the plain body lines (SkipNoLines reads
// every line); the result is the same with every kernel.
Outcome ScanStructure(FileStream& stream, MimeStructure& structure, LineSkipKernel skipLines);

}  // namespace mimex
