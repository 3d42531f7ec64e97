/*
 * Finds one encoded part in a mail file and takes the size and digest of its undecoded bytes.
 * FindRawPart scans the mail's structure into a flat list of nodes in scan order, picks the wanted
 * match, and takes the offset of the node that ends it as the end of the range. Digest then reads
 * that range from the file. A failure on the way gives a default RawPart, with found false.
 */
#include "commands/part_range.h"

#include "fs/files.h"

#include "parser/inspection.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace mimex::tool {

namespace {

bool IsEncodedEntry(const NodeView& node) {
    if (!node.isEntry) return false;
    if (node.kind == NodeKind::UuBegin) return true;
    return node.encoding == TransferEncoding::Base64 ||
           node.encoding == TransferEncoding::QuotedPrintable;
}

// FNV-1a over [start, end) of the file, the line ends at its end left out.
RawPart Digest(const std::string& path, int64_t start, int64_t end) {
    RawPart part;
    int fd = OpenFile(path, O_RDONLY);
    if (fd < 0) return part;
    constexpr size_t kBlock = 64 * 1024;
    std::unique_ptr<char[]> buffer(new char[kBlock]);
    uint64_t digest = 1469598103934665603ull;
    // Held across blocks, so a line end that falls last in one block still counts if more content
    // follows in the next. For "AB\r\nC\r\n" the size is 5: the first CR LF is added when C
    // arrives, the last one never is.
    std::string pending;  // line ends not yet known to be inside
    int64_t size = 0;
    bool ok = true;
    for (int64_t at = start; at < end;) {
        size_t want = static_cast<size_t>(std::min<int64_t>(end - at, kBlock));
        ssize_t got = ::pread(fd, buffer.get(), want, at);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            // A file that ends before end is no error: what was read up to there is the part.
            ok = got == 0;
            break;
        }
        for (ssize_t i = 0; i < got; ++i) {
            char c = buffer[i];
            if (c == '\r' || c == '\n') {
                pending += c;
                continue;
            }
            pending += c;
            for (char held : pending)
                digest = (digest ^ static_cast<unsigned char>(held)) * 1099511628211ull;
            size += static_cast<int64_t>(pending.size());
            pending.clear();
        }
        at += got;
    }
    ::close(fd);
    if (!ok) return part;
    part.found = true;
    part.size = size;
    part.digest = digest;
    return part;
}

}  // namespace

RawPart FindRawPart(const std::string& path, const std::string& name, bool unnamed,
                    size_t occurrence) {
    StructureInspection inspection;
    if (!inspection.Scan(path.c_str())) return {};
    struct Node {
        NodeKind kind;
        int64_t offset;
        bool match;
    };
    std::vector<Node> nodes;
    inspection.ForEachNode([&](const NodeView& node) {
        // Every entry the mail names is a part; of the others only the
        // encoded ones are.
        bool match = unnamed ? IsEncodedEntry(node) && node.name == nullptr
                             : node.isEntry && node.name != nullptr && name == node.name;
        nodes.push_back({node.kind, static_cast<int64_t>(node.offset), match});
    });
    for (size_t i = 0; i < nodes.size(); ++i) {
        // Only matching nodes count occurrence down, as the || stops early for the others. With
        // occurrence 1, the first match is passed over and the second taken.
        if (!nodes[i].match || occurrence-- > 0) continue;
        // To the next boundary, or past the end line of a uuencoded block.
        const bool uu = nodes[i].kind == NodeKind::UuBegin;
        size_t j = i + 1;
        while (j < nodes.size()) {
            NodeKind kind = nodes[j].kind;
            if (uu && kind == NodeKind::UuEnd) {
                ++j;
                break;
            }
            if (kind == NodeKind::Boundary || kind == NodeKind::CloseBoundary ||
                kind == NodeKind::EndOfFile)
                break;
            ++j;
        }
        // Without a closing node the part runs to the end of the file.
        std::optional<int64_t> end = j < nodes.size() ? nodes[j].offset : FileSize(path);
        if (!end || *end < nodes[i].offset) return {};
        return Digest(path, nodes[i].offset, *end);
    }
    return {};
}

}  // namespace mimex::tool
