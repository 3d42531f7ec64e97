#include "rebuild/encoders.h"

#include <cstring>

#include "parser/step_driver.h"
#include "rebuild/encode_steps.h"

namespace mimex {

Outcome EncodeBase64Stream(FileStream& input, OutputFile& output) {
    if (!input.Seek(0)) return MimeError::IoError;
    Base64Encoder encoder;
    return RunStep(input, output, encoder);
}

Outcome UuencodeStream(FileStream& input, OutputFile& output, const char* fileName) {
    if (!input.Seek(0)) return MimeError::IoError;
    if (fileName == nullptr) fileName = "";
    static constexpr char kBegin[] = "begin 644 ";
    if (!output.WriteAll(kBegin, sizeof kBegin - 1) ||
        !output.WriteAll(fileName, std::strlen(fileName)) || !output.WriteAll("\r\n", 2))
        return MimeError::WriteFailed;
    Uuencoder encoder;
    return RunStep(input, output, encoder);
}

}  // namespace mimex
