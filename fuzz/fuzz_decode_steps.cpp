// The decoding steps over memory, without files: each input is decoded
// whole and in pieces of sizes taken from the input, with little output
// room, and both must give what the plain transcription of the rules
// (tests/decode/decoding_rules.h) gives, bytes and reason.  The first byte
// picks the decoding (and the quoted-printable scan; base64 runs with each
// of its kernels that can run here) and how the range ends, the second
// seeds the pieces.
#include "fuzz_support.h"

#include "decode/decode_steps.h"
#include "decode/decoding_rules.h"
#include "decode/step_runner.h"

#include <cstdint>
#include <string>

namespace {

using mimex::fuzz::Fail;
using mimex::test::Expected;
using mimex::test::Piecing;

void Check(const Expected& expected, const Expected& got, const char* what) {
    if (got.result != expected.result) Fail(what, "result differs from the rules");
    if (expected.result == 0 && got.output != expected.output)
        Fail(what, "output differs from the rules");
    if (expected.result != 0 && got.reason != expected.reason)
        Fail(what, "reason differs from the rules");
}

template <typename MakeStep>
void Compare(MakeStep makeStep, const Expected& expected, const std::string& input, uint32_t seed,
             const char* what) {
    Check(expected, mimex::test::RunStep(makeStep(), input, Piecing::Whole, seed), what);
    Check(expected, mimex::test::RunStep(makeStep(), input, Piecing::Random, seed), what);
    if (input.size() <= 512)
        Check(expected, mimex::test::RunStep(makeStep(), input, Piecing::Bytes, seed), what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    unsigned decoding = data[0] % 4;
    unsigned ending = (data[0] >> 2) % 4;
    uint32_t seed = data[1];
    std::string body(reinterpret_cast<const char*>(data + 2), size - 2);
    // The range: the whole body, the open end, a shorter one or one beyond.
    uint64_t end = body.size();
    if (ending == 1) end = mimex::kOpenEnd;
    if (ending == 2) end = body.size() / 2;
    if (ending == 3) end = body.size() + 3;
    switch (decoding) {
        case 0: {
            // Each kernel that runs here, on the same input.
            mimex::test::Expected expected = mimex::test::RefBase64(body, 0, end);
            for (mimex::DecodeKernel kernel : mimex::test::kDecodeKernels) {
                if (!mimex::CanRunDecodeKernel(kernel)) continue;
                Compare([&] { return mimex::Base64Step(end, kernel); }, expected, body, seed,
                        kernel == mimex::DecodeKernel::Avx2 ? "base64, AVX2" : "base64, portable");
            }
            break;
        }
        case 1:
            Compare([&] { return mimex::QuotedPrintableSteps<mimex::QpScan::Words>(end); },
                    mimex::test::RefQuotedPrintable(body, 0, end), body, seed,
                    "quoted-printable, words");
            break;
        case 2:
#if MIMEX_HAVE_SSE2
            Compare([&] { return mimex::QuotedPrintableSteps<mimex::QpScan::Sse2>(end); },
                    mimex::test::RefQuotedPrintable(body, 0, end), body, seed,
                    "quoted-printable, SSE2");
#endif
#if MIMEX_HAVE_AVX2_KERNEL
            if (mimex::CanRunQpScan(mimex::QpScan::Avx2))
                Compare([&] { return mimex::QuotedPrintableSteps<mimex::QpScan::Avx2>(end); },
                        mimex::test::RefQuotedPrintable(body, 0, end), body, seed,
                        "quoted-printable, AVX2");
#endif
            break;
        case 3: {
            mimex::test::Expected expected = mimex::test::RefUuencode(body, 0);
            for (mimex::DecodeKernel kernel : mimex::test::kDecodeKernels) {
                if (!mimex::CanRunDecodeKernel(kernel)) continue;
                Compare(
                    [&] { return mimex::UuencodeStep(kernel); }, expected, body, seed,
                    kernel == mimex::DecodeKernel::Avx2 ? "uuencode, AVX2" : "uuencode, portable");
            }
            break;
        }
    }
    return 0;
}
