#include "rebuild/header_rewrite.h"

#include "parser/line_reader.h"

namespace mimex {
namespace {

bool Given(const char* text) { return text != nullptr && text[0] != '\0'; }

int WriteUnchanged(const char* block, size_t length, OutputFile* output, int& lastByte) {
    if (output->Write(block, length) != length) return 0;
    lastByte = static_cast<unsigned char>(block[length - 1]);
    return 1;
}

}  // namespace

int RewriteHeaderParameters(const char* block, size_t length, const char* newName,
                            const char* newType, OutputFile* output, int& lastByte) {
    if (block == nullptr || length == 0 || output == nullptr || length > kMaxRewriteBlock) return 0;
    if (!Given(newName) && !Given(newType)) return WriteUnchanged(block, length, output, lastByte);
    NodeKind kind = ClassifyHeader(block);
    if (kind != NodeKind::ContentType && kind != NodeKind::ContentDisposition)
        return WriteUnchanged(block, length, output, lastByte);
    return WriteUnchanged(block, length, output, lastByte);
}

int RewriteHeaderParameters(const char* block, size_t length, const char* newName,
                            const char* newType, OutputFile* output) {
    int lastByte = -1;
    return RewriteHeaderParameters(block, length, newName, newType, output, lastByte);
}

}  // namespace mimex
