// The quoted-printable step's kernel for processors with AVX-512 byte
// instructions, byte tables and byte compression (AVX512BW, AVX512VBMI,
// AVX512VBMI2): the same tests as the AVX2 kernel's, a line classified 64
// bytes at a time into bit masks straight from the comparisons, the digits'
// values looked up in a table of 128 bytes, and the bytes kept gathered by
// one compression a 64-byte part instead of eight shuffles.  A line is at
// most 85 bytes, so that two parts hold it.  Compiled for those instruction
// sets alone and used only where the processor has them (kernels.h).

#include "decode/kernels.h"

#if MIMEX_HAVE_AVX2_KERNEL

#include <bit>
#include <immintrin.h>

#define MIMEX_AVX512_BYTES __attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vbmi2")))

namespace mimex {

namespace {

MIMEX_AVX512_BYTES inline __m512i Load(const unsigned char* at) {
    return _mm512_loadu_si512(reinterpret_cast<const void*>(at));
}

// The value of each hexadecimal digit of either case, by the low seven bits
// of a byte, and 0xFF for the rest (bytes from 0x80 up are refused before
// their digits matter).
struct HexTable {
    alignas(64) unsigned char value[128];
};

constexpr HexTable MakeHexTable() {
    HexTable table{};
    for (int c = 0; c < 128; ++c) {
        int value = 0xFF;
        if (c >= '0' && c <= '9') value = c - '0';
        if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
        if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
        table.value[c] = static_cast<unsigned char>(value);
    }
    return table;
}

constexpr HexTable kHex = MakeHexTable();

MIMEX_AVX512_BYTES inline __m512i HexValues(__m512i bytes) {
    return _mm512_permutex2var_epi8(Load(kHex.value), bytes, Load(kHex.value + 64));
}

// One 64-byte part of a line's window: its bytes decoded as if an escape
// began at each, and one bit a byte for the line feeds, the "="s, the bytes
// that only the exact rules take and the hexadecimal digits.
struct Part {
    __m512i decoded;
    uint64_t feeds;
    uint64_t equals;
    uint64_t refused;
    uint64_t hex;
};

MIMEX_AVX512_BYTES inline Part ClassifyPart(const unsigned char* at) {
    const __m512i bytes = Load(at);
    // Of the control bytes only the tab is text here (a CR inside the line
    // and every other byte go to the exact rules), and nothing from DEL up.
    const __mmask64 control = _mm512_cmplt_epu8_mask(bytes, _mm512_set1_epi8(0x20)) &
                              ~_mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8('\t'));
    const __mmask64 high = _mm512_cmpge_epu8_mask(bytes, _mm512_set1_epi8(0x7F));
    const __mmask64 escape = _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8('='));
    const __mmask64 hex = _mm512_cmplt_epu8_mask(HexValues(bytes), _mm512_set1_epi8(16));
    // The escape's value from the two bytes after it (garbage where they
    // are no digits, which the masks refuse).
    const __m512i value = _mm512_or_si512(
        _mm512_and_si512(_mm512_slli_epi16(HexValues(Load(at + 1)), 4), _mm512_set1_epi8(-16)),
        _mm512_and_si512(HexValues(Load(at + 2)), _mm512_set1_epi8(0x0F)));
    return {_mm512_mask_blend_epi8(escape, bytes, value),
            _cvtmask64_u64(_mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8('\n'))),
            _cvtmask64_u64(escape), _cvtmask64_u64(control | high), _cvtmask64_u64(hex)};
}

// Bits below n of a 64-bit word, for 0 <= n (all of them from 64 on).
inline uint64_t Below(size_t n) { return n >= 64 ? ~0ull : (1ull << n) - 1; }

// The common line at in decoded into out; false, with out spoilt, for any
// other line.  length is what the line takes with its line end.  Both parts
// are looked at and both compressed, and the soft line break is taken
// without a branch: how long a line is and how it ends change from one line
// to the next, and a branch on either was missed about as often as taken.
MIMEX_AVX512_BYTES __attribute__((always_inline)) inline bool DecodeLine(const unsigned char* in,
                                                                         unsigned char* out,
                                                                         size_t& length,
                                                                         size_t& produced) {
    const Part first = ClassifyPart(in);
    const Part second = ClassifyPart(in + 64);
    // 128 when neither part holds a line feed.
    const size_t lineFeed = first.feeds != 0
                                ? static_cast<size_t>(std::countr_zero(first.feeds))
                                : 64 + static_cast<size_t>(std::countr_zero(second.feeds));
    if (lineFeed >= static_cast<size_t>(kQpMaxEncodedLine)) return false;
    const size_t size = lineFeed + 1;
    size_t text = lineFeed;
    if (text > 0 && in[text - 1] == '\r') --text;
    // Blanks before the line end are trimmed by the exact rules.
    if (text > 0 && (in[text - 1] == ' ' || in[text - 1] == '\t')) return false;
    // Only the text's bytes count: the line end is LF or CR LF.
    const uint64_t textLow = Below(text);
    const uint64_t textHigh = text <= 64 ? 0 : Below(text - 64);
    if (((first.refused & textLow) | (second.refused & textHigh)) != 0) return false;
    // A soft line break: the "=" and the line end give nothing.  (With no
    // text, in[0] is looked at and the answer dropped.)
    const bool soft = (text > 0) & (in[text - (text > 0)] == '=');
    const size_t end = soft ? text - 1 : size;
    const uint64_t softBit = static_cast<uint64_t>(soft) << (end & 63);
    const uint64_t equalsLow = first.equals & textLow & ~(end < 64 ? softBit : 0);
    const uint64_t equalsHigh = second.equals & textHigh & ~(end >= 64 ? softBit : 0);
    // The two bytes after each "=" must be hexadecimal digits inside the
    // text (an "=" among them is none).
    const uint64_t carried = (equalsLow >> 63) | (equalsLow >> 62);
    const uint64_t digitsLow = (equalsLow << 1) | (equalsLow << 2);
    const uint64_t digitsHigh = (equalsHigh << 1) | (equalsHigh << 2) | carried;
    if (((digitsLow & ~(first.hex & textLow)) | (digitsHigh & ~(second.hex & textHigh))) != 0)
        return false;
    const uint64_t keepLow = Below(end) & ~digitsLow;
    const uint64_t keepHigh = (end <= 64 ? 0 : Below(end - 64)) & ~digitsHigh;
    _mm512_storeu_si512(reinterpret_cast<void*>(out),
                        _mm512_maskz_compress_epi8(_cvtu64_mask64(keepLow), first.decoded));
    const size_t low = static_cast<size_t>(std::popcount(keepLow));
    _mm512_storeu_si512(reinterpret_cast<void*>(out + low),
                        _mm512_maskz_compress_epi8(_cvtu64_mask64(keepHigh), second.decoded));
    produced = low + static_cast<size_t>(std::popcount(keepHigh));
    length = size;
    return true;
}

}  // namespace

MIMEX_AVX512_BYTES void DecodeCommonQpLinesAvx512(const unsigned char* in, size_t inputLimit,
                                                  unsigned char* out, size_t outputLimit,
                                                  uint64_t& untilEnd, size_t& consumed,
                                                  size_t& produced) {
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
