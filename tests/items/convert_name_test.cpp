#include "items/child_item.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace mimex {
namespace {

// e-acute is 0x82 in the OEM page (CP850) and 0xE9 in the ANSI page
// (CP1252); 0xE9 in the OEM page is U-acute, 0xDA in ANSI; 0x80 in ANSI is
// the euro sign, which the OEM page lacks.
const std::string kSource = "caf\x82\xE9\x80!";
const std::string kOemToAnsi = "caf\xE9\xDA\xC7!";
const std::string kAnsiToOem = "caf?\x82?!";

std::string Convert(ChildItem& item, const std::string& source, uint32_t length, int32_t towardsAnsi,
                    KovStatus* status) {
    char destination[64];
    std::memset(destination, 0x7E, sizeof destination);
    destination[sizeof destination - 1] = '\0';
    *status = item.ConvertName(source.c_str(), destination, length, towardsAnsi);
    return destination;
}

TEST(ConvertName, DirectionAndCharsetDecideWhetherBytesAreConverted) {
    struct Case {
        int32_t charset;
        int32_t towardsAnsi;
        std::string expected;
    } cases[] = {
        {150, 1, kOemToAnsi}, {150, 0, kSource},    {0, 1, kSource},    {0, 0, kSource},
        {130, 1, kSource},    {130, 0, kAnsiToOem}, {272, 0, kAnsiToOem}, {150, -1, kOemToAnsi},
        {1, 1, kSource},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.charset << " " << c.towardsAnsi);
        ChildItem item;
        ASSERT_EQ(item.SetCharset(c.charset), S_OK);
        KovStatus status = E_FAIL;
        // Converting exactly the string and its terminator.
        std::string out = Convert(item, kSource, static_cast<uint32_t>(kSource.size() + 1),
                                  c.towardsAnsi, &status);
        EXPECT_EQ(status, S_OK);
        EXPECT_EQ(out, c.expected);
    }
}

TEST(ConvertName, ConversionTakesExactlyLengthBytesAndACopyTakesTheWholeString) {
    ChildItem item;
    item.SetCharset(150);
    KovStatus status = E_FAIL;
    // Four bytes converted, the rest of the destination untouched.
    std::string out = Convert(item, kSource, 4, 1, &status);
    EXPECT_EQ(out.substr(0, 4), "caf\xE9");
    EXPECT_EQ(out.substr(4, 3), "~~~");

    // The copy ignores the length and brings the terminator.
    out = Convert(item, kSource, 2, 0, &status);
    EXPECT_EQ(out, kSource);

    // Converting in place.
    char buffer[16];
    std::strcpy(buffer, "\x82t\x82");
    EXPECT_EQ(item.ConvertName(buffer, buffer, 3, 1), S_OK);
    EXPECT_STREQ(buffer, "\xE9t\xE9");
}

TEST(ConvertName, NullTextsAreRefused) {
    ChildItem item;
    char destination[8] = "same";
    EXPECT_EQ(item.ConvertName(nullptr, destination, 1, 1), ERR_INVALID_ARG);
    EXPECT_EQ(item.ConvertName("a", nullptr, 1, 1), ERR_INVALID_ARG);
    EXPECT_STREQ(destination, "same");
}

}  // namespace
}  // namespace mimex
