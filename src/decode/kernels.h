// The decoders' kernels: the fast paths for the common lines of base64,
// quoted-printable and uuencode bodies.  Each kind has a portable kernel and
// the vector ones that this build has; all of a kind give the same bytes,
// and everything that is not common goes the exact byte-at-a-time way with
// any of them.  A step takes its kernel when it is made (the fastest that
// can run here, unless told otherwise) and keeps it; the lists let the tests
// and the benchmarks run every kernel that can run here against the
// portable one.
//
// The AVX2 kernels (base64_avx2.cpp, quoted_printable_avx2.cpp,
// uuencode_avx2.cpp) are compiled for AVX2 alone while the rest of the
// library keeps the target's baseline, and run only where the processor has
// it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/cpu_features.h"

namespace mimex {

// Lines of plain base64 symbols.
struct Base64Kernel {
    const char* name;
    bool (*CanRun)();
    // Decodes `groups` groups of four symbols at in into out: 3 bytes a
    // group, and up to kBase64StoreSlack bytes of garbage after them.  True
    // when all of them were plain symbols; otherwise out holds garbage.
    bool (*PlainGroups)(const unsigned char* in, size_t groups, unsigned char* out);
    // Decodes whole lines of `symbols` plain symbols each (a multiple of 4,
    // at least 32) with a line end of LF or CR LF, as many as follow one
    // another among the count bytes at in, into out (3 bytes a group, and
    // the slack after them).  Reads none of the input past count.  Stops
    // before the first other line and returns the input it took; produced
    // tells the bytes made.
    size_t (*PlainLines)(const unsigned char* in, size_t count, size_t symbols, unsigned char* out,
                         size_t& produced);
};

// The most bytes that a base64 kernel stores past the groups it decodes.
inline constexpr size_t kBase64StoreSlack = 8;

// Common quoted-printable lines: printable text and tabs, escapes with
// hexadecimal pairs, perhaps a soft line break at the end, a line end of LF
// or CR LF, at most 85 bytes, no blank or tab before the line end.
struct QuotedPrintableKernel {
    const char* name;
    bool (*CanRun)();
    // What CommonLines may read behind a line's start and write for one line.
    size_t readAhead;
    size_t lineOutput;
    // Decodes such lines at in one after another while a new line may begin
    // (untilEnd > 0, lessened by every line taken), the input holds
    // readAhead bytes behind the line's start (consumed <= inputLimit) and
    // the output lineOutput (produced <= outputLimit).  Stops before the
    // first other line; gives the bytes that the rules give for the lines
    // it takes.
    void (*CommonLines)(const unsigned char* in, size_t inputLimit, unsigned char* out,
                        size_t outputLimit, uint64_t& untilEnd, size_t& consumed, size_t& produced);
    // One such line of length bytes (its line feed included, if it has one)
    // at line, decoded into out; line and out have kQpLineRoom bytes.  False,
    // with out spoilt, for any other line.
    bool (*CommonLine)(const unsigned char* line, int length, unsigned char* out, int& produced);
};

// The longest common quoted-printable line, its line end included, and the
// room that QuotedPrintableKernel::CommonLine reads and writes for one.
inline constexpr int kQpMaxEncodedLine = 85;
inline constexpr size_t kQpLineRoom = kQpMaxEncodedLine + 3 + 96;

// Common uuencoded data lines: a count of 22 to 45 bytes, exactly the
// symbols that it needs, a line end of LF or CR LF.
struct UuencodeKernel {
    const char* name;
    bool (*CanRun)();
    // What CommonLines may read behind a line's start and write for one line.
    size_t readAhead;
    size_t lineOutput;
    // Decodes such lines at in one after another, the first of them
    // beginning no group, while the input holds readAhead bytes behind the
    // line's start (consumed <= inputLimit) and the output lineOutput
    // (produced <= outputLimit).  Stops before the first other line.
    void (*CommonLines)(const unsigned char* in, size_t inputLimit, unsigned char* out,
                        size_t outputLimit, size_t& consumed, size_t& produced);
};

// Every kernel of each kind that this build has, the portable one first and
// the fastest last; some may not run on this processor.
std::span<const Base64Kernel> Base64Kernels();
std::span<const QuotedPrintableKernel> QuotedPrintableKernels();
std::span<const UuencodeKernel> UuencodeKernels();

// The fastest kernel of a kind that can run here, found once; each leaves
// errno as it found it (see ErrnoKept).
using platform::FastestKernel;
const Base64Kernel& FastestBase64Kernel();
const QuotedPrintableKernel& FastestQuotedPrintableKernel();
const UuencodeKernel& FastestUuencodeKernel();

// Keeps errno across the first choice of a kernel (platform::ErrnoKept).
using platform::ErrnoKept;

using platform::AlwaysRuns;

#if MIMEX_HAVE_AVX2_KERNEL
// The AVX2 kernels, for a processor that has it (platform::ProcessorHasAvx2).
// Base64Kernel::PlainGroups for at least 8 groups.
bool DecodePlainGroupsAvx2(const unsigned char* in, size_t groups, unsigned char* out);
size_t DecodePlainLinesAvx2(const unsigned char* in, size_t count, size_t symbols,
                            unsigned char* out, size_t& produced);

inline constexpr size_t kQpAvx2ReadAhead = 128;
inline constexpr size_t kQpAvx2LineOutput = 128;
void DecodeCommonQpLinesAvx2(const unsigned char* in, size_t inputLimit, unsigned char* out,
                             size_t outputLimit, uint64_t& untilEnd, size_t& consumed,
                             size_t& produced);

// For a processor that has AVX512BW, AVX512VBMI and AVX512VBMI2
// (platform::ProcessorHasAvx512Bytes): a line's two 64-byte parts and the
// two bytes after them read (130 bytes; the room asked for is rounded up to
// three whole parts), two parts written.
inline constexpr size_t kQpAvx512ReadAhead = 192;
inline constexpr size_t kQpAvx512LineOutput = 128;
void DecodeCommonQpLinesAvx512(const unsigned char* in, size_t inputLimit, unsigned char* out,
                               size_t outputLimit, uint64_t& untilEnd, size_t& consumed,
                               size_t& produced);

inline constexpr size_t kUuAvx2ReadAhead = 64;
inline constexpr size_t kUuAvx2LineOutput = 64;
void DecodeCommonUuLinesAvx2(const unsigned char* in, size_t inputLimit, unsigned char* out,
                             size_t outputLimit, size_t& consumed, size_t& produced);
#endif

}  // namespace mimex
