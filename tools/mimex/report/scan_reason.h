// Why the scanner does not take a file for mail, in words and with where it
// stopped: from the same scan that mimex structure shows.
#pragma once

#include "parser/inspection.h"

#include <string>

namespace mimex::tool {

struct ScanReason {
    bool opened = false;  // false: the file could not be opened (errno tells why)
    bool isMail = false;  // the scan went through
    ScanVerdict verdict = ScanVerdict::Unknown;
    MimeError error = MimeError::None;
    StopPoint stop;
    std::string words;  // "line 3 is not a header field"
    // A read error, want of memory, or a file too large to describe: the
    // scan says nothing about the file (the engine fails to open it).
    bool resource() const { return verdict == ScanVerdict::Unknown; }
    // "line 3 is not a header field (BadHeader)"
    [[nodiscard]] std::string Text() const;
    // ,"reason":"BadHeader","why":"...","offset":N,"line":N for a JSON object
    [[nodiscard]] std::string JsonFields() const;
};

// The reason of an inspection that has scanned a file.
[[nodiscard]] ScanReason ReasonOf(const StructureInspection& inspection);

// Scans the file at path with the scanner built into mimex.
[[nodiscard]] ScanReason ScanForReason(const std::string& path);

}  // namespace mimex::tool
