/*
 * Turns the part tree of one mail into a JSON line or a plain text list. Both forms walk the tree
 * depth first, appending to one string: JSON nests the children, while the text puts them on lines
 * of their own after their parent. Placements reach the JSON through a map by part index, built
 * once for each mail.
 */
#include "report/part_report.h"

#include "report/charset_names.h"
#include "report/text.h"

#include <cstdio>
#include <map>

namespace mimex::tool {

namespace {

// The placements of a mail's parts by part index.
using WrittenPaths = std::map<std::string, const Placement*>;

// The path a part was written to, null when it was not.
std::string WrittenPath(const WrittenPaths* written, const std::string& index) {
    // The result is a finished JSON value, either bare null or a quoted string. written must not
    // be null; AppendJsonParts checks that before calling.
    auto found = written->find(index);
    if (found == written->end() || found->second->written.empty()) return "null";
    return JsonString(NameToUtf8(found->second->written, 0));
}

void AppendJsonParts(std::string& out, const std::vector<PartRecord>& parts,
                     const WrittenPaths* written) {
    out += '[';
    for (size_t i = 0; i < parts.size(); ++i) {
        const PartRecord& part = parts[i];
        if (i) out += ',';
        out += "{\"index\":" + JsonString(part.index) + ",\"name\":" + JsonString(part.name) +
               ",\"charset\":" + JsonString(CharsetName(part.charset)) +
               ",\"charsetIndex\":" + std::to_string(part.charset) + ",\"size\":" +
               (part.size ? std::to_string(*part.size) : std::string("null"));
        if (written) out += ",\"path\":" + WrittenPath(written, part.index);
        if (!part.error.empty()) out += ",\"error\":" + JsonString(part.error);
        out += ",\"children\":";
        AppendJsonParts(out, part.children, written);
        out += '}';
    }
    out += ']';
}

void AppendTextParts(std::string& out, const std::vector<PartRecord>& parts) {
    for (const PartRecord& part : parts) {
        char line[96];
        std::string size = part.size ? std::to_string(*part.size) : std::string("-");
        // Only the short columns go through the fixed buffer. The name is appended afterwards, so
        // a long one is not cut.
        std::snprintf(line, sizeof line, "  %-8s %10s  %-14s ", part.index.c_str(), size.c_str(),
                      CharsetName(part.charset));
        out += line;
        out += Printable(part.name);
        if (!part.error.empty()) out += "  (" + part.error + ")";
        out += '\n';
        AppendTextParts(out, part.children);
    }
}

}  // namespace

std::string MailJsonLine(const MailFacts& facts, const std::vector<PartRecord>& parts,
                         const std::vector<Placement>* written) {
    // declineFields goes in unescaped, so it must be empty or a JSON fragment with a leading
    // comma, as ScanReason::JsonFields makes it. It and unreadable can both bring a "reason" key.
    std::string out = "{\"file\":" + JsonString(NameToUtf8(facts.path, 0)) + ",\"result\":" +
                      JsonString(HexStatus(facts.status)) + ",\"recognised\":" +
                      (facts.recognised ? "true" : "false") +
                      ",\"declined\":" + (facts.declined ? "true" : "false") +
                      facts.declineFields +
                      (facts.unreadable.empty()
                           ? std::string()
                           : ",\"reason\":\"Unreadable\",\"why\":" + JsonString(facts.unreadable)) +
                      ",\"children\":";
    if (written) {
        WrittenPaths paths;
        // The map points into *written, which outlives it. Should an index occur twice, emplace
        // keeps the first placement.
        for (const Placement& placed : *written) paths.emplace(placed.index, &placed);
        AppendJsonParts(out, parts, &paths);
    } else {
        AppendJsonParts(out, parts, nullptr);
    }
    return out + "}\n";
}

std::string PartListText(const std::string& path, const std::vector<PartRecord>& parts) {
    // Counts the top level only: two parts, one of them holding three, give "2 parts" above five
    // lines.
    size_t count = parts.size();
    std::string out =
        Printable(path) + ": " + std::to_string(count) + (count == 1 ? " part\n" : " parts\n");
    AppendTextParts(out, parts);
    return out;
}

}  // namespace mimex::tool
