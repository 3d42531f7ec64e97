/*
 * Puts into words why the scanner refuses a file. ScanForReason runs the scan and ReasonOf copies
 * its outcome into a ScanReason, with Words choosing the sentence from the error, the stopping
 * point and any open boundary.
 */
#include "report/scan_reason.h"

#include "report/text.h"

namespace mimex::tool {

namespace {

// boundary may be null, and a line number of 0 or less gives "a line" instead of a number. The
// boundary comes from the mail, hence Printable.
std::string Words(MimeError error, const StopPoint& stop, const char* boundary) {
    std::string line = stop.line > 0 ? "line " + std::to_string(stop.line) : "a line";
    std::string quoted;
    if (boundary) {
        quoted = Printable(boundary);
        quoted.insert(quoted.begin(), '"');
        quoted.push_back('"');
    }
    switch (error) {
    case MimeError::LineTooLong: return line + " is longer than 1000 characters";
    case MimeError::IoError: return "the file could not be read (" + line + ")";
    case MimeError::BinaryData: return line + " holds a NUL byte: the file holds binary data";
    case MimeError::NoMemory: return "out of memory (" + line + ")";
    case MimeError::TooLarge: return "the file is too large to be described (" + line + ")";
    case MimeError::BadHeader: return line + " is not a header field that the scanner accepts";
    case MimeError::BadState: return "the scanner reached an impossible state (" + line + ")";
    case MimeError::Unterminated:
        if (boundary)
            return "the multipart boundary " + quoted +
                   " is never closed (its close delimiter "
                   "never comes; the file ends on " +
                   line + ")";
        return "the file ends inside its structure (" + line + ")";
    case MimeError::BadData:
        // Bad data at the end of the file with a multipart still open is put down to the missing
        // close, not to a field.
        if (boundary && stop.atEnd)
            return "the file ends on " + line + " inside a part of the multipart with boundary " +
                   quoted + ", which is never closed";
        return "the field that ends on " + line + " cannot be read";
    default: return "the scan failed (" + line + ")";
    }
}

}  // namespace

std::string ScanReason::Text() const { return words + " (" + MimeErrorName(error) + ")"; }

std::string ScanReason::JsonFields() const {
    return ",\"reason\":" + JsonString(MimeErrorName(error)) + ",\"why\":" + JsonString(words) +
           ",\"offset\":" + std::to_string(stop.offset) + ",\"line\":" + std::to_string(stop.line);
}

ScanReason ReasonOf(const StructureInspection& inspection) {
    ScanReason reason;
    reason.opened = true;
    reason.isMail = inspection.IsMail();
    reason.verdict = inspection.Verdict();
    // For a mail, words stays empty and error stays None, so Text and JsonFields are of use only
    // for a refused file.
    if (reason.isMail) return reason;
    reason.error = inspection.Reason();
    reason.stop = inspection.Stop();
    reason.words = Words(reason.error, reason.stop, inspection.OpenBoundary());
    return reason;
}

ScanReason ScanForReason(const std::string& path) {
    StructureInspection inspection;
    // The default value has opened false and verdict Unknown, so resource() is true for it.
    if (!inspection.Scan(path.c_str())) return ScanReason{};
    return ReasonOf(inspection);
}

}  // namespace mimex::tool
