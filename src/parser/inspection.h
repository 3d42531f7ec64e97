// A read-only view of how the scanner takes a file apart, for tools that
// show it.  It scans and nothing more: no entry is classified, named or
// decoded, and no plug-in is involved.
#pragma once

#include "parser/structure.h"
#include "platform/file_stream.h"

#include <functional>

namespace mimex {

// Where a scan that did not go through stopped: the line being read, the
// last one the scanner took in.
struct StopPoint {
    Offset offset = 0;   // of the start of that line
    int64_t line = 0;    // from 1; 0 when the file could not be read again
    bool atEnd = false;  // the scanner had read the whole file
};

// One node of the list, as the scanner left it.
struct NodeView {
    NodeKind kind;
    TransferEncoding encoding;  // on an entry: the unit's transfer encoding
    bool isEntry;
    bool isRfc822;              // on an entry: declared message/rfc822
    Offset offset;
    const char* name;           // on an entry: its raw name, or null
};

class StructureInspection {
public:
    StructureInspection() = default;
    StructureInspection(const StructureInspection&) = delete;
    StructureInspection& operator=(const StructureInspection&) = delete;

    // Scans the file at path.  False when it cannot be opened as a regular
    // file; a file that is not mail is scanned all the same.
    [[nodiscard]] bool Scan(const char* path);
    // Whether the scan went through, which makes the file a mail file.
    bool IsMail() const { return mail_; }
    // Why a scan that did not go through stopped.
    MimeError Reason() const { return reason_; }
    // Where a scan that did not go through stopped.
    StopPoint Stop() const { return stop_; }
    // The innermost multipart boundary still open when the scan stopped
    // (without its dashes), or null.
    const char* OpenBoundary() const;
    // Every node in file order; after a scan that stopped, the nodes found
    // before it did.
    void ForEachNode(const std::function<void(const NodeView&)>& visit) const;

private:
    FileStream stream_;
    MimeStructure structure_;
    bool mail_ = false;
    MimeError reason_ = MimeError::None;
    StopPoint stop_;
};

}  // namespace mimex
