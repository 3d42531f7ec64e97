// The structure scanner over the input as the container (read from memory
// through the same buffered stream as a file), then the entry enumeration
// and display names over the list it built.  Besides the sanitizers, the
// list itself is checked: nodes in file order, inside the file, entries
// chained forward through the same nodes, and a finished scan ending at an
// end-of-file node at the end of the file.
#include "fuzz_support.h"

#include "decode/entry.h"
#include "decode/names.h"
#include "driver/mime_document.h"
#include "parser/scanner.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string.h>

namespace {

void CheckList(const mimex::MimeStructure& s, int64_t size, bool finished) {
    using mimex::fuzz::Fail;
    const mimex::PartNode* last = nullptr;
    const mimex::PartNode* entry = nullptr;
    for (const mimex::PartNode* node = s.first; node != nullptr; node = node->next) {
        if (node->offset() < 0 || node->offset() > size) Fail("node outside the file");
        if (last != nullptr && node->offset() < last->offset()) Fail("nodes out of order");
        if (node->link() == mimex::EntryLink::Linked) {
            if (entry != nullptr && entry->record()->nextEntry != node)
                Fail("entry chain skips a node");
            entry = node;
        }
        last = node;
    }
    if (entry != nullptr && entry->record()->nextEntry != nullptr)
        Fail("entry chain runs past the list");
    if (!finished) return;
    if (last == nullptr || last->kind() != mimex::NodeKind::EndOfFile) Fail("no end-of-file node");
    if (last->offset() != size) Fail("end-of-file node not at the end");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    mimex::FileStream stream;
    if (!stream.OpenMemory(data, size)) mimex::fuzz::Fail("cannot open the input");
    mimex::MimeStructure structure;
    const mimex::Outcome scanned = mimex::ScanStructure(stream, structure);
    const mimex::MimeError reason = scanned.reason();
    const int result = scanned ? 0 : 1;
    if (result != 0 && reason == mimex::MimeError::None) mimex::fuzz::Fail("failure without reason");
    CheckList(structure, static_cast<int64_t>(size), result == 0);
    static const bool verbose = std::getenv("MIMEX_FUZZ_VERBOSE") != nullptr;
    if (verbose) std::fprintf(stderr, "scan %d reason %d\n", result, static_cast<int>(reason));

    if (result == 0) {
        char name[KOV_PATH_SIZE];
        int guard = 0;
        if (verbose) std::fprintf(stderr, "entries:");
        for (mimex::PartNode* child = mimex::MimeDocument::SeekChild(structure.first);
             child != nullptr; child = mimex::MimeDocument::SeekChild(child->record()->nextEntry)) {
            if (++guard > static_cast<int>(size) + 2) mimex::fuzz::Fail("enumeration does not end");
            if (mimex::GetDisplayName(structure, child, name, sizeof name) == S_OK &&
                strnlen(name, sizeof name) == sizeof name)
                mimex::fuzz::Fail("display name not terminated");
            if (verbose) std::fprintf(stderr, " [%s]", name);
        }
    }
    if (verbose && result == 0) std::fprintf(stderr, "\n");
    mimex::FreeStructure(structure);
    return 0;
}
