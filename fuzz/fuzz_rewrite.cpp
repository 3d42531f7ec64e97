// The header parameter rewrite of one stored header field, with a new name
// and a new type taken from the input.  The block is terminated after its
// length, as the rebuild writer hands it over; the output goes to /dev/null.
//
// Input: byte 0 the length of the new name (mod 261), byte 1 the length of
// the new type (mod 65), then the name, the type, and the block.
#include "fuzz_support.h"

#include "mimeengine.h"
#include "rebuild/header_rewrite.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static mimex::OutputFile* output = [] {
        auto* file = new mimex::OutputFile;
        if (!file->Create("/dev/null")) mimex::fuzz::Fail("cannot open /dev/null");
        return file;
    }();
    if (size < 2) return 0;
    const bool nullName = (data[0] & 0x80) != 0 && (data[1] & 0x80) != 0;
    // Whether the block is only the first part of a longer range.
    const bool rangeContinues = ((data[0] ^ data[1]) & 0x40) != 0;
    size_t nameLength = data[0] % (KOV_PATH_SIZE + 1);
    size_t typeLength = data[1] % (KOV_TYPE_SIZE + 1);
    data += 2;
    size -= 2;
    nameLength = std::min(nameLength, size);
    std::string name(reinterpret_cast<const char*>(data), nameLength);
    data += nameLength;
    size -= nameLength;
    typeLength = std::min(typeLength, size);
    std::string type(reinterpret_cast<const char*>(data), typeLength);
    data += typeLength;
    size -= typeLength;
    if (size > mimex::kMaxRewriteBlock) return 0;

    // Exactly length bytes and the terminator, so reads past it are seen.
    std::unique_ptr<char[]> block(new char[size + 1]);
    if (size > 0) std::memcpy(block.get(), data, size);
    block[size] = '\0';
    // Names and types reach the rewrite as terminated strings of at most
    // 259 and 63 characters.
    const char* newName = nullName ? nullptr : name.c_str();
    std::optional<unsigned char> lastByte;
    mimex::Outcome result = mimex::RewriteHeaderParameters(block.get(), size, newName, type.c_str(),
                                                           output, lastByte, rangeContinues);
    // Only an empty or over-long block, or memory running out, is refused
    // here: /dev/null takes every write.
    const bool refusable = size == 0 || size > mimex::kMaxRewriteBlock ||
                           result.reason() == mimex::MimeError::NoMemory;
    if (!result && !refusable) mimex::fuzz::Fail("rewrite refused a block it takes");
    if (result && !lastByte.has_value()) mimex::fuzz::Fail("last byte not set");
    if (!output->Flush()) mimex::fuzz::Fail("write to /dev/null failed");
    return 0;
}
