/*
 * Looks up charset names, with a fallback so callers never get null.
 */
#include "report/charset_names.h"

namespace mimex::tool {

const char* CharsetName(int32_t index) {
    const char* name = KovCharsetName(index);
    return name != nullptr ? name : "?";
}

}  // namespace mimex::tool
