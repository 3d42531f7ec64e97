// The check of a rebuilt mail before it is written anywhere: the engine
// takes it apart again, and every part must come out as the change left it.
#pragma once

#include "mimeengine.h"
#include "commands/part_range.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mimex::tool {

// One part that the rebuilt mail must hand over, in order.
struct ExpectedPart {
    std::string index;        // in the mail as it was, for messages
    std::string name;         // UTF-8
    bool madeUpName = false;  // the engine's UnknownXXXX.data, which moves with the offset
    std::string content;      // a file with the bytes the part must decode to; "" for none
    std::optional<int64_t> contentSize;  // its size where already known, so it is not asked again
    // A removed part leaves its header's empty line behind, at the end of
    // the body before it: the part there may gain that many line-end bytes.
    int64_t extraLineEnds = 0;
    bool replaced = false;
    // A kept part that could not be decoded: it must fail with this status
    // again, under the same name.
    KovStatus failedStatus = S_OK;
    RawPart failedBytes;  // ... and must still hold these bytes
    // An attached mail that was rebuilt: its own parts are checked in turn.
    bool nested = false;
    std::vector<ExpectedPart> children;
};

struct CheckResult {
    std::string problem;     // "" when the rebuilt mail holds what it should
    bool ioFailure = false;  // the check itself could not read or work
};

// Takes the mail at rebuilt apart with the engine, read-only, under the
// container name name, and compares its parts with expected.  workBase is
// the directory the work files are made in, for the causes of failures;
// the check stops once interrupted is set.
[[nodiscard]] CheckResult CheckRebuiltMail(IKovEngine* engine, const std::string& workBase,
                             const std::string& rebuilt, const std::string& name,
                             const std::vector<ExpectedPart>& expected,
                             const std::atomic<bool>* interrupted);

// Whether name has the form of the names the engine makes up for parts the
// mail does not name: "Unknown" with four or more hexadecimal digits and
// ".data".
[[nodiscard]] bool IsMadeUpName(const std::string& name);

}  // namespace mimex::tool
