#include "parser/inspection.h"

#include "parser/scanner.h"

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

bool StructureInspection::Scan(const char* path) {
    FreeStructure(structure_);
    stream_.Close();
    mail_ = false;
    reason_ = MimeError::None;
    stop_ = StopPoint{};
    if (!stream_.Open(path)) return false;
    const Outcome scanned = ScanStructure(stream_, structure_);
    mail_ = scanned.ok();
    reason_ = scanned.reason();
    if (!mail_) {
        Offset position = stream_.Tell();
        if (position >= 0) stop_ = LineBefore(stream_, position);
        stop_.atEnd = position >= 0 && stream_.SeekEnd() && stream_.Tell() == position;
    }
    return true;
}

const char* StructureInspection::OpenBoundary() const {
    return structure_.boundaryTop ? structure_.boundaryTop->text : nullptr;
}

void StructureInspection::ForEachNode(const std::function<void(const NodeView&)>& visit) const {
    for (const PartNode* node = structure_.first; node != nullptr; node = node->next) {
        const EntryRecord* record = node->record();
        visit(NodeView{node->kind(), record ? record->encoding : TransferEncoding::None,
                       node->link() != EntryLink::None, record ? record->isRfc822 != 0 : false, node->offset(),
                       record ? record->name : nullptr});
    }
}

}  // namespace mimex
