/*
 * Lists the nodes that a structural scan finds in each named file, as a text table or as JSON,
 * without changing the file. RunStructure goes through the names and first copies a pipe, a socket
 * or the standard input to a temporary file, since the scan works from a path. ShowStructure scans
 * one path, writes the nodes to the standard output and any reason for failure to the standard
 * error. The statuses of the files are merged by taking the largest.
 */
#include "commands/structure_command.h"

#include "fs/files.h"
#include "run/outcome.h"
#include "report/scan_reason.h"
#include "fs/standard_output.h"
#include "report/text.h"

#include "parser/inspection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <algorithm>
#include <cstdio>
#include <string>

namespace mimex::tool {

namespace {

std::string TextNodes(const StructureInspection& inspection) {
    std::string out;
    char line[512];
    // The column widths here must match those of the row format below, or the headings drift away
    // from their values.
    std::snprintf(line, sizeof line, "%12s  %-24s %-5s %-16s %-6s %s\n", "offset", "kind", "entry",
                  "encoding", "rfc822", "name");
    out += line;
    inspection.ForEachNode([&](const NodeView& node) {
        std::string name = node.name ? Printable(NameToUtf8(node.name, 0)) : std::string("-");
        std::snprintf(line, sizeof line, "%12lld  %-24s %-5s %-16s %-6s ",
                      static_cast<long long>(node.offset), NodeKindName(node.kind),
                      node.isEntry ? "E" : "-", TransferEncodingName(node.encoding),
                      node.isRfc822 ? "R" : "-");
        // The name is appended outside the fixed buffer, so a long one is not cut at 512 bytes.
        out += line + name + "\n";
    });
    return out;
}

// Gives "[]" when there are no nodes. A missing name becomes null, which keeps it apart from a
// part really named "-"; the text table shows both alike.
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
// error; the exit status it asks for.  path is the file's name as given,
// read the file at source.
int ShowStructure(const std::string& path, const std::string& source, bool json, bool several) {
    struct stat info;
    // A failed stat is not reported here: Scan then fails on the same path and gives the reason.
    if (::stat(source.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        std::fprintf(stderr, "mimex: %s: a directory; structure takes mail files\n",
                     Printable(path).c_str());
        return kExitFailed;
    }
    StructureInspection inspection;
    if (!inspection.Scan(source.c_str())) {
        // Saved before the message is built and printed, as either may change errno.
        int error = errno;
        std::fprintf(stderr, "mimex: %s: %s\n", Printable(path).c_str(),
                     SystemError("cannot open the file").c_str());
        return IsResourceError(error) ? kExitIoFailure : kExitFailed;
    }
    const int scanError = errno;  // what a failed read left
    ScanReason reason = ReasonOf(inspection);
    // When the scan stopped, the list holds the nodes found before it did.
    if (json) {
        // One object on a line of its own for each file, so several files give several lines and
        // not one array. JsonFields is added only for a file that is not mail, and has to bring
        // its own leading comma.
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
        std::fprintf(stderr, "mimex: %s: the scan stopped: %s%s\n", Printable(path).c_str(),
                     reason.Text().c_str(), cause.c_str());
        return kExitIoFailure;
    }
    std::fprintf(stderr, "mimex: %s: not a mail file: %s\n", Printable(path).c_str(),
                 reason.Text().c_str());
    return kExitFailed;
}

}  // namespace

// Taking the maximum keeps a later good file from hiding an earlier failure, which relies on
// kExitDone being the smallest status.
int RunStructure(const std::vector<std::string>& mails, const StructurePlan& plan) {
    int status = kExitDone;
    bool several = mails.size() > 1;
    for (const std::string& path : mails) {
        std::fflush(stderr);
        struct stat info;
        // A name that cannot be examined counts as an ordinary file, so ShowStructure reports the
        // error.
        bool stream = path == "-" || (::stat(path.c_str(), &info) == 0 &&
                                      (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode)));
        if (!stream) {
            status = std::max(status, ShowStructure(path, path, plan.json, several));
        } else {
            // A pipe is read once: the scanner reads a copy.
            const char* tmp = std::getenv("TMPDIR");
            std::string copy, error;
            int fd = path == "-" ? STDIN_FILENO : OpenFile(path, O_RDONLY);
            // An empty TMPDIR is treated like an unset one, and /tmp is used.
            bool copied = fd >= 0 && CopyStreamToNewFile(fd, tmp && *tmp ? tmp : "/tmp",
                                                         "mimex-stdin-", copy, error);
            // When the open failed no copy was tried, so error is still empty and is filled here;
            // otherwise it holds what the copy reported.
            if (fd < 0) error = SystemError("cannot read it");
            int copyError = errno;
            // Leaves the standard input open, and also skips the -1 of a failed open.
            if (fd > STDIN_FILENO) ::close(fd);
            if (copied) {
                // Messages show the name as given while the scan reads the copy, which may be
                // deleted only once this call returns.
                status = std::max(status, ShowStructure(path, copy, plan.json, several));
                ::unlink(copy.c_str());
            } else {
                std::fprintf(stderr, "mimex: %s: %s\n", Printable(path).c_str(), error.c_str());
                status = std::max(status, IsResourceError(copyError) ? kExitIoFailure : kExitFailed);
            }
        }
        std::fflush(stderr);
    }
    return status;
}

}  // namespace mimex::tool
