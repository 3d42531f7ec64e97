#include "rebuild/encoders.h"
#include "rebuild/encode_steps.h"
#include "support/content_stream.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace mimex {
namespace {

// Encodes content (written to a file) with one of the stream encoders and
// returns the output file's bytes.
template <typename Encode>
std::string EncodeFile(const std::string& content, Encode encode, int* result = nullptr,
                       MimeError* reasonOut = nullptr) {
    test::TempDir dir;
    std::string in = dir.Write("in.bin", content);
    std::string out = dir.File("out.txt");
    FileStream input;
    EXPECT_TRUE(input.Open(in.c_str()));
    OutputFile output;
    EXPECT_TRUE(output.Create(out.c_str()));
    MimeError reason = MimeError::BadState;
    int r = encode(input, output, reason);
    EXPECT_TRUE(output.Close());
    if (result) *result = r;
    if (reasonOut) *reasonOut = reason;
    return test::ReadFile(out);
}

std::string Base64(const std::string& content) {
    int result = -1;
    MimeError reason = MimeError::BadState;
    std::string out = EncodeFile(
        content, [](FileStream& i, OutputFile& o, MimeError& r) { return EncodeBase64Stream(i, o, r); },
        &result, &reason);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(reason, MimeError::None);
    return out;
}

std::string Uuencode(const std::string& content, const char* name = "a.bin") {
    int result = -1;
    MimeError reason = MimeError::BadState;
    std::string out = EncodeFile(
        content,
        [name](FileStream& i, OutputFile& o, MimeError& r) { return UuencodeStream(i, o, name, r); },
        &result, &reason);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(reason, MimeError::None);
    return out;
}

// Line-by-line encoders that follow the byte-at-a-time description of the
// formats directly; the batched encoders must produce the same text.
std::string ReferenceBase64(const std::string& data) {
    std::string out, line;
    unsigned char group[3] = {0, 0, 0};
    int k = 0;
    char chars[4];
    for (unsigned char c : data) {
        group[k++] = c;
        if (k == 3) {
            EncodeBase64Group(group, chars);
            line.append(chars, 4);
            k = 0;
            group[0] = group[1] = group[2] = 0;
        }
        if (line.size() == 72) {
            out += line + "\r\n";
            line.clear();
        }
    }
    if (k > 0) {
        EncodeBase64Group(group, chars);
        line.append(chars, static_cast<size_t>(k + 1));
    }
    if (line.empty()) return out;
    while (line.size() % 4 != 0) line += '=';
    return out + line + "\r\n";
}

std::string ReferenceUuencode(const std::string& data, const std::string& name) {
    std::string out = "begin 644 " + name + "\r\n";
    size_t pos = 0;
    while (pos < data.size()) {
        size_t count = std::min<size_t>(45, data.size() - pos);
        std::string line(1, static_cast<char>(count + 32));
        for (size_t g = 0; g < count; g += 3) {
            unsigned char group[3] = {0, 0, 0};
            for (size_t i = 0; i < 3 && g + i < count; ++i)
                group[i] = static_cast<unsigned char>(data[pos + g + i]);
            char chars[4];
            UuencodeGroup(group, chars);
            line.append(chars, 4);
        }
        out += line + "\r\n";
        pos += count;
    }
    return out + "`\r\nend\r\n";
}

std::string RandomBytes(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string data(size, '\0');
    for (auto& c : data) c = static_cast<char>(random() & 0xFF);
    return data;
}

TEST(Base64Encoder, GroupsAndShortInputs) {
    char out[4];
    const unsigned char man[3] = {'M', 'a', 'n'};
    EncodeBase64Group(man, out);
    EXPECT_EQ(std::string(out, 4), "TWFu");
    const unsigned char high[3] = {0xFF, 0xFE, 0xFD};
    EncodeBase64Group(high, out);
    EXPECT_EQ(std::string(out, 4), "//79");

    EXPECT_EQ(Base64("Man"), "TWFu\r\n");
    EXPECT_EQ(Base64("Ma"), "TWE=\r\n");
    EXPECT_EQ(Base64("M"), "TQ==\r\n");
    EXPECT_EQ(Base64(""), "");
}

TEST(Base64Encoder, LineLengths) {
    std::string out54 = Base64(std::string(54, 'x'));
    ASSERT_EQ(out54.size(), 74u);
    EXPECT_EQ(out54.substr(72), "\r\n");
    EXPECT_EQ(out54.find('='), std::string::npos);

    std::string out55 = Base64(std::string(55, 'x'));
    EXPECT_EQ(out55, out54 + "eA==\r\n");

    // A multiple of 54 ends with a full line and no empty line after it.
    std::string out108 = Base64(std::string(108, 'x'));
    EXPECT_EQ(out108, out54 + out54);
}

TEST(Base64Encoder, MatchesLineByLineEncodingAtBatchEdges) {
    // 6912 input bytes fill one batch of lines; sizes around it and around
    // the stream's 64 KiB buffer are the interesting ones.
    for (size_t size : {1u, 53u, 56u, 6911u, 6912u, 6913u, 65535u, 65536u, 65537u, 200001u}) {
        std::string data = RandomBytes(size, static_cast<unsigned>(size));
        EXPECT_EQ(Base64(data), ReferenceBase64(data)) << size;
    }
}

TEST(Uuencoder, GroupsAndShortInputs) {
    char out[4];
    const unsigned char cat[3] = {'C', 'a', 't'};
    UuencodeGroup(cat, out);
    EXPECT_EQ(std::string(out, 4), "0V%T");
    const unsigned char zeros[3] = {0, 0, 0};
    UuencodeGroup(zeros, out);
    EXPECT_EQ(std::string(out, 4), "````");

    EXPECT_EQ(Uuencode("Cat", "c.txt"), "begin 644 c.txt\r\n#0V%T\r\n`\r\nend\r\n");
    EXPECT_EQ(Uuencode("", "empty name.doc"), "begin 644 empty name.doc\r\n`\r\nend\r\n");
    // A short last group keeps all four characters.
    EXPECT_EQ(Uuencode("C", "c"), "begin 644 c\r\n!0P``\r\n`\r\nend\r\n");
}

TEST(Uuencoder, LineLengths) {
    std::string out45 = Uuencode(std::string(45, 'x'), "x");
    std::string header = "begin 644 x\r\n";
    std::string closing = "`\r\nend\r\n";
    ASSERT_EQ(out45.size(), header.size() + 61 + 2 + closing.size());
    EXPECT_EQ(out45[header.size()], 'M');
    std::string fullLine = out45.substr(header.size(), 63);

    std::string out46 = Uuencode(std::string(46, 'x'), "x");
    EXPECT_EQ(out46, header + fullLine + "!>```\r\n" + closing);
}

TEST(Uuencoder, MatchesLineByLineEncodingAtBatchEdges) {
    for (size_t size : {1u, 44u, 46u, 5759u, 5760u, 5761u, 65536u, 100003u}) {
        std::string data = RandomBytes(size, static_cast<unsigned>(size) + 7);
        EXPECT_EQ(Uuencode(data, "r.bin"), ReferenceUuencode(data, "r.bin")) << size;
    }
}

// An encoder over memory: the input in pieces of random size (or whole),
// output areas of random room from the least the encoder takes, exactly as
// large as the room so that a write past it shows under AddressSanitizer.
template <typename Encoder>
std::string EncodeInPieces(const std::string& data, size_t largestPiece, unsigned seed) {
    std::mt19937 random(seed);
    Encoder encoder;
    std::string text;
    const auto* in = reinterpret_cast<const unsigned char*>(data.data());
    size_t position = 0;
    while (position < data.size()) {
        size_t piece = std::uniform_int_distribution<size_t>(1, largestPiece)(random);
        piece = std::min(piece, data.size() - position);
        size_t used = 0;
        while (used < piece) {
            std::vector<char> out(std::uniform_int_distribution<size_t>(
                Encoder::kMinRoom, 4 * Encoder::kMinRoom)(random));
            EncodeProgress step = encoder.Encode(in + position + used, piece - used, out.data(),
                                                 out.size());
            EXPECT_LE(step.produced, out.size());
            text.append(out.data(), step.produced);
            used += step.consumed;
        }
        position += piece;
    }
    std::vector<char> out(Encoder::kMinRoom);
    text.append(out.data(), encoder.Finish(out.data()));
    return text;
}

TEST(EncoderSteps, InAnyPiecesMatchLineByLineEncoding) {
    for (size_t size : {0u, 1u, 2u, 3u, 44u, 45u, 46u, 53u, 54u, 55u, 108u, 1000u, 20001u}) {
        std::string data = RandomBytes(size, static_cast<unsigned>(size) + 11);
        std::string base64 = ReferenceBase64(data);
        std::string uu = ReferenceUuencode(data, "x");
        uu = uu.substr(uu.find('\n') + 1);  // the begin line is the writer's
        for (size_t largestPiece : {size_t{1}, size_t{7}, size_t{100}, data.size() + 1}) {
            SCOPED_TRACE(std::to_string(size) + " bytes, pieces up to " +
                         std::to_string(largestPiece));
            EXPECT_EQ(EncodeInPieces<Base64Encoder>(data, largestPiece, 1), base64);
            EXPECT_EQ(EncodeInPieces<Uuencoder>(data, largestPiece, 2), uu);
        }
    }
}

TEST(Encoders, RewindInputAndLeaveItAtItsEnd) {
    test::TempDir dir;
    std::string in = dir.Write("in.bin", "Man");
    std::string out = dir.File("out.txt");
    FileStream input;
    ASSERT_TRUE(input.Open(in.c_str()));
    ASSERT_EQ(test::NextByte(input), 'M');
    OutputFile output;
    ASSERT_TRUE(output.Create(out.c_str()));
    MimeError reason = MimeError::BadState;
    EXPECT_EQ(EncodeBase64Stream(input, output, reason), 0);
    EXPECT_EQ(test::NextByte(input), -1);
    EXPECT_EQ(UuencodeStream(input, output, "m", reason), 0);
    ASSERT_TRUE(output.Close());
    EXPECT_EQ(test::ReadFile(out), "TWFu\r\nbegin 644 m\r\n#36%N\r\n`\r\nend\r\n");
}

// A stream whose reads fail: positioned reads of unmapped memory give EIO.
TEST(Encoders, ReadErrorEndsTheLoopWithIoError) {
    FileStream input;
    if (!input.Open("/proc/self/mem")) GTEST_SKIP() << "no /proc/self/mem";
    test::TempDir dir;
    std::string out = dir.File("out.txt");
    OutputFile output;
    ASSERT_TRUE(output.Create(out.c_str()));
    MimeError reason = MimeError::None;
    EXPECT_EQ(EncodeBase64Stream(input, output, reason), 1);
    EXPECT_EQ(reason, MimeError::IoError);
    reason = MimeError::None;
    EXPECT_EQ(UuencodeStream(input, output, "x", reason), 1);
    EXPECT_EQ(reason, MimeError::IoError);
    ASSERT_TRUE(output.Close());
    EXPECT_EQ(test::ReadFile(out), "begin 644 x\r\n");
}

TEST(Encoders, WriteFailureIsReported) {
    test::TempDir dir;
    std::string in = dir.Write("in.bin", RandomBytes(300000, 3));
    for (int uu = 0; uu < 2; ++uu) {
        FileStream input;
        ASSERT_TRUE(input.Open(in.c_str()));
        OutputFile output;
        if (!output.Create("/dev/full")) GTEST_SKIP() << "no /dev/full";
        MimeError reason = MimeError::None;
        int result = uu ? UuencodeStream(input, output, "x", reason)
                        : EncodeBase64Stream(input, output, reason);
        EXPECT_EQ(result, 1);
        EXPECT_EQ(reason, MimeError::WriteFailed);
        output.Close();
    }
}

}  // namespace
}  // namespace mimex
