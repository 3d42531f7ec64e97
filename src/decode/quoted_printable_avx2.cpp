// The quoted-printable step's AVX2 kernel for common lines: the line's
// bytes are classified 32 at a time (line feeds, "=", hexadecimal digits,
// bytes that the exact rules must see), every escape decoded in place of
// its "=" and the bytes that stay packed together without a branch per
// escape.  Compiled for AVX2 alone and used only where the processor has it
// (kernels.h).

#include "decode/kernels.h"

#if MIMEX_HAVE_AVX2_KERNEL

#include <bit>
#include <immintrin.h>

namespace mimex {

namespace {

// The 96-byte window of a line, one bit a byte: bit k of low for byte k <
// 64, of high for byte 64 + k.
struct Bits96 {
    uint64_t low;
    uint64_t high;
};

// For each 8-bit mask, the places of its set bits in ascending order, one
// byte each, then 0x80s: a byte shuffle that packs the bytes that the mask
// keeps to the front.
struct PackTable {
    uint64_t order[256];
};

constexpr PackTable MakePackTable() {
    PackTable table{};
    for (int mask = 0; mask < 256; ++mask) {
        uint64_t order = 0;
        int kept = 0;
        for (int bit = 0; bit < 8; ++bit)
            if ((mask >> bit) & 1) order |= static_cast<uint64_t>(bit) << (8 * kept++);
        for (; kept < 8; ++kept) order |= 0x80ull << (8 * kept);
        table.order[mask] = order;
    }
    return table;
}

constexpr PackTable kPack = MakePackTable();

__attribute__((target("avx2"))) inline uint64_t Mask32(__m256i lanes) {
    return static_cast<uint32_t>(_mm256_movemask_epi8(lanes));
}

__attribute__((target("avx2"))) inline __m256i Load(const unsigned char* at) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

// The value of a hexadecimal digit of either case, for every byte: right
// for the digits, below 16 for the rest.
__attribute__((target("avx2"))) inline __m256i DigitValues(__m256i bytes) {
    __m256i letters =
        _mm256_and_si256(_mm256_cmpgt_epi8(bytes, _mm256_set1_epi8('9')), _mm256_set1_epi8(9));
    return _mm256_and_si256(
        _mm256_add_epi8(_mm256_and_si256(bytes, _mm256_set1_epi8(0x0F)), letters),
        _mm256_set1_epi8(0x0F));
}

// All ones where the byte is a hexadecimal digit of either case.  As signed
// bytes, 0x80 and up lie below every digit.
__attribute__((target("avx2"))) inline __m256i HexDigits(__m256i bytes) {
    __m256i digit = _mm256_and_si256(_mm256_cmpgt_epi8(bytes, _mm256_set1_epi8('0' - 1)),
                                     _mm256_cmpgt_epi8(_mm256_set1_epi8('9' + 1), bytes));
    __m256i folded = _mm256_or_si256(bytes, _mm256_set1_epi8(0x20));
    __m256i letter = _mm256_and_si256(_mm256_cmpgt_epi8(folded, _mm256_set1_epi8('a' - 1)),
                                      _mm256_cmpgt_epi8(_mm256_set1_epi8('f' + 1), folded));
    return _mm256_or_si256(digit, letter);
}

// Stores the bytes of lane that keep (16 bits) marks, packed, at out; up to
// 16 bytes are written.  Returns how many were kept.
__attribute__((target("avx2"))) inline size_t PackLane(__m128i lane, unsigned keep,
                                                       unsigned char* out) {
    __m128i low = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&kPack.order[keep & 0xFF]));
    __m128i high =
        _mm_add_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&kPack.order[keep >> 8])),
                     _mm_set1_epi8(8));
    size_t first = static_cast<size_t>(std::popcount(keep & 0xFF));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(lane, low));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + first), _mm_shuffle_epi8(lane, high));
    return first + static_cast<size_t>(std::popcount(keep >> 8));
}

