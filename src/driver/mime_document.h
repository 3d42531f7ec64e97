// The per-call view of one container: its open stream, its structure list,
// the enumeration of its entries and the replies recorded in the nodes.
#pragma once

#include "mimeengine.h"
#include "parser/structure.h"
#include "platform/file_stream.h"

#include <cstdint>
#include <string>

namespace mimex {

class MimeDocument {
public:
    // Results of Open for a container that does not scan as a mail file,
    // and for a path that names no regular file that may be read.
    static constexpr KovStatus kNotMail = 1;
    static constexpr KovStatus kNoFile = 2;

    MimeDocument();
    ~MimeDocument();
    MimeDocument(const MimeDocument&) = delete;
    MimeDocument& operator=(const MimeDocument&) = delete;

    // 0: scanned as a mail file; kNotMail; kNoFile; ERR_OPEN_FAILED when the
    // system could not open the file, or its scan stopped at a failed read
    // or allocation: then nothing is known about the file.
    KovStatus Open(const char* path);
    KovStatus FirstEntry(PartNode** entry);
    KovStatus NextEntry(PartNode* entry, PartNode** next);
    KovStatus GetDisplayName(PartNode* entry, char* buffer, uint16_t size);
    KovStatus ExtractEntry(PartNode* entry, const char* path);
    // S_OK; E_FAIL only when memory for the copy runs out.
    KovStatus SetOutputPath(const char* path);
    KovStatus MarkDeleted(PartNode* entry);
    KovStatus MarkReplaced(PartNode* entry, const char* path, const char* newName,
                           const char* newType);
    // Writes the rebuilt container when a change was recorded, then releases
    // the list and the stream.  S_OK or ERR_REBUILD_FAILED.
    KovStatus Close();

    bool IsOpen() const { return file_.IsOpen(); }
    bool modified() const { return modified_ != 0; }
    const MimeStructure& structure() const { return structure_; }

private:
    KovStatus SeekEntry(PartNode** entry);
    void Release();

    MimeStructure structure_{};
    PartNode* current_ = nullptr;
    PartNode* cursor_ = nullptr;
    FileStream file_;
    std::string outputPath_;
    int32_t modified_ = 0;
};

}  // namespace mimex
