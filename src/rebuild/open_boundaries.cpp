/*
 * Replays the stored nodes with one forward cursor, so that the stack matches the multiparts open
 * at the node last asked for. AdvanceTo changes the stack through Push and Pop;
 * BeginsWithDelimiter only reads it, without looking at known_, so callers must check that too.
 */
#include "rebuild/open_boundaries.h"

#include "parser/line_reader.h"
#include "parser/tokenizer.h"
#include "platform/ascii.h"

#include <cstring>

namespace mimex {

bool OpenBoundaries::Push(const char* text) {
    return PushBoundary(stack_, text).ok();
}

void OpenBoundaries::Pop() {
    BoundaryEntry* top = stack_.boundaryTop;
    // A close delimiter with nothing open is ignored.
    if (top == nullptr) return;
    stack_.boundaryTop = top->below;
    delete top;
}

bool OpenBoundaries::AdvanceTo(FileStream& container, const PartNode* node) {
    // Stops on node without handling it; the next call starts there.
    for (; known_ && cursor_ != node; cursor_ = cursor_->next) {
        // A node already passed is never met, so the walk runs off the list.
        if (cursor_ == nullptr) {
            known_ = false;
            break;
        }
        if (cursor_->kind() == NodeKind::CloseBoundary) {
            Pop();
            continue;
        }
        if (cursor_->kind() != NodeKind::ContentType) continue;
        // The field as the scanner read and examined it.
        char field[kLineBufferSize];
        char type[kLineBufferSize];
        char subtype[kLineBufferSize];
        char value[kLineBufferSize];
        if (!container.Seek(cursor_->offset()) || !ReadHeaderField(container, field, kLineMax) ||
            !SplitContentType(field, type, subtype, nullptr, nullptr)) {
            known_ = false;
            break;
        }
        if (!EqualsIgnoringAsciiCase(type, "multipart")) continue;
        if (FindParameter(field, "boundary", value, nullptr, true) != ParameterSearch::Found ||
            !Push(value))
            known_ = false;
    }
    return known_;
}

bool OpenBoundaries::BeginsWithDelimiter(const char* line, size_t count) const {
    if (count < 2 || line[0] != '-' || line[1] != '-') return false;
    for (const BoundaryEntry* entry = stack_.boundaryTop; entry != nullptr; entry = entry->below) {
        size_t length = std::strlen(entry->text);
        // Outer boundaries count too. With "ab" open, "--abc" leaves 3 bytes after the dashes,
        // enough for 2, and matches.
        if (count - 2 >= length && std::memcmp(line + 2, entry->text, length) == 0) return true;
    }
    return false;
}

}  // namespace mimex
