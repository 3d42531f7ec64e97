// The four body decoders against plain transcriptions of their rules, over
// random input: small bodies full of odd bytes, and large ones that cross the
// stream's buffer blocks at every alignment.  The decoders take shortcuts for
// common lines and groups; they must give exactly what the rules give, the
// same bytes on success and the same reason on failure.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "decode/decoders.h"
#include "decode_test_util.h"
#include "parser/structure.h"
#include "platform/file_stream.h"
#include "support/temp_dir.h"

namespace mimex {
namespace {

struct Expected {
    int result = 0;
    MimeError reason = MimeError::None;
    std::string output;
};

Expected Fail(MimeError reason) { return {1, reason, ""}; }

// ---- The rules, written out plainly over the container's text. ----------

// One line as the line reader gives it: at most 1000 characters before the
// line feed, a NUL refused, and (without keepEnd) one CR before the LF dropped.
struct RefLine {
    MimeError failure = MimeError::None;
    std::string line;
    bool feed = false;
};

RefLine ReadRefLine(const std::string& text, size_t& pos, bool keepEnd) {
    RefLine r;
    size_t left = pos < text.size() ? text.size() - pos : 0;
    size_t window = std::min<size_t>(1001, left);
    for (size_t k = 0; k < window; ++k) {
        char c = text[pos + k];
        if (c == '\0') {
            r.failure = MimeError::BinaryData;
            return r;
        }
        if (c == '\n') {
            r.line = text.substr(pos, k);
            pos += k + 1;
            r.feed = true;
            if (keepEnd)
                r.line += '\n';
            else if (!r.line.empty() && r.line.back() == '\r')
                r.line.pop_back();
            return r;
        }
    }
    if (left >= 1001) {
        r.failure = MimeError::LineTooLong;
        return r;
    }
    r.line = text.substr(std::min(pos, text.size()));
    pos = text.size();
    return r;
}

int Base64Value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    if (c == '=') return 0;
    return -1;
}

void PutGroup(std::string& out, const int v[4], int count) {
    unsigned char bytes[3] = {
        static_cast<unsigned char>(v[0] * 4 + v[1] / 16),
        static_cast<unsigned char>(v[1] * 16 + v[2] / 4),
        static_cast<unsigned char>(v[2] * 64 + v[3]),
    };
    out.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(count));
}

Expected RefBase64(const std::string& c, uint64_t start, uint64_t end) {
    Expected e;
    int values[4];
    int size = 0;
    int pads = 0;
    for (uint64_t pos = start; pos < end; ++pos) {
        if (pos >= c.size()) return Fail(MimeError::BadData);
        unsigned char b = static_cast<unsigned char>(c[pos]);
        if (b == ' ' || b == '\t' || b == '\r' || b == '\n') continue;
        int v = Base64Value(b);
        if (v < 0) return Fail(MimeError::BadData);
        if (b == '=') ++pads;
        values[size++] = v;
        if (size == 4) {
            if (pads >= 3) return Fail(MimeError::BadData);
            PutGroup(e.output, values, 3 - pads);
            size = pads = 0;
        }
    }
    return e;
}

bool IsHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}
int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return c - 'a' + 10;
}

