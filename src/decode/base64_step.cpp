// Base64 bodies and groups.  Lines of plain symbols in whole groups are
// decoded a run of lines or of groups at a time with one check for the run
// (by the kernel chosen for the step, kernels.h), and everything else (pads, blanks, refused bytes,
// a group split across lines or pieces of input) goes through the byte-at-a-time path with the same
// result.

#include <array>
#include <cstring>

#include "decode/decode_steps.h"
#include "decode/decoders.h"
#include "decode/group_bits.h"
#include "decode/kernels.h"

namespace mimex {

namespace {

// Per byte: the symbol's 6-bit value, or one of these classes.
constexpr uint8_t kPad = 0x40;   // "=": value 0, lowers the group's count
constexpr uint8_t kSkip = 0x80;  // blank, tab, CR, LF
constexpr uint8_t kInvalid = 0xFF;

constexpr std::array<uint8_t, 256> MakeBase64Table() {
    std::array<uint8_t, 256> table{};
    for (auto& entry : table) entry = kInvalid;
    for (int i = 0; i < 26; ++i) {
        table['A' + i] = static_cast<uint8_t>(i);
        table['a' + i] = static_cast<uint8_t>(26 + i);
    }
    for (int i = 0; i < 10; ++i) table['0' + i] = static_cast<uint8_t>(52 + i);
    table['+'] = 62;
    table['/'] = 63;
    table['='] = kPad;
    table[' '] = kSkip;
    table['\t'] = kSkip;
    table['\r'] = kSkip;
    table['\n'] = kSkip;
    return table;
}

constexpr std::array<uint8_t, 256> kBase64 = MakeBase64Table();

// Two symbols side by side, indexed by the first byte plus 256 times the
// second, with their 12 bits already at their place in the group's three
// output bytes as a little-endian word (word_order.h): the first pair gives
// the first byte and the high half of the second, the second pair (shifted
// by 8) the low half of the second byte and the third.  Each table marks a
// pair that is not two plain symbols in bits that its valid entries leave
// clear.  The valid entries lie close together (a few kilobytes of cache
// lines).  Built on first use rather than stored in the library.
constexpr uint16_t kFirstPairNotPlain = 0x0F00;
constexpr uint16_t kSecondPairNotPlain = 0x00F0;

struct PairTables {
    uint16_t first[65536];
    uint16_t second[65536];
};

// Built on first use only: 256 KiB that a process whose every run goes
// through a vector kernel never touches.  errno is kept, as at the
// kernels' choice: a thread that waits here for another's build may come
// back with EAGAIN.
const PairTables& Pairs() {
    const ErrnoKept kept;
    static const PairTables* const tables = [] {
        static PairTables built;
        for (size_t two = 0; two < 256; ++two) {
            for (size_t one = 0; one < 256; ++one) {
                unsigned a = kBase64[one];
                unsigned b = kBase64[two];
                size_t index = one | two << 8;
                if (a >= 64 || b >= 64) {
                    built.first[index] = kFirstPairNotPlain;
                    built.second[index] = kSecondPairNotPlain;
                    continue;
                }
                // A group (v0, v1, v2, v3) gives the bytes v0 << 2 | v1 >> 4,
                // v1 << 4 | v2 >> 2 and v2 << 6 | v3; the first table holds
                // the part of (v0, v1) = (a, b), the second of (v2, v3) = (a, b).
                unsigned firstByte = a << 2 | b >> 4;
                unsigned highHalf = b & 15;
                unsigned lowHalf = a >> 2;
                unsigned thirdByte = (a & 3) << 6 | b;
                built.first[index] = static_cast<uint16_t>(firstByte | highHalf << 12);
                built.second[index] = static_cast<uint16_t>(lowHalf | thirdByte << 8);
            }
        }
        return &built;
    }();
    return *tables;
}

// The group of the pair entries as a word whose first three bytes are the
// group's bytes.
inline uint32_t PairGroup(uint32_t first, uint32_t second) { return first | second << 8; }

// Groups per check: more than a line of common length holds, few enough
// that a run with a refused byte costs little to do again the exact way.
constexpr size_t kRun = 64;

// Decodes `groups` groups from in into out; true when all of them were
// plain symbols.  The check is made once for the run, so out holds garbage
// when it fails (the exact path then writes over it).  Each pair of symbols
// is looked up at once: two loads per group instead of four, and loads
// limit this loop.
bool DecodePlainGroups(const unsigned char* in, size_t groups, unsigned char* out) {
    const PairTables& pairs = Pairs();
    uint32_t firstFlags = 0;
    uint32_t secondFlags = 0;
    for (size_t k = 0; k < groups; ++k, in += 4, out += 3) {
        uint32_t first = pairs.first[in[0] | in[1] << 8];
        uint32_t second = pairs.second[in[2] | in[3] << 8];
        firstFlags |= first;
        secondFlags |= second;
        Store3(out, PairGroup(first, second));
    }
    return ((firstFlags & kFirstPairNotPlain) | (secondFlags & kSecondPairNotPlain)) == 0;
}

// Whole lines of plain symbols one after another, as Base64Kernel::PlainLines.
// A line is taken only when the byte after its line end lies in the input
// too, so that a CR is never read as the end of the input.
template <bool (*Groups)(const unsigned char*, size_t, unsigned char*)>
size_t DecodePlainLines(const unsigned char* in, size_t count, size_t symbols, unsigned char* out,
                        size_t& produced) {
    size_t groups = symbols / 4;
    size_t i = 0;
    size_t o = 0;
    while (i + symbols + 1 < count) {
        const unsigned char* end = in + i + symbols;
        size_t taken;
        if (end[0] == '\n')
            taken = symbols + 1;
        else if (end[0] == '\r' && end[1] == '\n')
            taken = symbols + 2;
        else
            break;
        if (!Groups(in + i, groups, out + o)) break;
        i += taken;
        o += 3 * groups;
    }
    produced = o;
    return i;
}

#if MIMEX_HAVE_AVX2_KERNEL
// One table entry per symbol (4 KiB, stored in the library), for the few
// groups too short for the vector kernel: the short last line that nearly
// every base64 body ends with.  Going through the pair tables there built
// their 256 KiB for a dozen symbols, some sixty page faults a process.
constexpr ShiftedTables kShifted = MakeShiftedTables(kBase64);

bool DecodeFewGroups(const unsigned char* in, size_t groups, unsigned char* out) {
    uint32_t flags = 0;
    for (size_t k = 0; k < groups; ++k, in += 4, out += 3) {
        uint32_t bits = GroupBits(kShifted, in);
        flags |= bits;
        Store3(out, bits);
    }
    return (flags & kNotPlain) == 0;
}

bool PlainGroupsAvx2(const unsigned char* in, size_t groups, unsigned char* out) {
    return groups >= 8 ? DecodePlainGroupsAvx2(in, groups, out)
                       : DecodeFewGroups(in, groups, out);
}
#endif

constexpr Base64Kernel kKernels[] = {
    {"portable", AlwaysRuns, DecodePlainGroups, DecodePlainLines<DecodePlainGroups>},
#if MIMEX_HAVE_AVX2_KERNEL
    {"AVX2", platform::ProcessorHasAvx2, PlainGroupsAvx2, DecodePlainLinesAvx2},
#endif
};

// The first line feed at or after start, or count when the input holds
// none.  Lines are mostly as long as the one before, so that place is
// looked at first.
size_t FindFeed(const unsigned char* in, size_t start, size_t count, size_t& lineLength) {
    size_t guess = start + lineLength;
    if (guess < count && in[guess] == '\n') return guess;
    const void* feed = std::memchr(in + start, '\n', count - start);
    if (feed == nullptr) return count;
    size_t at = static_cast<size_t>(static_cast<const unsigned char*>(feed) - in);
    lineLength = at - start;
    return at;
}

}  // namespace

std::span<const Base64Kernel> Base64Kernels() { return kKernels; }

const Base64Kernel& FastestBase64Kernel() {
    const ErrnoKept kept;
    static const Base64Kernel& fastest = FastestKernel(Base64Kernels());
    return fastest;
}

// The input's bytes in order.  Lines of plain symbols in whole groups go
// through DecodePlainGroups, a run of groups at a time, and their line ends
// are stepped over; everything else (pads, blanks, refused bytes, a group
// that runs across a line end or the end of the input, and the rest of a
// run that held any of them) goes through the exact byte-at-a-time rules.
StepResult Base64Step::Feed(const unsigned char* in, size_t count, unsigned char* const out,
                            size_t room) {
    if (failure_.HasFailed()) return failure_.Again();
    if (remaining_ == 0) return {StepState::Done};
    // No more input than the room can take: n bytes of input finish at most
    // n / 4 + 1 groups, and the last store writes a few bytes more.
    if (count > remaining_) count = static_cast<size_t>(remaining_);
    size_t fits = (room - 3 - kBase64StoreSlack) / 3 * 4;
    if (count > fits) count = fits;
    unsigned char* o = out;
    size_t i = 0;
    size_t feed = 0;  // the line feed that ends the current line, or count
    bool feedKnown = false;
    size_t exactUntil = 0;  // bytes before this go the exact way
    while (i < count) {
        if (groupSize_ == 0 && i >= exactUntil) {
            if (!feedKnown || i > feed) {
                feed = FindFeed(in, i, count, lineLength_);
                feedKnown = true;
            }
            size_t textEnd = feed;
            if (feed < count && textEnd > i && in[textEnd - 1] == '\r') --textEnd;
            // A line of whole groups with its line end in the input: it and
            // the lines as long as it after it, at one go.
            if (feed < count && textEnd - i >= 32 && (textEnd - i) % 4 == 0) {
                size_t made = 0;
                size_t taken = kernel_.PlainLines(in + i, count - i, textEnd - i, o, made);
                if (taken > 0) {
                    i += taken;
                    o += made;
                    continue;
                }
            }
            if (textEnd >= i + 4) {
                size_t groups = (textEnd - i) / 4;
                if (groups > kRun) groups = kRun;
                if (kernel_.PlainGroups(in + i, groups, o)) {
                    o += 3 * groups;
                    i += 4 * groups;
                    // The line end after whole groups: CR and LF are
                    // skipped, and no group is open.
                    if (i == textEnd && feed < count) i = feed + 1;
                    continue;
                }
                exactUntil = i + 4 * groups;
            }
        }
        unsigned char symbol = in[i++];
        uint8_t value = kBase64[symbol];
        if (value == kSkip) continue;
        if (value == kInvalid) return failure_.Fail(MimeError::BadData);
        group_[groupSize_++] = symbol;
        if (groupSize_ == 4) {
            groupSize_ = 0;
            unsigned char bytes[3];
            int n = 0;
            if (!DecodeBase64Group(group_, bytes, n)) return failure_.Fail(MimeError::BadData);
            std::memcpy(o, bytes, static_cast<size_t>(n));
            o += n;
        }
    }
    remaining_ -= count;
    // Symbols of an unfinished group at the range's end are dropped.
    return {remaining_ == 0 ? StepState::Done : StepState::More, MimeError::None, count,
            static_cast<size_t>(o - out)};
}

StepResult Base64Step::Finish(unsigned char*, size_t) {
    if (failure_.HasFailed()) return failure_.Again();
    // The container ended inside the range.
    if (remaining_ > 0) return failure_.Fail(MimeError::BadData);
    return {StepState::Done};
}

bool IsBase64Symbol(int c) { return c >= 0 && c < 256 && kBase64[static_cast<size_t>(c)] < kSkip; }

bool DecodeBase64Group(const unsigned char symbols[4], unsigned char bytes[3], int& count) {
    uint32_t values[4];
    count = 3;
    for (int i = 0; i < 4; ++i) {
        uint8_t value = kBase64[symbols[i]];
        if (value == kPad) --count;
        values[i] = value & 0x3F;  // a pad counts as 0
    }
    bytes[0] = static_cast<unsigned char>(values[0] * 4 + values[1] / 16);
    bytes[1] = static_cast<unsigned char>(values[1] * 16 + values[2] / 4);
    bytes[2] = static_cast<unsigned char>(values[2] * 64 + values[3]);
    if (count <= 0) {
        count = 0;
        return false;
    }
    return true;
}

}  // namespace mimex
