#include "parser/inspection.h"

#include "parser/scan_verdict.h"
#include "parser/scanner.h"
#include "platform/file_stream.h"

#include <algorithm>

#include <cstring>

namespace mimex {

namespace {

// The line that holds the byte before position: the scanner stops just
// after the last byte it took in (the line feed of a field it refused, the
// NUL byte, the character past the longest line).  Reads the file again
// from its start; a line of 0 when that fails.
StopPoint LineBefore(FileStream& stream, Offset position) {
    StopPoint stop;
    if (!stream.Seek(0)) return stop;
    Offset last = position > 0 ? position - 1 : 0;
    Offset at = 0;
    int64_t line = 1;
    unsigned char block[64 * 1024];
    while (at < last) {
        size_t want = static_cast<size_t>(std::min<Offset>(sizeof block, last - at));
        size_t got = stream.Read(block, want);
        if (got == 0) return stop;
        for (const unsigned char* p = block;
             (p = static_cast<const unsigned char*>(std::memchr(p, '\n', block + got - p))); ++p) {
            ++line;
            stop.offset = at + (p - block) + 1;
        }
        at += static_cast<Offset>(got);
    }
    stop.line = line;
    return stop;
}

}  // namespace

struct StructureInspection::Scanned {
    FileStream stream;
    MimeStructure structure;
};

StructureInspection::StructureInspection() : scanned_(std::make_unique<Scanned>()) {}

StructureInspection::~StructureInspection() = default;

bool StructureInspection::Scan(const char* path) {
    scanned_ = std::make_unique<Scanned>();
    mail_ = false;
    reason_ = MimeError::None;
    stop_ = StopPoint{};
    FileStream& stream = scanned_->stream;
    if (!stream.Open(path)) return false;
    const Outcome scanned = ScanStructure(stream, scanned_->structure);
    mail_ = scanned.ok();
    reason_ = scanned.reason();
    if (!mail_) {
        Offset position = stream.Tell();
        if (position >= 0) stop_ = LineBefore(stream, position);
        stop_.atEnd = position >= 0 && stream.SeekEnd() && stream.Tell() == position;
    }
    return true;
}

ScanVerdict StructureInspection::Verdict() const {
    if (IsMail()) return ScanVerdict::Mail;
    return StopSaysNothingAboutFile(reason_) ? ScanVerdict::Unknown : ScanVerdict::NotMail;
}

const char* StructureInspection::OpenBoundary() const {
    const MimeStructure& structure = scanned_->structure;
    return structure.boundaryTop ? structure.boundaryTop->text : nullptr;
}

void StructureInspection::ForEachNode(const std::function<void(const NodeView&)>& visit) const {
    for (const PartNode* node = scanned_->structure.first; node != nullptr; node = node->next) {
        const EntryRecord* record = node->record();
        visit(NodeView{node->kind(), record ? record->encoding : TransferEncoding::None,
                       node->link() != EntryLink::None, record ? record->isRfc822 : false,
                       node->offset(), record ? record->name : nullptr});
    }
}

}  // namespace mimex
