// The decoding steps over memory, without files: each input is decoded
// whole and in pieces of sizes taken from the input, with little output
// room, and both must give what the plain transcription of the rules
// (tests/decode/decoding_rules.h) gives, bytes and reason.  The first byte
// picks the decoding (each runs with every kernel of its that can run here)
// and how the range ends, the second seeds the pieces.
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
    // Each kernel that runs here, on the same input.
    auto withEveryKernel = [&](auto kernels, const Expected& expected, const char* decoding,
                               auto makeStep) {
        for (const auto& kernel : kernels) {
            if (!kernel.CanRun()) continue;
            std::string what = std::string(decoding) + ", " + kernel.name;
            Compare([&] { return makeStep(kernel); }, expected, body, seed, what.c_str());
        }
    };
    switch (decoding) {
    case 0:
        withEveryKernel(mimex::Base64Kernels(), mimex::test::RefBase64(body, 0, end), "base64",
                        [&](const mimex::Base64Kernel& k) { return mimex::Base64Step(end, k); });
        break;
    case 1:
        withEveryKernel(mimex::QuotedPrintableKernels(),
                        mimex::test::RefQuotedPrintable(body, 0, end), "quoted-printable",
                        [&](const mimex::QuotedPrintableKernel& k) {
                            return mimex::QuotedPrintableStep(end, k);
                        });
        break;
    case 2:
        // The range's end as it stands: the open end and one beyond the
        // body fail for want of input, as a range past the container.
        // A run of line ends longer than the step holds is the range
        // decoder's to look past (tests/decode/raw_copy_test.cpp).
        if (body.size() <= mimex::RawCopyStep::kHeldRun)
            Compare([&] { return mimex::RawCopyStep(end); }, mimex::test::RefRawCopy(body, 0, end),
                    body, seed, "raw copy");
        break;
    case 3:
        withEveryKernel(mimex::UuencodeKernels(), mimex::test::RefUuencode(body, 0), "uuencode",
                        [&](const mimex::UuencodeKernel& k) { return mimex::UuencodeStep(k); });
        break;
    }
    return 0;
}
