#include "rebuild/encoders.h"

#include <cstring>

#include "rebuild/encode_steps.h"

namespace mimex {
namespace {

// Runs an encoder over the whole input, from the stream's buffer straight
// into the output's.  A read error also ends the data, so it is told apart
// by the stream's error flag.
template <typename Encoder>
int EncodeInput(FileStream& input, OutputFile& output, Encoder& encoder, MimeError& reason) {
    for (;;) {
        auto* out = reinterpret_cast<char*>(output.Reserve(Encoder::kMinRoom));
        if (out == nullptr) {
            reason = MimeError::WriteFailed;
            return 1;
        }
        if (input.Available() == 0 && !input.Fill()) {
            if (input.Error()) {
                reason = MimeError::IoError;
                return 1;
            }
            output.Commit(encoder.Finish(out));
            return 0;
        }
        EncodeProgress step = encoder.Encode(input.Data(), input.Available(), out, output.Room());
        output.Commit(step.produced);
        input.Consume(step.consumed);
    }
}

}  // namespace

int EncodeBase64Stream(FileStream& input, OutputFile& output, MimeError& reason) {
    reason = MimeError::None;
    if (!input.Seek(0)) {
        reason = MimeError::IoError;
        return 1;
    }
    Base64Encoder encoder;
    return EncodeInput(input, output, encoder, reason);
}

int UuencodeStream(FileStream& input, OutputFile& output, const char* fileName, MimeError& reason) {
    reason = MimeError::None;
    if (!input.Seek(0)) {
        reason = MimeError::IoError;
        return 1;
    }
    if (fileName == nullptr) fileName = "";
    static constexpr char kBegin[] = "begin 644 ";
    if (!output.WriteAll(kBegin, sizeof kBegin - 1) ||
        !output.WriteAll(fileName, std::strlen(fileName)) || !output.WriteAll("\r\n", 2)) {
        reason = MimeError::WriteFailed;
        return 1;
    }
    Uuencoder encoder;
    return EncodeInput(input, output, encoder, reason);
}

}  // namespace mimex
