// Quoted-printable bodies, line by line.  Lines keep their line ends, so the
// decoded file keeps the container's; a soft line break ("=" at the end of a
// line) joins a line to the next.

#include <array>
#include <bit>
#include <cstring>

#include "decode/decode_steps.h"
#include "decode/kernels.h"
#include "decode/word_order.h"

#if MIMEX_HAVE_SSE2
#include <emmintrin.h>
#endif

namespace mimex {

namespace {

// Encoded lines longer than this, line end included, are malformed.
constexpr int kMaxEncodedLine = kQpMaxEncodedLine;

// How the common-line kernels look for "=" and refused bytes: eight bytes
// at a time in a machine word everywhere, or with SSE2 where the target has
// it.
enum class QpScan : uint8_t { Words, Sse2 };

enum : uint8_t { kRefused = 0, kPlain = 1, kEquals = 2 };

// Tab, LF, CR and the printable ASCII bytes are allowed; "=" is the escape.
constexpr std::array<uint8_t, 256> MakeLineTable() {
    std::array<uint8_t, 256> table{};
    for (int c = 0x20; c <= 0x7E; ++c) table[c] = kPlain;
    table['\t'] = kPlain;
    table['\n'] = kPlain;
    table['\r'] = kPlain;
    table['='] = kEquals;
    return table;
}

constexpr std::array<uint8_t, 256> kLineBytes = MakeLineTable();

// Hexadecimal digits of either case and their values; kNotHex for the rest.
// A table, since the digits of escapes come in no predictable order.
constexpr uint8_t kNotHex = 0xFF;

constexpr std::array<uint8_t, 256> MakeHexTable() {
    std::array<uint8_t, 256> table{};
    for (auto& entry : table) entry = kNotHex;
    for (int i = 0; i < 10; ++i) table['0' + i] = static_cast<uint8_t>(i);
    for (int i = 0; i < 6; ++i) {
        table['A' + i] = static_cast<uint8_t>(10 + i);
        table['a' + i] = static_cast<uint8_t>(10 + i);
    }
    return table;
}

constexpr std::array<uint8_t, 256> kHexValue = MakeHexTable();

// Blanks and tabs directly before the line end (LF or CR LF; the end of the
// line when it has no LF) are removed; the first character always stays.
int TrimBeforeLineEnd(unsigned char* line, int length) {
    int ending = 0;
    if (length > 0 && line[length - 1] == '\n') {
        ending = (length > 1 && line[length - 2] == '\r') ? 2 : 1;
    }
    int text = length - ending;
    int kept = text;
    while (kept > 1 && (line[kept - 1] == ' ' || line[kept - 1] == '\t')) --kept;
    if (kept == text) return length;
    for (int i = 0; i < ending; ++i) line[kept + i] = line[text + i];
    return kept + ending;
}

// Decodes one trimmed line into out (never longer than the line) by the
// rules, byte by byte.  False for a refused byte or a bad escape.
bool DecodeLine(const unsigned char* line, int length, unsigned char* out, int& produced) {
    int written = 0;
    int i = 0;
    while (i < length) {
        unsigned char c = line[i];
        uint8_t kind = kLineBytes[c];
        if (kind == kPlain) {
            out[written++] = c;
            ++i;
            continue;
        }
        if (kind == kRefused) return false;
        // "=": a soft line break drops the rest of the line, its end included.
        if (i + 1 == length || line[i + 1] == '\r' || line[i + 1] == '\n') break;
        if (i + 2 == length) {
            // One byte follows and ends a line without LF: the "=" alone is
            // dropped and that byte is taken as it is.
            ++i;
            continue;
        }
        unsigned high = kHexValue[line[i + 1]];
        unsigned low = kHexValue[line[i + 2]];
        if (((high | low) & 0xF0) != 0) return false;  // no hexadecimal pair
        out[written++] = static_cast<unsigned char>(high * 16 + low);
        i += 3;
    }
    produced = written;
    return true;
}

// Marks every "=" among the first `text` bytes of line in equals (bit k for
// byte k); false when any of those bytes is a control byte (a tab too, which
// is rare: the exact rules take such lines) or 0x7F and up.  Reads up to 16
// bytes past text; text is at most kMaxEncodedLine.
template <QpScan Scan>
bool FindEquals(const unsigned char* line, int text, uint64_t equals[2]);

#if MIMEX_HAVE_SSE2
template <>
bool FindEquals<QpScan::Sse2>(const unsigned char* line, int text, uint64_t equals[2]) {
    const __m128i equalSign = _mm_set1_epi8('=');
    const __m128i blank = _mm_set1_epi8(0x20);
    const __m128i del = _mm_set1_epi8(0x7F);
    unsigned refused = 0;
    for (int at = 0; at < text; at += 16) {
        __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + at));
        // As signed bytes, 0x80 and up are below 0x20 too.
        __m128i bad = _mm_or_si128(_mm_cmplt_epi8(bytes, blank), _mm_cmpeq_epi8(bytes, del));
        unsigned inside = text - at >= 16 ? 0xFFFFu : (1u << (text - at)) - 1;
        refused |= static_cast<unsigned>(_mm_movemask_epi8(bad)) & inside;
        unsigned found = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, equalSign)));
        equals[at / 64] |= static_cast<uint64_t>(found & inside) << (at % 64);
    }
    return refused == 0;
}
#endif

