// The decoding steps over memory, without files, against the plain
// transcriptions of the rules: random bodies fed whole, a byte at a time and
// in random pieces, with output room from the least a step takes up.  The
// base64, quoted-printable and uuencode steps run with each of their
// kernels that can run here.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "decode/decode_steps.h"
#include "decoding_rules.h"
#include "random_bodies.h"
#include "step_runner.h"

namespace mimex {
namespace {

using namespace test;

// A failed comparison names the body, the range and the piecing, as
// describe() gives them; it is asked only then, since writing out every
// body that passes would cost more than decoding it.
template <typename Describe>
void ExpectSame(const Expected& expected, const Expected& got, const Describe& describe) {
    if (got.result == expected.result &&
        (expected.result == 0 ? got.output == expected.output : got.reason == expected.reason))
        return;
    const std::string what = describe();
    ASSERT_EQ(got.result, expected.result) << what;
    if (expected.result == 0)
        ASSERT_TRUE(got.output == expected.output) << what;
    else
        ASSERT_EQ(got.reason, expected.reason) << what;
}

// Large bodies only whole and in random pieces: a byte at a time they cost
// too much for what they add.
bool Worth(Piecing piecing, size_t size) { return piecing != Piecing::Bytes || size < 20000; }

TEST(DecodeSteps, Base64MatchesTheRulesInAnyPiecesWithEveryKernel) {
    ForEachKernel(Base64Kernels(), [](const Base64Kernel& kernel) {
        SCOPED_TRACE(kernel.name);
        Random random(4711);
        for (int round = 0; round < 400; ++round) {
            bool large = round % 50 == 0;
            std::string prefix = Prefix(random);
            std::string body = RandomBase64(
                random, large ? Uniform(random, 70000, 140000) : Uniform(random, 0, 300),
                large ? 400 : Uniform(random, 1, 3));
            std::string container = prefix + body + kAfter;
            uint64_t start, end;
            PickRange(random, prefix.size(), body.size(), start, end);
            Expected expected = RefBase64(container, start, end);
            for (Piecing piecing : kPiecings) {
                if (!Worth(piecing, container.size())) continue;
                Expected got = RunStep(Base64Step(start < end ? end - start : 0, kernel),
                                       container.substr(start), piecing, round);
                ASSERT_NO_FATAL_FAILURE(ExpectSame(expected, got, [&] {
                    return Describe(container, start, end) + ", " + Name(piecing);
                }));
            }
        }
    });
}

// Every byte in every place of lines that the kernels take in blocks of 32
// symbols (a whole block, two, and 76 symbols whose last block overlaps
// the one before): a refused byte, a pad, a blank or a line end anywhere
// must give what the rules give.
TEST(DecodeSteps, Base64TakesEveryByteInEveryPlaceOfALineWithEveryKernel) {
    ForEachKernel(Base64Kernels(), [](const Base64Kernel& kernel) {
        SCOPED_TRACE(kernel.name);
        Random random(31);
        for (size_t length : {32u, 64u, 76u}) {
            std::string line;
            for (size_t i = 0; i < length; ++i) line += kBase64Alphabet[Uniform(random, 0, 63)];
            for (size_t place = 0; place < length; ++place) {
                for (int byte = 0; byte < 256; ++byte) {
                    std::string body = line;
                    body[place] = static_cast<char>(byte);
                    body += "\r\n" + line + "\r\n";
                    Expected expected = RefBase64(body, 0, body.size());
                    Expected got = RunStep(Base64Step(body.size(), kernel), body, Piecing::Whole);
                    ASSERT_NO_FATAL_FAILURE(ExpectSame(expected, got, [&] {
                        return "length " + std::to_string(length) + ", byte " +
                               std::to_string(byte) + " at " + std::to_string(place);
                    }));
                }
            }
        }
    });
}

// Lines that the line kernels take, with the input cut after every byte: a
// piece that ends inside a later line, right after its CR, or right after
// its LF.  Each piece is exactly as large as what it holds, so a kernel
// that reads past it shows under AddressSanitizer.
TEST(DecodeSteps, Base64LineKernelsReadNothingPastAPiece) {
    ForEachKernel(Base64Kernels(), [](const Base64Kernel& kernel) {
        SCOPED_TRACE(kernel.name);
        Random random(76);
        for (size_t length : {32u, 76u}) {
            for (const char* end : {"\r\n", "\n"}) {
                std::string body;
                for (int line = 0; line < 4; ++line) {
                    for (size_t i = 0; i < length; ++i)
                        body += kBase64Alphabet[Uniform(random, 0, 63)];
                    body += end;
                }
                Expected expected = RefBase64(body, 0, body.size());
                for (size_t cut = 1; cut < body.size(); ++cut) {
                    Expected got = RunStepInTwo(Base64Step(body.size(), kernel), body, cut);
                    ASSERT_NO_FATAL_FAILURE(ExpectSame(expected, got, [&] {
                        return "length " + std::to_string(length) + ", cut after " +
                               std::to_string(cut);
                    }));
                }
            }
        }
    });
}

TEST(DecodeSteps, QuotedPrintableMatchesTheRulesWithEveryKernel) {
    ForEachKernel(QuotedPrintableKernels(), [](const QuotedPrintableKernel& kernel) {
        SCOPED_TRACE(kernel.name);
        Random random(815);
        for (int round = 0; round < 400; ++round) {
            bool large = round % 50 == 0;
            std::string prefix = Prefix(random);
            std::string body = RandomQuotedPrintable(
                random, large ? Uniform(random, 70000, 140000) : Uniform(random, 0, 250),
                large ? 20000 : Uniform(random, 10, 60));
            std::string container = prefix + body + kAfter;
            uint64_t start, end;
            PickRange(random, prefix.size(), body.size(), start, end);
            Expected expected = RefQuotedPrintable(container, start, end);
            for (Piecing piecing : kPiecings) {
                if (!Worth(piecing, container.size())) continue;
                Expected got = RunStep(QuotedPrintableStep(start < end ? end - start : 0, kernel),
                                       container.substr(start), piecing, round);
                ASSERT_NO_FATAL_FAILURE(ExpectSame(expected, got, [&] {
                    return Describe(container, start, end) + ", " + Name(piecing);
                }));
            }
        }
    });
}

// Lines thick with escapes: both outcomes must be well represented.
TEST(DecodeSteps, QuotedPrintableEscapeLinesMatchTheRulesWithEveryKernel) {
    ForEachKernel(QuotedPrintableKernels(), [](const QuotedPrintableKernel& kernel) {
        SCOPED_TRACE(kernel.name);
        Random random(20261222);
        int succeeded = 0;
        constexpr int kRounds = 3000;
        for (int round = 0; round < kRounds; ++round) {
            size_t lines = Uniform(random, 1, 3);
            std::string body;
            for (size_t i = 0; i < lines; ++i) body += RandomEscapeLine(random, i + 1 == lines);
            Expected expected = RefQuotedPrintable(body, 0, body.size());
            succeeded += expected.result == 0;
            for (Piecing piecing : kPiecings) {
                Expected got =
                    RunStep(QuotedPrintableStep(body.size(), kernel), body, piecing, round);
                ASSERT_NO_FATAL_FAILURE(ExpectSame(expected, got, [&] {
                    return testing::PrintToString(body) + ", " + Name(piecing);
                }));
            }
        }
        EXPECT_GT(succeeded, kRounds / 4);
        EXPECT_LT(succeeded, kRounds * 3 / 4);
    });
}

// One odd piece in every place of lines of every length about the longest
// common line, with every line end, between ordinary lines: the places where
// the wide kernels split a line into words and vectors (bytes 31 to 33, 62
// to 66, the limit of 85) and the bytes that they take (tabs) or leave to
// the exact rules.
TEST(DecodeSteps, QuotedPrintableLinesMatchTheRulesWithAnOddPieceAnywhere) {
    static const std::string kPieces[] = {"=3D", "=e9", "\t", "=", "==", "=4", "=G0", "\r", "\x7f",
                                          "\x80", "\x1f", "=\r", " ", "\t=",
                                          // Digits next to the bytes just outside their ranges.
                                          "=/0", "=0:", "=@0", "=0`", "=g0"};
    static const std::string kEnds[] = {"\n", "\r\n", "=\n", "=\r\n", " \r\n", "\t\n"};
    const std::string before = "an ordinary line, =C3=A9 and more\r\n";
    // Enough behind the line for the kernels' wide reads.
    const std::string after = before + before + before + before + before;
    for (size_t length = 0; length <= 90; ++length) {
        // Nothing new between these.
        if ((length > 3 && length < 29) || (length > 35 && length < 60) ||
            (length > 68 && length < 82))
            continue;
        for (const std::string& piece : kPieces) {
            for (size_t place = 0; place + piece.size() <= length; ++place) {
                for (const std::string& end : kEnds) {
                    std::string line = std::string(length, 'x');
                    line.replace(place, piece.size(), piece);
                    std::string body = before + line + end + after;
                    // What the rules give, once for all the kernels.
                    Expected expected = RefQuotedPrintable(body, 0, body.size());
                    ForEachKernel(
                        QuotedPrintableKernels(), [&](const QuotedPrintableKernel& kernel) {
                            Expected got = RunStep(QuotedPrintableStep(body.size(), kernel), body,
                                                   Piecing::Whole);
                            ExpectSame(expected, got, [&] {
                                return testing::PrintToString(line + end) + ", " + kernel.name;
                            });
                        });
                    ASSERT_FALSE(HasFailure());
                }
            }
        }
    }
}

TEST(DecodeSteps, UuencodeMatchesTheRulesInAnyPiecesWithEveryKernel) {
    ForEachKernel(UuencodeKernels(), [](const UuencodeKernel& kernel) {
        SCOPED_TRACE(kernel.name);
        Random random(1234);
        for (int round = 0; round < 400; ++round) {
            bool large = round % 50 == 0;
            std::string prefix = Prefix(random);
            std::string block =
                RandomUuBlock(random, large ? Uniform(random, 1500, 2500) : Uniform(random, 0, 5),
                              large ? 3000 : Uniform(random, 2, 8));
            std::string container = prefix + block;
            Expected expected = RefUuencode(container, prefix.size());
            for (Piecing piecing : kPiecings) {
                if (!Worth(piecing, container.size())) continue;
                Expected got = RunStep(UuencodeStep(kernel), block, piecing, round);
                ASSERT_NO_FATAL_FAILURE(ExpectSame(expected, got, [&] {
                    return Describe(container, prefix.size(), 0) + ", " + Name(piecing);
                }));
            }
        }
    });
}

// Data lines of every count, with an odd byte in every place (or none) and
// every line end, between full lines: where the kernels' blocks begin, end
// and overlap, and the symbols at the edges of the range (the blank, the
// grave accent) and just outside it.
TEST(DecodeSteps, UuencodeLinesMatchTheRulesWithAnOddByteAnywhereWithEveryKernel) {
    ForEachKernel(UuencodeKernels(), [](const UuencodeKernel& kernel) {
        SCOPED_TRACE(kernel.name);
        static const char kOdd[] = {'\x1f', ' ', '`', '\x61', '\x80', '\n', '\r', '\0', 'M'};
        static const std::string kEnds[] = {"\n", "\r\n", "x\n", "\r\r\n"};
        const std::string full = "M" + std::string(60, '!') + "\n";
        for (int count = 0; count <= 46; ++count) {
            std::string symbols;
            for (int k = 0; k < (count + 2) / 3 * 4; ++k)
                symbols += static_cast<char>(0x21 + k % 63);
            for (size_t place = 0; place <= symbols.size(); ++place) {
                for (char odd : kOdd) {
                    if (place == symbols.size() && odd != kOdd[0]) break;  // no odd byte: once
                    for (const std::string& end : kEnds) {
                        std::string line = static_cast<char>(0x20 + count) + symbols;
                        if (place < symbols.size()) line[1 + place] = odd;
                        std::string block =
                            "begin 644 a\n" + full + line + end + full + full + "end\n";
                        Expected expected = RefUuencode(block, 0);
                        Expected got = RunStep(UuencodeStep(kernel), block, Piecing::Whole);
                        ASSERT_NO_FATAL_FAILURE(ExpectSame(
                            expected, got, [&] { return testing::PrintToString(line + end); }));
                    }
                }
            }
        }
    });
}

TEST(DecodeSteps, RawCopyKeepsAllButTheLineEndsAtTheEnd) {
    Random random(99);
    static const std::string kPieces[] = {
        "text", " ", "\r\n", "\n", "\r", "\xe9", std::string(1, '\0')};
    for (int round = 0; round < 2000; ++round) {
        std::string body;
        size_t size = Uniform(random, 0, 30);
        while (body.size() < size) body += kPieces[Uniform(random, 0, std::size(kPieces) - 1)];
        if (Chance(random, 3)) body += std::string(Uniform(random, 1, 9), '\n');
        Expected expected = RefRawCopy(body, 0, body.size());
        size_t length =
            LengthWithoutLineEnds(reinterpret_cast<const unsigned char*>(body.data()), body.size());
        Expected got = length == 0 ? Fail(MimeError::IoError)
                                   : Expected{0, MimeError::None, body.substr(0, length)};
        ASSERT_NO_FATAL_FAILURE(
            ExpectSame(expected, got, [&] { return testing::PrintToString(body); }));
        // The step, which holds back each run of line ends until more
        // content follows it, whatever the pieces.
        for (Piecing piecing : kPiecings) {
            got = RunStep(RawCopyStep(body.size()), body, piecing, static_cast<uint32_t>(round));
            ASSERT_NO_FATAL_FAILURE(ExpectSame(expected, got, [&] {
                return testing::PrintToString(body) + ", " + Name(piecing);
            }));
        }
    }
}

// A run of line ends longer than the step holds is not kept: the step ends
// before it and says where it began; a shorter one is held across pieces.
TEST(DecodeSteps, RawCopyLeavesARunTooLongToHold) {
    const std::string longRun(RawCopyStep::kHeldRun + 1, '\n');
    for (Piecing piecing : kPiecings) {
        SCOPED_TRACE(Name(piecing));
        Expected got = RunStep(RawCopyStep(longRun.size() + 2), "ab" + longRun, piecing);
        EXPECT_EQ(got.output, "ab");
        EXPECT_EQ(got.result, 0);

        std::string held = "ab" + std::string(RawCopyStep::kHeldRun, '\r') + "cd\r\n";
        got = RunStep(RawCopyStep(held.size()), held, piecing);
        EXPECT_TRUE(got.output == held.substr(0, held.size() - 2));
    }
    // Where the run began, for the caller to copy it again.
    std::string body = "ab" + longRun + "cd";
    RawCopyStep step(body.size());
    std::vector<unsigned char> out(1024);
    StepResult result = step.Feed(reinterpret_cast<const unsigned char*>(body.data()),
                                  body.size() - 2, out.data(), out.size());
    EXPECT_EQ(result.state, StepState::Done);
    EXPECT_EQ(result.produced, 2u);
    EXPECT_EQ(step.LongRunStart(), std::optional<uint64_t>(2));
    EXPECT_TRUE(step.HasWrittenContent());
}

// A step that failed stays failed: later input, even good input, and the
// end of the input give the same failure and no output.
TEST(DecodeSteps, AFailedStepStaysFailed) {
    struct Case {
        const char* label;
        std::function<Expected(const std::string&, const std::string&)> run;
        std::string bad;
        std::string good;
        MimeError reason;
    };
    auto twice = [](auto step) {
        return [step](const std::string& bad, const std::string& good) mutable {
            return RunStepAfterFailure(step, bad, good);
        };
    };
    const Case cases[] = {
        {"base64", twice(Base64Step(100)), "QU*D", "QUJD\r\n", MimeError::BadData},
        {"quoted-printable", twice(QuotedPrintableStep(100)), "=ZZ\r\n", "abc\r\n",
         MimeError::BadData},
        {"quoted-printable, long line", twice(QuotedPrintableStep(5000)),
         std::string(1001, 'a') + "\n", "abc\r\n", MimeError::LineTooLong},
        {"uuencode", twice(UuencodeStep()), "begin 644 a\n\x7f\n", "#86)C\n", MimeError::BadData},
        {"raw copy", twice(RawCopyStep(0)), "", "abc\r\n", MimeError::IoError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Expected got = c.run(c.bad, c.good);
        EXPECT_EQ(got.result, 1);
        EXPECT_EQ(got.reason, c.reason);
        EXPECT_EQ(got.output, "");
    }
}

// The steps stop where their content ends and leave the rest of the input.
TEST(DecodeSteps, StopAtTheEndOfTheirContent) {
    for (Piecing piecing : kPiecings) {
        SCOPED_TRACE(Name(piecing));
        EXPECT_EQ(RunStep(Base64Step(4), "QUJD*refused", piecing).output, "ABC");
        EXPECT_EQ(RunStep(QuotedPrintableStep(5), "a=3D\r\n\xff refused", piecing).output,
                  "a=\r\n");
        // A line begun inside the range runs to its line feed.
        EXPECT_EQ(RunStep(QuotedPrintableStep(2), "abc=3D\r\n\xff", piecing).output, "abc=\r\n");
        EXPECT_EQ(RunStep(UuencodeStep(), "begin 644 a\n#86)C\nend\n\xff refused", piecing).output,
                  "abc");
    }
}

}  // namespace
}  // namespace mimex
