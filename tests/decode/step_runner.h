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
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "decode/decode_steps.h"
#include "decode/kernels.h"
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

// Output areas of a whole output buffer's size come from one buffer given
// to every call: it is exactly as large as said, so writing past it still
// shows.
inline constexpr size_t kWholeRoom = 64 * 1024;

// Runs step over input in pieces of pieceSize() bytes each (the last one
// shorter), with output areas of roomSize() bytes.
template <typename Step, typename PieceSize, typename RoomSize>
Expected RunStepInPieces(Step step, const std::string& input, PieceSize&& pieceSize,
                         RoomSize&& roomSize) {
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
        if (room != kWholeRoom) own.reset(new unsigned char[room]);
        unsigned char* out = own ? own.get() : whole.get();
        StepResult result;
        if (ended)
            result = step.Finish(out, room);
        else {
            size_t size = pieceEnd - position;
            std::unique_ptr<unsigned char[]> given(new unsigned char[size]);
            if (size > 0) std::memcpy(given.get(), bytes + position, size);
            result = step.Feed(given.get(), size, out, room);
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

// seed varies the random pieces and the output room (from the step's least
// room up to a few times that, or a whole output buffer).
template <typename Step>
Expected RunStep(Step step, const std::string& input, Piecing piecing, uint32_t seed = 1) {
    // Seeded only where pieces or rooms are drawn: seeding costs more than
    // a small step.
    std::optional<std::mt19937> random;
    if (piecing != Piecing::Whole) random.emplace(seed);
    auto pieceSize = [&]() -> size_t {
        if (piecing == Piecing::Whole) return input.size();
        if (piecing == Piecing::Bytes) return 1;
        return std::uniform_int_distribution<size_t>(1, (*random)() % 4 == 0 ? 2000 : 40)(*random);
    };
    auto roomSize = [&]() -> size_t {
        if (piecing == Piecing::Whole) return kWholeRoom;
        return std::uniform_int_distribution<size_t>(Step::kMinRoom, 3 * Step::kMinRoom)(*random);
    };
    return RunStepInPieces(std::move(step), input, pieceSize, roomSize);
}

// The input in two pieces, the first of cut bytes.
template <typename Step>
Expected RunStepInTwo(Step step, const std::string& input, size_t cut) {
    bool first = true;
    auto pieceSize = [&]() -> size_t {
        size_t size = first ? cut : input.size();
        first = false;
        return size;
    };
    return RunStepInPieces(std::move(step), input, pieceSize, [] { return kWholeRoom; });
}

// Feeds bad, which must make step fail, then good, then the end of the
// input.  A failure (result 1) only when all three gave the first failure;
// output holds whatever the later calls made.
template <typename Step>
Expected RunStepAfterFailure(Step& step, const std::string& bad, const std::string& good) {
    std::vector<unsigned char> out(64 * 1024);
    auto feed = [&](const std::string& input) {
        std::vector<unsigned char> given(input.begin(), input.end());
        return step.Feed(given.data(), given.size(), out.data(), out.size());
    };
    StepResult first = feed(bad);
    if (first.state != StepState::Failed) return Expected{};
    Expected outcome = Fail(first.reason);
    auto check = [&](StepResult later) {
        outcome.output.append(reinterpret_cast<const char*>(out.data()), later.produced);
        if (later.state != StepState::Failed || later.reason != first.reason || later.consumed != 0)
            outcome.result = -1;
    };
    check(feed(good));
    check(step.Finish(out.data(), out.size()));
    return outcome;
}

// Runs body(kernel) for each kernel of the list that can run here, the
// portable one first: the tests compare every kernel with the rules, and so
// with the portable one.
template <typename Kernel, typename Body>
void ForEachKernel(std::span<const Kernel> kernels, Body&& body) {
    for (const Kernel& kernel : kernels)
        if (kernel.CanRun()) body(kernel);
}

}  // namespace mimex::test
