// The tool names charset indices from the engine's public table, as any host
// would.
#include "mimex/report/charset_names.h"

#include "mimeengine.h"

#include <gtest/gtest.h>

namespace mimex::tool {
namespace {

TEST(ToolCharsetNames, NamesFromThePublicTableAndAMarkOutsideIt) {
    EXPECT_STREQ(CharsetName(KOV_CHARSET_US_ASCII), "US-ASCII");
    EXPECT_STREQ(CharsetName(KOV_CHARSET_CP1252), "CP1252");
    EXPECT_STREQ(CharsetName(KOV_CHARSET_CP850), "CP850");
    EXPECT_STREQ(CharsetName(KOV_CHARSET_COUNT - 1), "csISO2022KR");
    EXPECT_STREQ(CharsetName(-1), "?");
    EXPECT_STREQ(CharsetName(KOV_CHARSET_COUNT), "?");
}

}  // namespace
}  // namespace mimex::tool
