// The encoders' steps over memory: the input is encoded whole and in
// pieces of sizes taken from the first byte, with little output room; both
// texts must be the same, and decoding it with the decoding steps must give
// the input back.
#include "fuzz_support.h"

#include "decode/decode_steps.h"
#include "decode/step_runner.h"
#include "rebuild/encode_steps.h"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using mimex::fuzz::Fail;

// Feeds the input in random pieces of 1 to largestPiece bytes and collects the text. The seed
// fixes both the cuts and the output room, so a failing input can be replayed. Empty input skips
// the loop and goes straight to Finish.
template <typename Encoder>
std::string Encode(const uint8_t* in, size_t size, size_t largestPiece, uint32_t seed) {
    std::mt19937 random(seed);
    Encoder encoder;
    std::string text;
    size_t position = 0;
    while (position < size) {
        size_t piece = std::uniform_int_distribution<size_t>(1, largestPiece)(random);
        if (piece > size - position) piece = size - position;
        size_t used = 0;
        // The encoder may take only part of a piece when room is short; the rest is offered again
        // with a new buffer.
        while (used < piece) {
            std::vector<unsigned char> out(std::uniform_int_distribution<size_t>(
                Encoder::kMinRoom, 2 * Encoder::kMinRoom)(random));
            mimex::StepResult step =
                encoder.Feed(in + position + used, piece - used, out.data(), out.size());
            // Checked before the counts are used: a larger produced would make the append read
            // past the buffer, a larger consumed would push used past the piece.
            if (step.produced > out.size() || step.consumed > piece - used)
                Fail("encoder went past its input or room");
            if (step.state != mimex::StepState::More) Fail("encoder ended before its Finish");
            // Without progress this loop would not end. Output without consumed input is allowed.
            if (step.consumed == 0 && step.produced == 0) Fail("encoder made no progress");
            text.append(reinterpret_cast<const char*>(out.data()), step.produced);
            used += step.consumed;
        }
        position += piece;
    }
    // Finish is called once, so kMinRoom must be enough for whatever is still held back.
    std::vector<unsigned char> out(Encoder::kMinRoom);
    mimex::StepResult last = encoder.Finish(out.data(), out.size());
    if (last.produced > out.size()) Fail("encoder finished past its room");
    if (last.state != mimex::StepState::Done) Fail("encoder not done at its Finish");
    return text.append(reinterpret_cast<const char*>(out.data()), last.produced);
}

template <typename Encoder, typename MakeDecoder>
void RoundTrip(const uint8_t* in, size_t size, size_t largestPiece, const std::string& prefix,
               MakeDecoder makeDecoder, const char* what) {
    std::string whole = Encode<Encoder>(in, size, size + 1, 1);
    if (Encode<Encoder>(in, size, largestPiece, largestPiece) != whole)
        Fail(what, "pieces change the text");
    // The encoder's text has no begin line of its own, so the uuencode caller supplies one as the
    // prefix.
    std::string text = prefix + whole;
    mimex::test::Expected back =
        mimex::test::RunStep(makeDecoder(text.size()), text, mimex::test::Piecing::Random, 7);
    if (back.result != 0) Fail(what, "the text does not decode");
    // Comparing whole strings also catches a wrong length, such as padding bytes left at the end.
    if (back.output != std::string(reinterpret_cast<const char*>(in), size))
        Fail(what, "the text decodes to other bytes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // Gives 1 to 256. The added 1 keeps the distribution's range valid when the byte is 0, which
    // means one byte at a time.
    size_t largestPiece = 1 + data[0];
    RoundTrip<mimex::Base64Encoder>(
        data + 1, size - 1, largestPiece, "",
        [](uint64_t length) { return mimex::Base64Step(length); }, "base64");
    // The decoder takes no length here, so the lambda ignores it.
    RoundTrip<mimex::Uuencoder>(
        data + 1, size - 1, largestPiece, "begin 644 x\r\n",
        [](uint64_t) { return mimex::UuencodeStep(); }, "uuencode");
    return 0;
}