// Exact per-byte tests, eight bytes at a time: the high bit of each byte of
// the result is set when the byte passes.  Byte k of the line is byte k of
// the little-endian word.
constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighBits = 0x8080808080808080ull;
constexpr uint64_t kLowBits = 0x7F7F7F7F7F7F7F7Full;

inline uint64_t BytesEqual(uint64_t word, uint8_t value) {
    uint64_t diff = word ^ (kOnes * value);
    return ~(((diff & kLowBits) + kLowBits) | diff) & kHighBits;
}
inline uint64_t BytesFrom7F(uint64_t word) {
    return (word | ((word & kLowBits) + kOnes)) & kHighBits;
}
// One bit per byte, from the bytes' high bits.
inline uint64_t GatherHighBits(uint64_t bits) {
    return ((bits >> 7) * 0x0102040810204080ull) >> 56;
}

template <>
bool FindEquals<QpScan::Words>(const unsigned char* line, int text, uint64_t equals[2]) {
    uint64_t refused = 0;  // control bytes and 0x7F up
    int at = 0;
    auto scan = [&](uint64_t inside) {
        uint64_t word = LoadLittle64(line + at);
        // Borrows never mark a byte when there is none.
        refused |= (((word - kOnes * 0x20) & ~word) | BytesFrom7F(word)) & kHighBits & inside;
        equals[at / 64] |= GatherHighBits(BytesEqual(word, '=') & inside) << (at % 64);
        at += 8;
    };
    while (at + 8 <= text) scan(~0ull);
    if (at < text) scan((1ull << (8 * (text - at))) - 1);  // the bytes before the line end
    return refused == 0;
}

// The size of the copies of DecodeCommonLine: more than any line it takes.
constexpr size_t kCommonCopy = 96;

