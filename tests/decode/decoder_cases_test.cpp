// One table of decoder cases, each run through its decoder from a file and
// through its step in memory, whole, a byte at a time and in random pieces
// (each step with every kernel that can run here).  The outcome is the
// same either way: the bytes on success, the reason on failure, and no file
// left behind after a failure.

#include <gtest/gtest.h>

#include <string>

#include "decode/decode_steps.h"
#include "decode/decoders.h"
#include "decode_test_util.h"
#include "step_runner.h"

namespace mimex {
namespace {

using namespace test;

// Checks four content decodings against fixed inputs with written-out results; the enum picks the
// decoder and the step that a table row runs through. Both tests walk the same table and meet in
// ExpectOutcome, which compares an Expected with the row. FromFile gets that Expected from the
// decoders that write a file, after checking whether the file was left; the in-memory test gets it
// from a new step for each piecing and kernel. The file decodes share one output path, which is
// removed after each decode so that the next can create it exclusively. The table is built from
// kLine83 and Printable(), which must stay above it.
enum class Decoding { Base64, QuotedPrintable, Uuencode, Raw };
// Short names for the enum values, so that a table row stays readable with its decoding spelled
// out.
constexpr Decoding kBase64 = Decoding::Base64;
constexpr Decoding kQuotedPrintable = Decoding::QuotedPrintable;
constexpr Decoding kUuencode = Decoding::Uuencode;
constexpr Decoding kRaw = Decoding::Raw;

// One row: the whole input is the range to decode, from offset 0 to its size, so a case that ends
// "at the container's end" ends its range there too. Either output or reason is compared,
// depending on result, never both.
struct DecoderCase {
    // Shown by SCOPED_TRACE when a check fails. Labels are no keys: "empty range" stands for both
    // base64 and quoted-printable, so tell such rows apart by their decoding.
    const char* label;
    Decoding decoding;
    std::string input;  // for uuencode: the data lines; the begin line is put in front
    // 0 for success or 1 for failure, as ResultOf() gives them. The other values that can turn up,
    // -1 and -2, must not be used here, since they mark runs that went wrong outside the decoding.
    int result;
    // Compared only when result is 1; rows that succeed carry MimeError::None as a filler.
    MimeError reason;
    // Compared only when result is 0; rows that fail leave it empty.
    std::string output;
};

// As long as a line can be with its CR LF inside the limit of 85 bytes: 83 + 2 = 85 passes, and
// one more "a" makes 86 and is refused. Five blanks behind it still pass, because they are trimmed
// before the length counts.
const std::string kLine83(83, 'a');

// The text serves as both input and expected output, so it may hold nothing that decoding changes:
// no "=", which starts an escape, and no blank or tab right before a line end, which would be
// trimmed. The lines end in "?", "_" and "~".
std::string Printable() {
    // Tab and every printable byte but "=", in lines short enough.
    std::string printable = "\t";
    for (int c = 0x20; c <= 0x7E; ++c) {
        if (c != '=') printable += static_cast<char>(c);
        // True at 0x3F and 0x5F, which gives lines of 32, 32 and 31 characters, far below the
        // limit of 85 bytes.
        if (c % 32 == 31) printable += "\r\n";
    }
    // The loop stops at 0x7E, one short of the next break, so the last line still needs its line
    // end.
    return printable + "\r\n";
}

// A pad counts as a zero symbol and takes a byte off its group: "Q=JD" has the values 16, 0, 9, 3,
// which make 0x40 0x02 0x43, and the one pad leaves "@\x02". In uuencode, "#" is a count of 3
// (0x23 - 0x20), and "86)C" has the values 24, 22, 9, 35, which make "abc". A NUL is BadData in
// base64 but BinaryData in quoted-printable and uuencode. Inputs with a NUL inside need the
// std::string constructor that takes a length, since the plain one stops at the NUL.
const DecoderCase kCases[] = {
    // base64
    {"plain group", kBase64, "QUJD", 0, MimeError::None, "ABC"},
    {"one pad", kBase64, "QUI=", 0, MimeError::None, "AB"},
    {"two pads", kBase64, "QQ==", 0, MimeError::None, "A"},
    {"groups after a padded group", kBase64, "QQ==QUJD", 0, MimeError::None, "AABC"},
    {"pad inside a group", kBase64, "Q=JD", 0, MimeError::None, "@\x02"},
    {"two lines", kBase64, "QUJD\r\nQUJD", 0, MimeError::None, "ABCABC"},
    {"group across a line break", kBase64, "QU\r\nJD\n", 0, MimeError::None, "ABC"},
    {"blanks and tabs between symbols", kBase64, " Q U\tJ D ", 0, MimeError::None, "ABC"},
    {"unfinished group dropped", kBase64, "QUJDQUJ", 0, MimeError::None, "ABC"},
    {"bytes 0 to 47", kBase64, "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4v",
     0, MimeError::None,
     std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b", 12) +
         "\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a"
         "\x1b\x1c\x1d\x1e\x1f !\"#$%&'()*+,-./"},
    {"upper symbols", kBase64, "+/+/", 0, MimeError::None, "\xfb\xff\xbf"},
    {"last symbols", kBase64, "wxyz0123456789+/", 0, MimeError::None,
     "\xc3\x1c\xb3\xd3\x5d\xb7\xe3\x9e\xbb\xf3\xdf\xbf"},
    {"three pads", kBase64, "Q===", 1, MimeError::BadData, ""},
    {"four pads", kBase64, "====", 1, MimeError::BadData, ""},
    {"minus", kBase64, "QU-JD", 1, MimeError::BadData, ""},
    {"full stop after data", kBase64, "QUJD.", 1, MimeError::BadData, ""},
    {"8-bit byte", kBase64, "QUJD\xe9", 1, MimeError::BadData, ""},
    {"NUL byte", kBase64, std::string("QU\0JD", 5), 1, MimeError::BadData, ""},
    {"vertical tab is no blank", kBase64, "QUJD\v", 1, MimeError::BadData, ""},
    {"empty range", kBase64, "", 0, MimeError::None, ""},
    // quoted-printable
    {"upper-case escape", kQuotedPrintable, "a=3Db\r\n", 0, MimeError::None, "a=b\r\n"},
    {"lower-case escape", kQuotedPrintable, "a=3db\r\n", 0, MimeError::None, "a=b\r\n"},
    {"8-bit escape", kQuotedPrintable, "caf=E9\n", 0, MimeError::None, "caf\xe9\n"},
    {"soft break joins lines", kQuotedPrintable, "abc=\r\ndef\r\n", 0, MimeError::None,
     "abcdef\r\n"},
    {"soft break before LF", kQuotedPrintable, "abc=\ndef\n", 0, MimeError::None, "abcdef\n"},
    {"soft break at the container's end", kQuotedPrintable, "abc=", 0, MimeError::None, "abc"},
    {"soft break before a lone CR", kQuotedPrintable, "ab=\rcd\n", 0, MimeError::None, "ab"},
    {"line ends kept as they are", kQuotedPrintable, "a\r\nb\nc", 0, MimeError::None, "a\r\nb\nc"},
    {"CR inside a line is a byte", kQuotedPrintable, "a\rb\n", 0, MimeError::None, "a\rb\n"},
    {"equals and one byte at the end", kQuotedPrintable, "x=4", 0, MimeError::None, "x4"},
    {"equals and one escape-like byte at the end", kQuotedPrintable, "x==", 0, MimeError::None,
     "x"},
    {"bad pair", kQuotedPrintable, "=ZZ\r\n", 1, MimeError::BadData, ""},
    {"half-bad pair", kQuotedPrintable, "=4G\r\n", 1, MimeError::BadData, ""},
    {"digit and line end", kQuotedPrintable, "=4\n", 1, MimeError::BadData, ""},
    {"digit and CR LF", kQuotedPrintable, "=4\r\n", 1, MimeError::BadData, ""},
    {"equals where a digit must stand", kQuotedPrintable, "ab==41cd\r\n", 1, MimeError::BadData,
     ""},
    {"equals as second digit", kQuotedPrintable, "ab=4=41\r\n", 1, MimeError::BadData, ""},
    {"empty range", kQuotedPrintable, "", 0, MimeError::None, ""},
    {"blanks before CR LF", kQuotedPrintable, "abc  \r\n", 0, MimeError::None, "abc\r\n"},
    {"blanks and tab before LF", kQuotedPrintable, "abc \t\n", 0, MimeError::None, "abc\n"},
    {"blanks at the container's end", kQuotedPrintable, "abc  ", 0, MimeError::None, "abc"},
    {"blanks inside a line stay", kQuotedPrintable, "a  b\n", 0, MimeError::None, "a  b\n"},
    {"first character stays", kQuotedPrintable, "   \r\n", 0, MimeError::None, " \r\n"},
    {"blanks before a soft break stay", kQuotedPrintable, "a  =\r\nb", 0, MimeError::None, "a  b"},
    {"85 bytes with CR LF", kQuotedPrintable, kLine83 + "\r\n", 0, MimeError::None,
     kLine83 + "\r\n"},
    {"86 bytes with CR LF", kQuotedPrintable, kLine83 + "a\r\n", 1, MimeError::BadData, ""},
    {"85 bytes once trimmed", kQuotedPrintable, kLine83 + "     \r\n", 0, MimeError::None,
     kLine83 + "\r\n"},
    {"86 bytes without line end", kQuotedPrintable, kLine83 + "abc", 1, MimeError::BadData, ""},
    {"1001 characters", kQuotedPrintable, std::string(1001, 'a') + "\n", 1, MimeError::LineTooLong,
     ""},
    {"8-bit byte", kQuotedPrintable, "caf\xe9\r\n", 1, MimeError::BadData, ""},
    {"DEL", kQuotedPrintable, "a\x7f\r\n", 1, MimeError::BadData, ""},
    {"control byte", kQuotedPrintable, "a\x01\r\n", 1, MimeError::BadData, ""},
    {"form feed", kQuotedPrintable, "a\f\r\n", 1, MimeError::BadData, ""},
    {"NUL byte", kQuotedPrintable, std::string("a\0b\r\n", 5), 1, MimeError::BinaryData, ""},
    {"bad byte after a good line", kQuotedPrintable, "good\r\nbad\x80\r\n", 1, MimeError::BadData,
     ""},
    // uuencode (the begin line is put in front)
    {"three bytes", kUuencode, "#86)C\nend\n", 0, MimeError::None, "abc"},
    {"CR LF line ends", kUuencode, "#86)C\r\nend\r\n", 0, MimeError::None, "abc"},
    {"count of one", kUuencode, "!86)C\nend\n", 0, MimeError::None, "a"},
    {"rest of the line ignored once the count is used", kUuencode, "!86)C86)C\nend\n", 0,
     MimeError::None, "a"},
    {"refused byte after the count is used", kUuencode, "!86)C\x7f\xff\nend\n", 0, MimeError::None,
     "a"},
    {"two lines", kUuencode, "#86)C\n#86)C\nend\n", 0, MimeError::None, "abcabc"},
    {"grave accent only", kUuencode, "`\nend\n", 0, MimeError::None, ""},
    {"grave accent as zero symbol", kUuencode, "#````\nend\n", 0, MimeError::None,
     std::string(3, '\0')},
    {"blank as zero symbol", kUuencode, "#    \nend\n", 0, MimeError::None, std::string(3, '\0')},
    {"group across lines", kUuencode, "#86)\n#C\nend\n", 0, MimeError::None, "abc"},
    {"count of the second line decides", kUuencode, "#86)\n!C\nend\n", 0, MimeError::None, "a"},
    {"short line leaves its group open", kUuencode, "#86\nend\n", 0, MimeError::None, ""},
    {"empty lines skipped", kUuencode, "\n#86)C\n\nend\n", 0, MimeError::None, "abc"},
    {"line starting with a blank skipped", kUuencode, " \x01\x02 junk\n#86)C\nend\n", 0,
     MimeError::None, "abc"},
    {"nothing read after the end line", kUuencode, "#86)C\nend\nN garbage\n", 0, MimeError::None,
     "abc"},
    {"no end line", kUuencode, "#86)C\n", 0, MimeError::None, "abc"},
    {"last line without line end", kUuencode, "#86)C", 0, MimeError::None, "abc"},
    {"END is data", kUuencode, "#86)C\nEND\n", 0, MimeError::None, "abc"},
    {"end with a blank is refused", kUuencode, "#86)C\nend \n", 1, MimeError::BadData, ""},
    {"count byte N", kUuencode, "N86)C\nend\n", 1, MimeError::BadData, ""},
    {"count byte above N", kUuencode, "a86)C\nend\n", 1, MimeError::BadData, ""},
    {"control count byte", kUuencode,
     "\x01"
     "86)C\nend\n",
     1, MimeError::BadData, ""},
    {"lower-case symbol", kUuencode, "#86)c\nend\n", 1, MimeError::BadData, ""},
    {"8-bit symbol", kUuencode, "#86)\xe9\nend\n", 1, MimeError::BadData, ""},
    {"NUL", kUuencode, std::string("#86\0C\nend\n", 10), 1, MimeError::BinaryData, ""},
    {"over-long line", kUuencode, "M" + std::string(1000, 'A') + "\nend\n", 1,
     MimeError::LineTooLong, ""},
    // raw copy
    {"line before a boundary", kRaw, "text\r\n", 0, MimeError::None, "text"},
    {"several line ends", kRaw, "abc\r\n\r\n", 0, MimeError::None, "abc"},
    {"bare LF and CR", kRaw, "abc\n\r\r\n", 0, MimeError::None, "abc"},
    {"inner line ends kept", kRaw, "a\r\n\r\nb\r\n", 0, MimeError::None, "a\r\n\r\nb"},
    {"no line end", kRaw, "abc", 0, MimeError::None, "abc"},
    {"every byte value", kRaw, std::string("\0\xff\x01 x\t", 6) + "\r\n", 0, MimeError::None,
     std::string("\0\xff\x01 x\t", 6)},
    {"one CR LF", kRaw, "\r\n", 1, MimeError::IoError, ""},
    {"only line ends", kRaw, "\r\n\n\r", 1, MimeError::IoError, ""},
    {"empty", kRaw, "", 1, MimeError::IoError, ""},
    {"printable bytes and tab pass", kQuotedPrintable, Printable(), 0, MimeError::None,
     Printable()},
};

// Stands at offset 0 of the container, where DecodeUuencode() is told to look for it. The step
// reads this line itself, so the in-memory test puts it in front as well.
const char kBeginLine[] = "begin 644 a.txt\n";

// Turns a DecodeRun into the Expected that the steps also give, so that one comparison serves both
// tests. An input that could not be opened keeps the initial result of -1 and has no file, so it
// passes the check on the file below; it still fails the test, because no row expects -1. A file
// that is there after a failure, or missing after a success, becomes -2, which no row expects
// either.
Expected FromFile(const DecoderCase& c) {
    DecodeRun outcome;
    switch (c.decoding) {
    // Source::File is given since the helpers read from memory by default.
    case Decoding::Base64: outcome = DecodeAll(RangeDecoder::Base64, c.input, Source::File); break;
    case Decoding::QuotedPrintable:
        outcome = DecodeAll(RangeDecoder::QuotedPrintable, c.input, Source::File);
        break;
    case Decoding::Uuencode: outcome = DecodeUuencode(kBeginLine + c.input, 0, Source::File); break;
    case Decoding::Raw: outcome = DecodeAll(RangeDecoder::Raw, c.input, Source::File); break;
    }
    // A failure leaves no file; a success leaves one, even an empty one.
    if (outcome.fileLeft != (outcome.result == 0)) return Expected{-2, outcome.reason, ""};
    // An empty output with result 0 means here that the file exists and is empty, as for the
    // "empty range" rows.
    return Expected{outcome.result, outcome.reason, outcome.output};
}

// Uses EXPECT, not ASSERT, so a row that differs does not keep the later rows, piecings and
// kernels from running.
void ExpectOutcome(const DecoderCase& c, const Expected& got) {
    EXPECT_EQ(got.result, c.result);
    if (c.result == 0)
        EXPECT_EQ(got.output, c.output);
    else
        EXPECT_EQ(got.reason, c.reason);
}

// The decoders take no kernel argument, so each row runs once here; going through the kernels one
// by one is left to the in-memory test.
TEST(DecoderCases, FromAFile) {
    for (const DecoderCase& c : kCases) {
        SCOPED_TRACE(c.label);
        ExpectOutcome(c, FromFile(c));
    }
}

// The traces nest as label, piecing and kernel, so a failure names the exact combination. The
// row's outcome must not depend on where the input is cut, even inside an escape, a base64 group
// or a CR LF.
TEST(DecoderCases, InMemoryInAnyPieces) {
    for (const DecoderCase& c : kCases) {
        SCOPED_TRACE(c.label);
        for (Piecing piecing : kPiecings) {
            SCOPED_TRACE(Name(piecing));
            switch (c.decoding) {
            case Decoding::Base64:
                ForEachKernel(Base64Kernels(), [&](const Base64Kernel& kernel) {
                    SCOPED_TRACE(kernel.name);
                    // A new step for each run, because a step carries its state along and, once
                    // failed, stays failed. Its size is that of the whole input, so nothing lies
                    // behind the range.
                    ExpectOutcome(c, RunStep(Base64Step(c.input.size(), kernel), c.input, piecing));
                });
                break;
            case Decoding::QuotedPrintable:
                ForEachKernel(QuotedPrintableKernels(), [&](const QuotedPrintableKernel& kernel) {
                    SCOPED_TRACE(kernel.name);
                    // With the range as long as the input, the last line may lack its line end:
                    // "abc=" and "x=4" reach the step's handling of the end of the input.
                    ExpectOutcome(
                        c, RunStep(QuotedPrintableStep(c.input.size(), kernel), c.input, piecing));
                });
                break;
            case Decoding::Uuencode:
                ForEachKernel(UuencodeKernels(), [&](const UuencodeKernel& kernel) {
                    SCOPED_TRACE(kernel.name);
                    // This step takes no size: it stops at the "end" line, or at the end of the
                    // input in rows such as "no end line".
                    ExpectOutcome(c, RunStep(UuencodeStep(kernel), kBeginLine + c.input, piecing));
                });
                break;
            case Decoding::Raw: {
                // Raw copying is checked in two ways: first the length that
                // LengthWithoutLineEnds() finds in the whole input, then the step, which sees the
                // input in pieces. For "abc\r\n\r\n" the length is 3.
                size_t length = LengthWithoutLineEnds(
                    reinterpret_cast<const unsigned char*>(c.input.data()), c.input.size());
                // A length of 0 is a failure with IoError, whether the input was empty or held
                // only line ends, so it is turned into the same Expected that a failed copy gives.
                ExpectOutcome(c, length == 0
                                     ? Fail(MimeError::IoError)
                                     : Expected{0, MimeError::None, c.input.substr(0, length)});
                ExpectOutcome(c, RunStep(RawCopyStep(c.input.size()), c.input, piecing));
                break;
            }
            }
        }
    }
}

}  // namespace
}  // namespace mimex
