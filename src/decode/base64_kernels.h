// The kernels that decode runs of plain base64 groups for the base64 step
// (base64_step.cpp): the portable one, and AVX2 where the compiler can make
// it; which one runs is decided when the step is made, from what the
// processor has.
#pragma once

#include <cstddef>

// GCC and clang compile single functions for AVX2 and ask the processor
// at run time; any x86 build (the 32-bit Windows one too) has both.
#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
#define MIMEX_HAVE_AVX2_KERNEL 1
#else
#define MIMEX_HAVE_AVX2_KERNEL 0
#endif

namespace mimex {

#if MIMEX_HAVE_AVX2_KERNEL
// Decodes groups (at least 8) of four symbols from in into out: 3 bytes a
// group, and up to 8 bytes of garbage after them.  True when all of them
// were plain symbols; otherwise out holds garbage, as with the portable
// kernel.  Only for a processor with AVX2.
bool DecodePlainGroupsAvx2(const unsigned char* in, size_t groups, unsigned char* out);
#endif

}  // namespace mimex
