// RFC 2047 name decoding into buffers of exactly the given capacity (so that
// any write past it is an overflow the sanitizer sees): a small one taken
// from the first byte, and the 260 bytes of a display name.  Also the Q and
// B text decoders on their own.
#include "fuzz_support.h"

#include "decode/names.h"

#include <cstring>
#include <memory>
#include <string>

namespace {

using mimex::fuzz::Fail;

void Decode(const char* raw, unsigned capacity) {
    std::unique_ptr<char[]> buffer(new char[capacity]);
    std::memset(buffer.get(), 'x', capacity);
    int32_t charset = -1;
    if (!mimex::DecodeEncodedWords(buffer.get(), capacity, raw, charset))
        Fail("DecodeEncodedWords failed");
    if (strnlen(buffer.get(), capacity) >= capacity) Fail("decoded name not terminated in bounds");
    if (charset < 0 || charset >= KOV_CHARSET_COUNT) Fail("charset index out of the table");
}

void DecodeText(const std::string& text, int capacity, bool base64) {
    std::unique_ptr<char[]> out(new char[capacity]);
    int written = base64 ? mimex::DecodeBText(text.data(), static_cast<int>(text.size()), out.get(), capacity)
                         : mimex::DecodeQText(text.data(), static_cast<int>(text.size()), out.get(), capacity);
    if (written < 0 || written >= capacity) Fail("word text count out of bounds");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // Names come from header lines, so they are at most a line long.
    if (size > 4096) return 0;
    unsigned small = 1 + data[0] % 24;
    std::string raw(reinterpret_cast<const char*>(data + 1), size - 1);
    Decode(raw.c_str(), small);
    Decode(raw.c_str(), KOV_PATH_SIZE);
    // The word decoders see the raw bytes, NULs included.
    DecodeText(raw, static_cast<int>(small), (data[0] & 0x80) != 0);
    DecodeText(raw, KOV_PATH_SIZE, (data[0] & 0x80) == 0);
    return 0;
}