// The common line at in decoded into out; false, with out spoilt, for any
// other line.  length is what the line takes with its line end.  Every byte
// of the window is decoded as if an escape began there, the escapes' values
// are put in the place of their "=" and the bytes kept (all before the end
// but the escapes' digits) packed together, eight at a time.
__attribute__((target("avx2"))) inline bool DecodeLine(const unsigned char* in, unsigned char* out,
                                                       size_t& length, size_t& produced) {
    const __m256i feed = _mm256_set1_epi8('\n');
    const __m256i equalSign = _mm256_set1_epi8('=');
    const __m256i blank = _mm256_set1_epi8(0x20);
    const __m256i tab = _mm256_set1_epi8('\t');
    const __m256i del = _mm256_set1_epi8(0x7F);
    __m256i decoded[3];
    Bits96 feeds{0, 0}, equals{0, 0}, refused{0, 0}, hex{0, 0};
    for (int part = 0; part < 3; ++part) {
        const unsigned char* at = in + 32 * part;
        __m256i bytes = Load(at);
        // Of the control bytes only the tab is text here (a CR inside the
        // line and every other byte go to the exact rules); as signed
        // bytes, 0x80 and up lie below the blank too.
        __m256i bad = _mm256_or_si256(
            _mm256_andnot_si256(_mm256_cmpeq_epi8(bytes, tab), _mm256_cmpgt_epi8(blank, bytes)),
            _mm256_cmpeq_epi8(bytes, del));
        __m256i escape = _mm256_cmpeq_epi8(bytes, equalSign);
        __m256i value =
            _mm256_or_si256(_mm256_and_si256(_mm256_slli_epi16(DigitValues(Load(at + 1)), 4),
                                             _mm256_set1_epi8(-16)),
                            DigitValues(Load(at + 2)));
        decoded[part] = _mm256_blendv_epi8(bytes, value, escape);
        uint64_t f = Mask32(_mm256_cmpeq_epi8(bytes, feed));
        uint64_t e = Mask32(escape);
        uint64_t r = Mask32(bad);
        uint64_t h = Mask32(HexDigits(bytes));
        if (part < 2) {
            feeds.low |= f << (32 * part);
            equals.low |= e << (32 * part);
            refused.low |= r << (32 * part);
            hex.low |= h << (32 * part);
        } else {
            feeds.high = f;
            equals.high = e;
            refused.high = r;
            hex.high = h;
        }
    }
    size_t lineFeed;
    if (feeds.low != 0)
        lineFeed = static_cast<size_t>(std::countr_zero(feeds.low));
    else if (feeds.high != 0)
        lineFeed = 64 + static_cast<size_t>(std::countr_zero(feeds.high));
    else
        return false;
    if (lineFeed >= static_cast<size_t>(kQpMaxEncodedLine)) return false;
    size_t size = lineFeed + 1;
    size_t text = lineFeed;
    if (text > 0 && in[text - 1] == '\r') --text;
    // Blanks before the line end are trimmed by the exact rules.
    if (text > 0 && (in[text - 1] == ' ' || in[text - 1] == '\t')) return false;
    // Only the text's bytes count: the line end is LF or CR LF.
    uint64_t textLow = text >= 64 ? ~0ull : (1ull << text) - 1;
    uint64_t textHigh = text <= 64 ? 0 : (1ull << (text - 64)) - 1;
    if (((refused.low & textLow) | (refused.high & textHigh)) != 0) return false;
    equals.low &= textLow;
    equals.high &= textHigh;
    size_t end = size;
    if (text > 0 && in[text - 1] == '=') {
        // A soft line break: the "=" and the line end give nothing.
        end = text - 1;
        if (end < 64)
            equals.low &= ~(1ull << end);
        else
            equals.high &= ~(1ull << (end - 64));
    }
    // The two bytes after each "=" must be hexadecimal digits inside the
    // text (an "=" among them is none).
    uint64_t carried = (equals.low >> 63) | (equals.low >> 62);
    Bits96 digits{(equals.low << 1) | (equals.low << 2),
                  (equals.high << 1) | (equals.high << 2) | carried};
    if (((digits.low & ~(hex.low & textLow)) | (digits.high & ~(hex.high & textHigh))) != 0)
        return false;
    uint64_t endLow = end >= 64 ? ~0ull : (1ull << end) - 1;
    uint64_t endHigh = end <= 64 ? 0 : (1ull << (end - 64)) - 1;
    Bits96 keep{endLow & ~digits.low, endHigh & ~digits.high};
    size_t o = 0;
    for (int part = 0; part < 3; ++part) {
        uint64_t bits = part < 2 ? keep.low >> (32 * part) : keep.high;
        o += PackLane(_mm256_castsi256_si128(decoded[part]), static_cast<unsigned>(bits & 0xFFFF),
                      out + o);
        o += PackLane(_mm256_extracti128_si256(decoded[part], 1),
                      static_cast<unsigned>((bits >> 16) & 0xFFFF), out + o);
    }
    produced = o;
    length = size;
    return true;
}

}  // namespace

__attribute__((target("avx2"))) void DecodeCommonQpLinesAvx2(const unsigned char* in,
                                                             size_t inputLimit, unsigned char* out,
                                                             size_t outputLimit, uint64_t& untilEnd,
                                                             size_t& consumed, size_t& produced) {
    uint64_t left = untilEnd;
    size_t i = 0;
    size_t o = 0;
    while (left > 0 && i <= inputLimit && o <= outputLimit) {
        size_t length = 0;
        size_t made = 0;
        if (!DecodeLine(in + i, out + o, length, made)) break;
        i += length;
        o += made;
        left = left > length ? left - length : 0;
    }
    untilEnd = left;
    consumed = i;
    produced = o;
}

}  // namespace mimex

#endif  // MIMEX_HAVE_AVX2_KERNEL
