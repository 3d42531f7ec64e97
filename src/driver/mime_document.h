// The per-call view of one container: its open stream, its structure list,
// the enumeration of its entries and the replies recorded in the nodes.
#pragma once

#include "decode/decoders.h"
#include "mimeengine.h"
#include "parser/outcome.h"
#include "parser/structure.h"
#include "platform/file_stream.h"
#include "platform/platform.h"

#include <cstdint>

namespace mimex {

class MimeDocument {
public:
    enum class OpenResult {
        Mail,     // scanned as a mail file: the list is built, the stream open
        NotMail,  // the file does not scan as a mail file
        NoFile,   // the path names no regular file that may be read
        Failed,   // the system could not open the file, or its scan stopped at a
                  // failed read or allocation: nothing is known about the file
    };

    MimeDocument();
    // The rebuild at the close removes the replacement files through remover.
    explicit MimeDocument(platform::FileRemover& remover);
    ~MimeDocument();
    MimeDocument(const MimeDocument&) = delete;
    MimeDocument& operator=(const MimeDocument&) = delete;

    [[nodiscard]] OpenResult Open(const char* path);
    // The entries that hold a child, in file order: S_OK, or
    // ERR_NO_MORE_ENTRIES with null after the last.
    [[nodiscard]] KovStatus FirstEntry(PartNode** entry);
    [[nodiscard]] KovStatus NextEntry(PartNode* entry, PartNode** next);
    // The enumeration step under both: the first entry from node on that
    // holds a child, or null.  It needs nothing but the list, so that lists
    // built without a container can be walked as the engine walks them.
    [[nodiscard]] static PartNode* SeekChild(PartNode* node);
    [[nodiscard]] KovStatus GetDisplayName(PartNode* entry, char* buffer, uint16_t size);
    // Decodes the entry into a new file: at a path, or into a work file
    // already created and open (decoders.h).
    [[nodiscard]] KovStatus ExtractEntry(PartNode* entry, const DecodeTarget& output);
    // At most how many bytes ExtractEntry writes for the entry, from the
    // range of the container that its decoder reads and its encoding:
    // three quarters of base64 text, rounded up; the text itself for
    // quoted-printable, uuencode (from the begin line on) and a raw copy.
    // INT64_MAX where the range runs to an end that the container's size
    // does not tell; 0 for an entry that has nothing to decode.
    [[nodiscard]] int64_t DecodedSizeBound(PartNode* entry) const;
    // The output work file, already created and open, that the rebuild at
    // the close writes through.
    void SetOutputFile(OutputFile&& file);
    [[nodiscard]] KovStatus MarkDeleted(PartNode* entry);
    [[nodiscard]] KovStatus MarkReplaced(PartNode* entry, const char* path,
                                         const char* newName, const char* newType);
    // Writes the rebuilt container when a change was recorded, then releases
    // the list and the stream.  S_OK or ERR_REBUILD_FAILED (also when a
    // change was recorded but no output file was set).
    [[nodiscard]] KovStatus Close();

private:
    static KovStatus Found(PartNode* child, PartNode** entry);
    // The one place where what the parser, the decoders and the rebuild
    // answer becomes a status for the engine's caller.
    static KovStatus StatusOf(Outcome outcome, KovStatus failure) {
        return outcome ? S_OK : failure;
    }
    void Release();

    MimeStructure structure_;
    FileStream file_;
    OutputFile output_;  // the output work file, once the first change is about to be recorded
    bool modified_ = false;
    platform::FileRemover* remover_;
};

}  // namespace mimex
