#include "structure_command.h"

#include "files.h"
#include "outcome.h"
#include "standard_output.h"
#include "text.h"

#include <cerrno>

#include <cstdio>
#include <string>

#if __has_include("parser/scanner.h")
#include "parser/scanner.h"
#include "parser/structure.h"
#include "platform/file_stream.h"
#define MIMEX_HAVE_SCANNER 1
#endif

namespace mimex::tool {

#ifdef MIMEX_HAVE_SCANNER

namespace {

const char* KindName(NodeKind kind) {
    switch (kind) {
    case NodeKind::None: return "None";
    case NodeKind::Preamble: return "Preamble";
    case NodeKind::Header: return "Header";
    case NodeKind::ContentType: return "ContentType";
    case NodeKind::ContentTransferEncoding: return "ContentTransferEncoding";
    case NodeKind::ContentDisposition: return "ContentDisposition";
    case NodeKind::MimeVersion: return "MimeVersion";
    case NodeKind::Continuation: return "Continuation";
    case NodeKind::HeaderEnd: return "HeaderEnd";
    case NodeKind::Boundary: return "Boundary";
    case NodeKind::CloseBoundary: return "CloseBoundary";
    case NodeKind::UuBegin: return "UuBegin";
    case NodeKind::EndOfFile: return "EndOfFile";
    case NodeKind::Body: return "Body";
    case NodeKind::UuEnd: return "UuEnd";
    case NodeKind::NonHeader: return "NonHeader";
    }
    return "Unknown";
}

const char* EncodingName(TransferEncoding encoding) {
    switch (encoding) {
    case TransferEncoding::None: return "None";
    case TransferEncoding::QuotedPrintable: return "QuotedPrintable";
    case TransferEncoding::Base64: return "Base64";
    case TransferEncoding::UUEncode: return "UUEncode";
    case TransferEncoding::EightBit: return "EightBit";
    case TransferEncoding::SevenBit: return "SevenBit";
    }
    return "Unknown";
}

const char* ErrorName(MimeError error) {
    switch (error) {
    case MimeError::None: return "None";
    case MimeError::LineTooLong: return "LineTooLong";
    case MimeError::IoError: return "IoError";
    case MimeError::BinaryData: return "BinaryData";
    case MimeError::NoMemory: return "NoMemory";
    case MimeError::BadHeader: return "BadHeader";
    case MimeError::BadState: return "BadState";
    case MimeError::Unterminated: return "Unterminated";
    case MimeError::BadData: return "BadData";
    case MimeError::CreateFailed: return "CreateFailed";
    case MimeError::WriteFailed: return "WriteFailed";
    }
    return "Unknown";
}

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

void PrintText(const MimeStructure& structure) {
    std::printf("%12s  %-24s %-5s %-16s %-6s %s\n", "offset", "kind", "entry", "encoding", "rfc822",
                "name");
    for (const PartNode* node = structure.first; node; node = node->next) {
        std::string name = node->name ? Printable(NameToUtf8(node->name, 0)) : std::string("-");
        std::printf("%12lld  %-24s %-5s %-16s %-6s %s\n", static_cast<long long>(node->offset),
                    KindName(node->kind), node->isEntry ? "E" : "-", EncodingName(node->encoding),
                    node->isRfc822 ? "R" : "-", name.c_str());
    }
}

void PrintJson(const MimeStructure& structure) {
    std::string out = "[";
    bool first = true;
    for (const PartNode* node = structure.first; node; node = node->next) {
        if (!first) out += ",";
        first = false;
        out += "\n  {\"kind\":" + JsonString(KindName(node->kind)) +
               ",\"offset\":" + std::to_string(node->offset) +
               ",\"entry\":" + (node->isEntry ? "true" : "false") +
               ",\"encoding\":" + JsonString(EncodingName(node->encoding)) +
               ",\"rfc822\":" + (node->isRfc822 ? "true" : "false") + ",\"name\":" +
               (node->name ? JsonString(NameToUtf8(node->name, 0)) : std::string("null")) + "}";
    }
    out += first ? "]\n" : "\n]\n";
    WriteStandardOutput(out);  // a failure is reported when the output is closed
}

}  // namespace

int RunStructure(const Options& options) {
    const std::string& path = options.inputs.front();
    FileStream stream;
    if (!stream.Open(path.c_str())) {
        int error = errno;
        std::fprintf(stderr, "mimex: %s: %s\n", Printable(path).c_str(),
                     SystemError("cannot open the file").c_str());
        return IsResourceError(error) ? kExitIoFailure : kExitFailed;
    }
    MimeStructure structure;
    InitStructure(structure);
    MimeError reason = MimeError::None;
    int failed = ScanStructure(stream, reason, structure);
    // On failure the list holds the nodes found before the scan stopped.
    if (options.json)
        PrintJson(structure);
    else
        PrintText(structure);
    WriteStandardOutput("");  // flushes; a failure is reported when the output is closed
    FreeStructure(structure);
    if (failed && (reason == MimeError::IoError || reason == MimeError::NoMemory)) {
        // Says nothing about the file: it may be mail.
        std::fprintf(stderr, "mimex: %s: the scan stopped: %s (%s)\n", Printable(path).c_str(),
                     ErrorWords(reason), ErrorName(reason));
        return kExitIoFailure;
    }
    if (failed) {
        std::fprintf(stderr, "mimex: %s: not a mail file: %s (%s)\n", Printable(path).c_str(),
                     ErrorWords(reason), ErrorName(reason));
        return kExitFailed;
    }
    return 0;
}

#else

int RunStructure(const Options&) {
    std::fprintf(stderr, "mimex: structure: this build has no scanner\n");
    return 1;
}

#endif

}  // namespace mimex::tool
