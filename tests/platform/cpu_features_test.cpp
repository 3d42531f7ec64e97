// The processor features that choose the vector kernels: read from the C
// library where it has them, they must say what the compiler's own check
// of the processor says.
#include "platform/cpu_features.h"

#include <gtest/gtest.h>

namespace mimex::platform {
namespace {

#if MIMEX_HAVE_AVX2_KERNEL
TEST(CpuFeatures, AgreeWithTheCompilersOwnCheck) {
    __builtin_cpu_init();
    EXPECT_EQ(ProcessorHasAvx2(), static_cast<bool>(__builtin_cpu_supports("avx2")));
    EXPECT_EQ(ProcessorHasAvx512Bytes(), __builtin_cpu_supports("avx512bw") &&
                                             __builtin_cpu_supports("avx512vbmi") &&
                                             __builtin_cpu_supports("avx512vbmi2"));
}
#endif

}  // namespace
}  // namespace mimex::platform
