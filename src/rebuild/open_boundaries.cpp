#include "rebuild/open_boundaries.h"

#include "parser/line_reader.h"
#include "parser/tokenizer.h"
#include "platform/ascii.h"

#include <cstring>
#include <new>

namespace mimex {

OpenBoundaries::~OpenBoundaries() {
    while (top_ != nullptr) Pop();
}

bool OpenBoundaries::Push(const char* text) {
    if (std::strlen(text) > static_cast<size_t>(kMaxBoundary)) return false;
    auto* entry = new (std::nothrow) BoundaryEntry{};
    if (entry == nullptr) return false;
    std::strcpy(entry->text, text);
    TrimTrailingSpace(entry->text);
    entry->below = top_;
    top_ = entry;
    return true;
}

void OpenBoundaries::Pop() {
    if (top_ == nullptr) return;
    BoundaryEntry* below = top_->below;
    delete top_;
    top_ = below;
}

bool OpenBoundaries::AdvanceTo(FileStream& container, const PartNode* node) {
    for (; known_ && cursor_ != node; cursor_ = cursor_->next) {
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
        MimeError reason = MimeError::None;
        int found = 0;
        if (!container.Seek(cursor_->offset()) ||
            ReadHeaderField(container, field, kLineMax, reason) != 0 ||
            SplitContentType(field, type, subtype, nullptr, nullptr) != 0) {
            known_ = false;
            break;
        }
        if (!EqualsIgnoringAsciiCase(type, "multipart")) continue;
        if (FindParameter(field, "boundary", value, found, nullptr, 1) != 0 || !found ||
            !Push(value))
            known_ = false;
    }
    return known_;
}

bool OpenBoundaries::BeginsWithDelimiter(const char* line, size_t count) const {
    if (count < 2 || line[0] != '-' || line[1] != '-') return false;
    for (const BoundaryEntry* entry = top_; entry != nullptr; entry = entry->below) {
        size_t length = std::strlen(entry->text);
        if (count - 2 >= length && std::memcmp(line + 2, entry->text, length) == 0) return true;
    }
    return false;
}

}  // namespace mimex
