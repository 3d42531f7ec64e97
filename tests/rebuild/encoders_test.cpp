/*
 * Checks the base64 and uuencode encoders by comparing their text with fixed strings and with slow
 * reference encoders written here. The stream encoders run from a real input file to a real output
 * file, which is closed and read back. The step encoders run over memory, fed in random pieces
 * with small output areas and then finished, and must give the same text as the references.
 * Further tests cover rewinding the input, a read that fails and a write that fails. Random data
 * comes from fixed seeds, so a failing size can be repeated.
 */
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
std::string EncodeFile(const std::string& content, Encode encode) {
    test::TempDir dir;
    std::string in = dir.Write("in.bin", content);
    std::string out = dir.File("out.txt");
    FileStream input;
    // EXPECT is used throughout because the ASSERT macros return without a value, which a function
    // returning a string cannot do.
    EXPECT_TRUE(input.Open(in.c_str()));
    OutputFile output;
    EXPECT_TRUE(output.Create(out.c_str()));
    Outcome encoded = encode(input, output);
    EXPECT_TRUE(encoded) << "reason " << static_cast<int>(encoded.reason());
    // The output is buffered, so it has to be closed before the file is read back; otherwise the
    // tail of the text could be absent.
    EXPECT_TRUE(output.Close());
    return test::ReadFile(out);
}

std::string Base64(const std::string& content) {
    return EncodeFile(content,
                      [](FileStream& i, OutputFile& o) { return EncodeBase64Stream(i, o); });
}

std::string Uuencode(const std::string& content, const char* name = "a.bin") {
    return EncodeFile(content,
                      [name](FileStream& i, OutputFile& o) { return UuencodeStream(i, o, name); });
}

// Line-by-line encoders that follow the byte-at-a-time description of the
// formats directly; the batched encoders must produce the same text.  A
// group of three bytes gives four six-bit values, high bits first, each
// written as the alphabet's symbol.
void EncodeGroup(const unsigned char bytes[3], char out[4], char (*symbol)(unsigned)) {
    // For "Man" the bytes 4D 61 6E join to 0x4D616E; shifts of 18, 12, 6 and 0 give 19, 22, 5 and
    // 46, which base64 writes as "TWFu" and uuencode as "36%N".
    unsigned bits = unsigned{bytes[0]} << 16 | unsigned{bytes[1]} << 8 | bytes[2];
    for (int k = 0; k < 4; ++k) out[k] = symbol((bits >> (18 - 6 * k)) & 63);
}
char Base64Symbol(unsigned value) {
    return "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[value];
}
// Zero would become a space under the plus 32 rule, so it is written as a backquote; the values 1
// to 63 become '!' to '_'.
char UuSymbol(unsigned value) { return value == 0 ? '`' : static_cast<char>(value + 32); }

// Gathers bytes into groups of three and breaks lines at 72 symbols, which is 54 input bytes. The
// output is the full lines followed by a padded last line, if one is left over.
std::string ReferenceBase64(const std::string& data) {
    std::string out, line;
    unsigned char group[3] = {0, 0, 0};
    int k = 0;
    char chars[4];
    for (unsigned char c : data) {
        group[k++] = c;
        if (k == 3) {
            EncodeGroup(group, chars, Base64Symbol);
            line.append(chars, 4);
            k = 0;
            // Cleared so that a short last group is filled up with zero bits and not with bytes of
            // the group before it.
            group[0] = group[1] = group[2] = 0;
        }
        if (line.size() == 72) {
            out += line + "\r\n";
            line.clear();
        }
    }
    // One byte left over gives two symbols and two bytes give three; the loop below pads with '='
    // to a multiple of four, so "M" becomes "TQ==" and "Ma" becomes "TWE=".
    if (k > 0) {
        EncodeGroup(group, chars, Base64Symbol);
        line.append(chars, static_cast<size_t>(k + 1));
    }
    // Reached with an empty line when the data is empty or a multiple of 54 bytes long; returning
    // here avoids a stray blank line.
    if (line.empty()) return out;
    while (line.size() % 4 != 0) line += '=';
    return out + line + "\r\n";
}

