#include "structure_command.h"

#include "files.h"
#include "outcome.h"
#include "standard_output.h"
#include "text.h"

#include "parser/inspection.h"

#include <cerrno>

#include <cstdio>
#include <string>

namespace mimex::tool {

namespace {

const char* ErrorWords(MimeError error) {
    switch (error) {
    case MimeError::LineTooLong: return "a line is longer than 1000 characters";
    case MimeError::IoError: return "the file could not be read";
    case MimeError::BinaryData: return "the file holds binary data";
    case MimeError::NoMemory: return "out of memory";
    case MimeError::BadHeader: return "the header is not a mail header";
    case MimeError::BadState: return "the scanner reached an impossible state";
    case MimeError::Unterminated: return "the file ends inside its structure";
    case MimeError::BadData: return "the data is malformed";
    default: return "the scan failed";
    }
}

void PrintText(const StructureInspection& inspection) {
    std::printf("%12s  %-24s %-5s %-16s %-6s %s\n", "offset", "kind", "entry", "encoding", "rfc822",
                "name");
    inspection.ForEachNode([](const NodeView& node) {
        std::string name = node.name ? Printable(NameToUtf8(node.name, 0)) : std::string("-");
        std::printf("%12lld  %-24s %-5s %-16s %-6s %s\n", static_cast<long long>(node.offset),
                    NodeKindName(node.kind), node.isEntry ? "E" : "-",
                    TransferEncodingName(node.encoding), node.isRfc822 ? "R" : "-", name.c_str());
    });
}

void PrintJson(const StructureInspection& inspection) {
    std::string out = "[";
    bool first = true;
    inspection.ForEachNode([&](const NodeView& node) {
        if (!first) out += ",";
        first = false;
        out += "\n  {\"kind\":" + JsonString(NodeKindName(node.kind)) +
               ",\"offset\":" + std::to_string(node.offset) +
               ",\"entry\":" + (node.isEntry ? "true" : "false") +
               ",\"encoding\":" + JsonString(TransferEncodingName(node.encoding)) +
               ",\"rfc822\":" + (node.isRfc822 ? "true" : "false") + ",\"name\":" +
               (node.name ? JsonString(NameToUtf8(node.name, 0)) : std::string("null")) + "}";
    });
    out += first ? "]\n" : "\n]\n";
    WriteStandardOutput(out);  // a failure is reported when the output is closed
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
    const std::string& path = options.inputs.front();
    StructureInspection inspection;
    if (!inspection.Scan(path.c_str())) {
        int error = errno;
        std::fprintf(stderr, "mimex: %s: %s\n", Printable(path).c_str(),
                     SystemError("cannot open the file").c_str());
        return IsResourceError(error) ? kExitIoFailure : kExitFailed;
    }
    // When the scan stopped, the list holds the nodes found before it did.
    if (options.json)
        PrintJson(inspection);
    else
        PrintText(inspection);
    WriteStandardOutput("");  // flushes; a failure is reported when the output is closed
    const MimeError reason = inspection.Reason();
    if (!inspection.IsMail() && (reason == MimeError::IoError || reason == MimeError::NoMemory)) {
        // Says nothing about the file: it may be mail.
        std::fprintf(stderr, "mimex: %s: the scan stopped: %s (%s)\n", Printable(path).c_str(),
                     ErrorWords(reason), MimeErrorName(reason));
        return kExitIoFailure;
    }
    if (!inspection.IsMail()) {
        std::fprintf(stderr, "mimex: %s: not a mail file: %s (%s)\n", Printable(path).c_str(),
                     ErrorWords(reason), MimeErrorName(reason));
        return kExitFailed;
    }
    return 0;
}

}  // namespace mimex::tool
