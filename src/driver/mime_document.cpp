#include "driver/mime_document.h"

#include "decode/entry.h"
#include "decode/names.h"
#include "parser/scanner.h"
#include "rebuild/rebuild_writer.h"

#include <cstring>
#include <new>

namespace mimex {

namespace {

// Copies at most size - 1 characters of text (or nothing for null) and
// terminates; the text need not be terminated within the bound.
void CopyBounded(char* field, size_t size, const char* text) {
    size_t length = text != nullptr ? strnlen(text, size - 1) : 0;
    std::memcpy(field, text != nullptr ? text : "", length);
    field[length] = '\0';
}

}  // namespace

MimeDocument::MimeDocument() { std::memset(&structure_, 0, sizeof structure_); }

MimeDocument::~MimeDocument() {
    if (file_.IsOpen()) Close();
}

KovStatus MimeDocument::Open(const char* path) {
    if (file_.IsOpen()) {
        Close();
        std::memset(&structure_, 0, sizeof structure_);
    }
    if (path == nullptr) return kNoFile;
    if (!file_.Open(path))
        return file_.LastOpenFailure() == FileStream::OpenFailure::NoFile ? kNoFile
                                                                          : ERR_OPEN_FAILED;
    MimeError reason = MimeError::None;
    if (ScanStructure(file_, reason, structure_) == 0) return S_OK;
    // The partial list goes, and nothing is rebuilt, even when an earlier
    // container of this document was changed.
    Release();
    std::memset(&structure_, 0, sizeof structure_);
    // A scan stopped by the system says nothing about the file's content.
    if (reason == MimeError::IoError || reason == MimeError::NoMemory) return ERR_OPEN_FAILED;
    return kNotMail;
}

KovStatus MimeDocument::FirstEntry(PartNode** entry) {
    cursor_ = structure_.first;
    if (cursor_ == nullptr) {
        *entry = nullptr;
        return ERR_NO_MORE_ENTRIES;
    }
    return SeekEntry(entry);
}

KovStatus MimeDocument::NextEntry(PartNode* entry, PartNode** next) {
    cursor_ = entry->nextEntry;
    return SeekEntry(next);
}

KovStatus MimeDocument::SeekEntry(PartNode** entry) {
    if (cursor_ == nullptr) {
        *entry = nullptr;
        return ERR_NO_MORE_ENTRIES;
    }
    current_ = cursor_;
    char name[kNameSize];
    while (current_ != nullptr) {
        int found = 0;
        int decoder = 0;
        ClassifyEntry(current_, name, sizeof name, found, decoder, cursor_);
        if (found) {
            *entry = current_;
            return S_OK;
        }
        current_ = cursor_;
    }
    *entry = nullptr;
    return ERR_NO_MORE_ENTRIES;
}

KovStatus MimeDocument::GetDisplayName(PartNode* entry, char* buffer, uint16_t size) {
    return mimex::GetDisplayName(entry, buffer, size);
}

KovStatus MimeDocument::ExtractEntry(PartNode* entry, const char* path) {
    if (entry == nullptr || path == nullptr) return E_FAIL;
    MimeError reason = MimeError::None;
    return DecodeEntry(file_, entry, path, reason) == 0 ? S_OK : E_FAIL;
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

KovStatus MimeDocument::MarkDeleted(PartNode* entry) {
    if (entry == nullptr) return E_FAIL;
    entry->deleted = 1;
    modified_ = 1;
    return S_OK;
}

KovStatus MimeDocument::MarkReplaced(PartNode* entry, const char* path, const char* newName,
                                     const char* newType) {
    if (entry == nullptr || path == nullptr) return E_FAIL;
    delete[] entry->replacementPath;
    entry->replacementPath = CopyText(path);
    if (entry->replacementPath == nullptr) return E_FAIL;
    if (entry->replacement == nullptr) {
        entry->replacement = new (std::nothrow) NodeReplacement;
        if (entry->replacement == nullptr) {
            delete[] entry->replacementPath;
            entry->replacementPath = nullptr;
            return E_FAIL;
        }
    }
    entry->replaced = 1;
    CopyBounded(entry->replacement->newName, sizeof entry->replacement->newName, newName);
    CopyBounded(entry->replacement->newType, sizeof entry->replacement->newType, newType);
    modified_ = 1;
    return S_OK;
}

KovStatus MimeDocument::Close() {
    KovStatus result = S_OK;
    if (modified_ && RebuildContainer(structure_, file_, outputPath_.c_str()) < 0)
        result = ERR_REBUILD_FAILED;
    Release();
    return result;
}

void MimeDocument::Release() {
    FreeStructure(structure_);
    current_ = cursor_ = nullptr;
    file_.Close();
}

}  // namespace mimex