// The common line, decoded without a branch per byte or per run: text of
// printable bytes, escapes with hexadecimal pairs, and perhaps a soft line
// break at the end.  The line is copied whole, and again after every escape
// from the byte behind it, each copy landing two bytes further back than
// the last.  line and out must have room for kCommonCopy bytes beyond
// kMaxEncodedLine + 3.  False, with out spoilt, for any other line: the
// exact rules then decide.  Gives what DecodeLine gives for the lines it
// takes.
template <QpScan Scan>
bool DecodeCommonLine(const unsigned char* line, int length, unsigned char* out, int& produced) {
    if (length > kMaxEncodedLine) return false;
    int ending = 0;
    if (length > 0 && line[length - 1] == '\n')
        ending = (length > 1 && line[length - 2] == '\r') ? 2 : 1;
    int text = length - ending;

    uint64_t equals[2] = {0, 0};
    if (!FindEquals<Scan>(line, text, equals)) return false;
    bool soft = text > 0 && line[text - 1] == '=';
    if (soft) equals[(text - 1) / 64] &= ~(1ull << ((text - 1) % 64));

    std::memcpy(out, line, kCommonCopy);
    unsigned bad = 0;
    int escapes = 0;
    int next = 0;  // the first byte after the last escape
    for (int half = 0; half < 2; ++half) {
        for (uint64_t bits = equals[half]; bits != 0; bits &= bits - 1) {
            int at = half * 64 + std::countr_zero(bits);
            if (at < next) return false;  // an "=" where a digit must stand
            next = at + 3;
            unsigned high = kHexValue[line[at + 1]];
            unsigned low = kHexValue[line[at + 2]];
            // Both digits must be hexadecimal and inside the text.
            bad |= high | low | (at + 2 < text ? 0u : 0x100u);
            int to = at - 2 * escapes;
            out[to] = static_cast<unsigned char>(high * 16 + low);
            std::memcpy(out + to + 1, line + at + 3, kCommonCopy);
            ++escapes;
        }
    }
    if ((bad & ~0x0Fu) != 0) return false;
    produced = (soft ? text - 1 : length) - 2 * escapes;
    return true;
}

// Input that a common line needs behind its start for the wide reads of
// DecodeCommonLine, and the most that decoding one line writes, scratch
// included.
constexpr size_t kReadAhead = kMaxEncodedLine + 3 + kCommonCopy;
constexpr size_t kLineOutput = kMaxEncodedLine + 3 + kCommonCopy;
static_assert(kQpLineRoom == kReadAhead && kQpLineRoom == kLineOutput);

// A common line at in, with room behind it for the wide reads, decoded in
// place; length is the line's with its line feed.  False for any other
// line.  The line reader would give the same bytes (the first line feed
// ends them, and a NUL is refused as a control byte), and a line without
// blanks before its end is what the trimming leaves.
template <QpScan Scan>
bool DecodeLineInPlace(const unsigned char* in, unsigned char* out, size_t& length, int& produced) {
    const void* feed = std::memchr(in, '\n', kMaxEncodedLine);
    if (feed == nullptr) return false;
    int size = static_cast<int>(static_cast<const unsigned char*>(feed) - in) + 1;
    int text = size - 1;
    if (text > 0 && in[text - 1] == '\r') --text;
    if (text > 0 && (in[text - 1] == ' ' || in[text - 1] == '\t')) return false;
    if (!DecodeCommonLine<Scan>(in, size, out, produced)) return false;
    length = static_cast<size_t>(size);
    return true;
}

// QuotedPrintableKernel::CommonLines, a line at a time.
template <QpScan Scan>
void DecodeCommonLines(const unsigned char* in, size_t inputLimit, unsigned char* out,
                       size_t outputLimit, uint64_t& untilEnd, size_t& consumed, size_t& produced) {
    // In locals, which the stores through out cannot touch, so that they
    // stay in registers.
    uint64_t left = untilEnd;
    size_t i = 0;
    size_t o = 0;
    while (left > 0 && o <= outputLimit && i <= inputLimit) {
        size_t length = 0;
        int made = 0;
        if (!DecodeLineInPlace<Scan>(in + i, out + o, length, made)) break;
        i += length;
        o += static_cast<size_t>(made);
        left = left > length ? left - length : 0;
    }
    untilEnd = left;
    consumed = i;
    produced = o;
}

// The best line scan that every processor of the target has.
constexpr QpScan kBaselineScan = MIMEX_HAVE_SSE2 ? QpScan::Sse2 : QpScan::Words;

