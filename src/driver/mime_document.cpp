#include "driver/mime_document.h"

#include "decode/entry.h"
#include "decode/names.h"
#include "parser/scan_verdict.h"
#include "parser/scanner.h"
#include "rebuild/rebuild_writer.h"

#include <utility>

namespace mimex {

MimeDocument::MimeDocument() : remover_(&platform::PlainRemover()) {}

MimeDocument::MimeDocument(platform::FileRemover& remover) : remover_(&remover) {}

// A document still open is closed, and rebuilt when it was changed; there is
// no one left to tell of a failed rebuild.
MimeDocument::~MimeDocument() {
    if (file_.IsOpen()) static_cast<void>(Close());
}

MimeDocument::OpenResult MimeDocument::Open(const char* path) {
    // The container before is closed as the destructor closes it.
    if (file_.IsOpen()) static_cast<void>(Close());
    if (path == nullptr) return OpenResult::NoFile;
    if (!file_.Open(path))
        return file_.LastOpenFailure() == FileStream::OpenFailure::NoFile ? OpenResult::NoFile
                                                                          : OpenResult::Failed;
    const Outcome scanned = ScanStructure(file_, structure_);
    if (scanned) return OpenResult::Mail;
    const MimeError reason = scanned.reason();
    // The partial list goes, and nothing is rebuilt, even when an earlier
    // container of this document was changed.
    Release();
    if (StopSaysNothingAboutFile(reason)) return OpenResult::Failed;
    return OpenResult::NotMail;
}

KovStatus MimeDocument::FirstEntry(PartNode** entry) {
    return Found(SeekChild(structure_.first), entry);
}

KovStatus MimeDocument::NextEntry(PartNode* entry, PartNode** next) {
    return Found(SeekChild(entry->record()->nextEntry), next);
}

KovStatus MimeDocument::Found(PartNode* child, PartNode** entry) {
    *entry = child;
    return child != nullptr ? S_OK : ERR_NO_MORE_ENTRIES;
}

PartNode* MimeDocument::SeekChild(PartNode* node) {
    // Classification says where the search goes on: past the entry's span.
    while (node != nullptr) {
        PartNode* entry = node;
        if (ClassifyEntry(entry, node)) return entry;
    }
    return nullptr;
}

KovStatus MimeDocument::GetDisplayName(PartNode* entry, char* buffer, uint16_t size) {
    return mimex::GetDisplayName(structure_, entry, buffer, size);
}

KovStatus MimeDocument::ExtractEntry(PartNode* entry, const DecodeTarget& output) {
    if (entry == nullptr) return E_FAIL;
    return StatusOf(DecodeEntry(file_, entry, output), E_FAIL);
}

int64_t MimeDocument::DecodedSizeBound(PartNode* entry) const {
    if (entry == nullptr || entry->record() == nullptr) return 0;
    // The range as DecodeEntry finds it: the body node up to the next node,
    // or a uuencode block from its begin line to its end, wherever that is.
    TransferEncoding encoding = entry->record()->encoding;
    const bool uuencoded =
        encoding == TransferEncoding::UUEncode ||
        (encoding == TransferEncoding::None && entry->kind() == NodeKind::UuBegin);
    PartNode* first = FindInSpan(entry, uuencoded ? NodeKind::UuBegin : NodeKind::Body);
    if (first == nullptr) return 0;
    const uint64_t start = static_cast<uint64_t>(first->offset());
    uint64_t end = !uuencoded && first->next != nullptr
                       ? static_cast<uint64_t>(first->next->offset())
                       : kOpenEnd;
    // A size of 0 proves nothing (files of the system's own report it): the
    // stream then reads to whatever end the file has.
    const int64_t size = file_.Size();
    if (size > 0 && end > static_cast<uint64_t>(size)) end = static_cast<uint64_t>(size);
    if (end == kOpenEnd || end > static_cast<uint64_t>(INT64_MAX)) return INT64_MAX;
    const uint64_t text = end > start ? end - start : 0;
    if (encoding == TransferEncoding::Base64)
        return static_cast<int64_t>(text / 4 * 3 + (text % 4 * 3 + 3) / 4);
    return static_cast<int64_t>(text);
}

void MimeDocument::SetOutputFile(OutputFile&& file) { output_ = std::move(file); }

KovStatus MimeDocument::MarkDeleted(PartNode* entry) {
    if (entry == nullptr || entry->record() == nullptr) return E_FAIL;
    entry->record()->deleted = true;
    modified_ = true;
    return S_OK;
}

KovStatus MimeDocument::MarkReplaced(PartNode* entry, const char* path, const char* newName,
                                     const char* newType) {
    if (entry == nullptr || path == nullptr) return E_FAIL;
    if (Outcome recorded = SetReplacement(structure_, entry, path, newName, newType); !recorded)
        return StatusOf(recorded, E_FAIL);
    modified_ = true;
    return S_OK;
}

KovStatus MimeDocument::Close() {
    KovStatus result = S_OK;
    // Without an output file the rebuild fails, but still removes the
    // replacement files.
    if (modified_)
        result = StatusOf(RebuildContainer(structure_, file_, output_, *remover_),
                          ERR_REBUILD_FAILED);
    Release();
    return result;
}

void MimeDocument::Release() {
    FreeStructure(structure_);
    file_.Close();
    // The changes were those of this container; the next starts unchanged.
    modified_ = false;
    // An output file that no change was written to stays, empty.
    output_.Close();
}

}  // namespace mimex
