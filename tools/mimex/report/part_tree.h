// The parts of one mail as the tool saw them: a tree, the parts of an
// attached mail below the part that holds it.
#pragma once

#include "commands/part_range.h"

#include "mimeengine.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mimex::tool {

struct PartRecord {
    // What the command did to it.
    enum class Fate { Kept, Removed, Replaced, Rebuilt };
    std::string index;  // "2" or "2.1" for the first part of the second
    std::string name;   // UTF-8
    int32_t charset = 0;
    std::optional<int64_t> size;  // of its decoded bytes; none when they could not be read
    std::string error;  // set when the part could not be decoded
    std::vector<PartRecord> children;
    Fate fate = Fate::Kept;
    bool madeUpName = false;  // the mail gives it no name: the engine made one up
    std::string keptCopy;     // its decoded bytes, for the check of the rebuilt mail
    // A kept part that could not be decoded, with the engine's status: kept
    // as it stands, and it must fail the same way in the rebuilt mail.
    KovStatus failedStatus = S_OK;
    RawPart failedBytes;  // its bytes in the mail, undecoded
};

}  // namespace mimex::tool