constexpr QuotedPrintableKernel kKernels[] = {
    {"words", AlwaysRuns, kReadAhead, kLineOutput, DecodeCommonLines<QpScan::Words>,
     DecodeCommonLine<QpScan::Words>},
#if MIMEX_HAVE_SSE2
    {"SSE2", AlwaysRuns, kReadAhead, kLineOutput, DecodeCommonLines<QpScan::Sse2>,
     DecodeCommonLine<QpScan::Sse2>},
#endif
#if MIMEX_HAVE_AVX2_KERNEL
    // The lines that the AVX2 kernel leaves to the gatherer go the best
    // other way.
    {"AVX2", platform::ProcessorHasAvx2, kQpAvx2ReadAhead, kQpAvx2LineOutput,
     DecodeCommonQpLinesAvx2, DecodeCommonLine<kBaselineScan>},
    {"AVX-512", platform::ProcessorHasAvx512Bytes, kQpAvx512ReadAhead, kQpAvx512LineOutput,
     DecodeCommonQpLinesAvx512, DecodeCommonLine<kBaselineScan>},
#endif
};

}  // namespace

std::span<const QuotedPrintableKernel> QuotedPrintableKernels() { return kKernels; }

const QuotedPrintableKernel& FastestQuotedPrintableKernel() {
    const ErrnoKept kept;
    static const QuotedPrintableKernel& fastest = FastestKernel(QuotedPrintableKernels());
    return fastest;
}

StepResult QuotedPrintableStep::Feed(const unsigned char* in, size_t count, unsigned char* out,
                                     size_t room) {
    static_assert(kMinRoom >= kLineOutput && kMinRoom >= kQpLineRoom);
    if (failure_.HasFailed()) return failure_.Again();
    size_t i = 0;
    size_t o = 0;
    for (;;) {
        if (!line_.Started()) {
            // Common lines that lie whole in the input, by the kernel.
            if (untilEnd_ > 0 && count - i >= kernel_.readAhead && room - o >= kernel_.lineOutput) {
                size_t taken = 0;
                size_t made = 0;
                kernel_.CommonLines(in + i, count - i - kernel_.readAhead, out + o,
                                    room - o - kernel_.lineOutput, untilEnd_, taken, made);
                i += taken;
                o += made;
            }
            // A new line begins only inside the range.
            if (untilEnd_ == 0) return {StepState::Done, MimeError::None, i, o};
        }
        if (room - o < kLineOutput || i == count) return {StepState::More, MimeError::None, i, o};
        // Any other line, or one that the input holds only in part, goes
        // through the gatherer and the exact rules.
        size_t taken = 0;
        MimeError reason = MimeError::None;
        LineGatherer::Status status = line_.Take(in + i, count - i, taken, reason);
        if (status == LineGatherer::Status::Failed) return failure_.Fail(reason);
        i += taken;
        Advance(taken);
        if (status == LineGatherer::Status::Partial) continue;
        size_t produced = 0;
        if (!DecodeGathered(out + o, produced)) return failure_.Fail(MimeError::BadData);
        o += produced;
    }
}

StepResult QuotedPrintableStep::Finish(unsigned char* out, size_t) {
    if (failure_.HasFailed()) return failure_.Again();
    // The end of the input ends the range too, whatever its end said; a
    // line begun is the last one.
    size_t produced = 0;
    if (line_.Started() && !DecodeGathered(out, produced)) return failure_.Fail(MimeError::BadData);
    return {StepState::Done, MimeError::None, 0, produced};
}

// The gathered line, trimmed and decoded by the rules; the gatherer is then
// empty again.
bool QuotedPrintableStep::DecodeGathered(unsigned char* out, size_t& produced) {
    unsigned char* line = line_.Bytes();
    int length = TrimBeforeLineEnd(line, static_cast<int>(line_.Length()));
    line_.Clear();
    if (length > kMaxEncodedLine) return false;
    int made = 0;
    if (!kernel_.CommonLine(line, length, out, made) && !DecodeLine(line, length, out, made))
        return false;
    produced = static_cast<size_t>(made);
    return true;
}

}  // namespace mimex
