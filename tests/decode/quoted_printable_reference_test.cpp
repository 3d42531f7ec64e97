// The quoted-printable decoder against a plain transcription of its rules,
// over many random lines: the decoder takes shortcuts for common lines, and
// they must give exactly what the rules give.

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "decode/decoders.h"
#include "decode_test_util.h"

namespace mimex {
namespace {

struct Expected {
    int result;
    MimeError reason;
    std::string output;
};

bool IsHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}
int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return c - 'a' + 10;
}
bool Allowed(unsigned char c) { return c == '\t' || c == '\n' || c == '\r' || (c >= 0x20 && c <= 0x7E); }

// Lines here are short and hold no NUL, so the line reader's limits do not
// come into play.
Expected Reference(const std::string& body) {
    Expected e{0, MimeError::None, ""};
    size_t pos = 0;
    while (pos < body.size()) {
        size_t feed = body.find('\n', pos);
        size_t next = feed == std::string::npos ? body.size() : feed + 1;
        std::string line = body.substr(pos, next - pos);
        pos = next;
        // Blanks and tabs before the line end go; the first character stays.
        size_t ending = 0;
        if (!line.empty() && line.back() == '\n')
            ending = line.size() > 1 && line[line.size() - 2] == '\r' ? 2 : 1;
        std::string end = line.substr(line.size() - ending);
        std::string text = line.substr(0, line.size() - ending);
        while (text.size() > 1 && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
        line = text + end;
        if (line.size() > 85) return {1, MimeError::BadData, ""};
        for (size_t i = 0; i < line.size();) {
            unsigned char c = static_cast<unsigned char>(line[i]);
            if (!Allowed(c)) return {1, MimeError::BadData, ""};
            if (c != '=') {
                e.output += static_cast<char>(c);
                ++i;
                continue;
            }
            if (i + 1 == line.size() || line[i + 1] == '\r' || line[i + 1] == '\n') break;
            if (i + 2 == line.size()) {
                ++i;
                continue;
            }
            if (!IsHex(line[i + 1]) || !IsHex(line[i + 2])) return {1, MimeError::BadData, ""};
            e.output += static_cast<char>(Hex(line[i + 1]) * 16 + Hex(line[i + 2]));
            i += 3;
        }
    }
    return e;
}

std::string RandomLine(std::mt19937& random, bool last) {
    static const std::string kPieces[] = {
        "=", "=", "=", "3D", "A", "f", "0", "9", "G", "x", "hello", " ", "  ", "\t", "\r",
        "\x7f", "\x80", "\x01", "=\r", "==", "=4", "=E9", "=e9", "=0A", ">", "<",
    };
    std::string line;
    size_t target = std::uniform_int_distribution<size_t>(0, 95)(random);
    std::uniform_int_distribution<size_t> pick(0, std::size(kPieces) - 1);
    static const std::string kGood[] = {"=3D", "=E9", "=c3=a9", " ", ">", "<", "A", "f", "0", "9"};
    std::uniform_int_distribution<size_t> pickGood(0, std::size(kGood) - 1);
    // Mostly plain text and good escapes, so that lines without trouble are
    // common too.
    std::uniform_int_distribution<int> kind(0, 29);
    while (line.size() < target) {
        int k = kind(random);
        if (k == 0)
            line += kPieces[pick(random)];
        else if (k < 8)
            line += kGood[pickGood(random)];
        else
            line += static_cast<char>('a' + random() % 26);
    }
    if (kind(random) < 6) line += "=";  // a soft line break
    int ending = std::uniform_int_distribution<int>(0, last ? 2 : 1)(random);
    return line + (ending == 0 ? "\r\n" : ending == 1 ? "\n" : "");
}

TEST(QuotedPrintableReference, RandomLinesDecodeAsTheRulesSay) {
    std::mt19937 random(20261222);
    int checked = 0;
    int succeeded = 0;
    for (int round = 0; round < 3000; ++round) {
        int lines = std::uniform_int_distribution<int>(1, 3)(random);
        std::string body;
        for (int i = 0; i < lines; ++i) body += RandomLine(random, i + 1 == lines);
        Expected expected = Reference(body);
        auto outcome = test::DecodeAll(test::RangeDecoder::QuotedPrintable, body);
        ASSERT_EQ(outcome.result, expected.result) << testing::PrintToString(body);
        if (expected.result == 0) {
            ASSERT_EQ(outcome.output, expected.output) << testing::PrintToString(body);
            ++succeeded;
        } else {
            ASSERT_EQ(outcome.reason, expected.reason) << testing::PrintToString(body);
            ASSERT_FALSE(outcome.fileLeft);
        }
        ++checked;
    }
    // Both outcomes must have been well represented.
    EXPECT_GT(succeeded, checked / 4);
    EXPECT_LT(succeeded, checked * 3 / 4);
}

}  // namespace
}  // namespace mimex
