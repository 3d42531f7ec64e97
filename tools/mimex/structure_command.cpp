/*
 * Scans each input with the built-in scanner and prints the nodes found, as a text table or as one
 * JSON object a line. RunStructure refuses a named engine, then takes the inputs in order;
 * ShowStructure scans one, turns the result into a reason, writes the nodes and picks the exit
 * status. Reports go to the standard output and messages to the standard error. The result of
 * WriteStandardOutput is not looked at here, since a failed write is kept for
 * FinishStandardOutput.
 */
#include "structure_command.h"

#include "files.h"
#include "outcome.h"
#include "scan_reason.h"
#include "standard_output.h"
#include "text.h"

#include "parser/inspection.h"

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <cstdio>
#include <string>

namespace mimex::tool {

namespace {

std::string TextNodes(const StructureInspection& inspection) {
    std::string out;
    char line[512];
    std::snprintf(line, sizeof line, "%12s  %-24s %-5s %-16s %-6s %s\n", "offset", "kind", "entry",
                  "encoding", "rfc822", "name");
    out += line;
    inspection.ForEachNode([&](const NodeView& node) {
        // A node without a name shows "-" here, where JsonNodes writes null.
        std::string name = node.name ? Printable(NameToUtf8(node.name, 0)) : std::string("-");
        // The widths repeat those of the heading and must change with them: offset 1234 gets eight
        // blanks in front to fill 12. A longer value is not cut but pushes the rest of its row to
        // the right.
        std::snprintf(line, sizeof line, "%12lld  %-24s %-5s %-16s %-6s ",
                      static_cast<long long>(node.offset), NodeKindName(node.kind),
                      node.isEntry ? "E" : "-", TransferEncodingName(node.encoding),
                      node.isRfc822 ? "R" : "-");
        // The name is added outside the fixed buffer, so its length has no limit here.
        out += line + name + "\n";
    });
    return out;
}

// The comma goes before each node but the first, so no nodes give "[]" and two give
// "[{...},{...}]".
std::string JsonNodes(const StructureInspection& inspection) {
    std::string out = "[";
    bool first = true;
    inspection.ForEachNode([&](const NodeView& node) {
        if (!first) out += ",";
        first = false;
        out += "{\"kind\":" + JsonString(NodeKindName(node.kind)) +
               ",\"offset\":" + std::to_string(node.offset) +
               ",\"entry\":" + (node.isEntry ? "true" : "false") +
               ",\"encoding\":" + JsonString(TransferEncodingName(node.encoding)) +
               ",\"rfc822\":" + (node.isRfc822 ? "true" : "false") + ",\"name\":" +
               (node.name ? JsonString(NameToUtf8(node.name, 0)) : std::string("null")) + "}";
    });
    return out + "]";
}

// One file: its nodes on the standard output, its reason on the standard
// error; the exit status it asks for.
int ShowStructure(const std::string& path, bool json, bool several) {
    StructureInspection inspection;
    if (!inspection.Scan(path.c_str())) {
        // Copied at once, because the calls that build and print the message may change errno.
        int error = errno;
        std::fprintf(stderr, "mimex: %s: %s\n", Printable(path).c_str(),
                     SystemError("cannot open the file").c_str());
        return IsResourceError(error) ? kExitIoFailure : kExitFailed;
    }
    const int scanError = errno;  // what a failed read left
    ScanReason reason = ReasonOf(inspection);
    // When the scan stopped, the list holds the nodes found before it did.
    if (json) {
        // JsonFields follows the value of "mail" directly, so it has to bring its own leading
        // comma.
        WriteStandardOutput("{\"file\":" + JsonString(NameToUtf8(path, 0)) +
                            ",\"mail\":" + (reason.isMail ? "true" : "false") +
                            (reason.isMail ? std::string() : reason.JsonFields()) +
                            ",\"nodes\":" + JsonNodes(inspection) + "}\n");
    } else {
        WriteStandardOutput((several ? Printable(path) + ":\n" : std::string()) +
                            TextNodes(inspection));
    }
    if (reason.isMail) return kExitDone;
    if (reason.resource()) {
        // Says nothing about the file: it may be mail.
        std::string cause = reason.error == MimeError::IoError && IsResourceError(scanError)
                                ? std::string(": ") + std::strerror(scanError)
                                : std::string();
        // The cause stays empty unless a read failed for want of a resource; otherwise errno may
        // be left from something else.
        std::fprintf(stderr, "mimex: %s: the scan stopped: %s%s\n", Printable(path).c_str(),
                     reason.Text().c_str(), cause.c_str());
        return kExitIoFailure;
    }
    std::fprintf(stderr, "mimex: %s: not a mail file: %s\n", Printable(path).c_str(),
                 reason.Text().c_str());
    return kExitFailed;
}

}  // namespace

int RunStructure(const Options& options) {
    // The structure comes from the scanner built into mimex, not from a
    // plug-in: an engine named here would not be the one whose view is shown.
    if (!options.engine.empty()) {
        std::fprintf(stderr,
                     "mimex: structure: --engine does not apply: structure shows the view of the "
                     "scanner built into mimex and loads no engine\n");
        return 2;
    }
    int status = kExitDone;
    bool several = options.inputs.size() > 1;
    for (const std::string& path : options.inputs) {
        std::fflush(stderr);
        // The highest status wins, so a later file with a lower one does not hide an earlier
        // failure.
        status = std::max(status, ShowStructure(path, options.json, several));
        std::fflush(stderr);
    }
    return status;
}

}  // namespace mimex::tool
