// A read-only view of how the scanner takes a file apart, for tools that
// show it.  It scans and nothing more: no entry is classified, named or
// decoded, and no plug-in is involved.  What it shows is its own: the nodes
// with their kinds, offsets, entry marks and raw names, and the scan's
// verdict on the file; the stream and the node list stay inside.
#pragma once

#include "parser/outcome.h"
#include "parser/structure.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace mimex {

// Where a scan that did not go through stopped: the line being read, the
// last one the scanner took in.
struct StopPoint {
    int64_t offset = 0;  // of the start of that line
    int64_t line = 0;    // from 1; 0 when the file could not be read again
    bool atEnd = false;  // the scanner had read the whole file
};

// One node of the list, as the scanner left it.
struct NodeView {
    NodeKind kind;
    TransferEncoding encoding;  // on an entry: the unit's transfer encoding
    bool isEntry;
    bool isRfc822;              // on an entry: declared message/rfc822
    int64_t offset;
    const char* name;           // on an entry: its raw name, or null
};

// What a scan says about the file.
enum class ScanVerdict {
    Mail,     // the scan went through
    NotMail,  // it stopped on something the file holds
    Unknown,  // the system stopped it (StopSaysNothingAboutFile): it may be mail
};

class StructureInspection {
public:
    StructureInspection();
    ~StructureInspection();
    StructureInspection(const StructureInspection&) = delete;
    StructureInspection& operator=(const StructureInspection&) = delete;

    // Scans the file at path.  False when it cannot be opened as a regular
    // file; a file that is not mail is scanned all the same.
    [[nodiscard]] bool Scan(const char* path);
    // Whether the scan went through, which makes the file a mail file.
    [[nodiscard]] bool IsMail() const { return mail_; }
    [[nodiscard]] ScanVerdict Verdict() const;
    // Why a scan that did not go through stopped.
    [[nodiscard]] MimeError Reason() const { return reason_; }
    // Where a scan that did not go through stopped.
    [[nodiscard]] StopPoint Stop() const { return stop_; }
    // The innermost multipart boundary still open when the scan stopped
    // (without its dashes), or null.
    [[nodiscard]] const char* OpenBoundary() const;
    // Every node in file order; after a scan that stopped, the nodes found
    // before it did.
    void ForEachNode(const std::function<void(const NodeView&)>& visit) const;

private:
    struct Scanned;  // the stream and the node list
    std::unique_ptr<Scanned> scanned_;
    bool mail_ = false;
    MimeError reason_ = MimeError::None;
    StopPoint stop_;
};

}  // namespace mimex
