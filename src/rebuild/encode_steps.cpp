#include "rebuild/encode_steps.h"

#include <cstring>

namespace mimex {
namespace {

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Input bytes and encoded characters of one full line.
constexpr size_t kBase64LineBytes = 54;
constexpr size_t kBase64LineChars = 72;
constexpr size_t kUuLineBytes = 45;
constexpr size_t kUuLineChars = 60;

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

// A full uuencoded line of the 45 bytes at b.
inline char* UuLine(const unsigned char* b, char* p) {
    *p++ = static_cast<char>(kUuLineBytes + 32);
    for (size_t g = 0; g < kUuLineBytes; g += 3, p += 4) UuGroup(b + g, p);
    return PutLineEnd(p);
}

static_assert(Base64Encoder::kMinRoom >= kBase64LineChars + 2);
static_assert(Uuencoder::kMinRoom >= 1 + kUuLineChars + 2 + 8);

}  // namespace

// The encoders make text: their output area as characters.
inline char* Text(unsigned char* out) { return reinterpret_cast<char*>(out); }

StepResult Base64Encoder::Feed(const unsigned char* in, size_t count, unsigned char* area,
                               size_t room) {
    const unsigned char* const start = in;
    const unsigned char* const end = in + count;
    char* const out = Text(area);
    char* p = out;
    // Room for a whole line with its line end is left before every step.
    char* const last = out + room - (kBase64LineChars + 2);
    while (p <= last) {
        if (groupSize_ == 0 && lineChars_ == 0 &&
            static_cast<size_t>(end - in) >= kBase64LineBytes) {
            // Whole lines straight from the input, as many as fit.
            do {
                for (size_t g = 0; g < kBase64LineBytes; g += 3, p += 4) Base64Group(in + g, p);
                in += kBase64LineBytes;
                p = PutLineEnd(p);
            } while (p <= last && static_cast<size_t>(end - in) >= kBase64LineBytes);
            continue;
        }
        if (in == end) break;
        // A line begun in an earlier call, or the input's last bytes.
        group_[groupSize_++] = *in++;
        if (groupSize_ < 3) continue;
        Base64Group(group_, p);
        p += 4;
        groupSize_ = 0;
        lineChars_ += 4;
        if (lineChars_ == kBase64LineChars) {
            p = PutLineEnd(p);
            lineChars_ = 0;
        }
    }
    return {StepState::More, MimeError::None, static_cast<size_t>(in - start),
            static_cast<size_t>(p - out)};
}

StepResult Base64Encoder::Finish(unsigned char* area, size_t) {
    char* const out = Text(area);
    char* p = out;
    if (groupSize_ > 0) {
        // A short group completed with zero bytes, of which 2 or 3
        // characters stay, padded with "=".
        unsigned char group[3] = {group_[0],
                                  groupSize_ == 2 ? group_[1] : static_cast<unsigned char>(0), 0};
        Base64Group(group, p);
        if (groupSize_ == 1) p[2] = '=';
        p[3] = '=';
        p += 4;
        lineChars_ += 4;
        groupSize_ = 0;
    }
    if (lineChars_ > 0) p = PutLineEnd(p);
    lineChars_ = 0;
    return {StepState::Done, MimeError::None, 0, static_cast<size_t>(p - out)};
}

StepResult Uuencoder::Feed(const unsigned char* in, size_t count, unsigned char* area,
                           size_t room) {
    const unsigned char* const start = in;
    const unsigned char* const end = in + count;
    char* const out = Text(area);
    char* p = out;
    char* const last = out + room - (1 + kUuLineChars + 2);
    while (p <= last) {
        if (lineBytes_ == 0 && static_cast<size_t>(end - in) >= kUuLineBytes) {
            p = UuLine(in, p);
            in += kUuLineBytes;
            continue;
        }
        if (in == end) break;
        // A line runs across the end of the input: its bytes wait here.
        size_t take = kUuLineBytes - lineBytes_;
        if (take > static_cast<size_t>(end - in)) take = static_cast<size_t>(end - in);
        std::memcpy(line_ + lineBytes_, in, take);
        in += take;
        lineBytes_ += take;
        if (lineBytes_ < kUuLineBytes) break;
        p = UuLine(line_, p);
        lineBytes_ = 0;
    }
    return {StepState::More, MimeError::None, static_cast<size_t>(in - start),
            static_cast<size_t>(p - out)};
}

StepResult Uuencoder::Finish(unsigned char* area, size_t) {
    char* const out = Text(area);
    char* p = out;
    if (lineBytes_ > 0) {
        // The length character gives the true count; the characters cover
        // whole groups, the last one completed with zero bytes.
        *p++ = static_cast<char>(lineBytes_ + 32);
        for (size_t g = 0; g < lineBytes_; g += 3, p += 4) {
            unsigned char group[3] = {
                line_[g], g + 1 < lineBytes_ ? line_[g + 1] : static_cast<unsigned char>(0),
                g + 2 < lineBytes_ ? line_[g + 2] : static_cast<unsigned char>(0)};
            UuGroup(group, p);
        }
        p = PutLineEnd(p);
        lineBytes_ = 0;
    }
    static constexpr char kClose[] = "`\r\nend\r\n";
    std::memcpy(p, kClose, sizeof kClose - 1);
    return {StepState::Done, MimeError::None, 0, static_cast<size_t>(p - out) + sizeof kClose - 1};
}

}  // namespace mimex