std::string ReferenceUuencode(const std::string& data, const std::string& name) {
    std::string out = "begin 644 " + name + "\r\n";
    size_t pos = 0;
    while (pos < data.size()) {
        size_t count = std::min<size_t>(45, data.size() - pos);
        // The first character of a line carries its byte count plus 32: 45 gives 'M', 3 gives '#'
        // and 1 gives '!'.
        std::string line(1, static_cast<char>(count + 32));
        for (size_t g = 0; g < count; g += 3) {
            // Missing bytes of the last group stay zero and all four symbols are still written;
            // the count at the line's start tells how many bytes are real.
            unsigned char group[3] = {0, 0, 0};
            for (size_t i = 0; i < 3 && g + i < count; ++i)
                group[i] = static_cast<unsigned char>(data[pos + g + i]);
            char chars[4];
            EncodeGroup(group, chars, UuSymbol);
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
    // The bits split into 63, 63, 59 and 61, so this covers both the last symbol of the alphabet
    // and its digits.
    EXPECT_EQ(Base64("\xFF\xFE\xFD"), "//79\r\n");
    EXPECT_EQ(Base64("Man"), "TWFu\r\n");
    EXPECT_EQ(Base64("Ma"), "TWE=\r\n");
    EXPECT_EQ(Base64("M"), "TQ==\r\n");
    EXPECT_EQ(Base64(""), "");
}

TEST(Base64Encoder, LineLengths) {
    std::string out54 = Base64(std::string(54, 'x'));
    // 54 bytes make 18 groups, hence 72 symbols, plus two characters for the line end.
    ASSERT_EQ(out54.size(), 74u);
    EXPECT_EQ(out54.substr(72), "\r\n");
    EXPECT_EQ(out54.find('='), std::string::npos);

    std::string out55 = Base64(std::string(55, 'x'));
    // The one byte left over, 'x' or 0x78, splits into 30 and 0, written "eA" and padded.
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
    EXPECT_EQ(Uuencode(std::string(3, '\0'), "z"), "begin 644 z\r\n#````\r\n`\r\nend\r\n");

    EXPECT_EQ(Uuencode("Cat", "c.txt"), "begin 644 c.txt\r\n#0V%T\r\n`\r\nend\r\n");
    EXPECT_EQ(Uuencode("", "empty name.doc"), "begin 644 empty name.doc\r\n`\r\nend\r\n");
    // A short last group keeps all four characters.
    EXPECT_EQ(Uuencode("C", "c"), "begin 644 c\r\n!0P``\r\n`\r\nend\r\n");
}

TEST(Uuencoder, LineLengths) {
    std::string out45 = Uuencode(std::string(45, 'x'), "x");
    std::string header = "begin 644 x\r\n";
    std::string closing = "`\r\nend\r\n";
    // A full line is one count character and 60 symbols, followed by a two-character line end.
    ASSERT_EQ(out45.size(), header.size() + 61 + 2 + closing.size());
    EXPECT_EQ(out45[header.size()], 'M');
    std::string fullLine = out45.substr(header.size(), 63);

    std::string out46 = Uuencode(std::string(46, 'x'), "x");
    EXPECT_EQ(out46, header + fullLine + "!>```\r\n" + closing);
}

TEST(Uuencoder, MatchesLineByLineEncodingAtBatchEdges) {
    // 5760 bytes are 128 full lines of 45, tested together with one byte less and one byte more.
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
        // Feed may take only part of the piece when the room is small, so the rest is offered
        // again with a new output area until the piece is used up.
        while (used < piece) {
            std::vector<unsigned char> out(std::uniform_int_distribution<size_t>(
                Encoder::kMinRoom, 4 * Encoder::kMinRoom)(random));
            StepResult step =
                encoder.Feed(in + position + used, piece - used, out.data(), out.size());
            EXPECT_EQ(step.state, StepState::More);
            EXPECT_LE(step.produced, out.size());
            text.append(reinterpret_cast<const char*>(out.data()), step.produced);
            used += step.consumed;
        }
        position += piece;
    }
    // Finish is given only the least room, which must be enough for whatever the encoder still
    // holds plus any closing text.
    std::vector<unsigned char> out(Encoder::kMinRoom);
    StepResult end = encoder.Finish(out.data(), out.size());
    EXPECT_EQ(end.state, StepState::Done);
    text.append(reinterpret_cast<const char*>(out.data()), end.produced);
    return text;
}

TEST(EncoderSteps, InAnyPiecesMatchLineByLineEncoding) {
    for (size_t size : {0u, 1u, 2u, 3u, 44u, 45u, 46u, 53u, 54u, 55u, 108u, 1000u, 20001u}) {
        std::string data = RandomBytes(size, static_cast<unsigned>(size) + 11);
        std::string base64 = ReferenceBase64(data);
        std::string uu = ReferenceUuencode(data, "x");
        uu = uu.substr(uu.find('\n') + 1);  // the begin line is the writer's
        // Pieces of one byte split groups and lines across Feed calls, so the encoder has to carry
        // its unfinished state from call to call.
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
    // Moves the input off its start; the full "TWFu" expected below shows that the encoder goes
    // back to the beginning by itself. The second encoder likewise starts with the input at its
    // end.
    ASSERT_EQ(test::NextByte(input), 'M');
    OutputFile output;
    ASSERT_TRUE(output.Create(out.c_str()));
    EXPECT_TRUE(EncodeBase64Stream(input, output));
    EXPECT_EQ(test::NextByte(input), -1);
    EXPECT_TRUE(UuencodeStream(input, output, "m"));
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
    EXPECT_EQ(EncodeBase64Stream(input, output), Outcome(MimeError::IoError));
    EXPECT_EQ(UuencodeStream(input, output, "x"), Outcome(MimeError::IoError));
    ASSERT_TRUE(output.Close());
    // The base64 encoder leaves nothing behind, while the uuencoder has already put out its begin
    // line when the first read fails; no closing lines follow.
    EXPECT_EQ(test::ReadFile(out), "begin 644 x\r\n");
}

TEST(Encoders, WriteFailureIsReported) {
    test::TempDir dir;
    // Encoded, this is over 400,000 characters, more than the output's largest buffer of 256 KiB,
    // so a write has to happen while the encoder is still running and not first at the close.
    std::string in = dir.Write("in.bin", RandomBytes(300000, 3));
    for (int uu = 0; uu < 2; ++uu) {
        FileStream input;
        ASSERT_TRUE(input.Open(in.c_str()));
        OutputFile output;
        // This device can be opened but refuses writes as if the disk were full.
        if (!output.Create("/dev/full")) GTEST_SKIP() << "no /dev/full";
        Outcome result =
            uu ? UuencodeStream(input, output, "x") : EncodeBase64Stream(input, output);
        EXPECT_EQ(result, Outcome(MimeError::WriteFailed));
        (void)output.Close();
    }
}

}  // namespace
}  // namespace mimex
