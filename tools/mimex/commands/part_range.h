// The bytes of an encoded part as its mail holds them, undecoded: a part
// that cannot be decoded is known to have come through a rewrite untouched
// when they are the same before and after.
#pragma once

#include <cstdint>
#include <string>

namespace mimex::tool {

struct RawPart {
    bool found = false;  // the scanner found the part
    int64_t size = 0;    // of its bytes, the line ends at their end left out
    uint64_t digest = 0;

    [[nodiscard]] bool Same(const RawPart& other) const {
        return found == other.found && size == other.size && digest == other.digest;
    }
};

// The occurrence-th (from 0) part of the mail at path whose raw name is
// name, or, with unnamed, the occurrence-th encoded part (base64,
// quoted-printable or a uuencoded block) without a name: from its boundary
// line (or its begin line) to the next boundary (or past its end line).
// Not found when the scanner finds no such part (a name given in encoded
// words is not its raw name).
[[nodiscard]] RawPart FindRawPart(const std::string& path, const std::string& name, bool unnamed,
                    size_t occurrence);

}  // namespace mimex::tool
