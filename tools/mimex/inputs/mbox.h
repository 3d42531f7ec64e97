// mbox mailboxes: many mails in one file, each after a "From " separator
// line.  A separator is a line starting with "From " at the start of the
// file or after an empty line; the empty line belongs to the separator, not
// to the mail before it.  Lines of a mail that would read as separators
// were quoted when the mail was stored (mboxrd: one more '>' before any
// line matching ">*From "), and lose one '>' when the mail is taken out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mimex::tool {

struct MboxMessage {
    int64_t offset = 0;  // of the first byte after the separator line
    int64_t length = 0;  // up to the empty line before the next separator
};

// True when the file at fd starts with "From ".  Reads from the current
// position and leaves it there; false with errno set on a read error, with
// errno 0 when the file is no mbox.
[[nodiscard]] bool StartsLikeMbox(int fd);

// The messages of the mailbox at fd, in file order.  The bytes before the
// first separator are a message when there are any (a file that does not
// start with "From " is one message until its first separator).  False
// with errno set when the file cannot be read.
[[nodiscard]] bool IndexMbox(int fd, std::vector<MboxMessage>& messages);

// Writes the message's bytes from in (at its offset) to out, with one '>'
// removed from every line that matches ">+From ".  False with errno set
// when reading or writing fails.
[[nodiscard]] bool CopyMboxMessage(int in, const MboxMessage& message, int out);

// Writes length bytes from in at offset to out as they are (fewer when the
// file ends first).  False with errno set when reading or writing fails.
[[nodiscard]] bool CopyBytes(int in, int64_t offset, int64_t length, int out);

}  // namespace mimex::tool
