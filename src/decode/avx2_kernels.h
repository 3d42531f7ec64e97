// The decoders' AVX2 kernels (base64_avx2.cpp, quoted_printable_avx2.cpp,
// uuencode_avx2.cpp), compiled for AVX2 alone while the rest of the library
// keeps the target's baseline.  Which kernel runs is decided when a step is
// made, from what the processor has; each has a portable twin that gives
// the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>

// GCC and clang compile single functions for AVX2 and ask the processor
// at run time; any x86 build (the 32-bit Windows one too) has both.
#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
#define MIMEX_HAVE_AVX2_KERNEL 1
#else
#define MIMEX_HAVE_AVX2_KERNEL 0
#endif

namespace mimex {

// Whether this build and this processor can run the AVX2 kernels (true only
// where the system saves the AVX registers as well).
inline bool ProcessorHasAvx2() {
#if MIMEX_HAVE_AVX2_KERNEL
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

#if MIMEX_HAVE_AVX2_KERNEL
// Decodes groups (at least 8) of four symbols from in into out: 3 bytes a
// group, and up to 8 bytes of garbage after them.  True when all of them
// were plain symbols; otherwise out holds garbage, as with the portable
// kernel.  Only for a processor with AVX2.
bool DecodePlainGroupsAvx2(const unsigned char* in, size_t groups, unsigned char* out);

// Decodes whole lines of `symbols` plain symbols each (a multiple of 4, at
// least 32) with a line end of LF or CR LF, as many as follow one another
// among the count bytes at in, into out (3 bytes a group, and up to 8 bytes
// of garbage after them).  Stops before the first other line, and returns
// the input it took; produced tells the bytes made.  Only for a processor
// with AVX2.
size_t DecodePlainLinesAvx2(const unsigned char* in, size_t count, size_t symbols,
                            unsigned char* out, size_t& produced);

// What the quoted-printable kernel needs: the longest common line with its
// line end, the bytes it may read behind a line's start and the bytes it
// may write for one line.
inline constexpr int kQpMaxEncodedLine = 85;
inline constexpr size_t kQpReadAhead = 128;
inline constexpr size_t kQpLineOutput = 128;

// Decodes the common quoted-printable lines at in (printable text and tabs,
// escapes with hexadecimal pairs, perhaps a soft line break at the end, a
// line end of LF or CR LF, at most kQpMaxEncodedLine bytes, no blank or tab
// before the line end) one after another while a new line may begin
// (untilEnd > 0, lessened by every line taken), the input holds
// kQpReadAhead bytes behind the line's start (consumed <= inputLimit) and
// the output kQpLineOutput (produced <= outputLimit).  Stops before the
// first other line; gives the bytes that the rules give for the lines it
// takes.  Only for a processor with AVX2.
void DecodeCommonQpLinesAvx2(const unsigned char* in, size_t inputLimit, unsigned char* out,
                             size_t outputLimit, uint64_t& untilEnd, size_t& consumed,
                             size_t& produced);

// What the uuencode kernel may read behind a line's start and write for one
// line.
inline constexpr size_t kUuReadAhead = 64;
inline constexpr size_t kUuLineOutput = 64;

// Decodes the common uuencoded data lines at in (a count of 22 to 45 bytes,
// exactly the symbols that it needs, a line end of LF or CR LF) one after
// another, the first of them beginning no group, while the input holds
// kUuReadAhead bytes behind the line's start (consumed <= inputLimit) and
// the output kUuLineOutput (produced <= outputLimit).  Stops before the
// first other line.  Only for a processor with AVX2.
void DecodeCommonUuLinesAvx2(const unsigned char* in, size_t inputLimit, unsigned char* out,
                             size_t outputLimit, size_t& consumed, size_t& produced);
#endif

}  // namespace mimex
