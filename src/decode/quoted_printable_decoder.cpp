// Quoted-printable bodies, line by line.  Lines keep their line ends, so the
// decoded file keeps the container's; a soft line break ("=" at the end of a
// line) joins a line to the next.

#include <array>
#include <bit>
#include <cstring>

#include "decode/decoders.h"
#include "decode/output_frame.h"
#include "parser/line_reader.h"

// SSE2 is part of every x86-64 processor and of the 32-bit targets we build
// for; the scan of common lines uses it where it is there.
#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#define MIMEX_QP_SSE2 1
#include <emmintrin.h>
#else
#define MIMEX_QP_SSE2 0
#endif

namespace mimex {

namespace {

// Encoded lines longer than this, line end included, are malformed.
constexpr int kMaxEncodedLine = 85;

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
#if MIMEX_QP_SSE2
bool FindEquals(const unsigned char* line, int text, uint64_t equals[2]) {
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
#else
// Exact per-byte tests, eight bytes at a time: the high bit of each byte of
// the result is set when the byte passes.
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

bool FindEquals(const unsigned char* line, int text, uint64_t equals[2]) {
    uint64_t refused = 0;  // control bytes and 0x7F up
    int at = 0;
    auto scan = [&](uint64_t inside) {
        uint64_t word;
        std::memcpy(&word, line + at, 8);
        // Borrows never mark a byte when there is none.
        refused |= (((word - kOnes * 0x20) & ~word) | BytesFrom7F(word)) & kHighBits & inside;
        equals[at / 64] |= GatherHighBits(BytesEqual(word, '=') & inside) << (at % 64);
        at += 8;
    };
    while (at + 8 <= text) scan(~0ull);
    if (at < text) scan((1ull << (8 * (text - at))) - 1);  // the bytes before the line end
    return refused == 0;
}
#endif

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
bool DecodeCommonLine(const unsigned char* line, int length, unsigned char* out, int& produced) {
    if (length > kMaxEncodedLine) return false;
    int ending = 0;
    if (length > 0 && line[length - 1] == '\n')
        ending = (length > 1 && line[length - 2] == '\r') ? 2 : 1;
    int text = length - ending;

    uint64_t equals[2] = {0, 0};
    if (!FindEquals(line, text, equals)) return false;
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

// A common line that lies whole in the stream's buffer, with room behind
// it for the wide reads of DecodeCommonLine, decoded there and consumed.
// False, with nothing consumed, for any other line.  The line reader would
// give the same bytes (the first line feed ends them, and a NUL is refused
// as a control byte), and a line without blanks before its end is what the
// trimming leaves.
bool DecodeBufferedLine(FileStream& container, unsigned char* out, int& produced) {
    constexpr size_t kRoom = kMaxEncodedLine + 3 + kCommonCopy;
    if (std::endian::native != std::endian::little || container.Available() < kRoom) return false;
    const unsigned char* data = container.Data();
    const void* feed = std::memchr(data, '\n', kMaxEncodedLine);
    if (feed == nullptr) return false;
    int length = static_cast<int>(static_cast<const unsigned char*>(feed) - data) + 1;
    int text = length - 1;
    if (text > 0 && data[text - 1] == '\r') --text;
    if (text > 0 && (data[text - 1] == ' ' || data[text - 1] == '\t')) return false;
    if (!DecodeCommonLine(data, length, out, produced)) return false;
    container.Consume(static_cast<size_t>(length));
    return true;
}

}  // namespace

int DecodeQuotedPrintableRange(FileStream& container, uint64_t start, uint64_t end,
                               const char* outputPath, MimeError& reason) {
    return RunIntoNewFile(outputPath, reason, [&](OutputFile& output, MimeError& why) {
        if (!SeekTo(container, start)) {
            why = MimeError::IoError;
            return 1;
        }
        static_assert(kMaxEncodedLine + 3 + kCommonCopy <= kLineBufferSize);
        unsigned char line[kLineBufferSize];
        // Decoded lines are gathered until there are more bytes than the
        // output file buffers, which it then writes without copying them.
        // Decoding a line writes less than kLineBufferSize bytes.
        unsigned char pending[OutputFile::kBufferSize + kLineBufferSize];
        size_t used = 0;
        auto flush = [&] {
            bool ok = WriteAll(output, pending, used);
            used = 0;
            if (!ok) why = MimeError::WriteFailed;
            return ok;
        };
        for (;;) {
            if (used > OutputFile::kBufferSize && !flush()) return 1;
            int64_t position = container.Tell();
            if (position < 0) {
                why = MimeError::IoError;
                return 1;
            }
            if (static_cast<uint64_t>(position) >= end) return flush() ? 0 : 1;
            unsigned char* decoded = pending + used;
            int produced = 0;
            if (DecodeBufferedLine(container, decoded, produced)) {
                used += static_cast<size_t>(produced);
                continue;
            }
            int length = 0;
            int newlineSeen = 0;
            if (ReadLineKeepEnd(container, reinterpret_cast<char*>(line), kLineMax, length,
                                newlineSeen, why) != 0)
                return 1;
            // The end of the container ends the range too, whatever its end
            // offset says (the open end, or an end beyond the file).  A read
            // that failed has failed the line reader instead.
            if (length == 0 && newlineSeen == 0) return flush() ? 0 : 1;
            length = TrimBeforeLineEnd(line, length);
            if (length > kMaxEncodedLine) {
                why = MimeError::BadData;
                return 1;
            }
            bool common = std::endian::native == std::endian::little &&
                          DecodeCommonLine(line, length, decoded, produced);
            if (!common && !DecodeLine(line, length, decoded, produced)) {
                why = MimeError::BadData;
                return 1;
            }
            used += static_cast<size_t>(produced);
        }
    });
}

}  // namespace mimex
