// What the processor offers the decoders' and the scanner's vector kernels:
// the instruction sets that the build may use everywhere, and the ones that
// single functions are compiled for and run only where the processor has
// them.
#pragma once

// SSE2 is part of every x86-64 processor and of the 32-bit targets we build
// for.
#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#define MIMEX_HAVE_SSE2 1
#else
#define MIMEX_HAVE_SSE2 0
#endif

// GCC and clang compile single functions for AVX2 and ask the processor at
// run time; any x86 build (the 32-bit Windows one too) has both.
#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
#define MIMEX_HAVE_AVX2_KERNEL 1
#else
#define MIMEX_HAVE_AVX2_KERNEL 0
#endif

#include <cerrno>
#include <cstddef>
#include <span>

// Where the C library has asked the processor already (glibc 2.33 on, as its
// loader does at every start), its answer is read; elsewhere the compiler's
// run-time asks again.  That asking is a constructor that runs a dozen
// CPUID instructions at every load of the tool and of the plug-in, and each
// one traps to the hypervisor on a virtual machine (about 5 us).  glibc's
// header is C that g++ takes (_Bool) and clang++ does not, so clang builds
// (the fuzzers) ask the compiler's run-time.
#if MIMEX_HAVE_AVX2_KERNEL && defined(__GLIBC__) && !defined(__clang__) && \
    __has_include(<sys/platform/x86.h>)
#include <sys/platform/x86.h>
#define MIMEX_CPU_FEATURES_FROM_LIBC 1
#else
#define MIMEX_CPU_FEATURES_FROM_LIBC 0
#endif

namespace mimex::platform {

// Keeps errno across the first choice of a kernel, the decoders' and the
// scanner's.  Threads that meet there wait for the one that chooses, and the
// run-time's wait may leave EAGAIN in errno, which a host reads after a
// failed call as the engine's last failure (a malformed part or mail would
// pass for one that the system kept from being read).  Pinned by
// KernelChoice and LineSkipChoice.
class ErrnoKept {
public:
    ErrnoKept() : saved_(errno) {}
    ~ErrnoKept() { errno = saved_; }
    ErrnoKept(const ErrnoKept&) = delete;
    ErrnoKept& operator=(const ErrnoKept&) = delete;

private:
    int saved_;
};

// Whether this build and this processor can run the AVX2 kernels (true only
// where the system saves the AVX registers as well).
inline bool ProcessorHasAvx2() {
#if MIMEX_CPU_FEATURES_FROM_LIBC
    return CPU_FEATURE_ACTIVE(AVX2);
#elif MIMEX_HAVE_AVX2_KERNEL
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

// Whether this build and this processor can run the kernels that take
// bytes 64 at a time, look them up in tables and compress them (AVX512BW,
// AVX512VBMI and AVX512VBMI2; the system saving the 512-bit registers too).
inline bool ProcessorHasAvx512Bytes() {
#if MIMEX_CPU_FEATURES_FROM_LIBC
    return CPU_FEATURE_ACTIVE(AVX512BW) && CPU_FEATURE_ACTIVE(AVX512_VBMI) &&
           CPU_FEATURE_ACTIVE(AVX512_VBMI2);
#elif MIMEX_HAVE_AVX2_KERNEL
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi") &&
           __builtin_cpu_supports("avx512vbmi2");
#else
    return false;
#endif
}

// For the kernels that run on every processor of the build.
inline bool AlwaysRuns() { return true; }

// The fastest of a list of kernels (each with a CanRun), ordered from the
// portable one to the fastest, that can run here.  Callers keep the answer
// in a static, around which they keep errno (ErrnoKept).
template <typename Kernel>
const Kernel& FastestKernel(std::span<const Kernel> kernels) {
    for (size_t k = kernels.size(); k-- > 1;)
        if (kernels[k].CanRun()) return kernels[k];
    return kernels[0];
}

}  // namespace mimex::platform
