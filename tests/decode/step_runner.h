// Runs a decoding step over memory as the range driver runs it over a
// container: the input arrives in pieces (whole, a byte at a time, or in
// random splits), a piece that the step does not use up is offered again
// with fresh output room, and the end of the input is told with Finish.
// Input pieces and output areas are exactly as large as what is given, so a
// step that reads past its input or writes past its room shows under
// AddressSanitizer.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "decode/avx2_kernels.h"
#include "decode/decode_steps.h"
#include "decoding_rules.h"

namespace mimex::test {

enum class Piecing { Whole, Bytes, Random };

inline const char* Name(Piecing piecing) {
    switch (piecing) {
    case Piecing::Whole: return "whole";
    case Piecing::Bytes: return "one byte at a time";
    case Piecing::Random: return "random pieces";
    }
    return "?";
}

inline constexpr Piecing kPiecings[] = {Piecing::Whole, Piecing::Bytes, Piecing::Random};

// seed varies the random pieces and the output room (from the step's least
// room up to a few times that, or a whole output buffer).
template <typename Step>
Expected RunStep(Step step, const std::string& input, Piecing piecing, uint32_t seed = 1) {
    // Seeded only where pieces or rooms are drawn: seeding costs more than
    // a small step.
    std::optional<std::mt19937> random;
    if (piecing != Piecing::Whole) random.emplace(seed);
    constexpr size_t kWholeRoom = 64 * 1024;
    auto pieceSize = [&]() -> size_t {
        if (piecing == Piecing::Whole) return input.size();
        if (piecing == Piecing::Bytes) return 1;
        return std::uniform_int_distribution<size_t>(1, (*random)() % 4 == 0 ? 2000 : 40)(*random);
    };
    auto roomSize = [&]() -> size_t {
        if (piecing == Piecing::Whole) return kWholeRoom;
        return std::uniform_int_distribution<size_t>(Step::kMinRoom, 3 * Step::kMinRoom)(*random);
    };
    // A whole output buffer is allocated once and given to every call: it is
    // exactly as large as said, so writing past it still shows.
    static const std::unique_ptr<unsigned char[]> whole(new unsigned char[kWholeRoom]);
    const auto* bytes = reinterpret_cast<const unsigned char*>(input.data());
    Expected outcome;
    size_t position = 0;
    size_t pieceEnd = 0;  // the first call sees no input, as the driver's does
    bool ended = false;
    for (;;) {
        // Left uninitialised: clearing the room for every call would cost
        // more than the step.
        const size_t room = roomSize();
        std::unique_ptr<unsigned char[]> own;
        if (piecing != Piecing::Whole) own.reset(new unsigned char[room]);
        unsigned char* out = own ? own.get() : whole.get();
        StepResult result;
        if (ended)
            result = step.Finish(out, room);
        else {
            size_t size = pieceEnd - position;
            std::unique_ptr<unsigned char[]> given(new unsigned char[size]);
            if (size > 0) std::memcpy(given.get(), bytes + position, size);
            result = step.Decode(given.get(), size, out, room);
        }
        if (result.consumed > pieceEnd - position || result.produced > room) {
            outcome.result = -1;  // a step that took more than it was given
            return outcome;
        }
        outcome.output.append(reinterpret_cast<const char*>(out), result.produced);
        position += result.consumed;
        if (result.state == StepState::Failed) return Fail(result.reason);
        if (result.state == StepState::Done || ended) return outcome;
        if (position < pieceEnd) continue;  // it needed more room
        // A piece used up: the next one, as a refill of the stream's buffer.
        if (position == input.size()) {
            ended = true;
            continue;
        }
        size_t size = pieceSize();
        pieceEnd = position + (size < input.size() - position ? size : input.size() - position);
    }
}

// The base64 kernels, for tests that run each of them explicitly.
inline constexpr DecodeKernel kDecodeKernels[] = {DecodeKernel::Portable, DecodeKernel::Avx2};

inline const char* Name(DecodeKernel kernel) {
    return kernel == DecodeKernel::Avx2 ? "AVX2" : "portable";
}

// Runs body(step factory, kernel name) for each quoted-printable scan that
// the build has.
template <typename Body>
void ForEachQuotedPrintableScan(Body&& body) {
    body([](uint64_t length) { return QuotedPrintableSteps<QpScan::Words>(length); }, "words");
#if MIMEX_HAVE_SSE2
    body([](uint64_t length) { return QuotedPrintableSteps<QpScan::Sse2>(length); }, "SSE2");
#endif
#if MIMEX_HAVE_AVX2_KERNEL
    if (CanRunQpScan(QpScan::Avx2))
        body([](uint64_t length) { return QuotedPrintableSteps<QpScan::Avx2>(length); }, "AVX2");
#endif
}

}  // namespace mimex::test
