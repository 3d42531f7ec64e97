// A block read that fails makes every decoder fail with IoError and leave no
// file, whichever read it is and wherever the buffer edges fall: in the line
// readers, in the decoders' own paths over the stream's buffer, and in the
// raw copy's search for the last byte.
#include "decode/decode_test_util.h"
#include "support/read_faults.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <functional>
#include <string>
#include <vector>

namespace mimex {
namespace {

using test::CountBlockReads;
using test::DecodeRun;
using test::ScopedReadFaults;
using test::TempDir;

// Encoded with soft line breaks, lines of at most 76 characters, and
// escapes for "=", controls and bytes from 0x7F up.
std::string QuotedPrintable(const std::string& data) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    size_t column = 0;
    for (unsigned char c : data) {
        std::string piece;
        if (c == '\n') {
            out += "\r\n";
            column = 0;
            continue;
        }
        if (c >= 0x20 && c < 0x7F && c != '=')
            piece = std::string(1, static_cast<char>(c));
        else
            piece = std::string{'=', hex[c >> 4], hex[c & 15]};
        if (column + piece.size() > 75) {
            out += "=\r\n";
            column = 0;
        }
        out += piece;
        column += piece.size();
    }
    return out + "\r\n";
}

using Decode = std::function<int(FileStream&, const DecodeTarget& output, MimeError&)>;

struct DecoderCase {
    const char* name;
    std::string container;
    Decode decode;
};

Decode Range(test::RangeDecoder decoder, uint64_t start, uint64_t end) {
    return [=](FileStream& stream, const DecodeTarget& output, MimeError& reason) {
        return test::RunRangeDecoder(decoder, stream, start, end, output, reason);
    };
}

Decode WholeRange(test::RangeDecoder decoder, const std::string& container) {
    return Range(decoder, 0, container.size());
}

Decode Uuencode(uint64_t beginOffset) {
    return [=](FileStream& stream, const DecodeTarget& output, MimeError& reason) {
        return test::ResultOf(DecodeUuencodeBlock(stream, beginOffset, output), reason);
    };
}

// Decodes the case's container, from memory, into dir.
DecodeRun RunCase(const DecoderCase& c, const TempDir& dir) {
    test::ContentStream input(c.container);
    if (!input.opened()) return DecodeRun{};
    FileStream& stream = input.stream();
    std::remove(dir.File("out.bin").c_str());  // a clean run's file
    test::NewFile output(dir.File("out.bin"));
    MimeError reason = MimeError::None;
    int result = c.decode(stream, output.Target(), reason);
    return test::Collect(output.path, result, reason);
}

std::vector<DecoderCase> Cases() {
    using test::RangeDecoder;
    std::vector<DecoderCase> cases;
    auto add = [&](const char* name, std::string container, Decode decode) {
        cases.push_back({name, std::move(container), std::move(decode)});
    };
    const std::string text = "Dear reader,\nthe =sign= and caf\xC3\xA9 \t\nend of text\n";
    const std::string bytes = test::PseudoRandomBytes(2000);

    std::string base64 = test::Base64(bytes);
    add("base64", base64, WholeRange(RangeDecoder::Base64, base64));
    std::string qp = QuotedPrintable(text + bytes.substr(0, 400));
    add("quoted-printable", qp, WholeRange(RangeDecoder::QuotedPrintable, qp));
    // To the end of the container: the end of the data ends the range.
    add("quoted-printable, open end", qp, Range(RangeDecoder::QuotedPrintable, 0, kOpenEnd));
    std::string raw = "plain text\r\n" + std::string(1000, 'r') + "\r\n\r\n\r\n";
    add("raw", raw, WholeRange(RangeDecoder::Raw, raw));
    // The search for the last byte reads backwards over many empty lines.
    std::string trailing = "x" + std::string(5000, '\n');
    add("raw, long line-end tail", trailing, WholeRange(RangeDecoder::Raw, trailing));
    std::string uu = "Subject: x\r\n\r\nbegin 644 data.bin\r\n" + test::EncodeUuencodeLines(bytes) +
                     "`\r\nend\r\n";
    add("uuencode", uu, Uuencode(14));
    // Without an end line: the block ends at the end of the container.
    std::string open = "begin 600 a\n" + test::EncodeUuencodeLines(bytes.substr(0, 600));
    add("uuencode to the end", open, Uuencode(0));
    return cases;
}

TEST(DecodersUnderReadFaults, FailWithIoErrorAndLeaveNoFileAtEveryFailedRead) {
    TempDir dir;
    for (const DecoderCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        DecodeRun clean = RunCase(c, dir);
        ASSERT_EQ(clean.result, 0) << static_cast<int>(clean.reason);
        // 4096: the decoders' paths over the buffer meet its edges too.  The
        // sweep makes as many runs as there are reads: one run reads the
        // container in 7-byte pieces only where it is small.
        std::vector<size_t> limits = {61, 4096, 0};
        if (c.container.size() <= 1500) limits.insert(limits.begin(), 7);
        for (size_t limit : limits) {
            DecodeRun cut;
            long fills = CountBlockReads(limit, [&] { cut = RunCase(c, dir); });
            ASSERT_EQ(cut.result, 0) << "fill limit " << limit;
            EXPECT_EQ(cut.output, clean.output) << "fill limit " << limit;
            for (long failAt = 1; failAt <= fills; ++failAt) {
                for (bool persistent : {false, true}) {
                    DecodeRun faulty;
                    {
                        ScopedReadFaults faults(limit, failAt, persistent);
                        faulty = RunCase(c, dir);
                    }
                    std::string where = "fill limit " + std::to_string(limit) + ", read " +
                                        std::to_string(failAt) + (persistent ? " on" : " once");
                    EXPECT_EQ(faulty.result, 1) << where;
                    EXPECT_EQ(faulty.reason, MimeError::IoError) << where;
                    EXPECT_FALSE(faulty.fileLeft) << where;
                }
            }
        }
    }
}

// The second reproduction: a read that failed once inside a line used to
// leave half a line, decoded on its own, and the other half as a line of its
// own: "=" at the cut was taken for a soft line break, and the file came out
// different from a clean run, as a success.
TEST(DecodersUnderReadFaults, AFailedReadInsideAQuotedPrintableLineFailsTheDecode) {
    TempDir dir;
    DecoderCase c{"quoted-printable", "abc=\r\nline two =3D value=\r\n three\r\n", {}};
    c.decode = WholeRange(test::RangeDecoder::QuotedPrintable, c.container);
    ASSERT_EQ(RunCase(c, dir).output, "abcline two = value three\r\n");
    // Reads of 16 bytes: the second one, from "two =", fails.
    ScopedReadFaults faults(16, 2);
    DecodeRun faulty = RunCase(c, dir);
    EXPECT_EQ(faulty.result, 1);
    EXPECT_EQ(faulty.reason, MimeError::IoError);
    EXPECT_FALSE(faulty.fileLeft);
}

}  // namespace
}  // namespace mimex
