// Helpers of the decoding tests: run a decoder over a container held in
// memory (or written into a temporary directory first) and collect what it
// left behind.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <utility>

#include "decode/decoders.h"
#include "parser/structure.h"
#include "platform/file_stream.h"
#include "platform/platform.h"
#include "support/mail_builder.h"
#include "support/content_stream.h"
#include "support/temp_dir.h"

namespace mimex {

inline void PrintTo(MimeError reason, std::ostream* os) {
    *os << "MimeError(" << static_cast<int>(reason) << ")";
}

namespace test {

enum class RangeDecoder { Base64, QuotedPrintable, Raw };

struct DecodeRun {
    int result = -1;
    MimeError reason = MimeError::None;
    bool fileLeft = false;  // whether the output path exists afterwards
    std::string output;     // its content when it exists
};

inline const char* Name(RangeDecoder decoder) {
    switch (decoder) {
        case RangeDecoder::Base64: return "base64";
        case RangeDecoder::QuotedPrintable: return "quoted-printable";
        case RangeDecoder::Raw: return "raw";
    }
    return "?";
}

// A new file at path, made as the engine makes its work files: empty,
// exclusively, and held open for the decoder to write through.
struct NewFile {
    explicit NewFile(std::string at) : path(std::move(at)) {
        int descriptor = -1;
        if (platform::CreateExclusiveFile(path.c_str(), &descriptor) ==
            platform::CreateResult::Created)
            (void)file.Adopt(descriptor);
    }
    DecodeTarget Target() { return {file, path.c_str()}; }

    std::string path;
    OutputFile file;
};

// 0 for success, 1 with the reason for a failure, as the tests compare them.
inline int ResultOf(Outcome outcome, MimeError& reason) {
    if (outcome) return 0;
    reason = outcome.reason();
    return 1;
}

inline int RunRangeDecoder(RangeDecoder decoder, FileStream& container, uint64_t start,
                           uint64_t end, const DecodeTarget& target, MimeError& reason) {
    switch (decoder) {
        case RangeDecoder::Base64:
            return ResultOf(DecodeBase64Range(container, start, end, target), reason);
        case RangeDecoder::QuotedPrintable:
            return ResultOf(DecodeQuotedPrintableRange(container, start, end, target), reason);
        case RangeDecoder::Raw:
            return ResultOf(CopyRawRange(container, start, end, target), reason);
    }
    return -1;
}

inline DecodeRun Collect(const std::string& path, int result, MimeError reason) {
    DecodeRun outcome;
    outcome.result = result;
    outcome.reason = reason;
    outcome.fileLeft = FileExists(path);
    if (outcome.fileLeft) outcome.output = ReadFile(path);
    return outcome;
}

// The directory of the decodes below, one for the whole program (making
// one for every decode would cost more than the decode).  Each decode
// removes what it left there.
inline const TempDir& DecodeDirectory() {
    static const TempDir dir;
    return dir;
}

inline DecodeRun CollectAndRemove(const std::string& path, int result, MimeError reason) {
    DecodeRun outcome = Collect(path, result, reason);
    std::remove(path.c_str());
    return outcome;
}

// Decodes container[start, end).
inline DecodeRun DecodeRange(RangeDecoder decoder, const std::string& container, uint64_t start,
                             uint64_t end, Source source = Source::Memory) {
    ContentStream input(container, source);
    if (!input.opened()) return DecodeRun{};
    FileStream& stream = input.stream();
    NewFile output(DecodeDirectory().File("out.bin"));
    MimeError reason = MimeError::None;
    int result = RunRangeDecoder(decoder, stream, start, end, output.Target(), reason);
    return CollectAndRemove(output.path, result, reason);
}

// Decodes the whole container as the range.
inline DecodeRun DecodeAll(RangeDecoder decoder, const std::string& container,
                           Source source = Source::Memory) {
    return DecodeRange(decoder, container, 0, container.size(), source);
}

inline DecodeRun DecodeUuencode(const std::string& container, uint64_t beginOffset = 0,
                                Source source = Source::Memory) {
    ContentStream input(container, source);
    if (!input.opened()) return DecodeRun{};
    FileStream& stream = input.stream();
    NewFile output(DecodeDirectory().File("out.bin"));
    MimeError reason = MimeError::None;
    int result = ResultOf(DecodeUuencodeBlock(stream, beginOffset, output.Target()), reason);
    return CollectAndRemove(output.path, result, reason);
}

// Reference encoder for round trips over larger inputs (base64: Base64 in
// support/mail_builder.h).
// Data lines of up to 45 bytes, with the grave accent for zero values.
inline std::string EncodeUuencodeLines(const std::string& data) {
    auto symbol = [](uint32_t value) { return static_cast<char>(value == 0 ? '`' : value + 0x20); };
    std::string text;
    for (size_t line = 0; line < data.size(); line += 45) {
        size_t count = data.size() - line < 45 ? data.size() - line : 45;
        text += static_cast<char>(0x20 + count);
        for (size_t i = 0; i < count; i += 3) {
            uint32_t bits = 0;
            for (size_t k = 0; k < 3; ++k) {
                bits <<= 8;
                if (i + k < count) bits |= static_cast<unsigned char>(data[line + i + k]);
            }
            for (int shift = 18; shift >= 0; shift -= 6) text += symbol((bits >> shift) & 63);
        }
        text += "\n";
    }
    return text;
}

// Deterministic bytes of every value.
inline std::string PseudoRandomBytes(size_t count, uint32_t seed = 12345) {
    std::string data(count, '\0');
    for (size_t i = 0; i < count; ++i) {
        seed = seed * 1103515245u + 12345u;
        data[i] = static_cast<char>(seed >> 23);
    }
    return data;
}

}  // namespace test
}  // namespace mimex