Expected RefQuotedPrintable(const std::string& c, uint64_t start, uint64_t end) {
    Expected e;
    size_t pos = static_cast<size_t>(start);
    for (;;) {
        if (pos >= end || pos >= c.size()) return e;
        RefLine r = ReadRefLine(c, pos, true);
        if (r.failure != MimeError::None) return Fail(r.failure);
        std::string line = r.line;
        size_t ending = 0;
        if (!line.empty() && line.back() == '\n')
            ending = line.size() > 1 && line[line.size() - 2] == '\r' ? 2 : 1;
        std::string tail = line.substr(line.size() - ending);
        std::string text = line.substr(0, line.size() - ending);
        while (text.size() > 1 && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
        line = text + tail;
        if (line.size() > 85) return Fail(MimeError::BadData);
        for (size_t i = 0; i < line.size();) {
            unsigned char b = static_cast<unsigned char>(line[i]);
            bool allowed = b == '\t' || b == '\n' || b == '\r' || (b >= 0x20 && b <= 0x7E);
            if (!allowed) return Fail(MimeError::BadData);
            if (b != '=') {
                e.output += static_cast<char>(b);
                ++i;
                continue;
            }
            if (i + 1 == line.size() || line[i + 1] == '\r' || line[i + 1] == '\n') break;
            if (i + 2 == line.size()) {
                ++i;
                continue;
            }
            if (!IsHex(line[i + 1]) || !IsHex(line[i + 2])) return Fail(MimeError::BadData);
            e.output += static_cast<char>(Hex(line[i + 1]) * 16 + Hex(line[i + 2]));
            i += 3;
        }
    }
}

Expected RefUuencode(const std::string& c, size_t begin) {
    Expected e;
    size_t pos = begin;
    RefLine r = ReadRefLine(c, pos, false);
    if (r.failure != MimeError::None) return Fail(r.failure);
    if (!r.feed) return Fail(MimeError::BadData);
    int group[4];
    int size = 0;
    bool metEnd = false;
    for (;;) {
        if (metEnd) return e;
        r = ReadRefLine(c, pos, false);
        if (r.failure != MimeError::None) return Fail(r.failure);
        if (!r.feed) metEnd = true;
        const std::string& line = r.line;
        if (line == "end") return e;
        if (line.empty()) continue;
        unsigned char lead = static_cast<unsigned char>(line[0]);
        if (lead == ' ') continue;
        int count;
        if (lead == 0x60)
            count = 0;
        else if (lead >= 0x21 && lead <= 0x4D)
            count = lead - 0x20;
        else
            return Fail(MimeError::BadData);
        for (size_t i = 1; count > 0 && i < line.size(); ++i) {
            unsigned char b = static_cast<unsigned char>(line[i]);
            if (b < 0x20 || b > 0x60) return Fail(MimeError::BadData);
            group[size++] = b == 0x60 ? 0 : b - 0x20;
            if (size == 4) {
                PutGroup(e.output, group, std::min(count, 3));
                count -= 3;
                size = 0;
            }
        }
    }
}

Expected RefRawCopy(const std::string& c, uint64_t start, uint64_t end) {
    uint64_t last = end - 1;
    if (last < start || last >= c.size()) return Fail(MimeError::IoError);
    while (c[last] == '\r' || c[last] == '\n') {
        if (last == start) return Fail(MimeError::IoError);
        --last;
    }
    return {0, MimeError::None, c.substr(start, last - start + 1)};
}

// ---- Random input. -------------------------------------------------------

using Random = std::mt19937;

size_t Uniform(Random& random, size_t low, size_t high) {
    return std::uniform_int_distribution<size_t>(low, high)(random);
}
bool Chance(Random& random, size_t oneIn) { return Uniform(random, 1, oneIn) == 1; }

const char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Base64 lines; `oddOneIn` sets how often a line holds something unusual
// (pads, blanks, a group across its end, a refused byte).
std::string RandomBase64(Random& random, size_t size, size_t oddOneIn) {
    static const std::string kOdd[] = {"=", "==", "===", " ", "\t", "\r", "-", ".",
                                       "\xe9", std::string(1, '\0'), "*", "\n"};
    std::string text;
    size_t lineLength = Chance(random, 4) ? Uniform(random, 1, 90) : 76;
    while (text.size() < size) {
        size_t length = Chance(random, 8) ? Uniform(random, 0, 90) : lineLength;
        for (size_t i = 0; i < length; ++i) {
            if (Chance(random, oddOneIn * 40))
                text += kOdd[Uniform(random, 0, std::size(kOdd) - 1)];
            else
                text += kBase64Alphabet[Uniform(random, 0, 63)];
        }
        text += Chance(random, 3) ? "\n" : "\r\n";
    }
    return text;
}

std::string RandomQuotedPrintableLine(Random& random, size_t oddOneIn) {
    static const std::string kGood[] = {"=3D", "=E9", "=c3=a9", " ", ">", "<", "A", "f", "0", "9"};
    static const std::string kOdd[] = {"=", "==", "3D", "G", "\t", "\r", "\x7f", "\x80", "\x01",
                                       "=\r", "=4", "=e9", "=0A", "  ", std::string(1, '\0')};
    std::string line;
    size_t target = Chance(random, 10) ? Uniform(random, 70, 95) : Uniform(random, 0, 76);
    while (line.size() < target) {
        if (Chance(random, oddOneIn))
            line += kOdd[Uniform(random, 0, std::size(kOdd) - 1)];
        else if (Chance(random, 5))
            line += kGood[Uniform(random, 0, std::size(kGood) - 1)];
        else
            line += static_cast<char>('a' + Uniform(random, 0, 25));
    }
    if (Chance(random, 5)) line += "=";
    if (Chance(random, 8)) line += std::string(Uniform(random, 1, 3), Chance(random, 2) ? ' ' : '\t');
    if (Chance(random, oddOneIn * 20)) line += std::string(Uniform(random, 900, 1100), 'x');
    return line + (Chance(random, 3) ? "\n" : "\r\n");
}

std::string RandomQuotedPrintable(Random& random, size_t size, size_t oddOneIn) {
    std::string text;
    while (text.size() < size) text += RandomQuotedPrintableLine(random, oddOneIn);
    return text;
}

char UuSymbol(Random& random) {
    size_t value = Uniform(random, 0, 64);
    return static_cast<char>(0x20 + value);  // 0x60, the grave accent, included
}

std::string RandomUuLine(Random& random, size_t oddOneIn) {
    std::string line;
    if (Chance(random, oddOneIn)) {
        static const std::string kOdd[] = {"", "`", " junk \x01", "END", "end ", "Nxxxx", "a",
                                           "\x01", "#86", "!C", std::string(1, '\0'),
                                           std::string(1001, 'M')};
        line = kOdd[Uniform(random, 0, std::size(kOdd) - 1)];
    } else {
        size_t count = Chance(random, 5) ? Uniform(random, 1, 45) : 45;
        line += static_cast<char>(0x20 + count);
        size_t symbols = (count + 2) / 3 * 4;
        if (Chance(random, oddOneIn)) symbols = Uniform(random, 0, 70);
        for (size_t i = 0; i < symbols; ++i) {
            if (Chance(random, oddOneIn * 80))
                line += static_cast<char>(Chance(random, 2) ? 0x61 : 0xE9);
            else
                line += UuSymbol(random);
        }
    }
    return line + (Chance(random, 3) ? "\r\n" : "\n");
}

std::string RandomUuBlock(Random& random, size_t lines, size_t oddOneIn) {
    std::string text = Chance(random, 2) ? "begin 644 a.bin\n" : "begin 644 a.bin\r\n";
    for (size_t i = 0; i < lines; ++i) text += RandomUuLine(random, oddOneIn);
    size_t ending = Uniform(random, 0, 3);
    if (ending == 0) text += "end\n";
    if (ending == 1) text += "end\r\nM trailing text that is not read\n";
    if (ending == 2 && !text.empty() && text.back() == '\n') text.pop_back();  // no last line end
    return text;
}

// ---- The comparisons. ----------------------------------------------------

struct Tally {
    int succeeded = 0;
    int failed = 0;
};

void Compare(const Expected& expected, const test::Outcome& outcome, const std::string& what,
             Tally& tally) {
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

std::string Describe(const std::string& container, uint64_t start, uint64_t end) {
    std::string shown = container.size() <= 400 ? testing::PrintToString(container)
                                                : std::to_string(container.size()) + " bytes";
    return shown + " [" + std::to_string(start) + ", " + std::to_string(end) + ")";
}

// A range over the body, now and then ending inside it, past the container
// or at the open end.
void PickRange(Random& random, size_t prefix, size_t bodySize, uint64_t& start, uint64_t& end) {
    start = prefix;
    end = prefix + bodySize;
    size_t pick = Uniform(random, 0, 9);
    if (pick == 0) end = prefix + Uniform(random, 0, bodySize);
    if (pick == 1) end = kOpenEnd;
    if (pick == 2) end = prefix + bodySize + Uniform(random, 1, 3);
    if (pick == 3 && bodySize > 0) start = prefix + Uniform(random, 0, bodySize - 1);
}

// A few bytes before the body shift its buffer alignment; a delimiter after
// it would be refused if it were read.
std::string Prefix(Random& random) { return std::string(Uniform(random, 0, 7), 'p'); }
const char kAfter[] = "--boundary--\r\n";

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
        auto outcome = test::DecodeRange(test::RangeDecoder::Base64, container, start, end);
        ASSERT_NO_FATAL_FAILURE(Compare(expected, outcome, Describe(container, start, end), tally));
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
        auto outcome =
            test::DecodeRange(test::RangeDecoder::QuotedPrintable, container, start, end);
        ASSERT_NO_FATAL_FAILURE(Compare(expected, outcome, Describe(container, start, end), tally));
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
        auto outcome = test::DecodeUuencode(container, prefix.size());
        ASSERT_NO_FATAL_FAILURE(
            Compare(expected, outcome, Describe(container, prefix.size(), 0), tally));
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
        auto outcome = test::DecodeRange(test::RangeDecoder::Raw, container, start, end);
        ASSERT_NO_FATAL_FAILURE(Compare(expected, outcome, Describe(container, start, end), tally));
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
        int (*decode)(FileStream&, const char*, MimeError&);
    };
    const Run runs[] = {
        {"base64", [](FileStream& s, const char* out, MimeError& r) {
             return DecodeBase64Range(s, 0, 100, out, r);
         }},
        {"quoted-printable, open end", [](FileStream& s, const char* out, MimeError& r) {
             return DecodeQuotedPrintableRange(s, 0, kOpenEnd, out, r);
         }},
        {"quoted-printable", [](FileStream& s, const char* out, MimeError& r) {
             return DecodeQuotedPrintableRange(s, 0, 100, out, r);
         }},
        {"uuencode", [](FileStream& s, const char* out, MimeError& r) {
             return DecodeUuencodeBlock(s, 0, out, r);
         }},
        {"raw copy", [](FileStream& s, const char* out, MimeError& r) {
             return CopyRawRange(s, 0, 100, out, r);
         }},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.label);
        FileStream stream;
        ASSERT_TRUE(stream.Open("/proc/self/mem"));
        MimeError reason = MimeError::None;
        EXPECT_EQ(run.decode(stream, output.c_str(), reason), 1);
        EXPECT_EQ(reason, MimeError::IoError);
        EXPECT_FALSE(test::FileExists(output));
    }
}

}  // namespace
}  // namespace mimex
