// The four body decoders against plain transcriptions of their rules, over
// random input: small bodies full of odd bytes, and large ones that cross the
// stream's buffer blocks at every alignment.  The decoders take shortcuts for
// common lines and groups; they must give exactly what the rules give, the
// same bytes on success and the same reason on failure.  The containers are
// read from memory; the first (a large one) from a file as well.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "decode/decoders.h"
#include "decode_test_util.h"
#include "decoding_rules.h"
#include "parser/structure.h"
#include "platform/file_stream.h"
#include "random_bodies.h"
#include "support/temp_dir.h"

namespace mimex {
namespace {

using namespace test;

// Counts the rounds that matched, split by whether the rules called for success or failure. Each
// test ends by asking for a minimum of both, so a generator that drifts towards one kind of body
// makes the test fail instead of leaving half the rules untried.
struct Tally {
    int succeeded = 0;
    int failed = 0;
};

// The first round reads its container from a file, the others from memory.
Source SourceOf(int round) { return round == 0 ? Source::File : Source::Memory; }

// describe() names the case; it is asked only when the comparison fails.
template <typename Describe>
void Compare(const Expected& expected, const test::DecodeRun& outcome, const Describe& describe,
             Tally& tally) {
    bool same = outcome.result == expected.result &&
                (expected.result == 0 ? outcome.fileLeft && outcome.output == expected.output
                                      : outcome.reason == expected.reason && !outcome.fileLeft);
    const std::string what = same ? std::string() : describe();
    ASSERT_EQ(outcome.result, expected.result) << what;
    if (expected.result == 0) {
        ASSERT_TRUE(outcome.fileLeft) << what;
        ASSERT_TRUE(outcome.output == expected.output) << what;
        ++tally.succeeded;
    } else {
        ASSERT_EQ(outcome.reason, expected.reason) << what;
        ASSERT_FALSE(outcome.fileLeft) << what;
        ++tally.failed;
    }
}

TEST(DecodersAgainstRules, Base64MatchesTheRules) {
    Random random(4711);
    Tally tally;
    for (int round = 0; round < 1500; ++round) {
        bool large = round % 50 == 0;
        std::string prefix = Prefix(random);
        std::string body = RandomBase64(random, large ? Uniform(random, 140000, 200000)
                                                      : Uniform(random, 0, 300),
                                        large ? 400 : Uniform(random, 1, 3));
        std::string container = prefix + body + kAfter;
        uint64_t start, end;
        PickRange(random, prefix.size(), body.size(), start, end);
        Expected expected = RefBase64(container, start, end);
        auto outcome =
            test::DecodeRange(test::RangeDecoder::Base64, container, start, end, SourceOf(round));
        ASSERT_NO_FATAL_FAILURE(Compare(
            expected, outcome, [&] { return Describe(container, start, end); }, tally));
    }
    EXPECT_GT(tally.succeeded, 300);
    EXPECT_GT(tally.failed, 300);
}

TEST(DecodersAgainstRules, QuotedPrintableMatchesTheRules) {
    Random random(815);
    Tally tally;
    for (int round = 0; round < 1500; ++round) {
        bool large = round % 50 == 0;
        std::string prefix = Prefix(random);
        std::string body = RandomQuotedPrintable(random, large ? Uniform(random, 140000, 200000)
                                                               : Uniform(random, 0, 250),
                                                 large ? 20000 : Uniform(random, 10, 60));
        std::string container = prefix + body + kAfter;
        uint64_t start, end;
        PickRange(random, prefix.size(), body.size(), start, end);
        Expected expected = RefQuotedPrintable(container, start, end);
        auto outcome = test::DecodeRange(test::RangeDecoder::QuotedPrintable, container, start,
                                         end, SourceOf(round));
        ASSERT_NO_FATAL_FAILURE(Compare(
            expected, outcome, [&] { return Describe(container, start, end); }, tally));
    }
    EXPECT_GT(tally.succeeded, 300);
    EXPECT_GT(tally.failed, 300);
}

TEST(DecodersAgainstRules, UuencodeMatchesTheRules) {
    Random random(1234);
    Tally tally;
    for (int round = 0; round < 1500; ++round) {
        bool large = round % 50 == 0;
        std::string prefix = Prefix(random);
        std::string block = RandomUuBlock(random, large ? Uniform(random, 2500, 3500)
                                                        : Uniform(random, 0, 5),
                                          large ? 3000 : Uniform(random, 2, 8));
        std::string container = prefix + block;
        Expected expected = RefUuencode(container, prefix.size());
        auto outcome = test::DecodeUuencode(container, prefix.size(), SourceOf(round));
        ASSERT_NO_FATAL_FAILURE(Compare(
            expected, outcome, [&] { return Describe(container, prefix.size(), 0); }, tally));
    }
    EXPECT_GT(tally.succeeded, 300);
    EXPECT_GT(tally.failed, 300);
}

TEST(DecodersAgainstRules, RawCopyMatchesTheRules) {
    Random random(99);
    Tally tally;
    static const std::string kPieces[] = {"text", " ", "\r\n", "\n", "\r", "\xe9", std::string(1, '\0')};
    for (int round = 0; round < 600; ++round) {
        bool large = round % 50 == 0;
        std::string prefix = Prefix(random);
        std::string body;
        size_t size = large ? Uniform(random, 70000, 140000) : Uniform(random, 0, 30);
        while (body.size() < size) body += kPieces[Uniform(random, 0, std::size(kPieces) - 1)];
        if (Chance(random, 3)) body += std::string(Uniform(random, 1, large ? 9000 : 9), '\n');
        std::string container = prefix + body + kAfter;
        uint64_t start, end;
        PickRange(random, prefix.size(), body.size(), start, end);
        Expected expected = RefRawCopy(container, start, end);
        auto outcome =
            test::DecodeRange(test::RangeDecoder::Raw, container, start, end, SourceOf(round));
        ASSERT_NO_FATAL_FAILURE(Compare(
            expected, outcome, [&] { return Describe(container, start, end); }, tally));
    }
    EXPECT_GT(tally.succeeded, 100);
    EXPECT_GT(tally.failed, 100);
}

// A read that fails is no end of the data: a decoder that meets one must not
// report the bytes before it as the whole part.  Reading the process's own
// memory at address 0 fails with an I/O error.
TEST(DecodersAgainstRules, ReadErrorIsNoSuccess) {
    FileStream probe;
    if (!probe.Open("/proc/self/mem") || probe.Fill() || !probe.Error())
        GTEST_SKIP() << "no file whose reads fail";
    test::TempDir dir;
    std::string output = dir.File("out.bin");
    struct Run {
        const char* label;
        Outcome (*decode)(FileStream&, const DecodeTarget&);
    };
    const Run runs[] = {
        {"base64",
         [](FileStream& s, const DecodeTarget& out) { return DecodeBase64Range(s, 0, 100, out); }},
        {"quoted-printable, open end",
         [](FileStream& s, const DecodeTarget& out) {
             return DecodeQuotedPrintableRange(s, 0, kOpenEnd, out);
         }},
        {"quoted-printable",
         [](FileStream& s, const DecodeTarget& out) {
             return DecodeQuotedPrintableRange(s, 0, 100, out);
         }},
        {"uuencode",
         [](FileStream& s, const DecodeTarget& out) { return DecodeUuencodeBlock(s, 0, out); }},
        {"raw copy",
         [](FileStream& s, const DecodeTarget& out) { return CopyRawRange(s, 0, 100, out); }},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.label);
        FileStream stream;
        ASSERT_TRUE(stream.Open("/proc/self/mem"));
        test::NewFile file(output);
        MimeError reason = MimeError::None;
        EXPECT_EQ(test::ResultOf(run.decode(stream, file.Target()), reason), 1);
        EXPECT_EQ(reason, MimeError::IoError);
        EXPECT_FALSE(test::FileExists(output));
    }
}

}  // namespace
}  // namespace mimex
