#include "rebuild/encoders.h"

#include <cstring>

namespace mimex {
namespace {

using Byte = unsigned char;

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Input bytes and encoded characters of one full line.
constexpr size_t kBase64LineBytes = 54;
constexpr size_t kBase64LineChars = 72;
constexpr size_t kUuLineBytes = 45;
constexpr size_t kUuLineChars = 60;

// Whole lines are encoded a batch at a time into a frame buffer and handed
// to the output in one write; the input is read in the same batches.  The
// result is the same as encoding byte by byte, line by line.
constexpr size_t kLinesPerBatch = 128;

// Uuencode maps 0 to the backquote rather than a blank, so that lines never
// end in white space that mail transports might strip.
constexpr char UuChar(unsigned value) { return value == 0 ? '`' : static_cast<char>(value + 32); }
constexpr char Base64Char(unsigned value) { return kBase64Alphabet[value]; }

// The two characters of every 12-bit value, so that a group of three bytes
// costs two table lookups.
struct PairTable {
    char pairs[4096][2];
};
template <char (*Map)(unsigned)>
constexpr PairTable MakePairTable() {
    PairTable table{};
    for (unsigned v = 0; v < 4096; ++v) {
        table.pairs[v][0] = Map(v >> 6);
        table.pairs[v][1] = Map(v & 0x3F);
    }
    return table;
}
constexpr PairTable kBase64Pairs = MakePairTable<Base64Char>();
constexpr PairTable kUuPairs = MakePairTable<UuChar>();

// b0 >> 2; low 2 bits of b0 and high 4 of b1; low 4 of b1 and high 2 of b2;
// low 6 of b2: the four six-bit values are the two halves of 24 bits.
inline void EncodeGroup(const PairTable& table, const unsigned char* b, char* out) {
    unsigned bits = (unsigned{b[0]} << 16) | (unsigned{b[1]} << 8) | b[2];
    std::memcpy(out, table.pairs[bits >> 12], 2);
    std::memcpy(out + 2, table.pairs[bits & 0xFFF], 2);
}
inline void Base64Group(const unsigned char* b, char* out) { EncodeGroup(kBase64Pairs, b, out); }
inline void UuGroup(const unsigned char* b, char* out) { EncodeGroup(kUuPairs, b, out); }

inline char* PutLineEnd(char* p) {
    p[0] = '\r';
    p[1] = '\n';
    return p + 2;
}

bool WriteAll(OutputFile& output, const void* data, size_t count) {
    return output.Write(data, count) == count;
}

// Reads the next batch; a short batch means the end of the input.  A read
// error also ends the data, so it is told apart by the stream's error flag.
bool ReadBatch(FileStream& input, unsigned char* buffer, size_t size, size_t& got,
               MimeError& reason) {
    got = input.Read(buffer, size);
    if (input.Error()) {
        reason = MimeError::IoError;
        return false;
    }
    return true;
}

}  // namespace

void EncodeBase64Group(const unsigned char bytes[3], char out[4]) { Base64Group(bytes, out); }

void UuencodeGroup(const unsigned char bytes[3], char out[4]) { UuGroup(bytes, out); }

int EncodeBase64Stream(FileStream& input, OutputFile& output, MimeError& reason) {
    reason = MimeError::None;
    if (!input.Seek(0)) {
        reason = MimeError::IoError;
        return 1;
    }
    unsigned char in[kBase64LineBytes * kLinesPerBatch];
    char out[(kBase64LineChars + 2) * kLinesPerBatch];
    for (;;) {
        size_t got = 0;
        if (!ReadBatch(input, in, sizeof in, got, reason)) return 1;
        char* p = out;
        const unsigned char* b = in;
        size_t lines = got / kBase64LineBytes;
        for (size_t line = 0; line < lines; ++line) {
            for (size_t g = 0; g < kBase64LineBytes; g += 3, p += 4) Base64Group(b + g, p);
            b += kBase64LineBytes;
            p = PutLineEnd(p);
        }
        size_t rest = got - lines * kBase64LineBytes;
        if (rest > 0) {
            // The last line: whole groups, then a short group completed with
            // zero bytes, of which 2 or 3 characters stay, padded with '='.
            size_t whole = rest / 3 * 3;
            for (size_t g = 0; g < whole; g += 3, p += 4) Base64Group(b + g, p);
            size_t left = rest - whole;
            if (left > 0) {
                unsigned char group[3] = {b[whole], left == 2 ? b[whole + 1] : Byte{0}, 0};
                Base64Group(group, p);
                if (left == 1) p[2] = '=';
                p[3] = '=';
                p += 4;
            }
            p = PutLineEnd(p);
        }
        if (p != out && !WriteAll(output, out, static_cast<size_t>(p - out))) {
            reason = MimeError::WriteFailed;
            return 1;
        }
        if (got < sizeof in) return 0;
    }
}

int UuencodeStream(FileStream& input, OutputFile& output, const char* fileName, MimeError& reason) {
    reason = MimeError::None;
    if (!input.Seek(0)) {
        reason = MimeError::IoError;
        return 1;
    }
    if (fileName == nullptr) fileName = "";
    static constexpr char kBegin[] = "begin 644 ";
    if (!WriteAll(output, kBegin, sizeof kBegin - 1) ||
        !WriteAll(output, fileName, std::strlen(fileName)) || !WriteAll(output, "\r\n", 2)) {
        reason = MimeError::WriteFailed;
        return 1;
    }
    unsigned char in[kUuLineBytes * kLinesPerBatch];
    char out[(1 + kUuLineChars + 2) * kLinesPerBatch];
    for (;;) {
        size_t got = 0;
        if (!ReadBatch(input, in, sizeof in, got, reason)) return 1;
        char* p = out;
        const unsigned char* b = in;
        size_t lines = got / kUuLineBytes;
        for (size_t line = 0; line < lines; ++line) {
            *p++ = static_cast<char>(kUuLineBytes + 32);
            for (size_t g = 0; g < kUuLineBytes; g += 3, p += 4) UuGroup(b + g, p);
            b += kUuLineBytes;
            p = PutLineEnd(p);
        }
        size_t rest = got - lines * kUuLineBytes;
        if (rest > 0) {
            // The length character gives the true count; the characters
            // cover whole groups, the last one completed with zero bytes.
            *p++ = static_cast<char>(rest + 32);
            for (size_t g = 0; g < rest; g += 3, p += 4) {
                unsigned char group[3] = {b[g], g + 1 < rest ? b[g + 1] : Byte{0},
                                          g + 2 < rest ? b[g + 2] : Byte{0}};
                UuGroup(group, p);
            }
            p = PutLineEnd(p);
        }
        if (p != out && !WriteAll(output, out, static_cast<size_t>(p - out))) {
            reason = MimeError::WriteFailed;
            return 1;
        }
        if (got < sizeof in) break;
    }
    static constexpr char kClose[] = "`\r\nend\r\n";
    if (!WriteAll(output, kClose, sizeof kClose - 1)) {
        reason = MimeError::WriteFailed;
        return 1;
    }
    return 0;
}

}  // namespace mimex
