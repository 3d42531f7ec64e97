// The tool prints charset names from its own copy of the engine's table, as
// any host would; the copy must agree with the engine entry for entry.
#include "mimex/charset_names.h"

#include "decode/charsets.h"
#include "mimeengine.h"

#include <gtest/gtest.h>

#include <cstring>

namespace mimex::tool {
namespace {

TEST(ToolCharsetNames, AgreeWithTheEngineTable) {
    static_assert(kCharsetNameCount == KOV_CHARSET_COUNT);
    static_assert(kCharsetNameCount == mimex::kCharsetCount);
    for (int i = 0; i < kCharsetNameCount; ++i)
        EXPECT_STREQ(kCharsetNames[i], mimex::CharsetNameTable[i]) << i;
    EXPECT_STREQ(CharsetName(KOV_CHARSET_CP1252), "CP1252");
    EXPECT_STREQ(CharsetName(KOV_CHARSET_CP850), "CP850");
    EXPECT_STREQ(CharsetName(-1), "?");
    EXPECT_STREQ(CharsetName(273), "?");
}

}  // namespace
}  // namespace mimex::tool
