#include "driver/mime_document.h"

#include "decode/entry.h"
#include "decode/names.h"
#include "parser/scanner.h"
#include "rebuild/rebuild_writer.h"

#include <new>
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
    MimeError reason = MimeError::None;
    if (ScanStructure(file_, reason, structure_) == 0) return OpenResult::Mail;
    // The partial list goes, and nothing is rebuilt, even when an earlier
    // container of this document was changed.
    Release();
    // A scan stopped by the system, or by a file too large for the list,
    // says nothing about the file's content.
    if (reason == MimeError::IoError || reason == MimeError::NoMemory ||
        reason == MimeError::TooLarge)
        return OpenResult::Failed;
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
    if (entry == nullptr || output.path == nullptr) return E_FAIL;
    return DecodeEntry(file_, entry, output) ? S_OK : E_FAIL;
}

KovStatus MimeDocument::SetOutputPath(const char* path) {
    // The copy may need memory; running out must become a status, since no
    // exception may reach the host.
    try {
        outputPath_ = path;
    } catch (const std::bad_alloc&) {
        return E_FAIL;
    }
    return S_OK;
}

KovStatus MimeDocument::SetOutputFile(const char* path, OutputFile&& file) {
    output_ = std::move(file);
    if (SetOutputPath(path) == S_OK) return S_OK;
    output_.Close();
    return E_FAIL;
}

KovStatus MimeDocument::MarkDeleted(PartNode* entry) {
    if (entry == nullptr || entry->record() == nullptr) return E_FAIL;
    entry->record()->deleted = 1;
    modified_ = 1;
    return S_OK;
}

KovStatus MimeDocument::MarkReplaced(PartNode* entry, const char* path, const char* newName,
                                     const char* newType) {
    if (entry == nullptr || path == nullptr) return E_FAIL;
    if (SetReplacement(structure_, entry, path, newName, newType) != 0) return E_FAIL;
    modified_ = 1;
    return S_OK;
}

KovStatus MimeDocument::Close() {
    KovStatus result = S_OK;
    if (modified_) {
        KovStatus rebuilt = output_.IsOpen()
                                ? RebuildContainer(structure_, file_, output_, *remover_)
                                : RebuildContainer(structure_, file_, outputPath_.c_str(), *remover_);
        if (rebuilt < 0) result = ERR_REBUILD_FAILED;
    }
    Release();
    return result;
}

void MimeDocument::Release() {
    FreeStructure(structure_);
    file_.Close();
    // An output file that no change was written to stays, empty.
    output_.Close();
}

}  // namespace mimex
