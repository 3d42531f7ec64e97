// The multipart boundaries that are open at a point of a container, as the
// scanner had them on its stack there, for content that goes into a part
// without a transfer encoding of its own: a line of it that begins with one
// of their delimiters would end the part.
#pragma once

#include "parser/structure.h"
#include "platform/file_stream.h"

#include <cstddef>

namespace mimex {

class OpenBoundaries {
public:
    explicit OpenBoundaries(const MimeStructure& structure) : cursor_(structure.first) {}
    OpenBoundaries(const OpenBoundaries&) = delete;
    OpenBoundaries& operator=(const OpenBoundaries&) = delete;

    // Follows the node list from where it stands up to node (not included):
    // a multipart Content-Type field pushes its boundary, read again from
    // the container, and a close delimiter pops the innermost.  Nodes must
    // be asked for in file order.  False when the boundaries cannot be
    // known: a field that cannot be read again, no memory, or a node that
    // does not lie ahead.  They stay unknown after that.
    [[nodiscard]] bool AdvanceTo(FileStream& container, const PartNode* node);

    // Whether the line (count bytes of its start suffice: "--", at most 70
    // boundary characters) begins with the delimiter of an open boundary.
    // Readers differ in what they accept after the boundary (blanks, "--",
    // anything), so any continuation counts.
    [[nodiscard]] bool BeginsWithDelimiter(const char* line, size_t count) const;

    [[nodiscard]] bool Known() const { return known_; }

private:
    [[nodiscard]] bool Push(const char* text);
    void Pop();

    const PartNode* cursor_;
    // Only its boundary stack is used: the scanner's own, pushed the same
    // way, and freed with it.
    MimeStructure stack_;
    bool known_ = true;
};

}  // namespace mimex
